// Known answers and refusals of the SHA-1 and MD5 wrappers, the Base32 hash text and CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/CRC32.h"
#include "crypto/HashText.h"
#include "crypto/MD5Wrapper.h"
#include "crypto/SHA1Wrapper.h"

namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

const std::string kMillionA(1000000, 'a');

struct DigestCase {
  const char* name;
  std::string message;
  const char* sha1;
  const char* md5;
};

const DigestCase kDigestCases[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
    {"56 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "8215ef0796a20bcaaae116d3876c664a"},
    {"million a", kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(SHA1Wrapper, KnownAnswersWholeAndIncremental) {
  for (const auto& c : kDigestCases) {
    SCOPED_TRACE(c.name);
    CSHA1Wrapper whole;
    whole.Add(c.message.data(), c.message.size());
    whole.Finish();
    SHA1_V h;
    whole.GetHash(h);
    EXPECT_EQ(Hex(h, 20), c.sha1);

    // Fed in uneven pieces that straddle the 64-byte block boundary in every way.
    for (size_t step : {1u, 7u, 63u, 64u, 65u, 1000u}) {
      CSHA1Wrapper inc;
      for (size_t at = 0; at < c.message.size(); at += step)
        inc.Add(c.message.data() + at, std::min(step, c.message.size() - at));
      inc.Finish();
      inc.GetHash(h);
      EXPECT_EQ(Hex(h, 20), c.sha1) << "step " << step;
      if (c.message.size() > 100000) break;  // one incremental pass is enough for the long one
    }
  }
}

TEST(SHA1Wrapper, ResultZeroUntilFinishResetAndCopy) {
  CSHA1Wrapper s;
  SHA1_V h;
  s.GetHash(h);
  EXPECT_EQ(Hex(h, 20), std::string(40, '0'));

  s.Add("ab", 2);
  CSHA1Wrapper copy(s);  // carries the running state
  copy.Add("c", 1);
  copy.Finish();
  copy.GetHash(h);
  EXPECT_EQ(Hex(h, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  s.Finish();
  s.Reset();
  s.GetHash(h);
  EXPECT_EQ(Hex(h, 20), std::string(40, '0'));
  s.Add("abc", 3);
  s.Finish();
  s.GetHash(h);
  EXPECT_EQ(Hex(h, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  CSHA1Wrapper assigned;
  assigned = s;
  assigned.GetHash(h);
  EXPECT_EQ(Hex(h, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // A finished digest keeps its result: bytes fed before the next Reset and a second Finish
  // change nothing.
  s.Add("more", 4);
  s.Finish();
  s.GetHash(h);
  EXPECT_EQ(Hex(h, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // Assignment carries a running state too, and the source goes on independently.
  CSHA1Wrapper running;
  running.Add("a", 1);
  assigned = running;
  running.Add("x", 1);
  assigned.Add("bc", 2);
  assigned.Finish();
  assigned.GetHash(h);
  EXPECT_EQ(Hex(h, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(MD5Wrapper, KnownAnswersAndText) {
  for (const auto& c : kDigestCases) {
    SCOPED_TRACE(c.name);
    MD4_V d;
    EXPECT_EQ(CMD5Wrapper::GetMD5(c.message.data(), c.message.size(), d), 1);
    EXPECT_EQ(Hex(d, 16), c.md5);
    EXPECT_EQ(CMD5Wrapper::GetMD5(c.message.data(), c.message.size()), c.md5);
    EXPECT_EQ(CMD5Wrapper::HashToString(d, 0), c.md5);
    EXPECT_EQ(CMD5Wrapper::HashToString(d, 1), std::string("md5:") + c.md5);
  }
}

TEST(CRC32, KnownAnswers) {
  const CCRC32 crc;
  EXPECT_EQ(crc.Get_CRC("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc.Get_CRC("", 0), 0u);
  EXPECT_EQ(crc.Get_CRC(nullptr, 0), 0u);
  const char* fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(crc.Get_CRC(fox, std::strlen(fox)), 0x414FA339u);
  EXPECT_EQ(CCRC32::Compute("123456789", 9), 0xCBF43926u);
}

// Both routines (eight bytes a step, and the carry-less folding of 64-byte runs where the
// processor has it) give the value of the plain bit-serial definition for every length and
// alignment: the tails, the word assembly and the lane boundaries are where they go wrong.
TEST(CRC32, MatchesBytewiseDefinition) {
  auto bytewise = [](const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::vector<unsigned char> buf(4096 + 64);
  uint32_t x = 0x9E3779B9u;
  for (auto& b : buf) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  for (size_t off = 0; off < 8; ++off) {
    for (size_t len : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{16}, size_t{63},
                       size_t{64}, size_t{65}, size_t{79}, size_t{80}, size_t{127}, size_t{128}, size_t{129},
                       size_t{1023}, size_t{4096}, size_t{4100}}) {
      SCOPED_TRACE(testing::Message() << "offset " << off << " length " << len);
      EXPECT_EQ(CCRC32::Compute(buf.data() + off, len), bytewise(buf.data() + off, len));
    }
  }
  // All-ones and all-zeros runs exercise every table's extreme entries.
  const std::vector<unsigned char> ones(4096, 0xFF), zeros(4096, 0);
  EXPECT_EQ(CCRC32::Compute(ones.data(), ones.size()), bytewise(ones.data(), ones.size()));
  EXPECT_EQ(CCRC32::Compute(zeros.data(), zeros.size()), bytewise(zeros.data(), zeros.size()));
}

// ---- Base32 hash text ----

SHA1_V kAbc = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
               0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
const char* kAbcText = "VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5";

TEST(HashText, EncodesKnownValues) {
  struct {
    unsigned char fill;  // 0 and 0xFF, or the "abc" digest when fill is 1
    std::string text;
  } cases[] = {{0x00, std::string(32, 'A')}, {0xFF, std::string(32, '7')}, {1, kAbcText}};
  for (const auto& c : cases) {
    SHA1_V h;
    if (c.fill == 1) std::memcpy(h, kAbc, 20);
    else std::memset(h, c.fill, 20);
    char out[kHashTextBufLen];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(HashToString(h, out), 1);
    EXPECT_EQ(std::string(out), c.text);  // terminated at 32
    EXPECT_EQ(CSHA1Wrapper::HashToString(h, 0), c.text);
    EXPECT_EQ(CSHA1Wrapper::HashToString(h, 1), "urn:sha1:" + c.text);
    EXPECT_EQ(CSHA1Wrapper::HashToString(h, 1).size(), 41u);
  }
  // Bit order: byte 0 first, most significant bit first (matches RFC 4648 on 0..19).
  SHA1_V seq;
  for (int i = 0; i < 20; ++i) seq[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(CSHA1Wrapper::HashToString(seq, 0), "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQT");
}

TEST(HashText, RoundTripsEveryByteValue) {
  // 256 hashes put every byte value at each of the 20 positions.
  for (int start = 0; start < 256; ++start) {
    SHA1_V h, back;
    for (int i = 0; i < 20; ++i) h[i] = static_cast<unsigned char>(start + i * 13);
    const std::string text = CSHA1Wrapper::HashToString(h, 0);
    ASSERT_EQ(CSHA1Wrapper::HashFromString(text.c_str(), back), 1) << text;
    EXPECT_EQ(std::memcmp(h, back, 20), 0) << text;
  }
}

TEST(HashText, AcceptsLowerCaseAndIgnoresTail) {
  std::string lower = kAbcText;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string longer = std::string(kAbcText) + "0189=!tail";  // 42 characters
  for (const std::string& text : {lower, longer}) {
    SHA1_V out;
    ASSERT_EQ(CSHA1Wrapper::HashFromString(text.c_str(), out), 1) << text;
    EXPECT_EQ(std::memcmp(out, kAbc, 20), 0);
    unsigned char raw[20];
    ASSERT_EQ(HashFromString(text.c_str(), raw), 1);
    EXPECT_EQ(std::memcmp(raw, kAbc, 20), 0);
  }
}

TEST(HashText, RefusesBadTextsAndLeavesOutputUntouched) {
  std::vector<std::string> bad = {"", std::string(kAbcText).substr(0, 31)};
  // Each character outside the alphabet, at the first, a middle and the last position.
  for (char c : {'0', '1', '8', '9', '=', ' ', '-', '\x80', '\xff'})
    for (size_t pos : {0u, 13u, 31u}) {
      std::string t = kAbcText;
      t[pos] = c;
      bad.push_back(t);
    }
  // A NUL inside the first 32 characters makes the text short.
  bad.push_back(std::string(kAbcText).substr(0, 20));
  for (const auto& t : bad) {
    SHA1_V out;
    std::memset(out, 0x5A, 20);
    EXPECT_EQ(CSHA1Wrapper::HashFromString(t.c_str(), out), 0) << t;
    unsigned char raw[20];
    std::memset(raw, 0x5A, 20);
    EXPECT_EQ(HashFromString(t.c_str(), raw), 0) << t;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(out[i], 0x5A) << t;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(raw[i], 0x5A) << t;
  }
  SHA1_V out;
  unsigned char raw[20];
  EXPECT_EQ(CSHA1Wrapper::HashFromString(nullptr, out), 0);
  EXPECT_EQ(HashFromString(nullptr, raw), 0);
}

TEST(HashText, AllZeroTextRefusedByClassOnly) {
  // The all-zero hash never names a film: the class refuses its text in any case mix;
  // the free function decodes it to 20 zero bytes.
  for (std::string t : {std::string(32, 'A'), std::string(32, 'a'), std::string("aAaA") + std::string(28, 'A'),
                        std::string(32, 'A') + "BCD"}) {
    SHA1_V out;
    std::memset(out, 0x5A, 20);
    EXPECT_EQ(CSHA1Wrapper::HashFromString(t.c_str(), out), 0) << t;
    EXPECT_EQ(out[0], 0x5A);
    unsigned char raw[20];
    std::memset(raw, 0x5A, 20);
    ASSERT_EQ(HashFromString(t.c_str(), raw), 1) << t;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(raw[i], 0);
  }
  // One character away from all 'A' is an ordinary hash.
  SHA1_V out;
  EXPECT_EQ(CSHA1Wrapper::HashFromString((std::string(31, 'A') + "B").c_str(), out), 1);
  EXPECT_EQ(out[19], 1);
}

TEST(HashText, BoundedFormReadsNothingPastLength) {
  // An exactly sized heap block without a terminator: ASan catches any read past it.
  std::vector<char> field(kAbcText, kAbcText + 32);
  unsigned char raw[20];
  ASSERT_EQ(HashFromString(field.data(), field.size(), raw), 1);
  EXPECT_EQ(std::memcmp(raw, kAbc, 20), 0);
  EXPECT_EQ(HashFromString(field.data(), 31, raw), 0);
  std::vector<char> shortField(kAbcText, kAbcText + 10);
  EXPECT_EQ(HashFromString(shortField.data(), shortField.size(), raw), 0);
}

}  // namespace
