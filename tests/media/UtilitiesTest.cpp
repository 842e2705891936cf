// Paths, disk figures, size texts and the type-suffix table; GB 18030 and code page 936 texts.
#include <gtest/gtest.h>

#include <string>

#include "MediaTestSupport.h"
#include "media/ChineseText.h"
#include "media/Utilities.h"
#include "ui/Bundle.h"
#include "ui/Paths.h"

namespace {

using UtilitiesTest = mediatest::MediaTest;

// Checks the static media helpers and the two decoders for Chinese text, mostly with tables of
// inputs and exact results. The helpers take their input as arguments, apart from the folder and
// disk figures, which depend on the application's home folder. That home is process-wide, so the
// test that redirects it has to put it back.
TEST_F(UtilitiesTest, FileTypeSuffixes) {
  // Case is ignored and a type may stand anywhere in the name, so a.mkv.part is .mkv. Types are
  // tried in a fixed order and not by position: a.rm.mkv gives .mkv although .rm comes first. The
  // dot is required, so plain mkv is unknown.
  struct {
    const char* name;
    const char* suffix;
  } const cases[] = {
      {"Film.MKV", ".mkv"},  {"a.mka", ".mkv"},     {"x.rmvb.mp4", ".rmvb"}, {"x.rm", ".rmvb"},
      {"movie.FLV", ".flv"}, {"x.avi", ".unkonwn"}, {"a.mkv.part", ".mkv"},  {"clip.Mp4", ".mp4"},
      {"", ".unkonwn"},      {"mkv", ".unkonwn"},   {"x.mp4.flv", ".mp4"},   {"a.rm.mkv", ".mkv"},
  };
  for (const auto& c : cases) EXPECT_STREQ(Utilities::getFileType(c.name), c.suffix) << c.name;
  EXPECT_STREQ(Utilities::getFileType(nullptr), ".unkonwn");
  EXPECT_STREQ(Utilities::FileType[0], ".unkonwn");
  EXPECT_STREQ(Utilities::FileType[4], ".flv");
}

TEST_F(UtilitiesTest, SizeTexts) {
  // Units step by 1024, so 1536 is 1.50 KB. GB is the largest: one byte below 1024 GB rounds to
  // 1024.00 GB, and 1024 GB itself gives an empty text. Negative sizes stay in bytes.
  struct {
    long long size;
    const char* text;
  } const cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048576, "1.00 MB"},
      {1572864, "1.50 MB"},
      {1073741824, "1.00 GB"},
      {1932735283LL, "1.80 GB"},
      {1099511627775LL, "1024.00 GB"},
      {1099511627776LL, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utilities::mediaSizeFix(c.size), c.text) << c.size;
}

TEST_F(UtilitiesTest, FoldersUnderTheApplicationHome) {
  EXPECT_EQ(Utilities::cachesPath(), m_home + "/Library/Caches");
  EXPECT_EQ(Utilities::changeFilePathToSandbox(), Utilities::cachesPath());
  const std::string bundle = Utilities::bundlePath("iPhone5Waiting.png");
  EXPECT_EQ(bundle, ui::Bundle::main().resourcePath() + "/iPhone5Waiting.png");
}

TEST_F(UtilitiesTest, DiskFigures) {
  const float total = Utilities::getTotalDiskSpaceInBytes();
  const float free = Utilities::getDiskFreeSpaceInBytes();
  EXPECT_GT(total, 0.0f);
  EXPECT_GE(free, 0.0f);
  EXPECT_LE(free, total);
  // A Documents folder that cannot be queried gives 0.0.
  ui::Paths::setHomeForTest("/nonexistent/vexo-home");
  EXPECT_EQ(Utilities::getDiskFreeSpaceInBytes(), 0.0f);
  EXPECT_EQ(Utilities::getTotalDiskSpaceInBytes(), 0.0f);
  ui::Paths::setHomeForTest(m_home);
}

TEST(ChineseTextTest, DecodesAndRefusesBadBytes) {
  // 中文 in GB 18030 / GBK, an ASCII name, a four-byte GB 18030 sequence (U+20000).
  EXPECT_EQ(DecodeGB18030Text("\xD6\xD0\xCE\xC4"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(DecodeCP936Text("\xD6\xD0\xCE\xC4 01"), "\xE4\xB8\xAD\xE6\x96\x87 01");
  EXPECT_EQ(DecodeGB18030Text("abc"), "abc");
  EXPECT_EQ(DecodeGB18030Text("\x95\x32\x82\x36"), "\xF0\xA0\x80\x80");
  // Truncated or ill-formed input gives an empty text, never a partial one or a crash.
  for (const char* bad : {"\xD6", "ab\xD6", "\xFF\xFF", "\x81\x30"}) {
    // In the second case the readable "ab" is dropped along with the broken byte after it.
    EXPECT_EQ(DecodeGB18030Text(bad), "") << bad;
    EXPECT_EQ(DecodeCP936Text(bad), "") << bad;
  }
  EXPECT_EQ(DecodeGB18030Text(nullptr), "");
  EXPECT_EQ(DecodeCP936Text(""), "");
}

}  // namespace
