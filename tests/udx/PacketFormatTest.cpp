// Wire format: golden bytes of every packet type, the checksum, the head-key encipherment of
// version-1 datagrams, and what the send step rewrites on retransmission.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/ZrIdea.h"
#include "udx/UdxBuff.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxPacket.h"
#include "udx/sim/UdxSimWorld.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The vector is taken by value, so the checksum is written into the copy's first two bytes and the
// copy is returned; the caller's bytes stay as built.
Bytes Finish(Bytes b) {
  UdxWriteCheckSum(b.data());
  return b;
}

// Plain copy of a captured datagram (deciphered when it came enciphered).
Bytes Plain(const Bytes& wire) {
  CUdxBuff b;
  // Attatch returns 1 on acceptance. The check is non-fatal, so after a refusal the helper still
  // returns whatever the buffer holds and the caller's own comparisons run.
  EXPECT_EQ(b.Attatch(wire.data(), static_cast<int>(wire.size())), 1);
  return Bytes(b.GetBuff(), b.GetBuff() + b.GetLen());
}

// One table row: bytes from a builder beside the bytes required on the wire, with a name that
// labels a mismatch in the shared loop.
struct Golden {
  const char* name;
  Bytes built;
  Bytes expected;
};

}  // namespace

TEST(PacketFormat, GoldenBytes) {
  uint8_t buf[64];
  std::vector<Golden> cases;
  {
    const int n = UdxBuildClose(buf);
    cases.push_back({"close", Finish(Bytes(buf, buf + n)), {0xF5, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x00}});
  }
  {
    // The checksum is the complement of the sum of the 12 header bytes read as little-endian
    // words: 0x0304 + 0x0102 + 0x0001 + 0x0002 = 0x0409, giving 0xFBF6, stored F6 FB. The 0x01 at
    // offset 12 lies past the header and does not count.
    const int n = UdxBuildTick(buf, 0x01020304, 1);
    cases.push_back({"tick",
                     Finish(Bytes(buf, buf + n)),
                     {0xF6, 0xFB, 0x04, 0x03, 0x02, 0x01, 0x01, 0, 0, 0, 0x02, 0x00, 0x01, 0, 0, 0, 0, 0, 0}});
  }
  {
    // The round trip travels as a float in bytes 2 to 5, where other packets hold the time code:
    // 40.0f is 0x42200000, stored 00 00 20 42.
    const int n = UdxBuildMinRtt(buf, 40.0f);
    cases.push_back({"min round trip 40 ms",
                     Finish(Bytes(buf, buf + n)),
                     {0xD3, 0xBD, 0x00, 0x00, 0x20, 0x42, 0, 0, 0, 0, 0x0C, 0x00}});
  }
  {
    const int n = UdxBuildMsgAck(buf, 5);
    cases.push_back(
        {"message ack 5", Finish(Bytes(buf, buf + n)), {0xE4, 0xFF, 0, 0, 0, 0, 0x05, 0, 0, 0, 0x16, 0x00}});
  }
  {
    const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
    // Connect packets are compared without Finish, so their first two bytes stay zero. Connect
    // data starts at offset 23 and one zero byte follows it: 23 + 3 + 1 = 27 bytes.
    const int n = UdxBuildConnect(buf, UDX_CONNECT_REQUEST, 0, 1, 128, 0, data, 3);
    Bytes e = {0, 0, 0, 0, 0, 0,    0x01, 0, 0, 0,    0x26, 0x00, 0x80, 0x00,
               0, 0, 0, 0, 0, 0x03, 0,    0, 0, 0xAA, 0xBB, 0xCC, 0x00};
    cases.push_back({"version-1 connect request", Bytes(buf, buf + n), e});
  }
  {
    const int n = UdxBuildConnect(buf, UDX_CONNECT_REPLY, 0x11223344, 0, 0, 1, nullptr, 0);
    Bytes e = {0, 0, 0x44, 0x33, 0x22, 0x11, 0x02, 0, 0, 0, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0};
    cases.push_back({"version-0 accept reply", Bytes(buf, buf + n), e});
  }
  for (const Golden& g : cases) EXPECT_EQ(g.built, g.expected) << g.name;

  // Control words and sub-headers.
  EXPECT_EQ(UdxMakeCtrl(UDX_DATA, 1280), 0xA00E);
  // The second argument sits above the low five bits: 1 << 5 is 0x20, plus 0x06 gives 0x26.
  // Likewise 1280 << 5 is 0xA000, plus 0x0E gives 0xA00E.
  EXPECT_EQ(UdxMakeCtrl(UDX_CONNECT, 1), 0x0026);
  EXPECT_EQ(UdxMakeCtrl(UDX_ACK, 0, true), 0x0009);
  EXPECT_EQ(UdxMakeCtrl(UDX_MSG, 0), 0x0014);
  EXPECT_EQ(UdxMakeCtrl(UDX_TICK_REPLY, 0), 0x0004);
  // The stream id fills the upper twelve bits and the command the lower four: 4094 is 0xFFE, so
  // the word is 0xFFE0 + 5.
  EXPECT_EQ(UdxMakeStreamHead(4094, UDX_STREAM_CLOSED), 0xFFE5);
  EXPECT_EQ(UdxStreamHeadId(0xFFE5), 4094);
  EXPECT_EQ(UdxStreamHeadCmd(0xFFE5), 5);
}

TEST(PacketFormat, ChecksumOfCloseHeader) {
  uint8_t h[12] = {0};
  h[10] = 0x0A;
  EXPECT_EQ(UdxCheckSum(h), 0xFFF5);
}

TEST(PacketFormat, DataPacketsOnTheWire) {
  CUdxSimWorld w(1);
  CUdxSimPeer* a = w.AddPeer("127.0.0.1", 4001);
  CUdxSimPeer* b = w.AddPeer("127.0.0.2", 4002);
  a->StartConnect(b->Addr());
  ASSERT_TRUE(w.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, 2000));
  // Recording starts only after the handshake, so the front of the log is the data packet and not
  // a connect packet.
  a->recordSent = true;
  std::vector<uint8_t> payload(UDX_MAX_DATALEN);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = UdxSimPatternByte(9, i);
  // The receiver must use the same seed as the payload pattern, or recvCorrupt would not reflect
  // what was sent.
  b->recvSeed = 9;
  ASSERT_EQ(a->sock.SendBuff(payload.data(), static_cast<int>(payload.size()), UDX_DATA), 1);
  // Read before RunUntil moves simulated time on, so it can be matched with the time code in the
  // packet.
  const uint64_t sentAt = w.Now();
  ASSERT_TRUE(w.RunUntil([&] { return b->recvBytes == payload.size(); }, 1000));
  EXPECT_FALSE(b->recvCorrupt);
  ASSERT_FALSE(a->sentLog.empty());
  const Bytes& d = a->sentLog.front();
  ASSERT_EQ(d.size(), 1280u);
  EXPECT_EQ(UdxRd16(d.data() + 10), 0xA00E);
  EXPECT_EQ(UdxRd32(d.data() + 6), 0u);                             // first sequence number
  EXPECT_EQ(UdxRd32(d.data() + 2), static_cast<uint32_t>(sentAt));  // send time
  EXPECT_TRUE(UdxCheckSumOk(d.data()));
  EXPECT_EQ(0, std::memcmp(d.data() + 12, payload.data(), payload.size()));
}

TEST(PacketFormat, VersionOneDatagramsAreEnciphered) {
  CUdxSimWorld w(2);
  CUdxSimPeer* a = w.AddPeer("127.0.0.1", 4001);
  CUdxSimPeer* b = w.AddPeer("127.0.0.2", 4002);
  // The version has to be set before StartConnect, because the request's control word already
  // carries it.
  a->sock.SetVer(1);
  a->recordSent = true;
  b->recordSent = true;
  const uint8_t cd[2] = {0x31, 0x00};
  a->PutData(cd, 2);
  a->StartConnect(b->Addr());
  ASSERT_TRUE(w.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, 2000));
  // The request: checksum in clear over the plain header, the rest enciphered.
  const Bytes& wire = a->sentLog.front();
  ASSERT_EQ(wire.size(), 26u);
  const Bytes plain = Plain(wire);
  EXPECT_EQ(UdxRd16(plain.data() + 10), 0x0026);
  EXPECT_EQ(UdxRd32(plain.data() + 6), UDX_CONNECT_REQUEST);
  EXPECT_EQ(plain[23], 0x31);
  EXPECT_EQ(UdxRd16(wire.data()), UdxCheckSum(plain.data()));
  // The first two bytes are left out because the checksum is the same in both forms; only the
  // remainder must differ.
  EXPECT_NE(Bytes(wire.begin() + 2, wire.end()), Bytes(plain.begin() + 2, plain.end()));
  // The acceptor adopted version 1: its reply is enciphered and says so.
  EXPECT_EQ(b->sock.GetVer(), 1);
  const Bytes reply = Plain(b->sentLog.front());
  EXPECT_EQ(UdxRd16(reply.data() + 10), 0x0026);
  EXPECT_EQ(reply[18], 1);
  EXPECT_NE(b->sentLog.front(), reply);  // not sent in clear
}

TEST(PacketFormat, AttatchAcceptsPlainAndEncipheredAndDropsGarbage) {
  uint8_t d[40];
  // 23 bytes before the data, 16 of data and the closing zero make 40, which fills the array
  // exactly.
  const int n =
      UdxBuildConnect(d, UDX_CONNECT_REQUEST, 77, 0, 128, 0, reinterpret_cast<const uint8_t*>("abcdefghijklmnop"), 16);
  UdxWriteCheckSum(d);
  CUdxBuff b;
  EXPECT_EQ(b.Attatch(d, n), 1);
  uint8_t e[40];
  std::memcpy(e, d, sizeof(e));
  CZrIdea::Idea_Encrypto_UseHeadKey(e, n, 2);
  EXPECT_EQ(b.Attatch(e, n), 1);
  EXPECT_EQ(0, std::memcmp(b.GetBuff(), d, static_cast<size_t>(n)));
  e[n - 1] ^= 0x40;  // the tail does not enter the checksum: still accepted
  EXPECT_EQ(b.Attatch(e, n), 1);
  e[5] ^= 0x01;  // a header byte: fails both ways
  EXPECT_EQ(b.Attatch(e, n), 0);
  // The bytes in d are still valid, but 11 is one short of the 12-byte header, so the length alone
  // causes the refusal.
  EXPECT_EQ(b.Attatch(d, 11), 0);
}

TEST(PacketFormat, SendStepRewritesTimeCodeOfDataOnly) {
  CUdxSimClock clock(5000);
  CUdxBuff b;
  uint8_t* p = b.ChangePoint(20);
  std::memset(p, 0, 20);
  // The type must be in place before PatchTimeCode, since it decides whether the time code is
  // rewritten.
  UdxWr16(p + 10, UdxMakeCtrl(UDX_DATA, 20));
  b.PatchTimeCode(false);
  EXPECT_EQ(b.GetTimeCode(), 5000u);
  const uint16_t first = UdxRd16(p);
  clock.Advance(300);
  b.PatchTimeCode(false);  // a retransmission: new time code, new checksum
  EXPECT_EQ(b.GetTimeCode(), 5300u);
  // With control word 0x028E, time 5000 (0x1388) sums to 0x1616 and gives checksum 0xE9E9; time
  // 5300 (0x14B4) sums to 0x1742 and gives 0xE8BD.
  EXPECT_NE(UdxRd16(p), first);
  EXPECT_TRUE(UdxCheckSumOk(p));
  // A tick reply keeps the tick's time code.
  UdxWr16(p + 10, UdxMakeCtrl(UDX_TICK_REPLY, 0));
  // 1234 differs from the clock's 5300, so an unwanted rewrite would show.
  b.SetTimeCode(1234);
  b.PatchTimeCode(false);
  EXPECT_EQ(b.GetTimeCode(), 1234u);
}

TEST(PacketFormat, PacketViewSkipsStreamSubHeader) {
  CUdxBuff b;
  // Ten data bytes follow the 12-byte header: two for the stream sub-header and eight that the
  // packet view exposes.
  uint8_t* p = b.ChangeDataPoint(10);
  UdxWr16(p + 12, UdxMakeStreamHead(7, UDX_STREAM_DATA));
  p[14] = 0x5A;
  IUdxPacket* pk = &b;
  EXPECT_EQ(pk->GetPacketPoint(), p + 14);
  EXPECT_EQ(pk->GetPacketLen(), 8);
  EXPECT_EQ(pk->GetPacketPoint()[0], 0x5A);
  EXPECT_EQ(b.GetHead(), p + 2);
  // Only one byte follows the header, less than a sub-header. Plain subtraction would give 13 - 12
  // - 2 = -1, but the view must report 0.
  b.ChangePoint(13);
  EXPECT_EQ(pk->GetPacketLen(), 0);
}

TEST(PacketFormatDeath, PatchingAHeaderOnlyBufferStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CUdxBuff b;
  b.ChangePoint(10);
  // The length must be strictly greater than the header size. The pattern is a regular expression
  // matched against the failure text, hence the escaped parentheses.
  EXPECT_DEATH(b.PatchTimeCode(false), "GetLen\\(\\) > sizeof\\(_UdpHead\\)");
}
