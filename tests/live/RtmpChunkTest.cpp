// The RTMP chunk layer: measuring and assembling messages (formats 0-3, 1-3 byte basic
// headers, extended timestamps, interleaving refused), cutting them, and the factories.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "live/rtmp/RtmpPacket.h"
#include "port/WireCursor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A failed cut is recorded by EXPECT, not ASSERT, because ASSERT cannot leave a function that
// returns a value.
Bytes Cut(const CRtmpPacket& pkt, uint32_t chunkSize) {
  Bytes out;
  EXPECT_TRUE(pkt.AppendChunks(out, chunkSize));
  return out;
}

// headerLen picks the format: 12, 8, 4 or 1 for formats 0 to 3. ts is an absolute time with 12, a
// delta with 8 and 4, and is not sent with 1; streamId is sent only with 12.
std::unique_ptr<CRtmpPacket> Message(uint32_t csid, uint8_t headerLen, uint8_t type, uint32_t ts, uint32_t streamId,
                                     const Bytes& payload) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, streamId, type, ts, headerLen);
  pkt->GetSendBuffer().ReadFromBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
  return pkt;
}

// The same n and seed give the same bytes again, so a test can rebuild the expected payload
// instead of keeping it.
Bytes Payload(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes RawOf(const CRtmpPacket& p) { return Bytes(p.GetRawBuffer(), p.GetRawBuffer() + p.GetRawLength()); }

TEST(RtmpChunk, MeasuresOnlyWholeMessages) {
  // 300 bytes at chunk size 128 make pieces of 128, 128 and 44, so two one-byte format 3 headers
  // follow the 12-byte first header.
  const Bytes wire = Cut(*Message(3, 12, 9, 0, 1, Payload(300, 1)), 128);
  ASSERT_EQ(314u, wire.size());  // 12 + 300 + 2 continuation bytes
  _RtmpPartHeader mem;
  // Every shorter prefix measures as 0, which means wait for more. The same mem serves all calls,
  // so 313 unfinished attempts must not spoil the final one.
  for (uint32_t n = 1; n < 314; ++n) EXPECT_EQ(0, CRtmpPacket::IsHaveRtmpPacket(wire.data(), n, 128, mem)) << n;
  EXPECT_EQ(314, CRtmpPacket::IsHaveRtmpPacket(wire.data(), 314, 128, mem));
  Bytes more = wire;
  more.push_back(0xC3);
  EXPECT_EQ(314, CRtmpPacket::IsHaveRtmpPacket(more.data(), static_cast<uint32_t>(more.size()), 128, mem));
}

TEST(RtmpChunk, Format3OnUnseenStreamIsEmptyMessage) {
  // 0xC5 is format 3 in the top two bits and chunk stream 5 in the low six. Nothing is remembered
  // for it, so length and type are 0 and one byte is a whole message.
  const uint8_t b = 0xC5;
  _RtmpPartHeader mem;
  EXPECT_EQ(1, CRtmpPacket::IsHaveRtmpPacket(&b, 1, 128, mem));
  auto pkt = CRtmpPacket::ParseRtmpPacket(&b, 1, 128, mem);
  ASSERT_TRUE(pkt);
  EXPECT_EQ(0u, pkt->GetRawLength());
  EXPECT_EQ(0, pkt->GetMessageType());
  EXPECT_EQ(5u, pkt->GetChunkStreamId());
  EXPECT_EQ(1, pkt->GetHeaderLen());
}

TEST(RtmpChunk, HeaderFormatsFollowTheStreamMemory) {
  // Format 0 at 0x1000, then format 1 (delta 0x10, new length), format 2 (delta 0x20),
  // format 3 (the last delta again) on chunk stream 6, message stream 1 (little-endian).
  Bytes wire = Cut(*Message(6, 12, 9, 0x1000, 1, Payload(10, 2)), 128);
  const Bytes m2 = Cut(*Message(6, 8, 8, 0x10, 0, Payload(20, 3)), 128);
  // The 4-byte header carries only the delta, so the type 0 given here is not sent and the payload
  // must keep m2's length of 20.
  const Bytes m3 = Cut(*Message(6, 4, 0, 0x20, 0, Payload(20, 4)), 128);
  const Bytes m4 = Cut(*Message(6, 1, 0, 0, 0, Payload(20, 5)), 128);
  EXPECT_EQ((Bytes{0x06, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0A, 0x09, 0x01, 0x00, 0x00, 0x00}),
            Bytes(wire.begin(), wire.begin() + 12));
  EXPECT_EQ(8u + 20u, m2.size());
  EXPECT_EQ(4u + 20u, m3.size());
  EXPECT_EQ(1u + 20u, m4.size());
  wire.insert(wire.end(), m2.begin(), m2.end());
  wire.insert(wire.end(), m3.begin(), m3.end());
  wire.insert(wire.end(), m4.begin(), m4.end());
  _RtmpPartHeader mem;
  size_t at = 0;
  // 0x1000 + 0x10 = 0x1010, + 0x20 = 0x1030, and format 3 adds 0x20 once more for 0x1050.
  const uint32_t wantTs[4] = {0x1000, 0x1010, 0x1030, 0x1050};
  const uint8_t wantType[4] = {9, 8, 8, 8};
  for (int i = 0; i < 4; ++i) {
    // Measuring must leave the remembered timestamp alone. If it applied the delta as well as the
    // parse below, the second message would read 0x1020 instead of 0x1010.
    const int64_t n =
        CRtmpPacket::IsHaveRtmpPacket(wire.data() + at, static_cast<uint32_t>(wire.size() - at), 128, mem);
    ASSERT_GT(n, 0) << i;
    auto pkt = CRtmpPacket::ParseRtmpPacket(wire.data() + at, static_cast<uint32_t>(n), 128, mem);
    ASSERT_TRUE(pkt);
    EXPECT_EQ(wantTs[i], pkt->GetTimeStamp()) << i;
    EXPECT_EQ(wantType[i], pkt->GetMessageType()) << i;
    EXPECT_EQ(1u, pkt->GetStreamId()) << i;
    EXPECT_EQ(i == 0 ? 10u : 20u, pkt->GetRawLength()) << i;
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(wire.size(), at);
}

TEST(RtmpChunk, RoundTripOverIdsSizesAndTimestamps) {
  // Edges of the basic header sizes: up to 63 takes one byte, 64 to 319 two, 320 to 65599 three.
  const uint32_t ids[] = {2, 3, 63, 64, 319, 320, 65599};
  const uint32_t chunkSizes[] = {1, 128, 4096, 70000};
  const size_t lengths[] = {0, 1, 127, 128, 129, 300, 70000};
  // 0xFFFFFE is the last value the 24-bit field holds itself; 0xFFFFFF and above go into four
  // extra bytes.
  const uint32_t stamps[] = {0, 0xFFFFFE, 0xFFFFFF, 0x12345678};
  uint32_t seed = 10;
  for (uint32_t id : ids) {
    for (uint32_t cs : chunkSizes) {
      for (size_t len : lengths) {
        if (cs == 1 && len > 300) continue;
        for (uint32_t ts : stamps) {
          const Bytes payload = Payload(len, ++seed);
          const Bytes wire = Cut(*Message(id, 12, 9, ts, 7, payload), cs);
          _RtmpPartHeader mem;
          const auto total = static_cast<uint32_t>(wire.size());
          ASSERT_EQ(static_cast<int64_t>(total), CRtmpPacket::IsHaveRtmpPacket(wire.data(), total, cs, mem))
              << id << " " << cs << " " << len << " " << ts;
          ASSERT_EQ(0, CRtmpPacket::IsHaveRtmpPacket(wire.data(), total - 1, cs, mem));
          auto pkt = CRtmpPacket::ParseRtmpPacket(wire.data(), total, cs, mem);
          ASSERT_TRUE(pkt);
          EXPECT_EQ(payload, RawOf(*pkt));
          EXPECT_EQ(id, pkt->GetChunkStreamId());
          EXPECT_EQ(ts, pkt->GetTimeStamp());
          EXPECT_EQ(7u, pkt->GetStreamId());
          uint8_t cont[7];
          uint32_t contSize = 0;
          // GetAddLen has to agree with AppendChunks about the bytes that continuation headers
          // add. For id 320, chunk size 128, length 300 and ts 0xFFFFFF each of the two
          // continuations takes 3 + 4 bytes, so add is 14 and the total is 3 + 11 + 4 + 300 + 14 =
          // 332.
          const uint32_t add =
              CRtmpPacket::GetAddLen(id, cs, static_cast<uint32_t>(len), cont, contSize, ts >= 0xFFFFFF, ts);
          const uint32_t basic = id < 64 ? 1 : id < 320 ? 2 : 3;
          EXPECT_EQ(basic + 11 + (ts >= 0xFFFFFF ? 4 : 0) + len + add, total);
        }
      }
    }
  }
}

TEST(RtmpChunk, ExtendedTimestampsStayInStep) {
  // A stream past 0xFFFFFF ms: an extended format 0 header over three chunks, then
  // deltas, then a format 3 message, with and without the field repeated in format 3
  // chunks (senders differ).
  for (bool repeated : {true, false}) {
    // AppendChunks repeats the extended timestamp in each continuation: 16 bytes of first header
    // (1 + 11 + 4), then 128, 5 + 128 and 5 + 44 bytes, 326 in all.
    Bytes wire = Cut(*Message(4, 12, 9, 0x01000005, 1, Payload(300, 7)), 128);
    if (!repeated) {
      // Drop the four bytes after each continuation basic header.
      Bytes stripped(wire.begin(), wire.begin() + 16 + 128);
      stripped.push_back(0xC4);
      stripped.insert(stripped.end(), wire.begin() + 16 + 128 + 5, wire.begin() + 16 + 256 + 5);
      stripped.push_back(0xC4);
      stripped.insert(stripped.end(), wire.begin() + 16 + 256 + 10, wire.end());
      wire = stripped;
      ASSERT_EQ(16u + 300u + 2u, wire.size());
    }
    const Bytes m2 = Cut(*Message(4, 4, 0, 40, 0, Payload(300, 9)), 128);  // length from memory
    wire.insert(wire.end(), m2.begin(), m2.end());
    _RtmpPartHeader mem;
    // The measure must stop at the first message's end. Without the repeated field the four bytes
    // after 0xC4 are payload, and skipping them would misplace that end.
    int64_t n = CRtmpPacket::IsHaveRtmpPacket(wire.data(), static_cast<uint32_t>(wire.size()), 128, mem);
    ASSERT_EQ(static_cast<int64_t>(wire.size() - m2.size()), n) << repeated;
    auto p1 = CRtmpPacket::ParseRtmpPacket(wire.data(), static_cast<uint32_t>(n), 128, mem);
    ASSERT_TRUE(p1);
    EXPECT_EQ(Payload(300, 7), RawOf(*p1));
    EXPECT_EQ(0x01000005u, p1->GetTimeStamp());
    const uint8_t* rest = wire.data() + n;
    const auto restLen = static_cast<uint32_t>(m2.size());
    ASSERT_EQ(static_cast<int64_t>(restLen), CRtmpPacket::IsHaveRtmpPacket(rest, restLen, 128, mem));
    auto p2 = CRtmpPacket::ParseRtmpPacket(rest, restLen, 128, mem);
    ASSERT_TRUE(p2);
    // 0x01000005 + 40 (0x28): a plain 24-bit delta still adds to the full 32-bit time.
    EXPECT_EQ(0x0100002Du, p2->GetTimeStamp());
  }
}

TEST(RtmpChunk, InterleavedChunksAreRefused) {
  Bytes wire = Cut(*Message(4, 12, 9, 0, 1, Payload(200, 8)), 128);
  // Replace the continuation header with another stream's, then with a format 1 header.
  Bytes other = wire;
  // Offset 140 is the first continuation header; 0xC5 is format 3 on chunk stream 5 while the open
  // message is on 4.
  other[12 + 128] = 0xC5;
  _RtmpPartHeader mem;
  EXPECT_EQ(CRtmpPacket::kBadChunk,
            CRtmpPacket::IsHaveRtmpPacket(other.data(), static_cast<uint32_t>(other.size()), 128, mem));
  // 0x44 is format 1 on chunk stream 4: the right stream, but a new message header before the 200
  // bytes are complete.
  other[12 + 128] = 0x44;
  EXPECT_EQ(CRtmpPacket::kBadChunk,
            CRtmpPacket::IsHaveRtmpPacket(other.data(), static_cast<uint32_t>(other.size()), 128, mem));
  EXPECT_FALSE(CRtmpPacket::ParseRtmpPacket(other.data(), static_cast<uint32_t>(other.size()), 128, mem));
}

TEST(RtmpChunk, EmptyPayloadIsHeaderAlone) {
  uint32_t len = 0;
  auto bytes = Message(3, 12, 20, 0, 0, {})->GetPakcetOrgBuffer(len, 128);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(12u, len);
  EXPECT_FALSE(Message(3, 12, 20, 0, 0, {1})->GetPakcetOrgBuffer(len, 0));
}

TEST(RtmpChunk, PingPackets) {
  // 0xFFFFFFFF marks a value as absent. The event takes 2 bytes and each value 4, giving 6, 10 or
  // 14. Here the second value is absent, so the 5 after it is left out too.
  EXPECT_EQ(6u, CRtmpPacket::GeneratePingPacket(2, 0, 7, 9, 0xFFFFFFFF, 5)->GetSendBuffer().GetAvailableBytesCount());
  EXPECT_EQ(10u,
            CRtmpPacket::GeneratePingPacket(2, 0, 7, 9, 100, 0xFFFFFFFF)->GetSendBuffer().GetAvailableBytesCount());
  EXPECT_EQ(14u, CRtmpPacket::GeneratePingPacket(2, 0, 7, 9, 100, 5)->GetSendBuffer().GetAvailableBytesCount());

  struct Case {
    Bytes payload;
    uint16_t ev;
    uint32_t v1, v2, v3;
  };
  // Short payloads: an event cut to one byte reads as 0, a missing or partial first value as 0,
  // and a missing second or third value as 0xFFFFFFFF. The lone 0xAA is too little for a third
  // value and counts as missing.
  const Case cases[] = {
      {{0x00}, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {{0x00, 0x06, 0x00}, 6, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {{0x00, 0x06, 0x00, 0x00, 0x03, 0xE8}, 6, 1000, 0xFFFFFFFF, 0xFFFFFFFF},
      {{0x00, 0x03, 0, 0, 0, 1, 0, 0, 0x07, 0xD0, 0xAA}, 3, 1, 2000, 0xFFFFFFFF},
      {{0x00, 0x03, 0, 0, 0, 1, 0, 0, 0x07, 0xD0, 0, 0, 0, 9}, 3, 1, 2000, 9},
  };
  for (const auto& c : cases) {
    Bytes wire = Cut(*Message(2, 12, 4, 0, 0, c.payload), 128);
    _RtmpPartHeader mem;
    auto pkt = CRtmpPacket::ParseRtmpPacket(wire.data(), static_cast<uint32_t>(wire.size()), 128, mem);
    ASSERT_TRUE(pkt);
    uint16_t ev;
    uint32_t v1, v2, v3;
    pkt->ParsePingPacket(ev, v1, v2, v3);
    EXPECT_EQ(c.ev, ev);
    EXPECT_EQ(c.v1, v1);
    EXPECT_EQ(c.v2, v2);
    EXPECT_EQ(c.v3, v3);
  }
}

// Sends a message through its wire form and reads it back with an empty memory. That suits
// messages that stand alone; one with an 8-byte header gets stream id 0 and its delta counts from
// 0.
std::unique_ptr<CRtmpPacket> Reparse(const CRtmpPacket& sent) {
  Bytes wire = Cut(sent, 128);
  _RtmpPartHeader mem;
  return CRtmpPacket::ParseRtmpPacket(wire.data(), static_cast<uint32_t>(wire.size()), 128, mem);
}

TEST(RtmpFactories, ConnectPacket) {
  auto sent = CRtmpPacket::GenerateConnectPacket(3, "live", "rtmp://127.0.0.1:1935/live");
  Bytes wire = Cut(*sent, 128);
  const uint32_t len = sent->GetSendBuffer().GetAvailableBytesCount();
  EXPECT_EQ((Bytes{0x03, 0, 0, 1, static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
                   static_cast<uint8_t>(len), 0x14, 0, 0, 0, 0}),
            Bytes(wire.begin(), wire.begin() + 12));
  // Keys in the system's order.
  const std::string raw(reinterpret_cast<const char*>(sent->GetSendBuffer().GetPointer()), len);
  const char* order[] = {"app",          "flashVer",    "swfUrl",      "tcUrl",         "fpad",
                         "capabilities", "audioCodecs", "videoCodecs", "videoFunction", "pageUrl"};
  size_t last = 0;
  for (const char* k : order) {
    // An AMF0 key follows its two-byte length, so looking for the low length byte plus the name,
    // such as byte 3 and app, makes a hit inside longer text unlikely.
    const size_t at = raw.find(std::string(1, static_cast<char>(std::strlen(k))) + k);
    ASSERT_NE(std::string::npos, at) << k;
    EXPECT_GT(at, last) << k;
    last = at;
  }
  auto back = Reparse(*sent);
  ASSERT_TRUE(back);
  ASSERT_EQ(3u, back->GetVariantCount());
  EXPECT_EQ("connect", back->GetStringByIndex(0));
  Variant obj = back->GetVariantByIndex(2);
  EXPECT_EQ("WIN 11,6,602,180", static_cast<std::string>(obj["flashVer"]));
  EXPECT_EQ("http://127.0.0.1/live.swf", static_cast<std::string>(obj["swfUrl"]));
  EXPECT_EQ(3575.0, static_cast<double>(obj["audioCodecs"]));
  EXPECT_EQ(V_BOOL, obj["fpad"].GetType());
  // A number asked for as a string comes back as this text; an index past the end gives an empty
  // string or a V_NULL value.
  EXPECT_EQ("<DOUBLE name=\"\">1.000</DOUBLE>", back->GetStringByIndex(1));
  EXPECT_EQ("", back->GetStringByIndex(3));
  EXPECT_EQ(V_NULL, back->GetVariantByIndex(9).GetType());
}

TEST(RtmpFactories, ControlAndCommandMessages) {
  struct Case {
    std::unique_ptr<CRtmpPacket> pkt;
    uint8_t type;
    uint32_t ts;
    uint32_t stream;
    Bytes payload;  // empty: checked through the values
  };
  // GenerateServerBWPacket and GenerateClientBWPacket put their second argument into the
  // timestamp, not the payload, where the size is 2500000 (0x2625A0) either way.
  Case cases[] = {
      {CRtmpPacket::GenerateChangeChunkSizeResponse(2, 4096), 1, 0, 0, {0, 0, 0x10, 0}},
      {CRtmpPacket::GenerateKeepAliveSizePacket(2, 123456), 3, 0, 0, {0, 0x01, 0xE2, 0x40}},
      {CRtmpPacket::GenerateServerBWPacket(2, 77), 5, 77, 0, {0, 0x26, 0x25, 0xA0}},
      {CRtmpPacket::GenerateClientBWPacket(2, 0), 6, 0, 0, {0, 0x26, 0x25, 0xA0, 2}},
  };
  for (auto& c : cases) {
    auto back = Reparse(*c.pkt);
    ASSERT_TRUE(back);
    EXPECT_EQ(c.type, back->GetMessageType());
    EXPECT_EQ(c.ts, back->GetTimeStamp());
    EXPECT_EQ(c.payload, RawOf(*back));
  }
  EXPECT_EQ(8, CRtmpPacket::GenerateKeepAliveSizePacket(2, 1)->GetHeaderLen());

  auto cs = Reparse(*CRtmpPacket::GenerateCreateStreamPacket(3, 2.0));
  EXPECT_EQ(52u, cs->GetTimeStamp());
  EXPECT_EQ("createStream", cs->GetStringByIndex(0));
  EXPECT_EQ(V_NULL, cs->GetVariantByIndex(2).GetType());

  auto play = CRtmpPacket::GeneratePlayPacket(8, 1, "cam");
  Bytes wire = Cut(*play, 128);
  EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x00}), Bytes(wire.begin() + 8, wire.begin() + 12));  // stream id LE
  auto pb = Reparse(*play);
  EXPECT_EQ("play", pb->GetStringByIndex(0));
  EXPECT_EQ("cam", pb->GetStringByIndex(3));

  auto resp = Reparse(*CRtmpPacket::GenerateConnectResponse(3));
  ASSERT_EQ(4u, resp->GetVariantCount());
  Variant info = resp->GetVariantByIndex(3);
  EXPECT_EQ("NetConnection.Connect.Success", static_cast<std::string>(info["code"]));
  EXPECT_TRUE(info["data"].IsArray());

  // The last argument picks the status object: 1 gives the start form with isFastPlay, 0 a form
  // without it.
  auto start = Reparse(*CRtmpPacket::GeneratePlayResponse(5, 1, "0", 1));
  Variant st = start->GetVariantByIndex(3);
  EXPECT_EQ(53u, start->GetTimeStamp());
  EXPECT_EQ("NetStream.Play.Start", static_cast<std::string>(st["code"]));
  EXPECT_TRUE(st.HasKey("isFastPlay"));
  EXPECT_TRUE(st.HasKey("timecodeOffset"));
  Variant reset = Reparse(*CRtmpPacket::GeneratePlayResponse(5, 1, "0", 0))->GetVariantByIndex(3);
  EXPECT_FALSE(reset.HasKey("isFastPlay"));

  _stMetaData md{};
  md.audiosamplerate = 44100;
  md.width = 320;
  auto meta = Reparse(*CRtmpPacket::GenerateonMetaDataResponse(4, 1, &md));
  EXPECT_EQ(18, meta->GetMessageType());
  Variant m = meta->GetVariantByIndex(1);
  EXPECT_EQ(44100.0, static_cast<double>(m["audiosamplerate"]));
  EXPECT_EQ("Mon Nov 10 10:12:08 2013\n", static_cast<std::string>(m["creationdate"]));
  // A null record is accepted, and the message goes out without width.
  EXPECT_FALSE(Reparse(*CRtmpPacket::GenerateonMetaDataResponse(4, 1, nullptr))->GetVariantByIndex(1).HasKey("width"));
  auto sa = Reparse(*CRtmpPacket::GenerateRtmpSampleAccessResponse(5, 1, false, false));
  EXPECT_EQ("|RtmpSampleAccess", sa->GetStringByIndex(0));
}

}  // namespace
