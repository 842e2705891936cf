// The digest handshake: an independent checker accepts signed C1 and S1 blocks in schemes 0
// and 1 and refuses forged ones; random client values never stop the key exchange; a real
// client (ffmpeg) is answered and its connect payload decodes.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "LiveTestSupport.h"
#include "live/rtmp/DHWrapper.h"
#include "live/rtmp/RtmpHandshake.h"

namespace {

using livetest::Bytes;

// The checker, written from the published scheme layout rather than from the unit above.
uint32_t CheckerDigestOffset(const uint8_t* b, int scheme) {
  const int base = scheme == 0 ? 8 : 772;
  const uint32_t sum = b[base] + b[base + 1] + b[base + 2] + b[base + 3];
  return scheme == 0 ? 12 + sum % 728 : 776 + sum % 728;
}

uint32_t CheckerKeyOffset(const uint8_t* b, int scheme) {
  const int base = scheme == 0 ? 1532 : 768;
  const uint32_t sum = b[base] + b[base + 1] + b[base + 2] + b[base + 3];
  return scheme == 0 ? 772 + sum % 632 : 8 + sum % 632;
}

bool CheckerAccepts(const uint8_t* block, int scheme, const uint8_t* key, size_t keyLen) {
  const uint32_t at = CheckerDigestOffset(block, scheme);
  Bytes msg(block, block + at);
  msg.insert(msg.end(), block + at + 32, block + 1536);
  uint8_t mac[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(keyLen), msg.data(), msg.size(), mac, &n);
  return n == 32 && std::memcmp(mac, block + at, 32) == 0;
}

Bytes RandomBlock(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A C0 and C1 as a digest-speaking client sends them (version bytes set, signed with
// the first 30 bytes of the Flash Player key in the scheme).
Bytes SignedC0C1(std::mt19937& rng, int scheme) {
  Bytes c = RandomBlock(rng, 1537);
  c[0] = 3;
  c[5] = 0x80;
  c[6] = 0x00;
  c[7] = 0x07;
  c[8] = 0x02;
  EXPECT_TRUE(CRtmpHandshake::SignBlock(c.data() + 1, scheme, genuineFPKey, 30));
  return c;
}

TEST(RtmpDigest, CheckerAcceptsOurC1AndS1InBothSchemes) {
  std::mt19937 rng(1);
  for (int scheme : {0, 1}) {
    for (int round = 0; round < 10; ++round) {
      Bytes c0c1 = SignedC0C1(rng, scheme);
      const uint8_t* c1 = c0c1.data() + 1;
      EXPECT_TRUE(CheckerAccepts(c1, scheme, genuineFPKey, 30));
      EXPECT_EQ(1, CRtmpHandshake::ValidateClientScheme(c1, scheme));
      EXPECT_EQ(scheme, CRtmpHandshake::ValidateClient(c1));

      Bytes s(3073);
      ASSERT_EQ(1, CRtmpHandshake::PerformHandshake(c0c1.data(), s.data()));
      EXPECT_EQ(3, s[0]);
      const uint8_t* s1 = s.data() + 1;
      const uint8_t* s2 = s1 + 1536;
      EXPECT_EQ((Bytes{0, 0, 0, 0}), Bytes(s1 + 4, s1 + 8));
      EXPECT_TRUE(CheckerAccepts(s1, scheme, genuineFMSKey, 36)) << scheme;
      EXPECT_FALSE(CheckerAccepts(s1, 1 - scheme, genuineFMSKey, 36));
      // S2 is signed with the key derived from C1's digest and the whole server key.
      uint8_t key[32], mac[32];
      unsigned int n = 0;
      HMAC(EVP_sha256(), genuineFMSKey, 68, c1 + CheckerDigestOffset(c1, scheme), 32, key, &n);
      HMAC(EVP_sha256(), key, 32, s2, 1504, mac, &n);
      EXPECT_EQ(0, std::memcmp(mac, s2 + 1504, 32));
      // S1's public value sits at the scheme's offset: a member of the group's order-q
      // subgroup (g = 2 generates it), which random bytes are only half the time.
      BN_CTX* ctx = BN_CTX_new();
      BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
      BIGNUM* q = BN_new();
      BN_rshift1(q, p);
      BIGNUM* y = BN_bin2bn(s1 + CheckerKeyOffset(s1, scheme), 128, nullptr);
      BIGNUM* r = BN_new();
      BN_mod_exp(r, y, q, p, ctx);
      EXPECT_TRUE(BN_is_one(r));
      BN_free(r);
      BN_free(y);
      BN_free(q);
      BN_free(p);
      BN_CTX_free(ctx);
    }
  }
}

TEST(RtmpDigest, ForgedBlocksAreRefused) {
  std::mt19937 rng(2);
  for (int scheme : {0, 1}) {
    Bytes c0c1 = SignedC0C1(rng, scheme);
    uint8_t* c1 = c0c1.data() + 1;
    const uint32_t at = CheckerDigestOffset(c1, scheme);
    Bytes forged = c0c1;
    forged[1 + (at + 40) % 1536] ^= 0x01;  // a signed byte outside the digest
    if ((at + 40) % 1536 >= at && (at + 40) % 1536 < at + 32) forged[1 + 1535] ^= 1;
    EXPECT_EQ(0, CRtmpHandshake::ValidateClientScheme(forged.data() + 1, scheme));
    EXPECT_FALSE(CheckerAccepts(forged.data() + 1, scheme, genuineFPKey, 30));
    Bytes wrongKey = c0c1;
    CRtmpHandshake::SignBlock(wrongKey.data() + 1, scheme, genuineFMSKey, 36);
    EXPECT_EQ(0, CRtmpHandshake::ValidateClientScheme(wrongKey.data() + 1, scheme));

    Bytes s(3073);
    ASSERT_EQ(1, CRtmpHandshake::PerformHandshake(c0c1.data(), s.data()));
    s[1 + CheckerDigestOffset(s.data() + 1, scheme)] ^= 0x80;
    EXPECT_FALSE(CheckerAccepts(s.data() + 1, scheme, genuineFMSKey, 36));
  }
}

TEST(RtmpDigest, RandomClientValuesNeverStopTheExchange) {
  // Plain clients put random bytes where C1's public value sits. With the group given as
  // p and g only, every one of them is taken; a subgroup check would refuse about half.
  std::mt19937 rng(3);
  int taken = 0;
  const int rounds = 400;
  for (int i = 0; i < rounds; ++i) {
    Bytes v = RandomBlock(rng, 128);
    DHWrapper dh(1024);
    ASSERT_EQ(1, dh.Initialize());
    taken += dh.CreateSharedKey(v.data(), 128);
    EXPECT_EQ(0, dh.CreateSharedKey(v.data(), 128));  // once per object
  }
  EXPECT_EQ(rounds, taken);
  for (int i = 0; i < 100; ++i) {
    Bytes c0c1 = RandomBlock(rng, 1537);
    c0c1[0] = 3;
    if (i % 2) std::memset(c0c1.data() + 5, 0, 4);  // plain and unsigned digest clients alike
    Bytes s(3073);
    EXPECT_EQ(1, CRtmpHandshake::PerformHandshake(c0c1.data(), s.data())) << i;
  }
  // A client that leaves its public value zero is still answered.
  Bytes zeros(1537, 0);
  zeros[0] = 3;
  Bytes s(3073);
  EXPECT_EQ(1, CRtmpHandshake::PerformHandshake(zeros.data(), s.data()));
  DHWrapper dh(1024);
  ASSERT_EQ(1, dh.Initialize());
  EXPECT_EQ(0, dh.CreateSharedKey(zeros.data() + 1, 128));
  Bytes one(128, 0);
  one[127] = 1;
  EXPECT_EQ(0, dh.CreateSharedKey(one.data(), 128));
}

TEST(RtmpDigest, KeyAgreementOnTheOakleyGroup) {
  DHWrapper a(1024), b(1024);
  ASSERT_EQ(1, a.Initialize());
  ASSERT_EQ(1, b.Initialize());
  uint8_t pa[128], pb[128];
  ASSERT_EQ(1, a.CopyPublicKey(pa, 128));
  ASSERT_EQ(1, b.CopyPublicKey(pb, 128));
  uint8_t small[64];
  EXPECT_EQ(0, a.CopyPublicKey(small, 64));
  ASSERT_EQ(1, a.CreateSharedKey(pb, 128));
  ASSERT_EQ(1, b.CreateSharedKey(pa, 128));
  EXPECT_EQ(128u, a.GetSharedSecret().size());
  EXPECT_EQ(a.GetSharedSecret(), b.GetSharedSecret());
  // The prime is the one RFC 2409 names: 2^1024 - 2^960 - 1 + 2^64 * (floor(2^894 pi) + 129093).
  BIGNUM* want = BN_get_rfc2409_prime_1024(nullptr);
  uint8_t wantBytes[128];
  BN_bn2binpad(want, wantBytes, 128);
  BN_free(want);
  // y = p - 1 is outside the group's range and refused.
  wantBytes[127] -= 1;
  DHWrapper c(1024);
  ASSERT_EQ(1, c.Initialize());
  EXPECT_EQ(0, c.CreateSharedKey(wantBytes, 128));
  DHWrapper none(1024);
  EXPECT_EQ(0, none.CopyPublicKey(pa, 128));
  EXPECT_EQ(0, none.CreateSharedKey(pb, 128));
}

// ffmpeg, as a player, against a scripted server that answers with PerformHandshake. Its
// signed C1 must validate, and its connect command must decode.
TEST(RtmpDigest, FfmpegClientIsAnsweredAndItsConnectDecodes) {
  if (!livetest::HaveProgram("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  livetest::TempDir dir;
  livetest::Listener listener("127.0.0.1");
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(listener.port()) + "/vod/clip";
  livetest::Child ff({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "verbose", "-rw_timeout", "5000000", "-i", url,
                      "-f", "null", "-"},
                     dir.file("ffmpeg.log"));
  const int fd = listener.Accept(20000);
  ASSERT_GE(fd, 0) << "ffmpeg did not connect";
  uint8_t c0c1[1537];
  ASSERT_TRUE(livetest::ReadExactly(fd, c0c1, sizeof c0c1, 10000));
  EXPECT_EQ(3, c0c1[0]);
  const int scheme = CRtmpHandshake::ValidateClient(c0c1 + 1);
  EXPECT_EQ(1, CRtmpHandshake::ValidateClientScheme(c0c1 + 1, scheme)) << "ffmpeg's C1 digest did not validate";
  uint8_t s[3073];
  ASSERT_EQ(1, CRtmpHandshake::PerformHandshake(c0c1, s));
  ASSERT_TRUE(livetest::WriteAll(fd, s, sizeof s));
  uint8_t c2[1536];
  ASSERT_TRUE(livetest::ReadExactly(fd, c2, sizeof c2, 10000)) << livetest::ReadFile(dir.file("ffmpeg.log"));
  livetest::MessageReader reader(128);
  std::vector<Bytes> raw;
  std::unique_ptr<CRtmpPacket> connect;
  for (int i = 0; i < 50 && !connect; ++i) {
    uint8_t b[4096];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) break;
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) break;
    for (auto& pkt : reader.Feed(Bytes(b, b + n), &raw)) {
      if (pkt->GetMessageType() == RTMP_MSG_AMF0_COMMAND) {
        connect = std::move(pkt);
        break;
      }
    }
  }
  close(fd);
  ff.Stop();
  ASSERT_TRUE(connect) << livetest::ReadFile(dir.file("ffmpeg.log"));
  EXPECT_EQ("connect", connect->GetStringByIndex(0));
  EXPECT_EQ(1.0, static_cast<double>(connect->GetVariantByIndex(1)));
  Variant props = connect->GetVariantByIndex(2);
  EXPECT_EQ("vod", static_cast<std::string>(props["app"]));
  EXPECT_EQ("rtmp://127.0.0.1:" + std::to_string(listener.port()) + "/vod", static_cast<std::string>(props["tcUrl"]));
  if (const char* save = std::getenv("VEXO_LIVE_SAVE_CONNECT")) {
    std::ofstream(save, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.back().data()), static_cast<std::streamsize>(raw.back().size()));
  }
}

// The connect command ffmpeg 5.1 sent (captured once by the test above), as a fixture
// that does not need ffmpeg.
TEST(RtmpDigest, CapturedFfmpegConnectDecodes) {
  const std::string bytes = livetest::ReadFile(std::string(VEXO_LIVE_FIXTURES) + "/ffmpeg_connect.bin");
  ASSERT_FALSE(bytes.empty());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto len = static_cast<uint32_t>(bytes.size());
  _RtmpPartHeader mem;
  ASSERT_EQ(static_cast<int64_t>(len), CRtmpPacket::IsHaveRtmpPacket(p, len, 128, mem));
  auto pkt = CRtmpPacket::ParseRtmpPacket(p, len, 128, mem);
  ASSERT_TRUE(pkt);
  EXPECT_EQ(RTMP_MSG_AMF0_COMMAND, pkt->GetMessageType());
  EXPECT_EQ(3u, pkt->GetChunkStreamId());
  ASSERT_GE(pkt->GetVariantCount(), 3u);
  EXPECT_EQ("connect", pkt->GetStringByIndex(0));
  Variant props = pkt->GetVariantByIndex(2);
  EXPECT_EQ(V_MAP, props.GetType());
  EXPECT_EQ("vod", static_cast<std::string>(props["app"]));
  EXPECT_EQ("LNX 9,0,124,2", static_cast<std::string>(props["flashVer"]));
  EXPECT_EQ("rtmp://127.0.0.1:46671/vod", static_cast<std::string>(props["tcUrl"]));
  EXPECT_EQ(V_BOOL, props["fpad"].GetType());
  EXPECT_FALSE(static_cast<bool>(props["fpad"]));
  EXPECT_EQ(15.0, static_cast<double>(props["capabilities"]));
  EXPECT_EQ(4071.0, static_cast<double>(props["audioCodecs"]));  // read across a continuation byte
  EXPECT_EQ(252.0, static_cast<double>(props["videoCodecs"]));
  EXPECT_EQ(1.0, static_cast<double>(props["videoFunction"]));
}

}  // namespace
