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

// Writes len into the big-endian prefix as given, without checking it against payload, so a test
// can build frames whose length lies. A len of 0 leaves out the id byte. Frame(13, id, 12) makes
// 17 bytes: prefix, id at 4, zeros from 5.
std::vector<uint8_t> Frame(uint32_t len, uint8_t id, size_t payload) {
  std::vector<uint8_t> v(4 + (len ? 1 : 0) + payload, 0);
  PutBE32(v.data(), len);
  if (len) v[4] = id;
  return v;
}

// Exactly n bytes on the heap, so a read past them is caught by the address sanitizer.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& v) {
  // An empty vector still gets one byte, and skips the copy because its data() may be null.
  std::unique_ptr<uint8_t[]> p(new uint8_t[v.size() ? v.size() : 1]);
  if (!v.empty()) std::memcpy(p.get(), v.data(), v.size());
  return p;
}

// The length counts the id and payload but not its own four bytes, so length 1 needs 5 bytes and
// length 13 needs 17. A length above the cap is refused from the prefix alone, with only 8 bytes
// there, so a receiver need not buffer towards a size it will never accept.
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
  // Three bytes cannot hold the prefix, so the answer must come before the data pointer or the
  // total is touched; both are null here.
  EXPECT_EQ(PeekPeerFrame(nullptr, 3, nullptr), PeerFrame::kNeedMore);
}

TEST(PeerMessages, FixedSizeReadersRefuseOtherSizes) {
  uint32_t v = 0;
  std::vector<uint8_t> have;
  AppendPeerU32Msg(have, PEER_MSG_HAVE, 77);
  ASSERT_TRUE(ReadPeerU32Msg(have.data(), static_cast<uint32_t>(have.size()), &v));
  EXPECT_EQ(v, 77u);
  // One byte less than the 4 + 1 + 4 of a whole message.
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
  // 4 prefix, 1 id, 16 bytes of address fields, 8 zeros, 70 digits and a closing zero. The digits
  // therefore start at byte 29, and byte 99 is the last.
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
  // The uids are little-endian, unlike the length prefix. They fill bytes 6 to 13 and leave bytes
  // 14 to 16 as the remainder; a reader that rounded up to a third uid would need byte 17, one
  // past the exact heap block.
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
    // In the rows with 51 and 31 records all the records are really present, so only the cap can
    // refuse them. The count 0x40000000 checks the arithmetic: times 36 bytes it is 9 * 2^32,
    // which wraps to 0 in 32 bits and would then match a message with no records at all.
    uint8_t id;
    uint32_t count;
    size_t records;
  } cases[] = {{PEER_MSG_PEER_LIST_RSP, 2, 1},   {PEER_MSG_PEER_LIST_RSP, 0xFFFFFFFFu, 1},
               {PEER_MSG_PEER_LIST_RSP, 51, 51}, {PEER_MSG_STATUS, 5, 4},
               {PEER_MSG_STATUS, 31, 31},        {PEER_MSG_STATUS, 0x40000000u, 0}};
  for (const Case& c : cases) {
    // Bytes between the prefix and the first record: id, code and count for a status, id and count
    // for a list reply.
    const size_t head = c.id == PEER_MSG_STATUS ? 9 : 5;
    std::vector<uint8_t> v(4 + head + 36 * c.records, 0);
    // The prefix is kept truthful, so that the count is the only thing wrong with the message.
    PutBE32(v.data(), static_cast<uint32_t>(v.size() - 4));
    v[4] = c.id;
    // The count is the last four bytes of the head: offset 9 in a status, 5 in a list reply.
    PutBE32(v.data() + 4 + head - 4, c.count);
    auto p = Exact(v);
    if (c.id == PEER_MSG_STATUS)
      EXPECT_FALSE(ReadPeerStatusMsg(p.get(), static_cast<uint32_t>(v.size()), &code, out)) << c.count;
    else EXPECT_FALSE(ReadPeerListReplyMsg(p.get(), static_cast<uint32_t>(v.size()), out)) << c.count;
  }
}

// Writes the high half of each byte first, in lower case; the expected strings below must be lower
// case too.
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

// Every builder byte for byte.
TEST(PeerMessages, GoldenBytesOfEveryBuilder) {
  ZRS_PEER_ADDR_INFO rec;
  for (int i = 0; i < 20; ++i) rec.peerId[i] = static_cast<uint8_t>(i + 1);
  rec.externalIp = 0x01020304;
  rec.localIp = 0xC0A80001;
  rec.externalPort = 0x1F90;
  rec.localPort = 0x0FA0;
  rec.natType = 9;
  // A record is 36 bytes with its numbers little-endian, so 0x01020304 appears as 04030201 and
  // port 0x1F90 as 901f. The length prefix and the count around it are big-endian.
  const std::string kRec = "0102030405060708090a0b0c0d0e0f1011121314 04030201 0100a8c0 901f a00f 0900 0000";
  std::string kDigits;  // the peer info's seven runs of the ten digits
  for (int i = 0; i < 7; ++i) kDigits += Hex(reinterpret_cast<const uint8_t*>("0123456789"), 10);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string hex;
  };
  // Runs one builder on a vector that already holds a byte and returns what follows it. A builder
  // that cleared the vector would lose its own first byte here and fail the comparison.
  auto build = [](auto fn) {
    std::vector<uint8_t> v = {0xEE};  // builders append after what is there
    fn(v);
    return std::vector<uint8_t>(v.begin() + 1, v.end());
  };
  uint8_t req17[kPeerRequestMsgLen], piece13[kPieceHeaderLen];
  PutPeerRequestMsg(req17, PEER_MSG_CANCEL, 0x0102, 0x4000, 0x1000);
  // The length covers the data that is to follow and the 16 extra bytes of the last argument: 1 +
  // 4 + 4 + 4096 + 16 = 4121, or 0x1019.
  PutPeerPieceHeader(piece13, 7, 0x2000, 4096, 16);
  const Case cases[] = {
      {"unchoke", build([](auto& v) { AppendPeerMsg(v, PEER_MSG_UNCHOKE); }), "00000001 01"},
      {"have", build([](auto& v) { AppendPeerU32Msg(v, PEER_MSG_HAVE, 0x0A0B0C0D); }), "00000005 04 0a0b0c0d"},
      {"request", build([](auto& v) { AppendPeerRequestMsg(v, PEER_MSG_REQUEST, 3, 0x2000, 0x1000); }),
       "0000000d 06 00000003 00002000 00001000"},
      {"bitfield", build([](auto& v) {
         // The first flag is the top bit of the first byte. Flags 0 and 2 give 0x80 + 0x20 = 0xa0,
         // and flag 8 opens a second byte as 0x80. The length is 3, the id and two bytes.
         AppendPeerBitfieldMsg(v, {true, false, true, false, false, false, false, false, true});
       }),
       "00000003 05 a0 80"},
      {"peer info", build([](auto& v) {
         AppendPeerInfoMsg(v, PeerAddrRecord{8, 0x0A000001, 4321, 0xC0A80102, 1234});
       }),
       "00000060 10 08000000 0100000a e110 0201a8c0 d204 0000000000000000" + kDigits + "00"},
      {"peer list request", build([](auto& v) {
         AppendPeerListRequestMsg(v, true, {0x11223344, 5});
       }),
       "0000000a 18 01 44332211 05000000"},
      {"peer list reply", build([&](auto& v) { AppendPeerListReplyMsg(v, {rec}); }), "00000029 19 00000001 " + kRec},
      {"status", build([&](auto& v) {
         AppendPeerStatusMsg(v, 4, {rec, rec});
       }),
       "00000051 1a 00000004 00000002 " + kRec + kRec},
      {"request in place", std::vector<uint8_t>(req17, req17 + sizeof req17), "0000000d 08 00000102 00004000 00001000"},
      {"piece header", std::vector<uint8_t>(piece13, piece13 + sizeof piece13), "00001019 07 00000007 00002000"},
  };
  for (const Case& c : cases) {
    // The spaces in the expected text only part the fields for the reader and are dropped before
    // comparing.
    std::string want;
    for (char ch : c.hex)
      if (ch != ' ') want += ch;
    EXPECT_EQ(Hex(c.bytes), want) << c.name;
  }
}

// Each reader takes the shortest message it accepts and refuses it one byte shorter, reading
// nothing past the bytes it was given (exact heap blocks).
TEST(PeerMessages, ReadersRefuseTheShortestMessageCutByOneByte) {
  ZRS_PEER_ADDR_INFO rec;
  std::vector<uint8_t> u32, request, piece, info, listReq, listRsp, status;
  AppendPeerU32Msg(u32, PEER_MSG_HAVE, 1);
  AppendPeerRequestMsg(request, PEER_MSG_REQUEST, 1, 2, 3);
  piece.resize(kPieceHeaderLen);
  // Announces one data byte and no extra bytes; the push_back below supplies it, which makes the
  // 14 bytes the piece reader needs at least.
  PutPeerPieceHeader(piece.data(), 1, 0, 1, 0);
  piece.push_back(0xAB);
  AppendPeerInfoMsg(info, PeerAddrRecord{});
  AppendPeerListRequestMsg(listReq, true, {});
  AppendPeerListReplyMsg(listRsp, {rec});
  AppendPeerStatusMsg(status, 2, {rec});
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    // The smallest size the reader must accept, which may be less than what the builder writes:
    // the peer info is built as 100 bytes but is readable from 21, where its address fields end.
    uint32_t shortest;
    std::function<bool(const uint8_t*, uint32_t)> read;
  } cases[] = {
      {"have", u32, 9,
       [](const uint8_t* p, uint32_t n) {
         uint32_t v;
         return ReadPeerU32Msg(p, n, &v);
       }},
      {"request", request, 17,
       [](const uint8_t* p, uint32_t n) {
         PeerBlockRange r;
         return ReadPeerRequestMsg(p, n, r);
       }},
      {"piece", piece, 14,
       [](const uint8_t* p, uint32_t n) {
         PeerPieceView v;
         return ReadPeerPieceMsg(p, n, v) && v.length == 1 && v.data[0] == 0xAB;
       }},
      {"peer info", info, 21,
       [](const uint8_t* p, uint32_t n) {
         PeerAddrRecord r;
         return ReadPeerInfoMsg(p, n, r);
       }},
      {"peer list request", listReq, 6,
       [](const uint8_t* p, uint32_t n) {
         PeerListRequest r;
         return ReadPeerListRequestMsg(p, n, r);
       }},
      {"peer list reply", listRsp, 9 + 36,
       [](const uint8_t* p, uint32_t n) {
         // Starts with five entries to show that the reader replaces the vector's contents;
         // appending would leave six.
         std::vector<ZRS_PEER_ADDR_INFO> out(5);
         const bool ok = ReadPeerListReplyMsg(p, n, out);
         return ok && out.size() == 1;
       }},
      {"status", status, 13 + 36,
       [](const uint8_t* p, uint32_t n) {
         uint32_t code = 0;
         std::vector<ZRS_PEER_ADDR_INFO> out;
         return ReadPeerStatusMsg(p, n, &code, out) && code == 2 && out.size() == 1;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.bytes.size(), c.shortest) << c.name;
    for (uint32_t n : {c.shortest, c.shortest - 1}) {
      // The prefix is not adjusted to the cut. The peer info cut to 21 bytes still announces 96
      // and must be read all the same, so its reader has to go by the size it is handed.
      const auto p = Exact(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + n));
      EXPECT_EQ(c.read(p.get(), n), n == c.shortest) << c.name << " of " << n << " bytes";
    }
  }
}

TEST(PeerMessages, BitfieldAndResultTexts) {
  std::vector<bool> have(10, false);
  have[0] = have[9] = true;
  std::vector<uint8_t> m;
  AppendPeerBitfieldMsg(m, have);
  // Ten flags round up to two bytes, after four of prefix and one of id. Flag 9 is the second bit
  // from the top of the second byte, 0x80 >> 1 = 0x40.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[5], 0x80);
  EXPECT_EQ(m[6], 0x40);
  EXPECT_STREQ(TranslateZrsResultCode(0), "");
  EXPECT_STREQ(TranslateZrsResultCode(9), "Peer Channel Full");
  EXPECT_STREQ(TranslateZrsResultCode(77), "Unknow Error");
}

// Fills the 20 bytes at id with the layout TestPeerId uses: two family letters and a dash, uid at
// 3 and version at 7, both little-endian, and the feature bits at 15. The rest is zero. It returns
// id itself, so the caller keeps ownership.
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

// Enciphers one handshake for uid 555 and classifies it under two keys. Under 556 the result is 0
// and the buffer must stay untouched, so the same bytes can still be tried with another key. Under
// 555 the result is 2 and the buffer is deciphered in place, which is why the flags can be read
// from hs afterwards.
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
  // The wrong key works on a copy, so hs reaches the second attempt as it was enciphered, whatever
  // the first one does.
  uint8_t copy[68];
  std::memcpy(copy, hs, 68);
  EXPECT_EQ(ClassifyPeerHandshake(copy, 68, other), 0);
  EXPECT_EQ(std::memcmp(copy, hs, 68), 0) << "a refused handshake is left as it came";

  CZrIdea mine;
  mine.SetKeyByUIDAndPwd(555, vexo_keys::kPeerHandshakePassword);
  EXPECT_EQ(ClassifyPeerHandshake(hs, 68, mine), 2);
  EXPECT_EQ(std::memcmp(hs, plain, 68), 0);
  // Starts as the opposite of the expected answer, which shows that the call really writes it. The
  // handshake was built with false for the standard protocol.
  bool bStd = true;
  EXPECT_TRUE(IsPeerHandshakeProtocol(hs, 68, &bStd));
  EXPECT_FALSE(bStd);
  const PEER_HANDSHAKE_FLAGS g = ReadPeerHandshakeFlags(hs);
  EXPECT_TRUE(g.bStartedByUs);
  EXPECT_TRUE(g.bHasHashList);
  // The test never set this field, so 7 is the value a handshake carries by default.
  EXPECT_EQ(g.nPieceCheck, 7);
}

// Two thresholds on a plain handshake. Twenty bytes, the length byte and 19 of text, are enough to
// look like one, but classifying needs all 68. Every shorter length sits in a heap block of its
// own size, so the address sanitizer would report a read beyond it.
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
  // 0x13 is 19, the length of the protocol text. The sizes add up as 1 + 19 + 8 + 20 + 20 = 68.
  // The piece check, 0x55, is the fifth of the eight bytes after the text.
  EXPECT_EQ(Hex(hs, 68), "13" + Hex(reinterpret_cast<const uint8_t*>(kStdProtocol), 19) + "0100010055010000" +
                             Hex(hash, 20) + Hex(id, 20));
  // The uid and version have four different bytes each, so a reader that used the wrong byte order
  // or offset could not return the right number.
  EXPECT_EQ(PeerIdUid(id), 0x01020304u);
  EXPECT_EQ(PeerIdVersion(id), 0x05060708u);
  for (uint32_t n = 0; n <= 20; ++n) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
    std::memcpy(p.get(), hs, n);
    // Reset on each pass: a refused handshake must leave it false, and only the full 20 bytes may
    // set it.
    bool bStd = false;
    EXPECT_EQ(IsPeerHandshakeProtocol(p.get(), n, &bStd), n == 20) << n;
    EXPECT_EQ(bStd, n == 20) << n;
  }
}

TEST(PeerId, ReadersAndClientNames) {
  uint8_t id[20];
  uint32_t uid = 0, version = 0;
  // One entry per bit of byte 15, with the lowest bit at index 0.
  bool bits[8];
  PeerIdOf(id, "vf", 42, 0x02060000, 0x10);  // bit 4 without bit 7
  ASSERT_EQ(CheckPeerIdBits(GetEngineContext(), id, uid, version, bits), 1);
  EXPECT_EQ(uid, 42u);
  EXPECT_EQ(version, 0x02060000u);
  // Bit 4 counts only together with bit 7. With 0x10 alone it reads as false; 0x90 sets both, and
  // then both are reported.
  EXPECT_FALSE(bits[4]);
  PeerIdOf(id, "vf", 42, 1, 0x90);
  CheckPeerIdBits(GetEngineContext(), id, uid, version, bits);
  EXPECT_TRUE(bits[4]);
  EXPECT_TRUE(bits[7]);

  struct Case {
    // Each id needs at least 20 characters, because memcpy takes exactly that many and leaves the
    // terminator behind. In the first two rows each digit after the letters becomes one part of
    // the version, 2504 giving 2.5.0.4. The last row gets the name passed as the third argument.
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
  // This family takes its version from the number at byte 7, printed from the highest byte down:
  // 0x01000000 becomes 1.0.0.0.
  PeerIdOf(id, "sp", 1, 0x01000000, 0);
  EXPECT_EQ(PeerClientName(GetEngineContext(), id, "VEXO"), "sp 1.0.0.0");
}

}  // namespace
