// Film links: positional and keyed fields, both separators, double-byte names, escapes, the
// enciphered info field, sizes beyond 32 bits and hostile hash values.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "crypto/StringEncryptoForTest.h"
#include "media/HashNameDecoder.h"

namespace {

// Uses each Base32 character once, so a decoder that refuses one of them fails nearly every case.
const std::string H = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// A second valid hash, used where a case must show which of two sources gave the result.
const std::string H2 = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";

// One link and the three outputs expected from it; what is printed when a check fails.
struct LinkCase {
  const char* what;
  std::string link;
  std::string hash;
  std::string name;
  unsigned long long size;
};

// Positional fields are read as hash, size, name. Text where the size belongs is taken as the
// name, so H/a.mkv/ignored.flv gives a.mkv and size 0, and the third field is dropped. A keyed
// field uses up its position too: after hashid=H, the fields 9 and c.mkv are the size and the
// name.
std::vector<LinkCase> Cases() {
  // The plaintext is itself a run of keyed fields. Its values, H2, 10 and b.mp4, differ from those
  // of the links around it, so a result holding them can only have come from the deciphered text.
  const std::string info = EncipherConfigTextForTest("hashid=" + H2 + "|size=10|name=b.mp4");
  // A hash that fails the check comes out empty but does not stop the decoding: with a
  // 31-character first field the size 5 and the name a.mkv are still read. A bad hash also wipes a
  // good one before it, so hid=H followed by hid=HXYZ leaves nothing.
  return {
      {"positional with a final slash", "vxfilm://" + H + "/1048576/a.mkv/", H, "a.mkv", 1048576},
      {"keyed with bars", "vxfilm://hashid=" + H + "|size=1048576|name=a.mkv", H, "a.mkv", 1048576},
      {"short keys", "vxfilm://hid=" + H + "|si=1048576|na=a.mkv", H, "a.mkv", 1048576},
      {"one-letter keys", "vxfilm://h=" + H + "|n=a.mkv|size=1048576", H, "a.mkv", 1048576},
      {"s selects surl, not size", "vxfilm://h=" + H + "|s=99|n=a.mkv", H, "a.mkv", 0},
      {"empty key selects cmd", "vxfilm://=" + H + "|n=a.mkv", "", "a.mkv", 0},
      {"unknown keys are ignored", "vxfilm://zzz=1|name2=x.mkv|h=" + H, H, "", 0},
      {"name in the size position", "vxfilm://" + H + "/a.mkv/ignored.flv", H, "a.mkv", 0},
      {"position skip after a name", "vxfilm://" + H + "/a.mkv/77/b.mkv", H, "a.mkv", 0},
      {"keyed fields take positions", "vxfilm://hashid=" + H + "/9/c.mkv", H, "c.mkv", 9},
      {"31-character first field", "vxfilm://" + H.substr(1) + "/5/a.mkv", "", "a.mkv", 5},
      {"33-character first field", "vxfilm://" + H + "A/5/a.mkv", "", "a.mkv", 5},
      {"runs of separators", "vxfilm://" + H + "//5///a.mkv//", H, "a.mkv", 5},
      {"no scheme", H + "/5/a.mkv", H, "a.mkv", 5},
      {"capital HTTP source splits at bars", "vxfilm://HTTP://host/x/y|hashid=" + H + "|size=77|name=a.mkv", H, "a.mkv",
       77},
      {"HTTP source alone is ignored", "vxfilm://HTTP://host/" + H + "/5/a.mkv", "", "", 0},
      {"later values win", "vxfilm://" + H + "|7|a.mkv|size=9|name=c.flv|hid=" + H2, H2, "c.flv", 9},
      {"escapes below 128 only", "vxfilm://h=" + H + "|name=%41x%E4y", H, "Ax%E4y", 0},
      {"double-byte name across a bar", "vxfilm://hashid=" + H + "|name=\xD6|\xCE\xC4.mkv|size=9", H,
       "\xD6|\xCE\xC4.mkv", 9},
      {"double-byte name across a slash", "vxfilm://" + H + "/5/\xB0/\xB1.mkv", H, "\xB0/\xB1.mkv", 5},
      {"double-byte name ending the link", "vxfilm://" + H + "/5/\xB0\xA1.rmvb", H, "\xB0\xA1.rmvb", 5},
      // The form vexo-peer prints: the name last, so a UTF-8 name that looks like it ends inside
      // a two-byte character has no field after it to be joined with.
      {"vexo-peer's form with escapes", "vxfilm://hashid=" + H + "|size=9|name=a%7Cb%2F\xE7\x94\xB5.mkv", H,
       "a|b/\xE7\x94\xB5.mkv", 9},
      {"vexo-peer's form, name ending in a three-byte character", "vxfilm://hashid=" + H + "|size=9|name=x\xE7\x94\xB5",
       H, "x\xE7\x94\xB5", 9},
      {"size beyond 32 bits kept whole", "vxfilm://" + H + "/4294967296/a.mkv", H, "a.mkv", 4294967296ull},
      {"size saturates at 2^63-1", "vxfilm://h=" + H + "|size=99999999999999999999999", H, "", 9223372036854775807ull},
      {"negative size reads 0", "vxfilm://h=" + H + "|size=-5", H, "", 0},
      {"size with junk after digits", "vxfilm://h=" + H + "|size= +12ab", H, "", 12},
      {"info plaintext spliced in", "vxfilm://x|info=" + info + "|cp=1", H2, "b.mp4", 10},
      {"info at the end of the link", "vxfilm://" + H + "|info=" + info, H2, "b.mp4", 10},
      // Hostile hash values: never a path, never a partial or padded hash.
      {"traversal in a keyed hash", "vxfilm://hashid=../../../../etc/passwd|name=a.mkv", "", "a.mkv", 0},
      {"32 characters with a traversal", "vxfilm://hashid=../" + H.substr(3) + "|name=a.mkv", "", "a.mkv", 0},
      {"32 characters outside Base32", "vxfilm://hashid=" + H.substr(0, 31) + "1|name=a.mkv", "", "a.mkv", 0},
      {"positional 32 characters with a traversal", "vxfilm://../" + H.substr(3) + "|5|a.mkv", "", "a.mkv", 5},
      {"bad hash after a good one clears it", "vxfilm://hid=" + H + "|hid=" + H + "XYZ", "", "", 0},
      {"hash with trailing text", "vxfilm://hashid=" + H + "%2F..", "", "", 0},
      {"empty link", "", "", "", 0},
      // Base32 reads either case: a hash in lower or mixed case names the same film, so it comes
      // out in the one spelling its cache file and engine task go by.
      {"lower-case keyed hash", "vxfilm://hashid=mfrggzdfmztwq2lknnwg23tpobyxe43u|size=9|name=a.mkv", H2, "a.mkv", 9},
      {"mixed-case positional hash", "vxfilm://abcdefghijklmNOPQRSTUVWXYZ234567/5/a.mkv", H, "a.mkv", 5},
  };
}

TEST(HashNameDecoderTest, LinkTable) {
  for (const LinkCase& c : Cases()) {
    // The outputs start with stale values, so a field missing from the link must be cleared and
    // not just left alone. The empty link, for one, has to turn these into two empty strings and
    // 0.
    std::string hash = "old", name = "old";
    unsigned long long size = 123;
    HashNameDecoder(c.link.c_str(), hash, name, size);
    EXPECT_EQ(hash, c.hash) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
  }
}

TEST(HashNameDecoderTest, InfoFieldThatDecipheresShortLeavesOutputsAlone) {
  // Three ways for the field to fail: a plaintext of four characters, text that is not Base64, and
  // no text at all.
  for (const std::string& field : {EncipherConfigTextForTest("abcd"), std::string("not-base64!"), std::string()}) {
    // The link also holds a good hash, a name and two sizes, 5 and 9. None of them may reach the
    // outputs, so a failed info field gives up the whole link. This differs from a link that
    // merely lacks fields, which clears them.
    const std::string link = "vxfilm://" + H + "/5/a.mkv|info=" + field + "|size=9";
    std::string hash = "keep", name = "keep";
    unsigned long long size = 42;
    HashNameDecoder(link.c_str(), hash, name, size);
    EXPECT_EQ(hash, "keep") << field;
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(size, 42u);
  }
}

TEST(HashNameDecoderTest, CallersTextIsLeftUnchangedAndNullIsEmpty) {
  std::string link = "vxfilm://" + H + "/5/a.mkv/";
  const std::string before = link;
  std::string hash, name;
  unsigned long long size = 0;
  // Passes the string's own buffer, so a decoder that cut the text up in place would change link
  // and fail the comparison below.
  HashNameDecoder(link.data(), hash, name, size);
  EXPECT_EQ(link, before);
  // The call before left H, a.mkv and 5 in the outputs, so the empty results below show that null
  // clears them just as an empty link does.
  HashNameDecoder(nullptr, hash, name, size);
  EXPECT_EQ(hash, "");
  EXPECT_EQ(name, "");
  EXPECT_EQ(size, 0u);
}

TEST(HashNameDecoderTest, FilmHashTextIsExactly32Base32Characters) {
  EXPECT_TRUE(IsFilmHashText(H));
  // Lower case passes as well; the decoder, not this check, turns a hash into upper case.
  EXPECT_TRUE(IsFilmHashText("abcdefghijklmnopqrstuvwxyz234567"));
  // The first three have the wrong length: 0, 31 and 33. The others are 32 characters long, so
  // only a character can fail them: dots and a slash, the digit 8, the padding sign, and a NUL
  // that std::string counts as its 32nd character.
  for (const std::string& bad : {std::string(), H.substr(1), H + "A", std::string("../") + H.substr(3),
                                 H.substr(0, 31) + "8", H.substr(0, 31) + "=", H.substr(0, 31) + std::string(1, '\0')})
    EXPECT_FALSE(IsFilmHashText(bad)) << bad;
}

}  // namespace
