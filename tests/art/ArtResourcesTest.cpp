// The client's built resources: every picture the sources ask for by name is among those the
// build made (a control sized from a missing picture would come out 0 x 0), each made picture
// loads at its listed size through the lookups the screens use, the sound cues are wav files of
// sound, and the category option list reads as the options panel expects. A failed drawing run
// leaves no manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ResourceArt.h"
#include "TempDir.h"
#include "ui/AtomicFile.h"
#include "ui/Bundle.h"
#include "ui/PropertyList.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

namespace {

namespace fs = std::filesystem;

struct Listed {
  double width = 0;
  double height = 0;
  std::vector<std::string> files;
};

struct Manifest {
  bool read = false;
  std::map<std::string, Listed> images;
  std::vector<std::string> sounds;
  std::vector<std::string> lists;
};

Manifest readManifest(const std::string& folder) {
  Manifest m;
  std::ifstream in(folder + "/" + vexo::kArtManifest);
  if (!in) return m;
  m.read = true;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, name;
    fields >> kind >> name;
    if (kind == "image") {
      Listed l;
      std::string files;
      fields >> l.width >> l.height >> files;
      std::stringstream parts(files);
      for (std::string f; std::getline(parts, f, ',');) l.files.push_back(f);
      m.images[name] = l;
    } else if (kind == "sound") {
      m.sounds.push_back(name);
    } else if (kind == "list") {
      m.lists.push_back(name);
    }
  }
  return m;
}

// "back.png", "Default@2x.png", "tb_background" -> "back", "Default@2x", "tb_background": the
// name the tables use. "@2x" stays only where it is part of a plain file's own name.
std::string tableName(std::string name, const Manifest& m) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
  if (m.images.count(name) == 0 && name.size() > 3 && name.compare(name.size() - 3, 3, "@2x") == 0)
    name.resize(name.size() - 3);
  return name;
}

struct Asked {
  std::string name;
  std::string where;  // file:line
};

// A literal that can name a picture: no spaces, no format directives, not a path or a suffix.
bool picturish(const std::string& s) {
  if (s.empty() || s[0] == '_' || s[0] == '/' || s[0] == '.' || s[0] == '@') return false;
  return s.find_first_of(" %:\\") == std::string::npos;
}

// Every picture the client's sources ask for by a literal name: any "<name>.png" literal, and
// the first argument of the picture lookups and pattern helpers, and of any call whose next
// argument is the type "png".
std::vector<Asked> picturesAskedFor(const std::string& root) {
  static const std::regex kPngLiteral("\"([^\"]+\\.png)\"");
  static const std::regex kLookup(
      "(?:Image::named|\\bfromBundle|bundleImage|bundlePicture|bundleFile|patternColor|patternNamed|imageNamed|"
      "imageForName|pngNamed)\\(\\s*\"([^\"]+)\"");
  static const std::regex kTypedPng("\"([^\"]+)\"\\s*,\\s*\"png\"");
  // Lookup helpers that put a folder in front of the name they are given.
  static const std::regex kIconBundle("\\bicon\\(\\s*\"([^\"]+)\"");
  std::vector<Asked> out;
  std::set<std::string> seen;  // name and place, so one lookup matched by two rules counts once
  auto add = [&](const std::string& name, const std::string& where) {
    if (picturish(name) && seen.insert(name + "@" + where).second) out.push_back({name, where});
  };
  for (const char* folder : {"src/app", "src/screens", "src/playerui", "apps/vexo"}) {
    const fs::path dir = fs::path(root) / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const fs::path& p = entry.path();
      if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
      // The drawing code names what it makes, not what it asks for.
      const std::string file = p.filename().string();
      if (file.rfind("Art", 0) == 0 || file.rfind("ResourceArt", 0) == 0) continue;
      std::ifstream in(p);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 2, "//") == 0 || line[first] == '*') continue;
        const std::string where = fs::relative(p, root).string() + ":" + std::to_string(number);
        for (const std::regex* re : {&kPngLiteral, &kLookup, &kTypedPng}) {
          for (std::sregex_iterator it(line.begin(), line.end(), *re), end; it != end; ++it) {
            add((*it)[1].str(), where);
          }
        }
        for (std::sregex_iterator it(line.begin(), line.end(), kIconBundle), end; it != end; ++it)
          add("icon.bundle/" + (*it)[1].str(), where);
      }
    }
  }
  return out;
}

class ArtResourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui::Application::initHeadless(); }

  void SetUp() override {
    manifest_ = readManifest(VEXO_ART_RESOURCES);
    ASSERT_TRUE(manifest_.read) << "no manifest in " << VEXO_ART_RESOURCES << ": build the vexo-resources target";
    ui::Bundle::main().setResourcePathForTest(VEXO_ART_RESOURCES);
    ui::Image::clearCacheForTest();
  }
  void TearDown() override {
    ui::Bundle::main().setResourcePathForTest("");
    ui::Image::clearCacheForTest();
  }

  Manifest manifest_;
};

TEST_F(ArtResourcesTest, EveryPictureTheSourcesNameIsMade) {
  const std::vector<Asked> asked = picturesAskedFor(VEXO_SOURCE_DIR);
  // The scan finds the names the shell and the player already ask for.
  std::set<std::string> names;
  for (const Asked& a : asked) names.insert(tableName(a.name, manifest_));
  for (const char* known : {"dotDefault", "tb_arrow", "episodeVideoSelectBtn", "pauseImage", "naviBarImg",
                            "sortBtnViewBG", "icon.bundle/finish", "min_track"})
    EXPECT_TRUE(names.count(known)) << known << " was not found by the scan of the sources";

  std::string missing;
  for (const Asked& a : asked)
    if (manifest_.images.count(tableName(a.name, manifest_)) == 0) missing += "\n  " + a.name + "  (" + a.where + ")";
  EXPECT_TRUE(missing.empty()) << "pictures the sources ask for that the build does not make (add them to an Art* "
                                  "table in apps/vexo):"
                               << missing;
}

TEST_F(ArtResourcesTest, ScanRecognisesEveryFormOfLookup) {
  testsupport::TempDir root("vexo-art-scan");
  ASSERT_TRUE(root.Ok());
  fs::create_directories(root / "src/screens/x");
  ASSERT_TRUE(ui::AtomicFile::write(root / "src/screens/x/A.cpp",
                                    std::string("auto a = ui::Image::named(\"alpha.png\");\n"
                                                "auto b = ui::Image::fromBundle(\"beta\", \"png\");\n"
                                                "auto c = Palette::patternColor(\"gamma\");\n"
                                                "auto d = bundle.pathForResource(\"delta\", \"png\");\n"
                                                "const char* e = cond ? \"eps@2x.png\" : \"zeta.png\";\n"
                                                "auto f = path(\"%@/CacheImageDir/%@_thumbnail.png\");\n"
                                                "auto g = suffix(\"_thumbnail.png\");\n"
                                                "auto h = bundle.pathForResource(\"Root\", \"plist\");\n"
                                                "// a comment naming \"comment.png\" is no lookup\n")));
  std::set<std::string> found;
  for (const Asked& a : picturesAskedFor(root.Path())) found.insert(tableName(a.name, manifest_));
  EXPECT_EQ(found, (std::set<std::string>{"alpha", "beta", "gamma", "delta", "eps", "zeta"}));
}

TEST_F(ArtResourcesTest, EveryMadePictureLoadsAtItsListedSize) {
  ASSERT_GT(manifest_.images.size(), 150u);
  for (const auto& [name, listed] : manifest_.images) {
    SCOPED_TRACE(name);
    ASSERT_GT(listed.width, 0);
    ASSERT_GT(listed.height, 0);
    ASSERT_FALSE(listed.files.empty());
    for (const std::string& file : listed.files) {
      const ui::Image image = ui::Image::fromFile(std::string(VEXO_ART_RESOURCES) + "/" + file);
      ASSERT_TRUE(image) << file << " does not load";
      EXPECT_EQ(image.size().width, listed.width) << file;
      EXPECT_EQ(image.size().height, listed.height) << file;
      // Something is drawn: at least one pixel is not fully transparent.
      bool drawn = false;
      for (int y = 0; y < image.pixelHeight() && !drawn; ++y)
        for (int x = 0; x < image.pixelWidth() && !drawn; ++x) drawn = (image.pixel(x, y) >> 24) != 0;
      EXPECT_TRUE(drawn) << file << " is blank";
    }
    // The screens' own lookups find it at the same size (a bitmap by its full name).
    const bool bitmap = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
    const ui::Image bundled =
        bitmap ? ui::Image::fromFile(ui::Bundle::main().pathForResource(name, "")) : ui::Image::fromBundle(name, "png");
    ASSERT_TRUE(bundled);
    EXPECT_EQ(bundled.size().width, listed.width);
    EXPECT_EQ(bundled.size().height, listed.height);
  }
}

// Pictures whose size the screens fix: the views they fill, or the views sized from them.
TEST_F(ArtResourcesTest, PicturesHaveTheSizesTheScreensGiveThem) {
  const struct {
    const char* name;
    double width, height;
  } kSizes[] = {
      {"tb_hot", 30, 30},
      {"tb_background", 320, 49},
      {"naviBarImg", 320, 44},
      {"dotDefault", 8, 8},
      {"Default-568h@2x", 320, 568},
      {"sliver", 21, 15},
      {"gold", 21, 15},
      {"green", 21, 15},
      {"night", 21, 15},
      {"HistoryNo", 116, 21},
      {"CollectionNo", 116, 21},
      {"DownloadNo", 116, 21},
      {"SearchNo", 116, 21},
      {"radioSelect", 25, 25},
      {"radioNormalNight", 25, 25},
      {"indictorBG", 10, 15},
      {"thirdPartIndicatorDown", 10, 10},
      {"维索", 22, 30},
      {"refreshArrow", 14, 23},
      {"hotestNormalBG", 50, 23},
      {"numberSelectBG", 50, 23},
      {"historyCleanBtn", 50, 18},
      {"classify_title_btn", 25, 16},
      {"classify_title_BG", 320, 31},
      {"pageLabelBG", 320, 36},
      {"videoItemBG", 86, 115},
      {"serialNormal", 45, 30},
      {"serialDownloaded", 61, 30},
      {"divideBtnBG", 55, 30},
      {"episodeVideoSelectBtn", 60, 31},
      {"icon.bundle/backImage", 65, 65},
      {"icon.bundle/pauseImage", 50, 50},
      {"icon.bundle/finish", 50, 30},
      {"icon.bundle/enterfullscreen", 50, 30},
      {"offlineProgressBarViewBG", 320, 19},
      {"pauseImage", 40, 40},
      {"playFinish", 50, 30},
      {"episodeBtnBG", 60, 30},
      {"volumeSound", 24, 24},
  };
  for (const auto& s : kSizes) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(manifest_.images.count(s.name));
    EXPECT_EQ(manifest_.images[s.name].width, s.width);
    EXPECT_EQ(manifest_.images[s.name].height, s.height);
  }
}

TEST_F(ArtResourcesTest, PatternAndPathLookupsFindThePlainFile) {
  // Pattern colours and the navigation bar read "<name>.png" by path.
  for (const char* name : {"naviBarImg", "sortBtnViewBG", "myVideoCellBG", "optionBtnBG", "thirdPartContainerBG",
                           "HistoryNo", "SearchNo", "gold", "sliver", "film-title", "乐视"})
    EXPECT_FALSE(ui::Bundle::main().pathForResource(name, "png").empty()) << name;
  // Named lookups take the "@2x" file at scale 2.
  const ui::Image back = ui::Image::named("back.png");
  ASSERT_TRUE(back);
  EXPECT_EQ(back.scale(), 2);
  EXPECT_EQ(back.pixelWidth(), 2 * manifest_.images["back"].width);
  // Title images are shown at half their size, so they are plain files twice as large.
  const ui::Image title = ui::Image::fromBundle("more-title", "png");
  ASSERT_TRUE(title);
  EXPECT_EQ(title.scale(), 1);
  EXPECT_EQ(title.size().height, 60);
}

// The RIFF/WAVE fields of a 16-bit mono PCM file, or an empty result.
struct Wav {
  bool ok = false;
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

Wav readWav(const std::string& path) {
  Wav w;
  const auto bytes = ui::AtomicFile::read(path);
  if (!bytes || bytes->size() < 44) return w;
  const uint8_t* b = bytes->data();
  auto u16 = [b](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [b](size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
  };
  if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVEfmt ", 8) != 0 || std::memcmp(b + 36, "data", 4) != 0)
    return w;
  if (u32(4) != bytes->size() - 8 || u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || u32(40) != bytes->size() - 44)
    return w;
  w.rate = u32(24);
  if (u32(28) != w.rate * 2 || u16(32) != 2) return w;
  for (size_t at = 44; at + 1 < bytes->size(); at += 2) w.samples.push_back(static_cast<int16_t>(u16(at)));
  w.ok = true;
  return w;
}

TEST_F(ArtResourcesTest, SoundCuesAreShortWavTones) {
  // The download-finished cue and the category page's two cues.
  std::set<std::string> listed(manifest_.sounds.begin(), manifest_.sounds.end());
  for (const char* cue : {"loaded_complete", "pull_sound", "video_loaded"}) {
    SCOPED_TRACE(cue);
    EXPECT_TRUE(listed.count(std::string(cue) + ".wav"));
    const std::string path = ui::Bundle::main().pathForResource(cue, "wav");
    ASSERT_FALSE(path.empty());
    const Wav w = readWav(path);
    ASSERT_TRUE(w.ok) << "not a 16-bit mono PCM wav file";
    const double seconds = static_cast<double>(w.samples.size()) / w.rate;
    EXPECT_GE(seconds, 0.05);
    EXPECT_LE(seconds, 2.0);
    const auto loudest = *std::max_element(w.samples.begin(), w.samples.end(),
                                           [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); });
    EXPECT_GT(std::abs(loudest), 8000) << "silent";
    EXPECT_LT(std::abs(loudest), 32767) << "clipped";
  }
}

TEST_F(ArtResourcesTest, CategoryOptionListReadsAsTheOptionsPanelExpects) {
  EXPECT_EQ(manifest_.lists, std::vector<std::string>{"selected-category-list.plist"});
  const std::string path = ui::Bundle::main().pathForResource("selected-category-list", "plist");
  ASSERT_FALSE(path.empty());
  const auto list = ui::PropertyList::readFile(path);
  ASSERT_TRUE(list && list->isDictionary());
  // Rows in key order: kind, area, year; 综艺 has area and year only. 其他 has no option button.
  const std::map<std::string, size_t> kRows = {{"电影", 3}, {"电视剧", 3}, {"动漫", 3}, {"综艺", 2}, {"科教", 3}};
  EXPECT_EQ(list->dictionary()->size(), kRows.size());
  EXPECT_FALSE(list->dictionary()->contains("其他"));
  for (const auto& [category, rowCount] : kRows) {
    SCOPED_TRACE(category);
    const ui::Value& rows = (*list)[category];
    ASSERT_TRUE(rows.isDictionary());
    ASSERT_EQ(rows.dictionary()->size(), rowCount);
    const std::vector<std::string> keys = rows.dictionary()->keys();
    for (size_t r = 0; r < keys.size(); ++r) {
      const ui::Value& row = rows[keys[r]];
      ASSERT_TRUE(row.isDictionary());
      // Titles under "item 0" ... "item n-1", the first always "全部".
      const size_t n = row.dictionary()->size();
      ASSERT_GE(n, 3u);
      for (size_t i = 0; i < n; ++i) EXPECT_TRUE(row["item " + std::to_string(i)].isString()) << keys[r] << " " << i;
      EXPECT_EQ(row["item 0"].stringValue(), "全部");
    }
    // The last row is the year row, which ends with "其它" (no restriction).
    const ui::Value& years = rows[keys.back()];
    EXPECT_EQ(years["item " + std::to_string(years.dictionary()->size() - 1)].stringValue(), "其它");
    EXPECT_EQ(years["item 1"].stringValue(), "2013");
  }
  // 综艺's first row is the area row.
  const ui::Value& variety = (*list)["综艺"];
  EXPECT_EQ(variety[variety.dictionary()->keys().front()]["item 1"].stringValue(), "内地");
}

TEST_F(ArtResourcesTest, FailedRunLeavesNoManifest) {
  testsupport::TempDir dir("vexo-art-fail");
  ASSERT_TRUE(dir.Ok());
  // A stale manifest from an earlier run, and a file where the overlay's picture folder goes.
  ASSERT_TRUE(ui::AtomicFile::write(dir / vexo::kArtManifest, std::string("image old 1 1 old.png\n")));
  ASSERT_TRUE(ui::AtomicFile::write(dir / "icon.bundle", std::string("not a folder")));
  EXPECT_FALSE(vexo::drawResources(dir.Path()));
  EXPECT_FALSE(fs::exists(dir / vexo::kArtManifest));
}

TEST_F(ArtResourcesTest, TablesNameEachPictureOnceWithASize) {
  std::set<std::string> seen;
  for (const vexo::art::Picture& p : vexo::allPictures()) {
    EXPECT_TRUE(seen.insert(p.name).second) << p.name << " twice";
    EXPECT_GT(p.size.width, 0) << p.name;
    EXPECT_GT(p.size.height, 0) << p.name;
    EXPECT_TRUE(p.paint) << p.name;
  }
  EXPECT_EQ(seen.size(), manifest_.images.size()) << "the built resources are older than the tables";
}

}  // namespace
