/*
 * Draws the pictures of the art tables into files and records them in a manifest. drawResources
 * walks allPictures, asks filesOf which files and scales a picture needs, and has writeOne paint
 * each one, as a PNG or through bmpBytes. Sounds and the category list follow. The manifest is
 * removed first and written last, so its presence means that the whole run succeeded.
 */
#include "ResourceArt.h"

#include <cstdint>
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

// A 24-bit bottom-up BMP of the picture's pixels.
std::string bmpBytes(const ui::Image& image) {
  const int w = image.pixelWidth(), h = image.pixelHeight();
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
  // 16.
  const int rowBytes = (w * 3 + 3) & ~3;
  const uint32_t dataBytes = static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(h);
  std::string out;
  auto put = [&out](uint32_t v, int bytes) {
    // BMP numbers are little-endian, so the low byte goes out first.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out += "BM";
  put(54 + dataBytes, 4);
  put(0, 4);
  put(54, 4);  // pixels start after the two headers
  put(40, 4);  // BITMAPINFOHEADER
  put(static_cast<uint32_t>(w), 4);
  put(static_cast<uint32_t>(h), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);  // no compression
  put(dataBytes, 4);
  put(2835, 4);  // 72 dpi
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  // A positive height in the header means the bottom row is stored first.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t argb = image.pixel(x, y);
      // Pixels are stored blue, green, red; the alpha byte is dropped.
      put(argb & 0xff, 1);
      put((argb >> 8) & 0xff, 1);
      put((argb >> 16) & 0xff, 1);
    }
    for (int pad = w * 3; pad < rowBytes; ++pad) out.push_back(0);
  }
  return out;
}

bool writeOne(const std::string& folder, const std::string& file, const art::Picture& p, double scale) {
  const std::string path = folder + "/" + file;
  // A picture's name may hold a subfolder, which is made here. The search cannot fail, as a slash
  // was just put between folder and file.
  const auto slash = path.rfind('/');
  if (!ui::Paths::createFolder(path.substr(0, slash), 0755)) {
    std::fprintf(stderr, "vexo-draw-resources: cannot make the folder of %s\n", path.c_str());
    return false;
  }
  const ui::Image image = ui::drawImage(p.size, scale, p.opaque, [&p](ui::DrawingContext& c) { p.paint(c, p.size); });
  if (p.files == art::Files::Bitmap ? ui::AtomicFile::write(path, bmpBytes(image)) : image.writePNG(path)) return true;
  std::fprintf(stderr, "vexo-draw-resources: cannot write %s\n", path.c_str());
  return false;
}

// The files one picture goes to, with their scales.
std::vector<std::pair<std::string, double>> filesOf(const art::Picture& p) {
  switch (p.files) {
    case art::Files::RetinaOnly: return {{p.name + "@2x.png", 2}};
    // A plain name that already says "@2x" (the launch pictures) is drawn at scale 2.
    case art::Files::PlainOnly: return {{p.name + ".png", endsWith(p.name, "@2x") ? 2.0 : 1.0}};
    case art::Files::Bitmap: return {{p.name, 1}};
    case art::Files::Both: break;
  }
  return {{p.name + ".png", 1}, {p.name + "@2x.png", 2}};
}

std::string number(double v) {
  // %g drops trailing zeros, so 44.0 is written as 44 and 22.5 stays 22.5.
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
    // A second picture of the same name would overwrite the first one's files.
    if (!seen.insert(p.name).second) {
      std::fprintf(stderr, "vexo-draw-resources: %s is in the tables twice\n", p.name.c_str());
      ok = false;
      continue;
    }
    // Written as a negated test so that a NaN size is refused too.
    if (!(p.size.width > 0 && p.size.height > 0) || !p.paint) {
      std::fprintf(stderr, "vexo-draw-resources: %s has no size or no painter\n", p.name.c_str());
      ok = false;
      continue;
    }
    std::string files;
    for (const auto& [file, scale] : filesOf(p)) {
      // &= does not short-circuit, so after a failure the rest is still drawn and one run reports
      // all the problems it meets.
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
