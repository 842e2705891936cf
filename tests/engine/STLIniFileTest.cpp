/*
 * Exercises CSTLIniFile from text to keys and back to text. A table with one lookup per input
 * fixes how lines are split, trimmed and stripped of comments; the other tests cover typed reads,
 * setkey, Write2File and do_open on plain, damaged and enciphered files. Loading and writing give
 * 1 on success and 0 on failure, and the modified flag stays set until a write succeeds. Each test
 * builds its own objects and temporary folder, so no state passes between them.
 */
#include "engine/core/STLIniFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestUtil.h"

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // null: key absent
};

const ParseCase kParseCases[] = {
    {"spaces and hash comment", "[net]\nbindport = 5000   # the port\n", "net", "bindport", "5000"},
    {"url keeps its slashes", "[net]\nurl=http://host/a//b\n", "net", "url", "http://host/a//b"},
    {"blank before // comment", "[a]\nk=1 // note\n", "a", "k", "1"},
    {"hash without blank stays", "[a]\nk=ab#cd\n", "a", "k", "ab#cd"},
    {"tab hash wins over later space hash", "[a]\nk=x\t#y #z\n", "a", "k", "x"},
    {"key starting with hash", "[a]\n#k=v\n", "a", "#k", "v"},
    {"empty value stores nothing", "[a]\nk=\n", "a", "k", nullptr},
    {"value after tab", "[a]\nk=\tv a l\n", "a", "k", "v a l"},
    {"carriage return trimmed", "[a]\r\nk=v\r\n", "a", "k", "v"},
    {"keys before first section ignored", "k=v\n[a]\n", "a", "k", nullptr},
    {"tabs around key", "[a]\n\t k \t= v\n", "a", "k", "v"},
    {"later value replaces", "[a]\nk=1\nk=2\n", "a", "k", "2"},
    {"section text untrimmed", "[ s ]\nk=v\n", " s ", "k", "v"},
    {"equals before bracket is a key", "[a]\nk=[x]\n", "a", "k", "[x]"},
    {"reversed brackets are no section", "[a]\n]x[=1\n", "a", "]x[", "1"},
    {"case-sensitive keys", "[a]\nKey=1\n", "a", "key", nullptr},
};

class IniParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, ValueAsExpected) {
  const ParseCase& c = GetParam();
  CSTLIniFile ini;
  ini.open_buffer(c.text);
  if (c.expected) {
    EXPECT_EQ(ini.read(c.section, c.key, "<missing>"), c.expected);
  } else {
    // The default "<missing>" occurs in no input, so getting it back proves that the key is absent
    // and not stored with an empty value.
    EXPECT_EQ(ini.read(c.section, c.key, "<missing>"), "<missing>");
  }
}

// GoogleTest wants letters, digits and underscores in these names, so other characters become _:
// "url keeps its slashes" turns into url_keeps_its_slashes. Row names must still differ after the
// replacement, because duplicate test names are rejected.
INSTANTIATE_TEST_SUITE_P(Lines, IniParse, ::testing::ValuesIn(kParseCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(IniRead, NumbersAndDefaults) {
  CSTLIniFile ini;
  ASSERT_EQ(ini.open_buffer("[a]\nzero=0\ntwo=2\nword=yes\nbig=99999999999\nneg=-7\nk=\n"), 1);
  EXPECT_FALSE(ini.readBool("a", "zero", true));
  EXPECT_TRUE(ini.readBool("a", "two", false));
  // Text that is not a number counts as 0, so "yes" reads as false although the key exists and the
  // default is true.
  EXPECT_FALSE(ini.readBool("a", "word", true));
  EXPECT_EQ(ini.readInt("a", "k", 42), 42);
  EXPECT_EQ(ini.readInt("a", "missing", 42), 42);
  EXPECT_EQ(ini.readInt("a", "big", 0), 2147483647);  // saturates instead of wrapping
  EXPECT_EQ(ini.readInt64("a", "big", 0), 99999999999LL);
  // -7 lies below the range 0 to 10 and gives the default 5; it is not clamped to 0.
  EXPECT_EQ(ini.readIntInRange("a", "neg", 5, 0, 10), 5);
  EXPECT_EQ(ini.readIntInRange("a", "two", 5, 0, 10), 2);
  EXPECT_EQ(ini.read("a", "missing"), "");
}

TEST(IniRead, InvalidLinesCountedAndLongBufferLinesIgnored) {
  CSTLIniFile ini;
  // The three invalid lines are the one without =, the one without a key and the one without a
  // value. The 3005-character line is dropped without being counted, and ok=1 is enough for a
  // result of 1.
  std::string text = "[a]\nno equals here\n=v\nk=\nok=1\nlong=" + std::string(3000, 'x') + "\n";
  EXPECT_EQ(ini.open_buffer(text.c_str()), 1);
  EXPECT_EQ(ini.GetInvalidLineCount(), 3);
  EXPECT_EQ(ini.read("a", "long"), "");
  EXPECT_EQ(ini.readInt("a", "ok", 0), 1);
  EXPECT_EQ(ini.open_buffer("junk only"), 0);
}

TEST(IniWrite, LayoutSortedBySectionAndKey) {
  TempDir dir;
  CSTLIniFile ini;
  ini.setkey("b", "z", "1");
  ini.setkey("b", "a", "2");
  ini.setkey("a", "k", "v");
  // An empty value stores nothing, which is why the expected text has no line for this key.
  ini.setkey("a", "empty", "");
  EXPECT_TRUE(ini.IsModified());
  ASSERT_EQ(ini.Write2File(dir.file("x.ini").c_str(), false), 1);
  EXPECT_FALSE(ini.IsModified());
  EXPECT_EQ(ReadText(dir.file("x.ini")), "[a]\nk=v\n\n[b]\na=2\nz=1\n\n");
}

TEST(IniWrite, RoundTripAndDeletes) {
  TempDir dir;
  CSTLIniFile ini;
  ini.setkey_int("s", "i", -5);
  ini.setkey_int64("s", "l", 1234567890123LL);
  ini.setkey("s", "t", "a b # not a comment?");
  ini.setkey("t", "x", "1");
  ini.setkey("t", "y", "2");
  // A null key removes the whole section, a null value one key. The result is the number of keys
  // removed, here 2 for x and y.
  EXPECT_EQ(ini.setkey("t", nullptr, nullptr), 2);  // delsection
  ini.setkey("s", "gone", "1");
  EXPECT_EQ(ini.setkey("s", "gone", nullptr), 1);  // delkey
  ASSERT_EQ(ini.Write2File(dir.file("r.ini").c_str(), true), 1);

  CSTLIniFile back;
  ASSERT_EQ(back.do_open(dir.file("r.ini").c_str()), 1);
  EXPECT_EQ(back.readInt("s", "i", 0), -5);
  EXPECT_EQ(back.readInt64("s", "l", 0), 1234567890123LL);
  EXPECT_EQ(back.read("s", "t"), "a b");  // " #" starts a comment when read back
  EXPECT_EQ(back.read("s", "gone", "-"), "-");
  EXPECT_EQ(back.GetKeyCount(), 3u);
}

TEST(IniWrite, LineBreaksCannotInjectKeys) {
  CSTLIniFile ini;
  // Written out as it is, this value would come back as a new section holding x=1. An = in a key
  // is refused for a similar reason: "k=j" with value v would be read back as key k with value
  // "j=v".
  EXPECT_EQ(ini.setkey("a", "k", "v\n[evil]\nx=1"), 0);
  EXPECT_EQ(ini.setkey("a", "k=j", "v"), 0);
  EXPECT_EQ(ini.setkey("a\nb", "k", "v"), 0);
  EXPECT_EQ(ini.GetKeyCount(), 0u);
}

TEST(IniWrite, SafeWriteReplacesWholeFileAndIgnoresStaleTemp) {
  TempDir dir;
  const std::string path = dir.file("p.cfg");
  WriteText(path, "[old]\nk=1\n");
  // Stands for the remains of an interrupted write. The new text must replace it, not be added to
  // it, or "[stale]" would end up in the real file.
  WriteText(path + ".new", "[stale]\nhalf=");
  CSTLIniFile ini;
  ini.setkey("new", "k", "2");
  ASSERT_EQ(ini.Write2File(path.c_str(), true), 1);
  EXPECT_EQ(ReadText(path), "[new]\nk=2\n\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

TEST(IniWrite, SafeWriteFallsBackWhenTempCannotBeMade) {
  TempDir dir;
  const std::string path = dir.file("p.cfg");
  std::filesystem::create_directory(path + ".new");  // the temporary name is taken by a folder
  CSTLIniFile ini;
  ini.setkey("a", "k", "1");
  EXPECT_EQ(ini.Write2File(path.c_str(), true), 1);
  EXPECT_EQ(ReadText(path), "[a]\nk=1\n\n");
}

TEST(IniWrite, UnwritablePathFailsAndKeepsContent) {
  CSTLIniFile ini;
  ini.setkey("a", "k", "1");
  EXPECT_EQ(ini.Write2File("/nonexistent-dir/x.ini", true), 0);
  // The flag must survive a failed write, so that a caller can still tell that the content is
  // unsaved.
  EXPECT_TRUE(ini.IsModified());
}

TEST(IniOpen, MissingFileKeepsContent) {
  CSTLIniFile ini;
  ini.setkey("a", "k", "1");
  EXPECT_EQ(ini.do_open("/nonexistent-dir/x.ini"), 0);
  EXPECT_EQ(ini.read("a", "k"), "1");
}

TEST(IniOpen, DamagedFilesReadAsDefaults) {
  TempDir dir;
  // The explicit length is needed because the text starts with a zero byte, where construction
  // from a plain C string would stop.
  const std::string binary("\x00\xff[\x01=\x02\n\xfe]]]=[[[\n", 17);
  const std::string cases[] = {
      binary,
      std::string("[net]\nbindport=50"),  // truncated mid-value: still a value
      std::string("[net"),                // truncated header
      std::string(100000, '['),
      std::string(),
  };
  for (const auto& content : cases) {
    WriteText(dir.file("d.ini"), content);
    CSTLIniFile ini;
    ini.do_open(dir.file("d.ini").c_str());
    // The default 0 lies outside 1 to 65535, so it means that no usable port was found. The value
    // 50 can come from the input cut off after "bindport=50".
    const int port = ini.readIntInRange("net", "bindport", 0, 1, 65535);
    EXPECT_TRUE(port == 0 || port == 50);
    EXPECT_EQ(ini.read("missing", "key", "def"), "def");
  }
}

TEST(IniOpen, PlainFileKeepsCarriageReturnInsideValue) {
  TempDir dir;
  WriteText(dir.file("c.ini"), "[a]\nk=x\ry\r\n");
  CSTLIniFile ini;
  ASSERT_EQ(ini.do_open(dir.file("c.ini").c_str()), 1);
  // The \r before the line feed belongs to the line ending and is trimmed; the one between x and y
  // is data.
  EXPECT_EQ(ini.read("a", "k"), "x\ry");
}

}  // namespace

namespace {

TEST(IniOpen, EncipheredRoundTripMatchesPlain) {
  TempDir dir;
  const std::string plain = "[net]\nbindport=5000\n\n[zorel]\ndebuging=1\nname=a b\n";
  const std::string enc = EncipherConfigText(plain);
  ASSERT_FALSE(enc.empty());
  WriteText(dir.file("plain.ini"), plain);
  // Anything after the first space is not part of the enciphered text.
  WriteText(dir.file("enc.ini"), enc + " trailing words");

  CSTLIniFile a, b;
  ASSERT_EQ(a.do_open(dir.file("plain.ini").c_str(), false), 1);
  ASSERT_EQ(b.do_open(dir.file("enc.ini").c_str(), true), 1);
  EXPECT_EQ(b.readInt("net", "bindport", 0), 5000);
  EXPECT_TRUE(b.readBool("zorel", "debuging", false));
  EXPECT_EQ(b.read("zorel", "name"), "a b");
  ASSERT_EQ(a.Write2File(dir.file("a.out").c_str(), false), 1);
  ASSERT_EQ(b.Write2File(dir.file("b.out").c_str(), false), 1);
  // Comparing the written files covers every key and section at once, including any that the
  // single reads above do not ask for.
  EXPECT_EQ(ReadText(dir.file("a.out")), ReadText(dir.file("b.out")));
}

TEST(IniOpen, EncipheredGarbageLoadsNothing) {
  TempDir dir;
  WriteText(dir.file("g.ini"), "%%%not base64 at all");
  CSTLIniFile ini;
  EXPECT_EQ(ini.do_open(dir.file("g.ini").c_str(), true), 0);
  EXPECT_EQ(ini.GetKeyCount(), 0u);
  // A plain file opened as enciphered reads as defaults too.
  WriteText(dir.file("p.ini"), "[a]\nk=1\n");
  EXPECT_EQ(ini.do_open(dir.file("p.ini").c_str(), true), 0);
  EXPECT_EQ(ini.readInt("a", "k", 7), 7);
}

}  // namespace
