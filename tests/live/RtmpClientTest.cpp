// The RTMP source client against a scripted server on a loopback socket, driven call by
// call: URL rules, the command flow, chunk sizes, pings, acknowledgements, what reaches the
// store, the bitrate measurement, and every road back to the channel (message 2427).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

#include "LiveDoubles.h"
#include "LiveTestSupport.h"
#include "live/LiveThreadMsg.h"
#include "live/rtmp/RtmpClient.h"
#include "port/PortTick.h"

#include <netinet/tcp.h>

namespace {

using livetest::Bytes;
using livetest::StoreDouble;

TEST(RtmpClientUrl, Parsing) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* app;
    const char* stream;
  };
  // A missing port means 1935, but an empty one reads as 0. Port digits end at the first other
  // character, so 99x is 99, and 70000 is refused as too large for 16 bits. The last slash parts
  // application from stream, except that a prefix such as mp4: keeps the folders after it in the
  // stream name.
  const Case cases[] = {
      {"rtmp://192.168.1.20:1940/live/abc", true, "192.168.1.20", 1940, "live", "abc"},
      {"rtmp://192.168.1.20/vod/mp4:folder/file", true, "192.168.1.20", 1935, "vod", "mp4:folder/file"},
      {"rtmp://192.168.1.20/one/two/cam", true, "192.168.1.20", 1935, "one/two", "cam"},
      {"RTMP://host.example:99x/a/b", true, "host.example", 99, "a", "b"},
      {"rtmp://h:/a/b", true, "h", 0, "a", "b"},
      {"rtmp://192.168.1.20/live", false, "", 0, "", ""},
      {"rtmp://192.168.1.20", false, "", 0, "", ""},
      {"http://192.168.1.20/live/abc", false, "", 0, "", ""},
      {"rtmp://h:70000/a/b", false, "", 0, "", ""},
      {"rtmp:///a/b", false, "", 0, "", ""},
      {"rtmp://h/:x", false, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    CRtmpClient::SourceUrl u;
    EXPECT_EQ(c.ok, CRtmpClient::ParseSourceUrl(c.url, u)) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(c.host, u.host) << c.url;
    EXPECT_EQ(c.port, u.port) << c.url;
    EXPECT_EQ(c.app, u.app) << c.url;
    EXPECT_EQ(c.stream, u.stream) << c.url;
  }
  CRtmpClient::SourceUrl u;
  // The prefix is 11 characters, so a URL of 1031 is refused and one of 1029 accepted; the length
  // limit lies between them.
  EXPECT_FALSE(CRtmpClient::ParseSourceUrl("rtmp://h/a/" + std::string(1020, 'x'), u));
  EXPECT_TRUE(CRtmpClient::ParseSourceUrl("rtmp://h/a/" + std::string(1018, 'x'), u));
}

std::unique_ptr<CRtmpPacket> Media(uint8_t type, uint32_t csid, uint32_t ts, const Bytes& payload) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, 1, type, ts, 12);
  pkt->GetSendBuffer().ReadFromBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
  return pkt;
}

// The values go out as AMF0 in the given order: name, transaction number, command object,
// information object. Type 18 sends a data message instead of a command.
std::unique_ptr<CRtmpPacket> Command(uint32_t csid, std::initializer_list<Variant> values, uint8_t type = 20) {
  auto pkt = CRtmpPacket::GeneratePacket(csid, 0, type, 0, 12);
  AMF0Serializer amf;
  for (const auto& v : values) amf.Write(pkt->GetSendBuffer(), v);
  return pkt;
}

Variant Info(const char* code) {
  Variant info;
  info["level"] = "status";
  info["code"] = code;
  return info;
}

// A client connected to a scripted server, each step run by hand on the test's thread.
class ClientHarness : public ::testing::Test {
 protected:
  // Takes the client through connect and handshake to the sent connect command. No event loop runs
  // here, so OnConnect and OnReceive have to be called by hand after the matching socket event.
  void SetUp() override {
    client = new CRtmpClient(&channel);
    ASSERT_EQ(1, client->Connect2RtmpServer("127.0.0.1", listener.port(), "live", "cam"));
    srv = listener.Accept(5000);
    ASSERT_GE(srv, 0);
    const int one = 1;
    setsockopt(srv, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client->OnConnect(0);
    EXPECT_EQ(CRtmpClient::kHandshakeSent, client->GetState());
    uint8_t c0c1[1537];
    ASSERT_TRUE(livetest::ReadExactly(srv, c0c1, sizeof c0c1, 5000));
    EXPECT_EQ(3, c0c1[0]);
    EXPECT_EQ((Bytes(8, 0)), Bytes(c0c1 + 1, c0c1 + 9));  // time 0 and four zero bytes
    // S0, S1 and S2 are 1 + 1536 + 1536 bytes. S2 is random rather than an echo of C1, and the
    // client has to go on regardless.
    Bytes s(3073);
    std::mt19937 rng(5);
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    s[0] = 3;
    // The reply arrives in two parts; nothing moves before all 3073 bytes are in.
    Send(Bytes(s.begin(), s.begin() + 2000));
    EXPECT_EQ(CRtmpClient::kHandshakeSent, client->GetState());
    Send(Bytes(s.begin() + 2000, s.end()));
    EXPECT_EQ(CRtmpClient::kConnectSent, client->GetState());
    uint8_t c2[1536];
    ASSERT_TRUE(livetest::ReadExactly(srv, c2, sizeof c2, 5000));
    EXPECT_EQ(Bytes(s.begin() + 1, s.begin() + 1537), Bytes(c2, c2 + 1536));  // C2 echoes S1
    auto msgs = Received();
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ("connect", msgs[0]->GetStringByIndex(0));
    EXPECT_EQ(3u, msgs[0]->GetChunkStreamId());
    Variant props = msgs[0]->GetVariantByIndex(2);
    EXPECT_EQ("live", static_cast<std::string>(props["app"]));
    EXPECT_EQ("rtmp://127.0.0.1:" + std::to_string(listener.port()) + "/live",
              static_cast<std::string>(props["tcUrl"]));
  }

  // Each pending post holds its own reference, so those are released as well as the fixture's;
  // otherwise the client would never be destroyed. The clock is put back so that a fake source or
  // an advanced offset does not reach the next test.
  void TearDown() override {
    if (srv >= 0) close(srv);
    DropPosts();
    client->Release();
    PortTickSetSourceForTest(nullptr);
    PortTickResetOffsetForTest();
  }

  // Drops the references that posted 2427 messages carry; the number dropped.
  size_t DropPosts() {
    const size_t n = channel.posts.size();
    for (const auto& p : channel.posts) {
      EXPECT_EQ(static_cast<uint32_t>(kLiveMsgRtmpClientClosed), p.id);
      EXPECT_EQ(reinterpret_cast<intptr_t>(client), p.wParam);
      EXPECT_EQ(0, p.lParam);
      reinterpret_cast<CRtmpClient*>(p.wParam)->Release();
    }
    // Cleared so that TearDown's call does not release the same references again.
    channel.posts.clear();
    return n;
  }

  // Writes to the client and runs its receive callback until the bytes are taken.
  void Send(const Bytes& bytes) {
    ASSERT_TRUE(livetest::WriteAll(srv, bytes.data(), bytes.size()));
    // The first poll may wait 5 seconds for the bytes to arrive, later ones return at once, so the
    // loop ends when the socket has nothing left. The descriptor is read again after each callback
    // because the client may close its socket there, and a negative one stops the loop.
    pollfd p{client->GetSocket(), POLLIN, 0};
    int wait = 5000;
    while (p.fd >= 0 && poll(&p, 1, wait) == 1) {
      client->OnReceive(0);
      p.fd = client->GetSocket();
      wait = 0;
    }
  }
  Bytes Wire(std::unique_ptr<CRtmpPacket> pkt, uint32_t chunkSize) {
    Bytes b;
    EXPECT_TRUE(pkt->AppendChunks(b, chunkSize));
    return b;
  }
  // serverChunk must match the size the client was last told, or it would look for continuation
  // headers in the wrong places. A test changes it only after the announcement has gone out in the
  // old size.
  void Send(std::unique_ptr<CRtmpPacket> pkt) { Send(Wire(std::move(pkt), serverChunk)); }
  // Everything the client sent so far. The client answers every Window Acknowledgement
  // Size at once, so one is sent and the messages before its answer are the result.
  std::vector<std::unique_ptr<CRtmpPacket>> Received() {
    auto was = CRtmpPacket::GeneratePacket(2, 0, RTMP_MSG_WINDOW_ACK_SIZE, 0, 12);
    // The length is given explicitly because the text holds zero bytes; the window is 0x1000. With
    // its 12-byte header this probe is 16 bytes, which the client counts like any other unit.
    was->GetSendBuffer().ReadFromBuffer("\x00\x00\x10\x00", 4);
    Send(std::move(was));
    std::vector<std::unique_ptr<CRtmpPacket>> out;
    for (;;) {
      pollfd p{srv, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) {
        ADD_FAILURE() << "no answer from the client";
        return out;
      }
      for (auto& m : fromClient.Feed(livetest::ReadAvailable(srv))) {
        if (m->GetMessageType() == RTMP_MSG_WINDOW_ACK_SIZE) {
          EXPECT_FALSE(fromClient.bad());
          // The answer marks the end and is not handed out, so an empty result proves that the
          // client sent nothing before it.
          return out;
        }
        out.push_back(std::move(m));
      }
      if (fromClient.bad()) {
        ADD_FAILURE() << "the client's chunk stream is out of step";
        return out;
      }
    }
  }

  // Goes from the connect answer to the sent play command. Each server answer makes the client
  // send two messages, the command and a buffer length of 2000, first for stream 0 and then for
  // stream 1.
  void ToPlay(const char* createStreamAnswer = "_result") {
    Send(Command(3, {Variant("_result"), Variant(1.0), Variant(), Info("NetConnection.Connect.Success")}));
    EXPECT_EQ(CRtmpClient::kCreateStreamSent, client->GetState());
    auto msgs = Received();
    ASSERT_EQ(2u, msgs.size());
    EXPECT_EQ("createStream", msgs[0]->GetStringByIndex(0));
    EXPECT_EQ(2.0, static_cast<double>(msgs[0]->GetVariantByIndex(1)));
    uint16_t ev;
    uint32_t v1, v2, v3;
    msgs[1]->ParsePingPacket(ev, v1, v2, v3);
    EXPECT_EQ(RTMP_UC_SET_BUFFER_LENGTH, ev);
    EXPECT_EQ(0u, v1);
    EXPECT_EQ(2000u, v2);
    Send(Command(3, {Variant(createStreamAnswer), Variant(2.0), Variant(), Variant(1.0)}));
    EXPECT_EQ(CRtmpClient::kPlaySent, client->GetState());
    msgs = Received();
    ASSERT_EQ(2u, msgs.size());
    EXPECT_EQ("play", msgs[0]->GetStringByIndex(0));
    EXPECT_EQ("cam", msgs[0]->GetStringByIndex(3));
    EXPECT_EQ(8u, msgs[0]->GetChunkStreamId());
    EXPECT_EQ(1u, msgs[0]->GetStreamId());
    msgs[1]->ParsePingPacket(ev, v1, v2, v3);
    EXPECT_EQ(RTMP_UC_SET_BUFFER_LENGTH, ev);
    EXPECT_EQ(1u, v1);
    EXPECT_EQ(2000u, v2);
  }

  livetest::Listener listener{"127.0.0.1"};
  livetest::ChannelDouble channel;
  CRtmpClient* client = nullptr;
  int srv = -1;
  uint32_t serverChunk = 128;
  livetest::MessageReader fromClient{128};
};

// A server that refuses createStream still gets the play command; the state and both messages are
// the same as after _result.
TEST_F(ClientHarness, PlaysAfterCreateStreamErrorToo) { ToPlay("_error"); }

TEST_F(ClientHarness, FollowsTheServersChunkSizeAndKeepsItsOwn) {
  Send(CRtmpPacket::GenerateChangeChunkSizeResponse(2, 4096));
  serverChunk = 4096;
  Send(CRtmpPacket::GenerateChangeChunkSizeResponse(2, 8192));
  serverChunk = 8192;
  Send(CRtmpPacket::GenerateChangeChunkSizeResponse(2, 0));  // not applied
  EXPECT_EQ(4096u, client->GetFirstChunkSize());
  EXPECT_EQ(8192u, client->GetChunkSize());
  EXPECT_EQ(128u, client->GetSendChunkSize());
  ToPlay();
  Bytes frame(20000, 0x55);
  frame[0] = 0x17;
  // 20000 bytes at 8192 make three chunks, so the unit is 12 + 20000 + 2 = 20014 bytes; a client
  // still on 4096 would look for its next header too early.
  const Bytes wire = Wire(Media(9, 6, 0, frame), 8192);
  Send(wire);
  auto calls = channel.store.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(wire, calls[0].bytes);  // the unit as it arrived, chunk headers included
  EXPECT_EQ(0u, channel.posts.size());
}

TEST_F(ClientHarness, AnswersPingsOnlyAfterPlay) {
  Send(CRtmpPacket::GeneratePingPacket(2, 0, RTMP_UC_PING_REQUEST, 1000, 0xFFFFFFFF, 0xFFFFFFFF));
  EXPECT_TRUE(Received().empty());
  ToPlay();
  Send(CRtmpPacket::GeneratePingPacket(2, 0, RTMP_UC_PING_REQUEST, 1000, 0xFFFFFFFF, 0xFFFFFFFF));
  // One answer only: the request from before play was dropped, not put off.
  auto msgs = Received();
  ASSERT_EQ(1u, msgs.size());
  uint16_t ev;
  uint32_t v1, v2, v3;
  msgs[0]->ParsePingPacket(ev, v1, v2, v3);
  EXPECT_EQ(RTMP_UC_PING_RESPONSE, ev);
  EXPECT_EQ(1000u, v1);
  EXPECT_EQ(100u, v2);
  EXPECT_EQ(10u, msgs[0]->GetRawLength());
}

TEST_F(ClientHarness, RoutesMediaIntoTheStore) {
  ToPlay();
  std::vector<Bytes> wires;
  // The first two messages go to the header and the last one, with the same first byte 0x17, to
  // the stream, so the place in the sequence counts and not that byte alone.
  for (uint8_t first : {0x17, 0x17, 0x27, 0x27, 0x17}) {
    wires.push_back(Wire(Media(9, 6, 40, {first, 0x01, 0, 0, 0, 0xAB}), 128));
    Send(wires.back());
  }
  for (int i = 0; i < 2; ++i) {
    wires.push_back(Wire(Media(8, 4, 23, {0xAF, static_cast<uint8_t>(i)}), 128));
    Send(wires.back());
  }
  wires.push_back(Wire(Media(22, 7, 0, Bytes(30, 1)), 128));
  Send(wires.back());
  Send(Command(5, {Variant("onBWDone"), Variant(0.0)}));
  Send(Media(17, 3, 0, {0, 2, 0, 1, 'x'}));  // an AMF3 command: ignored
  const auto calls = channel.store.Calls();
  struct Want {
    StoreDouble::Kind kind;
    uint32_t flags;
  };
  // Flag 5 is the 1 of video plus 4 for the key frame that arrives once the stream runs. Audio
  // packets carry 0x100 and the type 22 message 2. The two commands leave no entry, hence eight
  // calls for ten sends.
  const Want want[] = {{StoreDouble::kHeader, 1},     {StoreDouble::kHeader, 1}, {StoreDouble::kPacket, 1},
                       {StoreDouble::kPacket, 1},     {StoreDouble::kPacket, 5}, {StoreDouble::kHeader, 1},
                       {StoreDouble::kPacket, 0x100}, {StoreDouble::kPacket, 2}};
  ASSERT_EQ(8u, calls.size());
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(want[i].kind, calls[i].kind) << i;
    EXPECT_EQ(want[i].flags, calls[i].flags) << i;
    EXPECT_EQ(wires[i], calls[i].bytes) << i;
  }
}

// What the store keeps reads the same for a player that starts at any stored message: a
// full first header with the absolute timestamp, whatever header the source used.
TEST_F(ClientHarness, StoresSelfContainedMessages) {
  ToPlay();
  Bytes frame(300, 0x27);
  frame[1] = 1;
  // tsField is an absolute time with a 12-byte header, a delta with 8 or 4, and unused with 1.
  // Only the first byte of the shared frame changes, to 0x17 for a key frame or 0x27 for another
  // picture.
  auto media = [&](uint8_t headerLen, uint32_t tsField, uint8_t first) {
    frame[0] = first;
    auto pkt = CRtmpPacket::GeneratePacket(6, 1, RTMP_MSG_VIDEO, tsField, headerLen);
    pkt->GetSendBuffer().ReadFromBuffer(frame.data(), static_cast<uint32_t>(frame.size()));
    return pkt;
  };
  // Three header messages first (sequence header, key frame, a picture go to the header).
  Send(media(12, 1000, 0x17));
  Send(media(8, 40, 0x17));
  Send(media(8, 40, 0x27));
  // Then the stream: delta headers of every form, and a jump past 24 bits.
  Send(media(8, 40, 0x27));  // 1120
  Send(media(4, 40, 0x27));  // 1160
  Send(media(1, 0, 0x27));   // 1200: format 3 repeats the delta
  Send(media(12, 0x1000000, 0x17));
  Send(media(1, 0, 0x27));  // the next message on an extended stream: 0x1000000 again
  const auto calls = channel.store.Calls();
  ASSERT_EQ(8u, calls.size());
  // 1000, then five steps of 40 up to 1200. Format 3 after a format 0 header takes that header's
  // timestamp as its delta, so the last is 0x1000000 + 0x1000000 = 0x2000000.
  const uint32_t want[] = {1000, 1040, 1080, 1120, 1160, 1200, 0x1000000, 0x2000000};
  for (size_t i = 0; i < calls.size(); ++i) {
    const Bytes& b = calls[i].bytes;
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(0, b[0] >> 6) << i;  // a full header
    // A new memory for every message: a stored delta header would have nothing to add to, and its
    // missing fields would read as 0.
    _RtmpPartHeader fresh;
    ASSERT_EQ(static_cast<int64_t>(b.size()),
              CRtmpPacket::IsHaveRtmpPacket(b.data(), static_cast<uint32_t>(b.size()), 128, fresh))
        << i;
    auto pkt = CRtmpPacket::ParseRtmpPacket(b.data(), static_cast<uint32_t>(b.size()), 128, fresh);
    ASSERT_TRUE(pkt) << i;
    EXPECT_EQ(want[i], pkt->GetTimeStamp()) << i;
    EXPECT_EQ(RTMP_MSG_VIDEO, pkt->GetMessageType());
    EXPECT_EQ(1u, pkt->GetStreamId());
    EXPECT_EQ(300u, pkt->GetRawLength());
  }
  EXPECT_EQ(StoreDouble::kPacket, calls[3].kind);
}

TEST_F(ClientHarness, MetaDataRawAndRecord) {
  Variant md;
  md["audiochannels"] = 2.0;
  // Fractions are cut off, so this becomes 44100. Width 70000 keeps its low 16 bits, 70000 - 65536
  // = 4464, and the text framerate leaves the field at 0.
  md["audiosamplerate"] = 44100.9;
  md["avclevel"] = 31.0;
  md["width"] = 70000.0;   // cut to 16 bits
  md["framerate"] = "25";  // text: no number
  const Bytes wire = Wire(Command(4, {Variant("onMetaData"), md}, 18), 128);
  Send(wire);
  Send(Command(4, {Variant("@setDataFrame"), Variant("onMetaData"), md}, 18));  // other text: ignored
  md["audiochannels"] = 6.0;
  const Bytes surround = Wire(Command(4, {Variant("onMetaData"), md}, 18), 128);
  Send(surround);
  const auto calls = channel.store.Calls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(StoreDouble::kRawMeta, calls[0].kind);
  EXPECT_EQ(wire, calls[0].bytes);
  ASSERT_EQ(StoreDouble::kMetaRecord, calls[1].kind);
  EXPECT_EQ(2, calls[1].record.audiochannels);
  EXPECT_EQ(44100u, calls[1].record.audiosamplerate);
  EXPECT_EQ(31, calls[1].record.avclevel);
  EXPECT_EQ(static_cast<uint16_t>(70000), calls[1].record.width);
  EXPECT_EQ(0, calls[1].record.framerate);
  EXPECT_EQ(0, calls[1].record.wReserved);
  EXPECT_EQ(StoreDouble::kRawMeta, calls[2].kind);  // six channels: the raw copy only
  EXPECT_EQ(surround, calls[2].bytes);
}

std::atomic<uint64_t> g_fakeNow{1000000};
uint64_t FakeNow() { return g_fakeNow.load(); }

TEST_F(ClientHarness, AcknowledgesEvery20SecondsAfterPlay) {
  ToPlay();
  uint32_t bytes = 0;
  for (int i = 0; i < 3; ++i) {
    const Bytes w = Wire(Media(8, 4, 0, Bytes(50, 0xAF)), 128);
    bytes += static_cast<uint32_t>(w.size());
    Send(w);
  }
  EXPECT_TRUE(Received().empty());
  // One millisecond past the 20 seconds. The clock alone sends nothing; the next unit triggers the
  // acknowledgement.
  PortTickAdvanceForTest(20001);
  const Bytes w = Wire(Media(8, 4, 0, Bytes(50, 0xAF)), 128);
  // Four units of 12 + 50 bytes make 248. With the probe at the end of ToPlay and the one above,
  // the acknowledgement reads 280; the probe below comes after it.
  bytes += static_cast<uint32_t>(w.size());
  Send(w);
  auto msgs = Received();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(RTMP_MSG_ACK, msgs[0]->GetMessageType());
  // Every unit since play counts, the two 16-byte probes of Received() included.
  EXPECT_EQ(bytes + 32, msgs[0]->GetRawBufferU32(0));
  Send(Wire(Media(8, 4, 0, Bytes(50, 0xAF)), 128));
  EXPECT_TRUE(Received().empty());  // the next one waits another 20 s
  Send(Command(5, {Variant("onStatus"), Variant(0.0), Variant(), Info("NetStream.Play.UnpublishNotify")}));
  EXPECT_EQ(0u, client->GetKeepAliveBytes());
}

TEST_F(ClientHarness, MeasuresTheSourceBitrateOnce) {
  // Set before play, so that the measurement sees this clock from its first reading.
  PortTickSetSourceForTest(&FakeNow);
  ToPlay();
  Bytes big(60000 - 12, 0x27);  // units of 60000 bytes with their header
  uint64_t counted = 0;
  for (int i = 0; i < 10; ++i) {
    // Units arrive at 0, 500 and so on to 4000 ms, and the tenth after a further 1001, at 5001 ms,
    // just past the five seconds the measurement lasts.
    g_fakeNow += i == 9 ? 5001 - 8 * 500 : (i ? 500 : 0);
    const Bytes w = Wire(Media(9, 6, 0, big), 65536);
    if (i == 0) Send(CRtmpPacket::GenerateChangeChunkSizeResponse(2, 65536));
    counted += w.size();
    Send(w);
  }
  EXPECT_EQ(600000u, counted);
  const auto calls = channel.store.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(StoreDouble::kBitrate, calls.back().kind);
  // 600000 bytes over 5 seconds plus 5120 gives 125120. The 16-byte chunk size message is not part
  // of it.
  EXPECT_EQ(600000u / 5 + 5120, calls.back().bitrate);
  g_fakeNow += 6000;
  Send(Wire(Media(9, 6, 0, big), 65536));
  EXPECT_EQ(StoreDouble::kPacket, channel.store.Calls().back().kind);  // once per connection
}

TEST_F(ClientHarness, InputRateCountsEveryUnit) {
  client->UpdateFlow();
  EXPECT_GT(client->GetInBps(), 3073u);  // the handshake reply and the connect answer so far
  const Bytes w = Wire(Media(8, 4, 0, Bytes(100, 1)), 128);
  Send(w);
  client->UpdateFlow();
  // UpdateFlow turns the bytes since its last call into the rate and starts a new count: 112 for
  // this one unit, then 0.
  EXPECT_EQ(w.size(), client->GetInBps());
  client->UpdateFlow();
  EXPECT_EQ(0u, client->GetInBps());
}

TEST_F(ClientHarness, RefusedConnectPostsReconnect) {
  Send(Command(3, {Variant("_error"), Variant(1.0), Variant(), Info("NetConnection.Connect.Rejected")}));
  EXPECT_EQ(CRtmpClient::kIdle, client->GetState());
  EXPECT_LT(client->GetSocket(), 0);
  EXPECT_EQ(1u, DropPosts());
}

TEST_F(ClientHarness, ErrorWithoutInfoPostsReconnect) {
  Send(Command(3, {Variant("_result"), Variant(1.0)}));  // no information object: ignored
  EXPECT_EQ(CRtmpClient::kConnectSent, client->GetState());
  Send(Command(3, {Variant("_error"), Variant(1.0)}));
  EXPECT_EQ(CRtmpClient::kIdle, client->GetState());
  EXPECT_EQ(1u, DropPosts());
}

TEST_F(ClientHarness, CloseCommandPostsReconnectAndDropsTheRest) {
  ToPlay();
  // Close and an audio message go out in one write, so the audio is already waiting when the
  // client closes. It must be thrown away, not stored.
  Bytes both = Wire(Command(3, {Variant("close"), Variant(0.0)}), 128);
  const Bytes after = Wire(Media(8, 4, 0, {0xAF, 1}), 128);
  both.insert(both.end(), after.begin(), after.end());
  Send(both);
  EXPECT_EQ(CRtmpClient::kIdle, client->GetState());
  EXPECT_EQ(0u, client->GetRecvDataLen());
  EXPECT_TRUE(channel.store.Calls().empty());
  EXPECT_EQ(1u, DropPosts());
}

TEST_F(ClientHarness, ServerEndPostsReconnect) {
  ToPlay();
  close(srv);
  srv = -1;
  client->OnReceive(0);
  EXPECT_EQ(CRtmpClient::kIdle, client->GetState());
  EXPECT_EQ(1u, DropPosts());
}

TEST_F(ClientHarness, InterleavedChunksCloseAndPostReconnect) {
  ToPlay();
  Bytes w = Wire(Media(9, 6, 0, Bytes(300, 0x27)), 128);
  w[12 + 128] = 0xC7;  // a continuation of chunk stream 7 inside a message of stream 6
  Send(w);
  EXPECT_EQ(CRtmpClient::kIdle, client->GetState());
  EXPECT_EQ(1u, DropPosts());
}

TEST_F(ClientHarness, BatchWithAMissingMessageSendsNothing) {
  std::unique_ptr<CRtmpPacket> pkts[3] = {CRtmpPacket::GenerateKeepAliveSizePacket(2, 1), nullptr,
                                          CRtmpPacket::GenerateKeepAliveSizePacket(2, 2)};
  // The missing second message must stop the valid first one too, so the number of messages sent
  // is zero and not one.
  EXPECT_EQ(-1, client->SendRtmpPackets(128, 3, pkts));
  EXPECT_FALSE(pkts[0] || pkts[2]);  // every message handed in is consumed
  EXPECT_TRUE(Received().empty());
  std::unique_ptr<CRtmpPacket> two[2] = {CRtmpPacket::GenerateKeepAliveSizePacket(2, 1),
                                         CRtmpPacket::GenerateKeepAliveSizePacket(2, 2)};
  EXPECT_GT(client->SendRtmpPackets(128, 2, two), 0);
  EXPECT_EQ(2u, Received().size());
}

TEST_F(ClientHarness, PostRefusedDropsItsReference) {
  channel.refusePosts = true;
  client->AddRef();  // watch the count: the refused post must not keep one
  Send(Command(3, {Variant("close")}));
  EXPECT_EQ(0u, channel.posts.size());
  // One reference is left, the one TearDown releases; a reference kept by the refused post would
  // make this 2.
  EXPECT_EQ(1, client->Release());
}

// On a CPortThread: a source nobody listens on ends with 2427 on the channel's thread,
// whose handler releases the client.
class ChannelThread : public CPortThread {
 public:
  // The thread starts in the constructor body, after the members below have been initialized,
  // since run uses them at once.
  explicit ChannelThread(livetest::ChannelDouble* ch) : m_ch(ch) { CreateThread(); }
  std::atomic<int> closedPosts{0};
  std::atomic<CRtmpClient*> client{nullptr};
  livetest::StoreDouble done;

 protected:
  int run() override {
    while (!IsQuitting()) {
      ProcessThreadMsg(kAllMessages);
      ProcessSocketEventCallBack(10);
    }
    // This is the thread's own reference, apart from the one carried by a post. It is released on
    // this thread after Reset, and exchange leaves null behind so that the pointer is not used
    // again.
    if (CRtmpClient* c = client.exchange(nullptr)) {
      c->Reset();
      c->Release();
    }
    return 0;
  }
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    if (msg.nMsgID == 1) {  // start the client on this thread
      auto* c = new CRtmpClient(m_ch);
      // Stored before connecting, so run can release it even if the connect fails.
      client = c;
      c->Connect2RtmpServer(reinterpret_cast<const char*>(msg.wParam));
    } else if (msg.nMsgID == kLiveMsgRtmpClientClosed) {
      // Only the post's reference goes here; the object stays alive through client until run ends.
      reinterpret_cast<CRtmpClient*>(msg.wParam)->Release();
      // Counted before the wake-up below, so the test finds 1 when WaitFor returns.
      ++closedPosts;
      done.SetRealBitrateFromSource(0);  // wakes the test
    }
    return 0;
  }

 private:
  livetest::ChannelDouble* m_ch;
};

TEST(RtmpClientThread, RefusedSourcePostsOnTheChannelThread) {
  livetest::ChannelDouble channel;
  uint16_t port;
  {
    livetest::Listener l("127.0.0.1");
    port = l.port();
  }  // closed: connects are refused
  static std::string url;
  url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam";
  auto* t = new ChannelThread(&channel);
  // Set before the start message is posted, so the client cannot post to a channel without its
  // thread.
  channel.thread = t;
  t->PostThreadMsg(1, reinterpret_cast<intptr_t>(url.c_str()), 0, 0);
  EXPECT_TRUE(t->done.WaitFor([](const auto& calls) { return !calls.empty(); }, 10000));
  EXPECT_EQ(1, t->closedPosts.load());
  // The thread has to end before channel, a local, goes out of scope, because m_ch points to it.
  t->quitnotify(true);
  delete t;
}

}  // namespace
