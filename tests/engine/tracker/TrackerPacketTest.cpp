// Golden bytes of every tracker body the engine builds, and the readers' length checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/tracker/TrackerPacket.h"
#include "engine/tracker/TrackerTestUtil.h"
#include "port/WireCursor.h"

namespace {

// Holds the tracker packet builders to fixed hex strings and the readers to exact lengths, without
// a socket or a session. Each Build function passes a lambda to Run, which offers it a buffer and
// a limited room; kGolden pairs these functions with their expected bytes, and two tests walk that
// table. The readers get replies put together by helpers such as LogonReply and
// AnnounceReplyWithPeers, or the output of the builders themselves. g_runRoom is shared by all
// builds, so a test that changes it has to set it back to 2048.
const ZrsAddr kExt{0x01020304, 8080};
const ZrsAddr kLocal{0xC0A8010A, 4000};

// build is a plain function pointer, so a case can carry no state of its own. The spaces in hex
// only group the fields for reading; NormHex or FromHex is applied before use.
struct GoldenCase {
  const char* name;
  std::vector<uint8_t> (*build)();
  std::string hex;
};

// The room Run offers a builder (of a 2048-byte buffer), and whether the last build left the
// whole buffer as it was.
int g_runRoom = 2048;
bool g_runUntouched = true;

// fn may be told of less room than the 2048 bytes that exist, so a write past the room lands in
// the 0xEE filling and is noticed. A result of 0 or below gives an empty vector, which is how the
// tests see a refusal.
std::vector<uint8_t> Run(int (*fn)(uint8_t*, int)) {
  std::vector<uint8_t> buf(2048, 0xEE);
  const int n = fn(buf.data(), g_runRoom);
  // Looks at the whole buffer, so it has to run before resize cuts off the tail.
  g_runUntouched = std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; });
  buf.resize(static_cast<size_t>(n > 0 ? n : 0));
  return buf;
}

// 3650 days come out as the last word, 0e42. The 0001 after the peer id and the 0003 after the
// local address in the golden string are not set here.
std::vector<uint8_t> BuildLogon() {
  return Run([](uint8_t* o, int c) {
    ZrsLogonBody b;
    TestPeerId(b.peerId);
    b.external = kExt;
    b.local = kLocal;
    b.operChap = 7;
    b.subOperChap = 9;
    b.installDays = 3650;
    return ZrsBuildLogon(b, 0x01020304, o, c);
  });
}

// The 5 goes into the head at byte 12 and the 8 ends the body, the reverse of their order as
// arguments.
std::vector<uint8_t> BuildLogout() {
  return Run([](uint8_t* o, int c) {
    uint8_t id[20];
    TestPeerId(id);
    return ZrsBuildLogout(id, 8, 5, o, c);
  });
}

// 16 bytes of head, 20 of peer id, 4 of ip and 2 of port make 42, which is why the refusal test
// below offers 41.
std::vector<uint8_t> BuildMini() {
  return Run([](uint8_t* o, int c) {
    uint8_t id[20];
    TestPeerId(id);
    return ZrsBuildMiniKeepAlive(id, kExt, 6, o, c);
  });
}

std::vector<uint8_t> BuildAck() {
  return Run([](uint8_t* o, int c) { return ZrsBuildAck(0xDEADBEEF, o, c); });
}

// Shared by both keep-alive cases. The small figures 1, 2, 3, 5, 6 and 10 all differ, so two
// swapped fields would show in the hex.
ZrsKeepAliveBody KeepAliveBase() {
  ZrsKeepAliveBody b;
  TestPeerId(b.peerId);
  b.natType = 6;
  b.external = kExt;
  b.local = kLocal;
  b.uptimeSeconds = 300;
  b.avgBpsIn = 1;
  b.avgBpsOut = 2;
  b.avgBpsResIn = 3;
  b.connCount = 5;
  b.resConnCount = 6;
  b.installDays = 10;
  return b;
}

std::vector<uint8_t> BuildKeepAlive() {
  return Run([](uint8_t* o, int c) {
    const ZrsKeepAliveBody b = KeepAliveBase();
    return ZrsBuildKeepAlive(b, 7, o, c);
  });
}

// The golden string shows how the details follow the plain body: a flag word, then the eight
// values in mixed widths (two of 2 bytes, two of 4, and the same again), then the total number of
// ids, 3, the number of pop ids, 2, and the ids 7, 9 and 11.
std::vector<uint8_t> BuildKeepAliveDetails() {
  return Run([](uint8_t* o, int c) {
    ZrsKeepAliveBody b = KeepAliveBase();
    ZrsKeepAliveDetails d;
    d.flags[0] = true;
    d.flags[2] = true;
    d.flags[4] = true;
    for (int i = 0; i < 8; ++i) d.values[i] = i + 1;
    d.popIds = {7, 9};
    d.textIds = {11};
    // Only a pointer is stored, so d has to live until the build call has returned.
    b.details = &d;
    return ZrsBuildKeepAlive(b, 7, o, c);
  });
}

std::vector<uint8_t> BuildAnnounce() {
  return Run([](uint8_t* o, int c) {
    ZrsAnnounceBody b;
    TestHash(b.hash);
    TestPeerId(b.peerId);
    // On the wire the three 64-bit fields stand in the order first, third, second; the distinct
    // values 0x100000, 0x40000 and 0x2000 would expose a builder that wrote them in name order.
    b.first = 0x100000;
    b.third = 0x40000;
    b.second = 0x2000;
    b.event = 2;
    b.natType = 7;
    b.external = kExt;
    b.local = kLocal;
    // Flags 3 and 4 give 8 + 16 = 0x18, the word 00000018 in the golden string.
    b.flags[3] = b.flags[4] = true;
    b.value = 0x55;
    static const uint8_t extra[2] = {0xFF, 0x80};
    b.extra = extra;
    b.extraLen = 2;
    return ZrsBuildAnnounce(b, 0x10, o, c);
  });
}

// Sets nothing but the ids and the event, so the golden string shows what an untouched body sends.
// The word that is ffffffff for event 2 is zero here, though neither function assigns it.
std::vector<uint8_t> BuildAnnounceEvent1() {
  return Run([](uint8_t* o, int c) {
    ZrsAnnounceBody b;
    TestHash(b.hash);
    TestPeerId(b.peerId);
    b.event = 1;
    return ZrsBuildAnnounce(b, 0x11, o, c);
  });
}

// The sender's id goes before the target, and the payload starts at byte 64: 16 of head, two ids
// of 20, the kind and one zero word.
std::vector<uint8_t> BuildPeerMsg() {
  return Run([](uint8_t* o, int c) {
    uint8_t id[20], target[20];
    TestPeerId(id);
    TestHash(target);
    const uint8_t payload[2] = {'a', 'b'};
    return ZrsBuildPeerMsg(ZRS_ACT_PEER_MSG, 9, id, target, ZRS_MSG_DOWNLOAD_RSP, payload, 2, o, c);
  });
}

// Without a payload this is the shortest whole message, 64 bytes, so the one-byte-short test below
// reuses it. A null payload is fine with length 0.
std::vector<uint8_t> BuildRelayMsg() {
  return Run([](uint8_t* o, int c) {
    uint8_t id[20], target[20];
    TestPeerId(id);
    TestHash(target);
    return ZrsBuildPeerMsg(ZRS_ACT_RELAY_MSG, 0x0A0B, id, target, ZRS_MSG_RETRY_CONNECT, nullptr, 0, o, c);
  });
}

// Of the two 00000007 words in the golden string, the first is the payload length written by the
// builder and the second is the start of the payload itself.
std::vector<uint8_t> BuildStat() {
  return Run([](uint8_t* o, int c) {
    uint8_t id[20];
    TestPeerId(id);
    const uint8_t payload[7] = {0, 0, 0, 7, 'a', 0, 0};
    return ZrsBuildStatReport(10, id, 3, payload, 7, o, c);
  });
}

// P and H have to stand above kGolden: objects in one source file are initialised from top to
// bottom, and the table joins these strings while it is being built.
const std::string P = kPeerHex;
const std::string H = kHashHex;

// An entry added here is checked by both the golden test and the exact-room test; its hex then
// also fixes the length the builder must need.
const GoldenCase kGolden[] = {
    {"logon", BuildLogon,
     "00000417 00001c20 0000000a 01020304" + P + "0001 01020304 1f90 c0a8010a 0fa0 0003 00000007 00000009 0e42"},
    {"logout", BuildLogout, "00000417 27101980 0000000b 00000005" + P + "0001 0008"},
    {"mini keep-alive", BuildMini, "00000417 27101980 00000017 00000006" + P + "01020304 1f90"},
    {"ack", BuildAck, "00000417 27101980 000000ff deadbeef"},
    {"keep-alive", BuildKeepAlive,
     "00000417 27101980 00000014 00000007" + P +
         "0006 01020304 1f90 c0a8010a 0fa0 0000007b 0000012c 00000000 00000000 0001 0002 0003 0005 0006 000a"},
    {"keep-alive with details", BuildKeepAliveDetails,
     "00000417 27101980 00000014 00000007" + P +
         "0006 01020304 1f90 c0a8010a 0fa0 0000003b 0000012c 00000000 00000000 0001 0002 0003 0005 0006 000a"
         "0000040a 0001 0002 00000003 00000004 0005 0006 00000007 00000008 0003 0002 0007 0009 000b"},
    {"announce event 2", BuildAnnounce,
     "00000417 27101980 00000001 00000010" + H + P +
         "0000000000100000 0000000000040000 0000000000002000 00000002 0007 01020304 1f90 c0a8010a 0fa0"
         "00000000 ffffffff 00000018 00000055 0002 ff80"},
    {"announce event 1", BuildAnnounceEvent1,
     "00000417 27101980 00000001 00000011" + H + P +
         "0000000000000000 0000000000000000 0000000000000000 00000001 0000 00000000 0000 00000000 0000"
         "00000000 00000000 00000000 00000000 0000"},
    {"message to a peer", BuildPeerMsg, "00000417 27101980 00000032 00000009" + P + H + "00000002 00000000 6162"},
    {"relayed message", BuildRelayMsg, "00000417 27101980 00000015 00000a0b" + P + H + "00000004 00000000"},
    {"statistics report", BuildStat,
     "00000417 27101980 00000033 0000000a" + P + "0003 0000 00000007 00000007 61 00 00"},
};

// Run cuts the buffer to the returned length, so a body that is too long, too short or refused
// fails here just as a wrong byte does.
TEST(TrackerPacket, GoldenBytesOfEveryBody) {
  for (const auto& c : kGolden) {
    const auto b = c.build();
    EXPECT_EQ(ToHex(b.data(), static_cast<int>(b.size())), NormHex(c.hex)) << c.name;
  }
}

TEST(TrackerPacket, BuildersRefuseShortBuffersWithoutWriting) {
  uint8_t buf[128];
  std::memset(buf, 0xEE, sizeof buf);
  uint8_t id[20];
  TestPeerId(id);
  ZrsLogonBody logon;
  EXPECT_EQ(ZrsBuildLogon(logon, 1, buf, ZRS_LOGON_LEN - 1), 0);
  EXPECT_EQ(ZrsBuildLogout(id, 1, 1, buf, ZRS_LOGOUT_LEN - 1), 0);
  EXPECT_EQ(ZrsBuildAck(1, buf, 15), 0);
  EXPECT_EQ(ZrsBuildMiniKeepAlive(id, kExt, 1, buf, 41), 0);
  const uint8_t payload[100] = {};
  // The body would need 64 + 100 = 164 bytes and the buffer has 128.
  EXPECT_EQ(ZrsBuildPeerMsg(ZRS_ACT_PEER_MSG, 1, id, id, 1, payload, 100, buf, 128), 0);
  // 65 bytes would fit here; the build is refused because an announce action is not a peer
  // message.
  EXPECT_EQ(ZrsBuildPeerMsg(ZRS_ACT_ANNOUNCE, 1, id, id, 1, payload, 1, buf, 128), 0);
  // 44 bytes stand before the payload, so 85 would make 129. The accepted build with 84 fills the
  // 128 bytes exactly.
  EXPECT_EQ(ZrsBuildStatReport(1, id, 1, payload, 85, buf, 128), 0);
  // Has to stay ahead of the next build, which is accepted and fills the buffer.
  for (uint8_t b : buf) ASSERT_EQ(b, 0xEE);  // nothing was written by a refused build
  EXPECT_EQ(ZrsBuildStatReport(1, id, 1, payload, 84, buf, 128), 128);
  ZrsAnnounceBody a;
  // More than a 16-bit length can express and far more than the 100 bytes behind extra, so the
  // refusal has to come before any copying.
  a.extraLen = 70000;
  a.extra = payload;
  EXPECT_EQ(ZrsBuildAnnounce(a, 1, buf, 128), 0);
  ZrsKeepAliveBody k;
  ZrsKeepAliveDetails d;
  d.popIds.assign(300, 1);  // cut to 100 ids
  d.textIds.assign(5, 2);
  k.details = &d;
  std::vector<uint8_t> big(1024);
  // 300 pop ids are cut to 100 and the 5 text ids stay, so 105 ids of two bytes follow the fixed
  // part. The total stands at byte 106 and the pop count at 108.
  EXPECT_EQ(ZrsBuildKeepAlive(k, 1, big.data(), 1024), ZRS_KEEPALIVE_DETAIL_LEN + 2 * 105);
  EXPECT_EQ(GetBE16(big.data() + 106), 105);
  EXPECT_EQ(GetBE16(big.data() + 108), 100);
}

// Every body fits a room of exactly its length; in a room one byte shorter the cursor refuses
// it before its first byte is written.
TEST(TrackerPacket, EveryBuilderFitsItsExactRoomAndRefusesOneByteLess) {
  // The expectations do not leave the function on failure, so the loop always reaches the line
  // that restores g_runRoom; an ASSERT here could leave later tests with a short room.
  for (const auto& c : kGolden) {
    const int len = static_cast<int>(FromHex(c.hex).size());
    g_runRoom = len;
    EXPECT_EQ(c.build().size(), static_cast<size_t>(len)) << c.name;
    g_runRoom = len - 1;
    EXPECT_TRUE(c.build().empty()) << c.name;
    // g_runUntouched describes the latest build only, so it is read right after the refused one.
    EXPECT_TRUE(g_runUntouched) << c.name << ": a refused build wrote";
  }
  g_runRoom = 2048;
}

// Writes a group of fields only when len covers all of it, so any length from 12 up stays inside
// the vector. Bytes not written are zero.
std::vector<uint8_t> LogonReply(int len) {
  std::vector<uint8_t> r(static_cast<size_t>(len), 0);
  PutBE32(r.data() + 8, ZRS_ACT_LOGON);
  if (len >= 24) {
    PutBE16(r.data() + 18, 4321);
    PutBE32(r.data() + 20, 0x0A000001);
  }
  if (len >= 56) {
    PutBE32(r.data() + 32, 60);
    PutBE32(r.data() + 36, 300);
    PutBE32(r.data() + 40, 2);
    PutBE32(r.data() + 44, 2);
    PutBE32(r.data() + 48, 1);
  }
  if (len >= 60) PutBE32(r.data() + 56, 600);
  if (len >= 68) {
    PutBE32(r.data() + 60, 11);
    PutBE32(r.data() + 64, 12);
  }
  if (len >= 70) PutBE16(r.data() + 68, ZRS_FEATURE_TCP_FIRST | ZRS_FEATURE_UDX_PROTOCOL_SUPPORT);
  return r;
}

// The steps lie at 56, 60, 68, 70 and 71 bytes, with 55, 59 and 67 just below the first three. At
// 71 the extra byte is a zero, so a strategy is reported although its text is empty.
TEST(TrackerPacket, LogonReplyFieldsFollowItsLength) {
  struct Case {
    int len;
    bool ok, announce, values, feature, strategy;
  } cases[] = {
      {55, false, false, false, false, false}, {56, true, false, false, false, false},
      {59, true, false, false, false, false},  {60, true, true, false, false, false},
      {67, true, true, false, false, false},   {68, true, true, true, false, false},
      {70, true, true, true, true, false},     {71, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    const auto r = LogonReply(c.len);
    // A new reply for every case, so a flag set by one length cannot pass for a result of the
    // next.
    ZrsLogonReply out;
    ASSERT_EQ(ZrsParseLogonReply(r.data(), c.len, out), c.ok) << c.len;
    if (!c.ok) continue;
    EXPECT_EQ(out.external.port, 4321);
    EXPECT_EQ(out.external.ip, 0x0A000001u);
    EXPECT_EQ(out.keepAliveInterval, 60u);
    EXPECT_EQ(out.offlineTimeout, 300u);
    EXPECT_EQ(out.miniInterval, 2u);
    EXPECT_EQ(out.relayMode, 2u);
    EXPECT_EQ(out.hasAnnounceInterval, c.announce) << c.len;
    EXPECT_EQ(out.hasTrackerValues, c.values) << c.len;
    EXPECT_EQ(out.hasFeatureWord, c.feature) << c.len;
    EXPECT_EQ(out.hasStrategy, c.strategy) << c.len;
    if (c.values) {
      EXPECT_EQ(out.trackerValue1, 11u);
    }
    if (c.feature) {
      EXPECT_EQ(out.featureWord, ZRS_FEATURE_TCP_FIRST | ZRS_FEATURE_UDX_PROTOCOL_SUPPORT);
    }
  }
}

// The text starts at byte 70. The first packet has a zero and an x after it, and the x must not
// reach the strategy; the second parse reuses out, so the old text has to be replaced, not
// extended.
TEST(TrackerPacket, LogonReplyStrategyEndsAtZeroOrPacketEnd) {
  auto r = LogonReply(70);
  const std::string text = "[udx]\ndefsndwnd=32\n";
  r.insert(r.end(), text.begin(), text.end());
  r.push_back(0);
  r.push_back('x');
  ZrsLogonReply out;
  ASSERT_TRUE(ZrsParseLogonReply(r.data(), static_cast<int>(r.size()), out));
  EXPECT_EQ(out.strategy, text);
  r.resize(r.size() - 2);  // no zero byte: the text runs to the end
  ASSERT_TRUE(ZrsParseLogonReply(r.data(), static_cast<int>(r.size()), out));
  EXPECT_EQ(out.strategy, text);
}

// Appends a keep-alive reply record of the given kind.
void AddRecord(std::vector<uint8_t>& r, uint16_t recLen, uint16_t kind, const std::vector<uint8_t>& rest) {
  // recLen is written as given and not worked out from rest, which lets the tests below store
  // lengths that are wrong.
  const size_t at = r.size();
  r.resize(at + 4);
  PutBE16(r.data() + at, recLen);
  PutBE16(r.data() + at + 2, kind);
  r.insert(r.end(), rest.begin(), rest.end());
}

// 16 bytes of fixed fields, then three texts that each end in a zero byte. Callers pass a record
// length of 20, the 4-byte record head plus these 16; the 21 bytes of text are not counted in it.
std::vector<uint8_t> PopRecordBody(uint16_t id) {
  std::vector<uint8_t> b(16, 0);
  PutBE16(b.data(), id);
  PutBE32(b.data() + 2, 0x01020304);
  PutBE16(b.data() + 6, 10);
  PutBE16(b.data() + 8, 12);
  PutBE16(b.data() + 10, 14);
  PutBE16(b.data() + 12, 16);
  PutBE16(b.data() + 14, 1);
  for (const char* t : {"title", "text", "http://x/"}) {
    b.insert(b.end(), t, t + std::strlen(t) + 1);
  }
  return b;
}

// The count at byte 36 is only a claim: the records are appended afterwards by AddRecord, and some
// tests make the two disagree.
std::vector<uint8_t> KeepAliveReplyHead(uint16_t count) {
  std::vector<uint8_t> r(38, 0);
  PutBE32(r.data() + 8, ZRS_ACT_KEEPALIVE);
  PutBE16(r.data() + 18, 5000);
  PutBE32(r.data() + 20, 0x0B000002);
  PutBE16(r.data() + 36, count);
  return r;
}

TEST(TrackerPacket, KeepAliveReplyRecords) {
  ZrsKeepAliveReply out;
  auto r = KeepAliveReplyHead(0);
  ASSERT_TRUE(ZrsParseKeepAliveReply(r.data(), 38, out));
  EXPECT_EQ(out.external.port, 5000);
  EXPECT_EQ(out.recordCount, 0);  // 38 bytes carry no records
  // The external address ends at byte 24, so 23 bytes cannot hold it.
  EXPECT_FALSE(ZrsParseKeepAliveReply(r.data(), 23, out));

  r = KeepAliveReplyHead(4);
  AddRecord(r, 20, 1, PopRecordBody(7));
  AddRecord(r, 6, 9, {0xAA, 0xBB});  // unknown kind: skipped by its length
  // The same shape as a pop-up: the record length 16 covers the 4-byte head and 12 fixed bytes,
  // while the two texts after them are not counted.
  std::vector<uint8_t> k2(12, 0);
  for (const char* t : {"a", "bc"}) k2.insert(k2.end(), t, t + std::strlen(t) + 1);
  AddRecord(r, 16, 2, k2);
  AddRecord(r, 20, 1, PopRecordBody(8));
  ASSERT_TRUE(ZrsParseKeepAliveReply(r.data(), static_cast<int>(r.size()), out));
  EXPECT_FALSE(out.truncated);
  EXPECT_EQ(out.recordsRead, 4);
  // Only the records of kind 1 become pops. The second one comes last in the packet, so finding id
  // 8 shows that the reader stepped over kinds 9 and 2 by the right distance.
  ASSERT_EQ(out.pops.size(), 2u);
  EXPECT_EQ(out.pops[0].msgId, 7);
  EXPECT_EQ(out.pops[0].value, 0x01020304u);
  EXPECT_EQ(out.pops[0].v10, 10);
  EXPECT_EQ(out.pops[0].v16, 16);
  EXPECT_TRUE(out.pops[0].flag);
  EXPECT_EQ(out.pops[0].text1, "title");
  EXPECT_EQ(out.pops[0].text3, "http://x/");
  EXPECT_EQ(out.pops[1].msgId, 8);
}

// A bad record does not fail the parse: it returns true, sets truncated and keeps the pops read
// before the fault. The last figure of each case is the number kept.
TEST(TrackerPacket, KeepAliveReplyRefusesBadRecords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*make)();
    size_t pops;
  } cases[] = {
      {"zero length",
       [] {
         auto r = KeepAliveReplyHead(3);
         // A length of 0 would never move the reader forward. It has to stop here, so the good
         // pop-up behind this record is not reported.
         AddRecord(r, 0, 9, {0, 0, 0, 0});
         AddRecord(r, 20, 1, PopRecordBody(7));
         return r;
       },
       0},
      {"length beyond the datagram",
       [] {
         auto r = KeepAliveReplyHead(2);
         AddRecord(r, 20, 1, PopRecordBody(7));
         // Claims 200 bytes where 7 are left; the pop-up before it is kept.
         AddRecord(r, 200, 9, {1, 2, 3});
         return r;
       },
       1},
      {"pop-up without its zero bytes",
       [] {
         auto r = KeepAliveReplyHead(1);
         auto body = PopRecordBody(7);
         // Removes the zero that ends the third text, which would otherwise run to the end of the
         // packet.
         body.pop_back();
         AddRecord(r, 20, 1, body);
         return r;
       },
       0},
      {"pop-up shorter than its fields",
       [] {
         auto r = KeepAliveReplyHead(1);
         // The length 8 leaves 4 bytes after the record head, fewer than the 16 the fixed fields
         // take.
         AddRecord(r, 8, 1, {0, 1, 0, 0, 0, 0});
         return r;
       },
       0},
      {"count larger than the records",
       [] {
         // Reading has to end with the packet after one record, whatever the count says.
         auto r = KeepAliveReplyHead(60000);
         AddRecord(r, 20, 1, PopRecordBody(7));
         return r;
       },
       1},
  };
  for (const auto& c : cases) {
    const auto r = c.make();
    ZrsKeepAliveReply out;
    ASSERT_TRUE(ZrsParseKeepAliveReply(r.data(), static_cast<int>(r.size()), out)) << c.name;
    EXPECT_TRUE(out.truncated) << c.name;
    EXPECT_EQ(out.pops.size(), c.pops) << c.name;
  }
}

// Each peer takes 34 bytes: a 20-byte id, the NAT type, and two addresses of 6. With pad set, that
// many bytes stand between the 28-byte head and the first record; they begin with the distance
// itself and have a flag byte at 33, so pad must be 0 or at least 6.
std::vector<uint8_t> AnnounceReplyWithPeers(int n, int pad) {
  std::vector<uint8_t> r(28, 0);
  PutBE32(r.data() + 8, ZRS_ACT_ANNOUNCE);
  PutBE32(r.data() + 20, 0x11);
  PutBE32(r.data() + 24, 0x22);
  if (pad) {
    r.resize(28 + static_cast<size_t>(pad));
    PutBE16(r.data() + 28, static_cast<uint16_t>(pad));
    r[33] = 0x03;
  }
  for (int i = 0; i < n; ++i) {
    uint8_t rec[34] = {};
    rec[0] = static_cast<uint8_t>(i + 1);
    PutBE16(rec + 20, 6);
    PutBE32(rec + 22, 0x7F000001u + static_cast<uint32_t>(i));
    PutBE16(rec + 26, static_cast<uint16_t>(5000 + i));
    PutBE32(rec + 28, 0xC0A80001);
    PutBE16(rec + 32, 4000);
    r.insert(r.end(), rec, rec + 34);
  }
  return r;
}

TEST(TrackerPacket, AnnounceReplyBothForms) {
  ZrsAnnounceReply out;
  auto r = AnnounceReplyWithPeers(3, 0);
  ASSERT_EQ(r.size(), 28u + 3 * 34);
  ASSERT_TRUE(ZrsParseAnnounceReply(r.data(), static_cast<int>(r.size()), out));
  EXPECT_FALSE(out.offsetForm);
  EXPECT_EQ(out.recordOffset, 28);
  EXPECT_EQ(out.recordCount, 3);
  EXPECT_EQ(out.value1, 0x11u);
  EXPECT_EQ(out.value2, 0x22u);
  ZrsPeerRecord p;
  ASSERT_TRUE(ZrsGetPeerRecord(r.data(), static_cast<int>(r.size()), out, 2, p));
  EXPECT_EQ(p.peerId[0], 3);
  EXPECT_EQ(p.natType, 6);
  EXPECT_EQ(p.external.ip, 0x7F000003u);
  EXPECT_EQ(p.external.port, 5002);
  EXPECT_EQ(p.local.port, 4000);
  // Three records have the indexes 0 to 2, so index 3 is refused.
  EXPECT_FALSE(ZrsGetPeerRecord(r.data(), static_cast<int>(r.size()), out, 3, p));

  r = AnnounceReplyWithPeers(3, 6);
  ASSERT_EQ(r.size(), 28u + 3 * 34 + 6);
  ASSERT_TRUE(ZrsParseAnnounceReply(r.data(), static_cast<int>(r.size()), out));
  EXPECT_TRUE(out.offsetForm);
  EXPECT_EQ(out.flags, 0x03);
  // The distance is counted from the end of the head: 28 + 6 = 34.
  EXPECT_EQ(out.recordOffset, 34);
  EXPECT_EQ(out.recordCount, 3);
  ASSERT_TRUE(ZrsGetPeerRecord(r.data(), static_cast<int>(r.size()), out, 0, p));
  EXPECT_EQ(p.peerId[0], 1);
}

TEST(TrackerPacket, AnnounceReplyRefusesRecordsBeyondThePacket) {
  auto r = AnnounceReplyWithPeers(1, 6);
  PutBE16(r.data() + 28, 0xFFFF);
  ZrsAnnounceReply out;
  EXPECT_FALSE(ZrsParseAnnounceReply(r.data(), static_cast<int>(r.size()), out));
  EXPECT_FALSE(ZrsParseAnnounceReply(r.data(), 27, out));
  EXPECT_FALSE(ZrsParseAnnounceReply(r.data(), 31, out));  // offset form without its flag byte
  // An offset that leaves less than one record gives no records.
  PutBE16(r.data() + 28, static_cast<uint16_t>(r.size() - 28 - 10));
  // The packet has 68 bytes, so the distance stored is 30 and the records would start at 58. Ten
  // bytes are left, less than one record of 34, and the parse succeeds with none.
  ASSERT_TRUE(ZrsParseAnnounceReply(r.data(), static_cast<int>(r.size()), out));
  EXPECT_EQ(out.recordCount, 0);
}

TEST(TrackerPacket, PeerMessageAndStatisticsReaders) {
  uint8_t buf[256];
  uint8_t id[20], target[20];
  TestPeerId(id);
  TestHash(target);
  const uint8_t payload[3] = {1, 2, 3};
  int n = ZrsBuildPeerMsg(ZRS_ACT_RELAY_MSG, 77, id, target, 5, payload, 3, buf, sizeof buf);
  ZrsPeerMsg m;
  ASSERT_TRUE(ZrsParsePeerMsg(buf, n, m));
  EXPECT_EQ(m.action, ZRS_ACT_RELAY_MSG);
  EXPECT_EQ(m.tid, 77u);
  EXPECT_EQ(m.kind, 5u);
  EXPECT_EQ(0, std::memcmp(m.target, target, 20));
  EXPECT_EQ(m.payloadLen, 3);
  EXPECT_FALSE(ZrsParsePeerMsg(buf, 63, m));  // a relay with a short body

  n = ZrsBuildStatReport(3, id, 4, payload, 3, buf, sizeof buf);
  ZrsStatReport s;
  ASSERT_TRUE(ZrsParseStatReport(buf, n, s));
  EXPECT_EQ(s.reportType, 4);
  EXPECT_EQ(s.payloadLen, 3);
  // The length field still says 3 while only 2 bytes of payload remain.
  EXPECT_FALSE(ZrsParseStatReport(buf, n - 1, s));  // payload length beyond the packet
}

// Each reader takes the shortest whole record and refuses it one byte shorter. The cut copy is
// an exact heap block, so a read past it would stop the address sanitizer.
TEST(TrackerPacket, ReadersRefuseARecordOneByteShort) {
  // read is a std::function because the peer record reader captures onePeerReply, which a plain
  // function pointer could not do.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<bool(const uint8_t*, int)> read;
  };
  const std::vector<uint8_t> onePeer = AnnounceReplyWithPeers(1, 0);
  ZrsAnnounceReply onePeerReply;
  // Parsed once from the whole packet, so the record count stays 1 when the cut copy is read; the
  // getter has to check the length it is given, not trust the count.
  ASSERT_TRUE(ZrsParseAnnounceReply(onePeer.data(), static_cast<int>(onePeer.size()), onePeerReply));
  std::vector<uint8_t> keepAlive = KeepAliveReplyHead(0);
  keepAlive.resize(ZRS_KEEPALIVE_REPLY_MIN_LEN);
  const Case cases[] = {
      {"head", BuildAck(),
       [](const uint8_t* d, int n) {
         ZrsHead h;
         return ZrsParseHead(d, n, h);
       }},
      {"protocol id", {0x00, 0x00, 0x04, 0x17}, ZrsStartsWithProtocolId},
      {"logon reply", LogonReply(ZRS_LOGON_REPLY_MIN_LEN),
       [](const uint8_t* d, int n) {
         ZrsLogonReply r;
         return ZrsParseLogonReply(d, n, r);
       }},
      {"keep-alive reply", keepAlive,
       [](const uint8_t* d, int n) {
         ZrsKeepAliveReply r;
         return ZrsParseKeepAliveReply(d, n, r);
       }},
      {"announce reply", AnnounceReplyWithPeers(0, 0),
       [](const uint8_t* d, int n) {
         ZrsAnnounceReply r;
         return ZrsParseAnnounceReply(d, n, r);
       }},
      {"announce reply, offset form", AnnounceReplyWithPeers(0, 6),
       [](const uint8_t* d, int n) {
         ZrsAnnounceReply r;
         // Asking for offsetForm as well makes sure the whole packet is accepted as that form and
         // not as a plain reply.
         return ZrsParseAnnounceReply(d, n, r) && r.offsetForm;
       }},
      {"peer record", onePeer,
       [&](const uint8_t* d, int n) {
         ZrsPeerRecord p;
         return ZrsGetPeerRecord(d, n, onePeerReply, 0, p);
       }},
      {"peer message", BuildRelayMsg(),
       [](const uint8_t* d, int n) {
         ZrsPeerMsg m;
         return ZrsParsePeerMsg(d, n, m);
       }},
      {"statistics report", BuildStat(),
       [](const uint8_t* d, int n) {
         ZrsStatReport r;
         return ZrsParseStatReport(d, n, r);
       }},
      {"peer address record", std::vector<uint8_t>(ZRS_PEER_ADDR_INFO_LEN, 1),
       [](const uint8_t* d, int n) {
         CWireReader r(d, n);
         ZRS_PEER_ADDR_INFO info;
         ZrsGetPeerAddrInfo(r, info);
         // The cursor reports a short read through ok() and not through a return value;
         // Remaining() also proves that the whole record was consumed.
         return r.ok() && r.Remaining() == 0;
       }},
      {"TCP frame length",
       {0, 0, 0, 1},  // whole, the bad length is read and refused
       [](const uint8_t* d, int n) { return ZrsTakeTcpFrames(d, n, 2048, [](const uint8_t*, int) {}) == -1; }},
  };
  // For the TCP entry, true means the bad length 1 was read and refused with -1; with three of its
  // four bytes there is no length to judge yet, so the result differs.
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    std::unique_ptr<uint8_t[]> whole(new uint8_t[c.bytes.size()]);
    std::memcpy(whole.get(), c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(c.read(whole.get(), static_cast<int>(c.bytes.size()))) << c.name;
    std::unique_ptr<uint8_t[]> cut(new uint8_t[c.bytes.size() - 1]);
    std::memcpy(cut.get(), c.bytes.data(), c.bytes.size() - 1);
    EXPECT_FALSE(c.read(cut.get(), static_cast<int>(c.bytes.size()) - 1)) << c.name;
  }
}

// This record stores its numbers low byte first, unlike the big-endian bodies above: port 0x1F90
// becomes 901f. The fields take 34 bytes and the last two of the 36 are zero.
TEST(TrackerPacket, PeerAddrInfoIsLittleEndian) {
  ZRS_PEER_ADDR_INFO info;
  TestPeerId(info.peerId);
  info.externalIp = 0x01020304;
  info.localIp = 0xC0A80001;
  info.externalPort = 0x1F90;
  info.localPort = 0x0FA0;
  info.natType = 9;
  uint8_t out[36];
  ZrsPutPeerAddrInfo(info, out);
  EXPECT_EQ(ToHex(out, 36), NormHex(std::string(kPeerHex) + "04030201 0100a8c0 901f a00f 0900 0000"));
  ZRS_PEER_ADDR_INFO back;
  ZrsGetPeerAddrInfo(out, back);
  EXPECT_EQ(back.externalIp, info.externalIp);
  EXPECT_EQ(back.localPort, info.localPort);
  EXPECT_EQ(back.natType, 9);
}

TEST(TrackerPacket, TcpFramesWholeSplitAndRefused) {
  std::vector<uint8_t> stream;
  for (int n : {16, 30}) {  // two frames back to back
    std::vector<uint8_t> f(static_cast<size_t>(8 + n), static_cast<uint8_t>(n));
    // The length field counts the whole frame with its own 8-byte head, so the two frames say 24
    // and 38 and the stream has 62 bytes.
    PutBE32(f.data(), static_cast<uint32_t>(f.size()));
    PutBE32(f.data() + 4, 1);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::vector<int> seen;
  auto collect = [&](const uint8_t*, int len) { seen.push_back(len); };
  EXPECT_EQ(ZrsTakeTcpFrames(stream.data(), static_cast<int>(stream.size()), 2048, collect), 62);
  EXPECT_EQ(seen, (std::vector<int>{24, 38}));
  // A frame split over two reads: nothing until the second part arrives.
  seen.clear();
  // The result is the number of bytes consumed. Of 30 bytes the first frame takes 24, and the
  // caller has to keep the other 6 and offer them again with what arrives next, as the following
  // call does from byte 24.
  EXPECT_EQ(ZrsTakeTcpFrames(stream.data(), 30, 2048, collect), 24);
  EXPECT_EQ(ZrsTakeTcpFrames(stream.data() + 24, 10, 2048, collect), 0);
  EXPECT_EQ(seen, (std::vector<int>{24}));
  // Lengths of 0, below the heads, or beyond the buffer are refused, never looped on.
  for (uint32_t bad : {0u, 8u, 23u, 2049u, 0xFFFFFFFFu}) {
    uint8_t f[32] = {};
    PutBE32(f, bad);
    // -1 is distinct from 0, which means wait for more: a frame of 2049 bytes could never be
    // completed in a buffer of 2048. 23 is one less than the smallest frame, 8 + 16.
    EXPECT_EQ(ZrsTakeTcpFrames(f, 32, 2048, collect), -1) << bad;
  }
}

}  // namespace
