// The IDEA block routine against the published vector, the chaining mode with
// residual-block termination, and the CZrIdea key schemes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/BuiltinKeys.h"
#include "crypto/IdeaBlock.h"
#include "crypto/IdeaChain.h"
#include "crypto/ZrIdea.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Random(size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Published vector: key 0001..0008, plaintext 0000 0001 0002 0003.
const uint16_t kKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint16_t kPlain[4] = {0, 1, 2, 3};
const uint16_t kCipher[4] = {0x11FB, 0xED2B, 0x0198, 0x6DE5};

TEST(IdeaBlock, PublishedVectorBothWays) {
  IdeaSubkeys ek, dk;
  IdeaExpandKey(kKey, ek);
  IdeaInvertKey(ek, dk);
  uint16_t out[4];
  IdeaCipherBlock(kPlain, out, ek);
  EXPECT_EQ(std::memcmp(out, kCipher, sizeof(out)), 0)
      << std::hex << out[0] << ' ' << out[1] << ' ' << out[2] << ' ' << out[3];
  IdeaCipherBlock(kCipher, out, dk);
  EXPECT_EQ(std::memcmp(out, kPlain, sizeof(out)), 0);
}

TEST(IdeaBlock, DecryptInvertsEncryptForKeysWithZeroAndOneWords) {
  // Words 0 (standing for 65536) and 1 are the edge cases of the multiplicative inverse.
  std::mt19937 rng(7);
  for (int t = 0; t < 200; ++t) {
    uint16_t key[8], in[4], mid[4], back[4];
    for (auto& w : key) w = static_cast<uint16_t>(t % 3 == 0 ? rng() % 3 : rng());
    for (auto& w : in) w = static_cast<uint16_t>(t % 5 == 0 ? rng() % 2 : rng());
    IdeaSubkeys ek, dk;
    IdeaExpandKey(key, ek);
    IdeaInvertKey(ek, dk);
    IdeaCipherBlock(in, mid, ek);
    IdeaCipherBlock(mid, back, dk);
    ASSERT_EQ(std::memcmp(in, back, sizeof(in)), 0) << "case " << t;
  }
}

// The chaining functions read every 16-bit word least significant byte first: the published
// vector with the two bytes of each word swapped, as one block under a zero IV.
TEST(IdeaChain, PublishedVectorOnLittleEndianWords) {
  unsigned char key[16], block[8], expect[8];
  const unsigned char iv[8] = {};
  for (int i = 0; i < 8; ++i) {
    key[2 * i] = static_cast<unsigned char>(kKey[i]);
    key[2 * i + 1] = static_cast<unsigned char>(kKey[i] >> 8);
  }
  for (int i = 0; i < 4; ++i) {
    block[2 * i] = static_cast<unsigned char>(kPlain[i]);
    block[2 * i + 1] = static_cast<unsigned char>(kPlain[i] >> 8);
    expect[2 * i] = static_cast<unsigned char>(kCipher[i]);
    expect[2 * i + 1] = static_cast<unsigned char>(kCipher[i] >> 8);
  }
  ASSERT_EQ(IdeaEncode(block, 8, key, iv), 0);
  EXPECT_EQ(std::memcmp(block, expect, 8), 0);
  ASSERT_EQ(IdeaDecode(block, 8, key, iv), 0);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[2], 1);
  EXPECT_EQ(block[6], 3);
}

class IdeaChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = Random(16, rng);
    iv = Random(8, rng);
  }
  // E(words of p) under key, as bytes.
  Bytes EncryptBlock(const unsigned char* p) const {
    uint16_t k[8], w[4];
    for (int i = 0; i < 8; ++i) k[i] = static_cast<uint16_t>(key[2 * i] | (key[2 * i + 1] << 8));
    for (int i = 0; i < 4; ++i) w[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    IdeaSubkeys ek;
    IdeaExpandKey(k, ek);
    IdeaCipherBlock(w, w, ek);
    Bytes out(8);
    for (int i = 0; i < 4; ++i) {
      out[2 * i] = static_cast<unsigned char>(w[i]);
      out[2 * i + 1] = static_cast<unsigned char>(w[i] >> 8);
    }
    return out;
  }
  std::mt19937 rng{20240601};
  Bytes key, iv;
};

TEST_F(IdeaChainTest, RoundTripsEveryLengthUpTo40) {
  for (int len = 0; len <= 40; ++len) {
    const Bytes plain = Random(static_cast<size_t>(len), rng);
    Bytes buf = plain;
    buf.push_back(0xEE);  // guard byte: nothing past len is touched
    if (len == 0) {
      EXPECT_EQ(IdeaEncode(buf.data(), 0, key.data(), iv.data()), -1);
      EXPECT_EQ(IdeaDecode(buf.data(), 0, key.data(), iv.data()), -1);
      EXPECT_EQ(buf[0], 0xEE);
      continue;
    }
    ASSERT_EQ(IdeaEncode(buf.data(), len, key.data(), iv.data()), 0);
    EXPECT_EQ(buf[static_cast<size_t>(len)], 0xEE);
    EXPECT_NE(Bytes(buf.begin(), buf.begin() + len), plain) << "len " << len;
    ASSERT_EQ(IdeaDecode(buf.data(), len, key.data(), iv.data()), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), plain) << "len " << len;
    EXPECT_EQ(buf[static_cast<size_t>(len)], 0xEE);
  }
}

TEST_F(IdeaChainTest, ChainingStructure) {
  // 20 bytes = two full blocks and a 4-byte residue, built by hand from the block routine.
  const Bytes plain = Random(20, rng);
  Bytes expect(20);
  Bytes chain = iv;
  for (int b = 0; b < 2; ++b) {
    unsigned char x[8];
    for (int i = 0; i < 8; ++i) x[i] = plain[static_cast<size_t>(8 * b + i)] ^ chain[static_cast<size_t>(i)];
    chain = EncryptBlock(x);
    std::copy(chain.begin(), chain.end(), expect.begin() + 8 * b);
  }
  const Bytes pad = EncryptBlock(chain.data());
  for (int i = 0; i < 4; ++i)
    expect[static_cast<size_t>(16 + i)] = plain[static_cast<size_t>(16 + i)] ^ pad[static_cast<size_t>(i)];
  Bytes buf = plain;
  ASSERT_EQ(IdeaEncode(buf.data(), 20, key.data(), iv.data()), 0);
  EXPECT_EQ(buf, expect);

  // Shorter than a block: only XORed with E(IV).
  const Bytes seven = Random(7, rng);
  const Bytes ivPad = EncryptBlock(iv.data());
  buf = seven;
  ASSERT_EQ(IdeaEncode(buf.data(), 7, key.data(), iv.data()), 0);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(buf[static_cast<size_t>(i)], seven[static_cast<size_t>(i)] ^ ivPad[static_cast<size_t>(i)]);
}

TEST_F(IdeaChainTest, FirstBlockChangePropagatesToTheEnd) {
  const Bytes plain = Random(29, rng);  // three blocks and a 5-byte residue
  Bytes a = plain, b = plain;
  b[3] ^= 0x01;
  ASSERT_EQ(IdeaEncode(a.data(), 29, key.data(), iv.data()), 0);
  ASSERT_EQ(IdeaEncode(b.data(), 29, key.data(), iv.data()), 0);
  for (int blk = 0; blk < 4; ++blk) {
    const auto from = a.begin() + 8 * blk;
    const auto to = blk == 3 ? a.end() : from + 8;
    EXPECT_FALSE(std::equal(from, to, b.begin() + 8 * blk)) << "block " << blk;
  }
}

TEST_F(IdeaChainTest, RefusesBadArguments) {
  Bytes buf(16, 1);
  EXPECT_EQ(IdeaEncode(buf.data(), -5, key.data(), iv.data()), -1);
  EXPECT_EQ(IdeaEncode(buf.data(), 16, nullptr, iv.data()), -1);
  EXPECT_EQ(IdeaDecode(buf.data(), -1, key.data(), iv.data()), -1);
  EXPECT_EQ(IdeaDecode(buf.data(), 16, nullptr, iv.data()), -1);
  EXPECT_EQ(IdeaEncode(nullptr, 16, key.data(), iv.data()), -1);
  EXPECT_EQ(IdeaDecode(buf.data(), 16, key.data(), nullptr), -1);
  EXPECT_EQ(buf, Bytes(16, 1));
}

// ---- CZrIdea key schemes ----

TEST(ZrIdea, UidAndPasswordLayout) {
  const uint32_t uid = 0x12345678;
  CZrIdea a, b, c, d;
  a.SetKeyByUIDAndPwd(uid, "secret");
  const unsigned char keyA[16] = {0x78, 0x56, 0x34, 0x12, 's', 'e', 'c', 'r', 'e', 't', 0, 0, 0, 0, 0, 0};
  const unsigned char ivA[8] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x78, 0x56, 0x34};  // uid, uid << 8
  EXPECT_EQ(std::memcmp(a.GetKey(), keyA, 16), 0);
  EXPECT_EQ(std::memcmp(a.GetIV(), ivA, 8), 0);

  b.SetKeyByUIDAndPwd(uid, "abcdefghijklm");  // 13 characters: the first 12 count
  c.SetKeyByUIDAndPwd(uid, "abcdefghijkl");
  EXPECT_EQ(std::memcmp(b.GetKey(), c.GetKey(), 16), 0);

  c.SetKeyByUIDAndPwd(uid, nullptr);
  d.SetKeyByUIDAndPwd(uid, "");
  EXPECT_EQ(std::memcmp(c.GetKey(), d.GetKey(), 16), 0);
  EXPECT_EQ(std::memcmp(c.GetKey() + 4, vexo_keys::kIdeaUidPwdFallback, 12), 0);

  CZrIdea e;
  e.SetKeyByUID(uid);
  const unsigned char ivE[8] = {0x78, 0x56, 0x34, 0x12, 0x56, 0x34, 0x12, 0x00};  // uid, uid >> 8
  EXPECT_EQ(std::memcmp(e.GetKey(), keyA, 4), 0);
  EXPECT_EQ(std::memcmp(e.GetKey() + 4, vexo_keys::kIdeaUidText, 12), 0);
  EXPECT_EQ(std::memcmp(e.GetIV(), ivE, 8), 0);
  EXPECT_NE(std::memcmp(e.GetIV(), a.GetIV(), 8), 0);
}

TEST(ZrIdea, KeyByData) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes key;
    Bytes iv;
  };
  Bytes ten(10), twenty(20), thirty(30);
  for (size_t i = 0; i < thirty.size(); ++i) {
    thirty[i] = static_cast<unsigned char>(i);
    if (i < 20) twenty[i] = static_cast<unsigned char>(i);
    if (i < 10) ten[i] = static_cast<unsigned char>(i);
  }
  const Case cases[] = {
      // w5 += w1, w6 += w3, w7 += w2; IV words from the data's first 8 bytes plus w7, w5, w6, w4.
      {"10 bytes",
       ten,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 6, 7, 4, 5},
       {0x04, 0x06, 0x04, 0x06, 0x0A, 0x0C, 0x0E, 0x10}},
      // Carries are dropped: 0xFFFF + 0xFFFF = 0xFFFE.
      {"10 x FF", Bytes(10, 0xFF), Bytes(16, 0xFF), Bytes{0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF}},
      // 16..23 bytes: key as given, IV still derived (w7 = 0x0F0E, w5 = 0x0B0A, w6 = 0x0D0C, w4 = 0x0908).
      {"20 bytes",
       twenty,
       Bytes(twenty.begin(), twenty.begin() + 16),
       {0x0E, 0x10, 0x0C, 0x0E, 0x10, 0x12, 0x0E, 0x10}},
      {"30 bytes", thirty, Bytes(thirty.begin(), thirty.begin() + 16), Bytes(thirty.begin() + 16, thirty.begin() + 24)},
  };
  for (const auto& c : cases) {
    CZrIdea k;
    ASSERT_EQ(k.SetKeyByData(c.data.data(), static_cast<int>(c.data.size())), 1) << c.name;
    EXPECT_EQ(Bytes(k.GetKey(), k.GetKey() + 16), c.key) << c.name;
    EXPECT_EQ(Bytes(k.GetIV(), k.GetIV() + 8), c.iv) << c.name;
  }
  // Fewer than 8 bytes cannot key: refused, previous key kept.
  CZrIdea k;
  k.SetDefaultKey();
  Bytes seven(7, 1);
  EXPECT_EQ(k.SetKeyByData(seven.data(), 7), 0);
  EXPECT_EQ(k.SetKeyByData(nullptr, 10), 0);
  EXPECT_EQ(std::memcmp(k.GetKey(), vexo_keys::kIdeaDefaultKey, 16), 0);
  EXPECT_EQ(std::memcmp(k.GetIV(), vexo_keys::kIdeaDefaultIV, 8), 0);
}

TEST(ZrIdea, ObjectEnciphersWithItsKey) {
  CZrIdea k;
  k.SetDefaultKey();
  std::mt19937 rng(3);
  const Bytes plain = Random(37, rng);
  Bytes buf = plain, ref = plain;
  EXPECT_EQ(k.Idea_Encrypto(buf.data(), 37), 37);
  ASSERT_EQ(IdeaEncode(ref.data(), 37, vexo_keys::kIdeaDefaultKey, vexo_keys::kIdeaDefaultIV), 0);
  EXPECT_EQ(buf, ref);
  CZrIdea copy = k;
  EXPECT_EQ(copy.Idea_Decrypto(buf.data(), 37), 0);
  EXPECT_EQ(buf, plain);
  EXPECT_EQ(k.Idea_Encrypto(buf.data(), 0), 0);
  EXPECT_EQ(k.Idea_Encrypto(buf.data(), -3), 0);
  EXPECT_EQ(k.Idea_Decrypto(buf.data(), 0), -1);
  EXPECT_EQ(buf, plain);
}

TEST(ZrIdea, HeadKeyScheme) {
  std::mt19937 rng(11);
  const Bytes plain = Random(64, rng);
  // Out of range: nothing changes.
  for (auto [len, n] : {std::pair{10, 10}, {10, 1}, {10, 0}, {10, -1}, {10, 11}, {1, 2}}) {
    Bytes buf = plain;
    EXPECT_EQ(CZrIdea::Idea_Encrypto_UseHeadKey(buf.data(), len, n), 0) << len << '/' << n;
    EXPECT_EQ(CZrIdea::Idea_Decrypto_UseHeadKey(buf.data(), len, n), 0) << len << '/' << n;
    EXPECT_EQ(buf, plain);
  }
  // Every head length, short and long, round-trips and leaves the head clear.
  for (int n : {2, 3, 8, 9, 15, 16, 20, 23, 24, 30, 63}) {
    Bytes buf = plain;
    ASSERT_EQ(CZrIdea::Idea_Encrypto_UseHeadKey(buf.data(), 64, n), 64) << n;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, plain.begin())) << n;
    EXPECT_FALSE(std::equal(buf.begin() + n, buf.end(), plain.begin() + n)) << n;
    ASSERT_EQ(CZrIdea::Idea_Decrypto_UseHeadKey(buf.data(), 64, n), 64) << n;
    EXPECT_EQ(buf, plain) << n;
  }
  // The head keys the body: two packets with the same body and different check words differ.
  Bytes a = plain, b = plain;
  b[1] ^= 0x80;
  CZrIdea::Idea_Encrypto_UseHeadKey(a.data(), 64, 2);
  CZrIdea::Idea_Encrypto_UseHeadKey(b.data(), 64, 2);
  EXPECT_FALSE(std::equal(a.begin() + 2, a.begin() + 10, b.begin() + 2));
  // A 24-byte head is the key and IV themselves.
  Bytes c = plain, d = plain;
  CZrIdea::Idea_Encrypto_UseHeadKey(c.data(), 64, 24);
  ASSERT_EQ(IdeaEncode(d.data() + 24, 40, plain.data(), plain.data() + 16), 0);
  EXPECT_EQ(c, d);
}

}  // namespace
