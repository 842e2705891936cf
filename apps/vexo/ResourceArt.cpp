#include "ResourceArt.h"

#include <cstdio>
#include <set>

#include "ArtCategoryOptions.h"
#include "ArtSounds.h"
#include "ui/AtomicFile.h"
#include "ui/Paths.h"

namespace vexo {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool writeOne(const std::string& folder, const std::string& file, const art::Picture& p, double scale) {
  const std::string path = folder + "/" + file;
  const auto slash = path.rfind('/');
  if (!ui::Paths::createFolder(path.substr(0, slash), 0755)) {
    std::fprintf(stderr, "vexo-draw-resources: cannot make the folder of %s\n", path.c_str());
    return false;
  }
  const ui::Image image = ui::drawImage(p.size, scale, p.opaque, [&p](ui::DrawingContext& c) { p.paint(c, p.size); });
  if (image.writePNG(path)) return true;
  std::fprintf(stderr, "vexo-draw-resources: cannot write %s\n", path.c_str());
  return false;
}

// The files one picture goes to, with their scales.
std::vector<std::pair<std::string, double>> filesOf(const art::Picture& p) {
  switch (p.files) {
    case art::Files::RetinaOnly: return {{p.name + "@2x.png", 2}};
    // A plain name that already says "@2x" (the launch pictures) is drawn at scale 2.
    case art::Files::PlainOnly: return {{p.name + ".png", endsWith(p.name, "@2x") ? 2.0 : 1.0}};
    case art::Files::Both: break;
  }
  return {{p.name + ".png", 1}, {p.name + "@2x.png", 2}};
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

art::Pictures allPictures() {
  art::Pictures all;
  art::addShellArt(all);
  art::addPlayerArt(all);
  art::addDetailsArt(all);
  art::addBrowseArt(all);
  art::addMyVideosArt(all);
  art::addSettingsArt(all);
  return all;
}

bool drawResources(const std::string& folder) {
  if (!ui::Paths::createFolder(folder, 0755)) {
    std::fprintf(stderr, "vexo-draw-resources: cannot make %s\n", folder.c_str());
    return false;
  }
  // A failed run leaves no manifest, so the build step runs again.
  const std::string manifestPath = folder + "/" + kArtManifest;
  std::remove(manifestPath.c_str());
  bool ok = true;
  std::string manifest;
  std::set<std::string> seen;
  for (const art::Picture& p : allPictures()) {
    if (!seen.insert(p.name).second) {
      std::fprintf(stderr, "vexo-draw-resources: %s is in the tables twice\n", p.name.c_str());
      ok = false;
      continue;
    }
    if (!(p.size.width > 0 && p.size.height > 0) || !p.paint) {
      std::fprintf(stderr, "vexo-draw-resources: %s has no size or no painter\n", p.name.c_str());
      ok = false;
      continue;
    }
    std::string files;
    for (const auto& [file, scale] : filesOf(p)) {
      ok &= writeOne(folder, file, p, scale);
      files += (files.empty() ? "" : ",") + file;
    }
    manifest += "image " + p.name + " " + number(p.size.width) + " " + number(p.size.height) + " " + files + "\n";
  }
  std::vector<std::string> sounds;
  ok &= art::writeCues(folder, sounds);
  for (const std::string& s : sounds) manifest += "sound " + s + "\n";
  if (art::writeCategoryOptionList(folder)) manifest += "list selected-category-list.plist\n";
  else ok = false;
  if (!ok) return false;
  if (ui::AtomicFile::write(manifestPath, manifest)) return true;
  std::fprintf(stderr, "vexo-draw-resources: cannot write %s\n", manifestPath.c_str());
  return false;
}

}  // namespace vexo
