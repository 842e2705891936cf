// Peer message framing and readers, and the handshake and peer-id readers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/EngineContext.h"
#include "crypto/BuiltinKeys.h"
#include "crypto/ZrIdea.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerWire.h"
#include "port/WireCursor.h"

namespace {

std::vector<uint8_t> Frame(uint32_t len, uint8_t id, size_t payload) {
  std::vector<uint8_t> v(4 + (len ? 1 : 0) + payload, 0);
  PutBE32(v.data(), len);
  if (len) v[4] = id;
  return v;
}

// Exactly n bytes on the heap, so a read past them is caught by the address sanitizer.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& v) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[v.size() ? v.size() : 1]);
  if (!v.empty()) std::memcpy(p.get(), v.data(), v.size());
  return p;
}

TEST(PeerFrame, LengthRulesAndCap) {
  struct Case {
    uint32_t len;
    size_t have;
    PeerFrame want;
  } cases[] = {
      {0, 4, PeerFrame::kKeepAlive},
      {1, 4, PeerFrame::kNeedMore},
      {1, 5, PeerFrame::kMessage},
      {13, 16, PeerFrame::kNeedMore},
      {kMaxPeerMessageLen, 8, PeerFrame::kNeedMore},
      {kMaxPeerMessageLen + 1, 8, PeerFrame::kTooLong},
      {0xFFFFFFFFu, 8, PeerFrame::kTooLong},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v(c.have, 0);
    PutBE32(v.data(), c.len);
    uint32_t total = 0;
    EXPECT_EQ(PeekPeerFrame(v.data(), v.size(), &total), c.want) << "len " << c.len;
  }
  EXPECT_EQ(PeekPeerFrame(nullptr, 3, nullptr), PeerFrame::kNeedMore);
}

TEST(PeerMessages, FixedSizeReadersRefuseOtherSizes) {
  uint32_t v = 0;
  std::vector<uint8_t> have;
  AppendPeerU32Msg(have, PEER_MSG_HAVE, 77);
  ASSERT_TRUE(ReadPeerU32Msg(have.data(), static_cast<uint32_t>(have.size()), &v));
  EXPECT_EQ(v, 77u);
  EXPECT_FALSE(ReadPeerU32Msg(have.data(), 8, &v));
  std::vector<uint8_t> req;
  AppendPeerRequestMsg(req, PEER_MSG_REQUEST, 3, 8192, 4096);
  PeerBlockRange r;
  ASSERT_TRUE(ReadPeerRequestMsg(req.data(), static_cast<uint32_t>(req.size()), r));
  EXPECT_EQ(r.block, 3u);
  EXPECT_EQ(r.offset, 8192u);
  EXPECT_EQ(r.length, 4096u);
  EXPECT_FALSE(ReadPeerRequestMsg(req.data(), 16, r));
  PeerPieceView pv;
  EXPECT_FALSE(ReadPeerPieceMsg(req.data(), 13, pv));  // a piece needs data
}

TEST(PeerMessages, PeerInfoRoundTrip) {
  PeerAddrRecord in{8, 0x0A000001, 4321, 0xC0A80102, 1234}, out;
  std::vector<uint8_t> m;
  AppendPeerInfoMsg(m, in);
  ASSERT_EQ(m.size(), 100u);
  ASSERT_TRUE(ReadPeerInfoMsg(m.data(), 100, out));
  EXPECT_EQ(out.natType, 8u);
  EXPECT_EQ(out.externalIp, 0x0A000001u);
  EXPECT_EQ(out.externalPort, 4321);
  EXPECT_EQ(out.localIp, 0xC0A80102u);
  EXPECT_EQ(out.localPort, 1234);
  EXPECT_EQ(std::memcmp(m.data() + 29, "0123456789", 10), 0);
  EXPECT_EQ(m[99], 0);
}

TEST(PeerMessages, PeerListRequestWithRemainderIsNotReadPast) {
  // Length 2 + 4 * 2 + 3: two UIDs and three stray bytes.
  std::vector<uint8_t> v = Frame(13, PEER_MSG_PEER_LIST_REQ, 12);
  v[5] = 1;
  PutLE32(v.data() + 6, 11);
  PutLE32(v.data() + 10, 22);
  auto p = Exact(v);
  PeerListRequest req;
  ASSERT_TRUE(ReadPeerListRequestMsg(p.get(), static_cast<uint32_t>(v.size()), req));
  EXPECT_TRUE(req.seedsOnly);
  ASSERT_EQ(req.excludedUids.size(), 2u);
  EXPECT_EQ(req.excludedUids[1], 22u);
}

TEST(PeerMessages, ListAndStatusCountsAreCheckedAgainstTheLength) {
  ZRS_PEER_ADDR_INFO rec;
  rec.externalIp = 0x7F000002;
  rec.natType = 1;
  std::vector<ZRS_PEER_ADDR_INFO> three(3, rec), out;
  std::vector<uint8_t> status;
  AppendPeerStatusMsg(status, 4, three);
  uint32_t code = 0;
  ASSERT_TRUE(ReadPeerStatusMsg(status.data(), static_cast<uint32_t>(status.size()), &code, out));
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_STREQ(TranslateZrsResultCode(code), "Peer Connection Full");

  // A count that the message cannot hold, or above the cap, is refused.
  struct Case {
    uint8_t id;
    uint32_t count;
    size_t records;
  } cases[] = {{PEER_MSG_PEER_LIST_RSP, 2, 1},   {PEER_MSG_PEER_LIST_RSP, 0xFFFFFFFFu, 1},
               {PEER_MSG_PEER_LIST_RSP, 51, 51}, {PEER_MSG_STATUS, 5, 4},
               {PEER_MSG_STATUS, 31, 31},        {PEER_MSG_STATUS, 0x40000000u, 0}};
  for (const Case& c : cases) {
    const size_t head = c.id == PEER_MSG_STATUS ? 9 : 5;
    std::vector<uint8_t> v(4 + head + 36 * c.records, 0);
    PutBE32(v.data(), static_cast<uint32_t>(v.size() - 4));
    v[4] = c.id;
    PutBE32(v.data() + 4 + head - 4, c.count);
    auto p = Exact(v);
    if (c.id == PEER_MSG_STATUS)
      EXPECT_FALSE(ReadPeerStatusMsg(p.get(), static_cast<uint32_t>(v.size()), &code, out)) << c.count;
    else EXPECT_FALSE(ReadPeerListReplyMsg(p.get(), static_cast<uint32_t>(v.size()), out)) << c.count;
  }
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

TEST(PeerMessages, BitfieldAndResultTexts) {
  std::vector<bool> have(10, false);
  have[0] = have[9] = true;
  std::vector<uint8_t> m;
  AppendPeerBitfieldMsg(m, have);
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[5], 0x80);
  EXPECT_EQ(m[6], 0x40);
  EXPECT_STREQ(TranslateZrsResultCode(0), "");
  EXPECT_STREQ(TranslateZrsResultCode(9), "Peer Channel Full");
  EXPECT_STREQ(TranslateZrsResultCode(77), "Unknow Error");
}

uint8_t* PeerIdOf(uint8_t* id, const char* fam, uint32_t uid, uint32_t version, uint8_t bits) {
  std::memset(id, 0, 20);
  id[0] = static_cast<uint8_t>(fam[0]);
  id[1] = static_cast<uint8_t>(fam[1]);
  id[2] = '-';
  PutLE32(id + 3, uid);
  PutLE32(id + 7, version);
  id[15] = bits;
  return id;
}

TEST(PeerHandshake, EncipheredUnderTheReceiversUidOnly) {
  uint8_t hash[20], id[20];
  std::memset(hash, 7, 20);
  PeerIdOf(id, "vf", 1234, 0x01000000, 0x80);
  PEER_HANDSHAKE_FLAGS f;
  f.bStartedByUs = true;
  f.bHasHashList = true;
  uint8_t plain[68], hs[68];
  BuildPeerHandshake(plain, false, f, hash, id);
  std::memcpy(hs, plain, 68);
  EncipherPeerHandshake(GetEngineContext(), hs, 555);
  ASSERT_NE(std::memcmp(hs, plain, 68), 0);

  CZrIdea other;
  other.SetKeyByUIDAndPwd(556, vexo_keys::kPeerHandshakePassword);
  uint8_t copy[68];
  std::memcpy(copy, hs, 68);
  EXPECT_EQ(ClassifyPeerHandshake(copy, 68, other), 0);
  EXPECT_EQ(std::memcmp(copy, hs, 68), 0) << "a refused handshake is left as it came";

  CZrIdea mine;
  mine.SetKeyByUIDAndPwd(555, vexo_keys::kPeerHandshakePassword);
  EXPECT_EQ(ClassifyPeerHandshake(hs, 68, mine), 2);
  EXPECT_EQ(std::memcmp(hs, plain, 68), 0);
  bool bStd = true;
  EXPECT_TRUE(IsPeerHandshakeProtocol(hs, 68, &bStd));
  EXPECT_FALSE(bStd);
  const PEER_HANDSHAKE_FLAGS g = ReadPeerHandshakeFlags(hs);
  EXPECT_TRUE(g.bStartedByUs);
  EXPECT_TRUE(g.bHasHashList);
  EXPECT_EQ(g.nPieceCheck, 7);
}

TEST(PeerHandshake, ShortInputIsNeverReadPast) {
  uint8_t hash[20] = {}, id[20];
  PeerIdOf(id, "vf", 1, 1, 0);
  uint8_t hs[68];
  BuildPeerHandshake(hs, true, PEER_HANDSHAKE_FLAGS{}, hash, id);
  CZrIdea c;
  for (uint32_t n = 0; n < 68; ++n) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
    std::memcpy(p.get(), hs, n);
    EXPECT_EQ(ClassifyPeerHandshake(p.get(), n, c), 0) << n;
    EXPECT_EQ(LooksLikePlainHandshake(p.get(), n), n >= 20);
  }
}

// The handshake byte for byte: length byte, protocol text, the six flag bytes, two zero bytes,
// info hash, peer id. Its protocol test refuses anything shorter than the first 20 bytes.
TEST(PeerHandshake, GoldenBytesAndShortProtocolTest) {
  uint8_t hash[20], id[20], hs[68];
  for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(0x40 + i);
  PeerIdOf(id, "vf", 0x01020304, 0x05060708, 0x81);
  PEER_HANDSHAKE_FLAGS f;
  f.bMemberChannel = true;
  f.bHasHashList = true;
  f.nPieceCheck = 0x55;
  f.bSameFirewall = true;
  BuildPeerHandshake(hs, true, f, hash, id);
  EXPECT_EQ(Hex(hs, 68), "13" + Hex(reinterpret_cast<const uint8_t*>(kStdProtocol), 19) + "0100010055010000" +
                             Hex(hash, 20) + Hex(id, 20));
  EXPECT_EQ(PeerIdUid(id), 0x01020304u);
  EXPECT_EQ(PeerIdVersion(id), 0x05060708u);
  for (uint32_t n = 0; n <= 20; ++n) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
    std::memcpy(p.get(), hs, n);
    bool bStd = false;
    EXPECT_EQ(IsPeerHandshakeProtocol(p.get(), n, &bStd), n == 20) << n;
    EXPECT_EQ(bStd, n == 20) << n;
  }
}

TEST(PeerId, ReadersAndClientNames) {
  uint8_t id[20];
  uint32_t uid = 0, version = 0;
  bool bits[8];
  PeerIdOf(id, "vf", 42, 0x02060000, 0x10);  // bit 4 without bit 7
  ASSERT_EQ(CheckPeerIdBits(GetEngineContext(), id, uid, version, bits), 1);
  EXPECT_EQ(uid, 42u);
  EXPECT_EQ(version, 0x02060000u);
  EXPECT_FALSE(bits[4]);
  PeerIdOf(id, "vf", 42, 1, 0x90);
  CheckPeerIdBits(GetEngineContext(), id, uid, version, bits);
  EXPECT_TRUE(bits[4]);
  EXPECT_TRUE(bits[7]);

  struct Case {
    const char* id;
    const char* name;
  } cases[] = {{"-AZ2504-xxxxxxxxxxxx", "Azureus 2.5.0.4"},
               {"-LT1000-xxxxxxxxxxxx", "libtorrent 1.0.0.0"},
               {"Plusxxxxxxxxxxxxxxxx", "Plus"},
               {"M4-3-6--xxxxxxxxxxxx", "VEXO"}};
  for (const Case& c : cases) {
    std::memcpy(id, c.id, 20);
    EXPECT_EQ(PeerClientName(GetEngineContext(), id, "VEXO"), c.name);
    EXPECT_EQ(CheckPeerIdBits(GetEngineContext(), id, uid, version, bits), 0) << "another client family";
  }
  PeerIdOf(id, "sp", 1, 0x01000000, 0);
  EXPECT_EQ(PeerClientName(GetEngineContext(), id, "VEXO"), "sp 1.0.0.0");
}

}  // namespace
