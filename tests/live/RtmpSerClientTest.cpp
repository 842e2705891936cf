// The built-in RTMP server with scripted players: the handshake, connect, createStream and
// play, the move of a connection to its channel's live thread, the stream from the store
// (metadata, codec configuration, blocks from a key frame), chunk sizes, repeated plays,
// and what bounds a connection: message size, a slow player's queue, closing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "LiveChannelDouble.h"
#include "ScriptedPlayer.h"
#include "live/rtmp/HMACsha256.h"

namespace {

using livetest::Bytes;
using livetest::CommandName;
using livetest::PacketList;
using livetest::RunOn;
using livetest::ScriptedPlayer;
using livetest::StatusCode;

const char kHash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char kOther[] = "MNOPQRSTUVWXYZ234567ABCDEFGHIJKL";

// Writes a stream into a source store: metadata, the codec header (sequence header, AAC
// configuration and the first key frame), then pictures 40 ms apart with a key frame every
// gop pictures, each followed by a sound frame, all cut with chunkSize.
struct StreamFeeder {
  uint32_t chunkSize = 4096;
  uint32_t frameBytes = 1000;
  int gop = 10;
  int frame = 0;

  static Bytes Payload(uint8_t b0, uint8_t b1, uint32_t n, uint32_t tag) {
    Bytes p(n, static_cast<uint8_t>(tag));
    p[0] = b0;
    p[1] = b1;
    if (n >= 6) std::memcpy(p.data() + 2, &tag, 4);
    return p;
  }
  void Header(CRtmpBuffers& s) {
    _stMetaData md{};
    md.width = 320;
    md.height = 240;
    md.avclevel = 31;
    md.audiosamplerate = 44100;
    s.SetMetaData(md);
    const Bytes seq = livetest::StoredMessage(RTMP_MSG_VIDEO, 6, 0, Payload(0x17, 0, 40, 0), chunkSize);
    const Bytes aac = livetest::StoredMessage(RTMP_MSG_AUDIO, 4, 0, Payload(0xAF, 0, 4, 0), chunkSize);
    const Bytes idr = livetest::StoredMessage(RTMP_MSG_VIDEO, 6, 0, Payload(0x17, 1, frameBytes, 0), chunkSize);
    s.SetHeaderData(seq.data(), static_cast<uint32_t>(seq.size()), true);
    s.SetHeaderData(aac.data(), static_cast<uint32_t>(aac.size()), true);
    s.SetHeaderData(idr.data(), static_cast<uint32_t>(idr.size()), true);
    frame = 1;
  }
  void Frames(CRtmpBuffers& s, int n) {
    for (int i = 0; i < n; ++i, ++frame) {
      const uint32_t ts = 40u * static_cast<uint32_t>(frame);
      const bool key = frame % gop == 0;
      const Bytes v = livetest::StoredMessage(
          RTMP_MSG_VIDEO, 6, ts, Payload(key ? 0x17 : 0x27, 1, frameBytes, static_cast<uint32_t>(frame)), chunkSize);
      s.WriteRtmpPacket(key ? kLivePacketVideoKeyFrame : kLivePacketVideo, v.data(), static_cast<uint32_t>(v.size()));
      const Bytes a = livetest::StoredMessage(RTMP_MSG_AUDIO, 4, ts, Payload(0xAF, 1, 100, 0), chunkSize);
      s.WriteRtmpPacket(kLivePacketAudio, a.data(), static_cast<uint32_t>(a.size()));
    }
  }
};

// The frame number a test picture carries.
uint32_t FrameOf(const CRtmpPacket& m) {
  uint32_t tag = 0;
  if (m.GetRawLength() >= 6) std::memcpy(&tag, m.GetRawBuffer() + 2, 4);
  return tag;
}

bool IsCoded(const CRtmpPacket& m) {
  return m.GetMessageType() == RTMP_MSG_VIDEO && m.GetRawLength() > 1 && m.GetRawBufferU8(1) == 1;
}

// The pictures of a player's messages, from its first one on: each once, in order, none
// missing, and between two of them exactly the one sound frame written after the first.
// The number of the last picture, 0 when there is none.
uint32_t ExpectUnbroken(const PacketList& msgs, const char* who) {
  uint32_t last = 0;
  int sounds = 0;
  for (const auto& m : msgs) {
    if (m->GetMessageType() == RTMP_MSG_AUDIO && last) ++sounds;
    if (!IsCoded(*m)) continue;
    const uint32_t f = FrameOf(*m);
    if (last) {
      EXPECT_EQ(last + 1, f) << who << ": picture after " << last;
      EXPECT_EQ(1, sounds) << who << ": sound frames between pictures " << last << " and " << f;
    }
    last = f;
    sounds = 0;
  }
  return last;
}

class ServerHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    live = std::make_unique<livetest::LiveThreadDouble>();
    channel = new livetest::LiveChannelDouble(kHash, live.get());
    live->AddChannel(channel);
    registry.Add(channel);
    // 4 KB blocks of this stream: a few pictures each.
    Store([](CRtmpBuffers& s) { s.SetLiveSessionInfo(80, 300, 4, 1, false, false); });
    work = std::make_unique<livetest::ServerThreadDouble>(&registry);
    ASSERT_NE(0, work->port());
  }
  void TearDown() override {
    work.reset();
    live.reset();
    channel->Release();
  }
  void Store(const std::function<void(CRtmpBuffers&)>& f, livetest::LiveChannelDouble* ch = nullptr) {
    livetest::LiveChannelDouble* c = ch ? ch : channel;
    RunOn(live.get(), [&] { f(c->store); });
  }
  // A player through handshake, connect and createStream.
  std::unique_ptr<ScriptedPlayer> Join(int receiveBuffer = 0) {
    auto p = std::make_unique<ScriptedPlayer>("127.0.0.1", work->port(), receiveBuffer);
    EXPECT_TRUE(p->Handshake());
    p->Connect();
    auto msgs = p->ReadUntil([](const CRtmpPacket& m) { return CommandName(m) == "_result"; });
    EXPECT_FALSE(msgs.empty());
    p->CreateStream(2);
    p->ReadUntil([](const CRtmpPacket& m) { return CommandName(m) == "_result"; });
    return p;
  }
  // The codec header and the first pictures of the stream into the channel's store.
  void FeedStream(int frames) {
    Store([&](CRtmpBuffers& s) {
      s.SetSource(true);
      feeder.Header(s);
      feeder.Frames(s, frames);
    });
  }
  static PacketList UntilPlayStart(ScriptedPlayer& p) {
    return p.ReadUntil([](const CRtmpPacket& m) { return StatusCode(m) == "NetStream.Play.Start"; });
  }
  // Messages up to and including the first coded picture.
  static PacketList UntilCoded(ScriptedPlayer& p, int timeoutMs = 5000) {
    return p.ReadUntil([](const CRtmpPacket& m) { return IsCoded(m); }, timeoutMs);
  }

  livetest::RegistryDouble registry;
  std::unique_ptr<livetest::LiveThreadDouble> live;
  livetest::LiveChannelDouble* channel = nullptr;
  std::unique_ptr<livetest::ServerThreadDouble> work;
  StreamFeeder feeder;
};

TEST_F(ServerHarness, HandshakeSpeaksVersion3InTheClientsScheme) {
  // C0 = 6: no answer, and the next 1537 bytes are a new C0 and C1.
  ScriptedPlayer p("127.0.0.1", work->port());
  Bytes junk(1537, 0x11);
  junk[0] = 6;
  ASSERT_TRUE(p.SendBytes(junk));
  pollfd pf{p.fd(), POLLIN, 0};
  EXPECT_EQ(0, poll(&pf, 1, 300));
  Bytes s;
  ASSERT_TRUE(p.Handshake(&s));
  ASSERT_EQ(3073u, s.size());
  EXPECT_EQ(3, s[0]);
  const uint8_t* s1 = s.data() + 1;
  uint8_t digest[32];
  const uint32_t at0 = CRtmpHandshake::GetDigestOffset(s1, 0);
  ASSERT_TRUE(CRtmpHandshake::CalcDigest(s1, at0, genuineFMSKey, 36, digest));
  EXPECT_EQ(0, std::memcmp(digest, s1 + at0, 32));  // a plain C1 is answered in scheme 0

  // A C1 signed in scheme 1 only: S1 carries its digest at the scheme 1 offset, and S2 is
  // signed with the key made from C1's digest.
  ScriptedPlayer q("127.0.0.1", work->port());
  Bytes c0c1(1537);
  std::mt19937 rng(11);
  for (auto& b : c0c1) b = static_cast<uint8_t>(rng());
  c0c1[0] = 3;
  c0c1[5] = 9;
  uint8_t* c1 = c0c1.data() + 1;
  ASSERT_TRUE(CRtmpHandshake::SignBlock(c1, 1, genuineFPKey, 30));
  ASSERT_EQ(0, CRtmpHandshake::ValidateClientScheme(c1, 0));
  ASSERT_TRUE(q.SendBytes(c0c1));
  Bytes r(3073);
  ASSERT_TRUE(livetest::ReadExactly(q.fd(), r.data(), r.size(), 5000));
  const uint8_t* r1 = r.data() + 1;
  const uint32_t at1 = CRtmpHandshake::GetDigestOffset(r1, 1);
  ASSERT_TRUE(CRtmpHandshake::CalcDigest(r1, at1, genuineFMSKey, 36, digest));
  EXPECT_EQ(0, std::memcmp(digest, r1 + at1, 32));
  uint8_t key[32], s2digest[32];
  ASSERT_TRUE(HMACsha256(c1 + CRtmpHandshake::GetDigestOffset(c1, 1), 32, genuineFMSKey, 68, key));
  ASSERT_TRUE(HMACsha256(r.data() + 1537, 1504, key, 32, s2digest));
  EXPECT_EQ(0, std::memcmp(s2digest, r.data() + 1537 + 1504, 32));
}

TEST_F(ServerHarness, ConnectAndCreateStream) {
  ScriptedPlayer p("127.0.0.1", work->port());
  ASSERT_TRUE(p.Handshake());
  // A connect without its object is ignored.
  p.Send(livetest::CommandPacket(3, 0, {Variant("connect"), Variant(1.0), Variant(5.0)}));
  p.Connect();
  auto msgs = p.ReadUntil([](const CRtmpPacket& m) { return CommandName(m) == "_result"; });
  ASSERT_EQ(5u, msgs.size());
  EXPECT_EQ(RTMP_MSG_WINDOW_ACK_SIZE, msgs[0]->GetMessageType());
  EXPECT_EQ(2500000u, msgs[0]->GetRawBufferU32(0));
  EXPECT_EQ(RTMP_MSG_SET_PEER_BW, msgs[1]->GetMessageType());
  EXPECT_EQ(RTMP_MSG_USER_CONTROL, msgs[2]->GetMessageType());
  EXPECT_EQ(RTMP_MSG_SET_CHUNK_SIZE, msgs[3]->GetMessageType());
  EXPECT_EQ(4096u, msgs[3]->GetRawBufferU32(0));
  EXPECT_EQ(StatusCode(*msgs[4]), "NetConnection.Connect.Success");
  EXPECT_EQ(4096u, p.reader.chunkSize());

  // The player's messages are read with its own chunk size: 128 until it says otherwise.
  const std::string pad(300, 'x');
  p.Send(livetest::CommandPacket(3, 0, {Variant("createStream"), Variant(4.0), Variant(), Variant(pad)}));
  msgs = p.ReadUntil([](const CRtmpPacket& m) { return CommandName(m) == "_result"; });
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(4.0, static_cast<double>(msgs.back()->GetVariantByIndex(1)));  // the request's transaction
  EXPECT_EQ(1.0, static_cast<double>(msgs.back()->GetVariantByIndex(3)));  // stream 1
  p.Send(CRtmpPacket::GenerateChangeChunkSizeResponse(2, 1000));
  p.chunkSize = 1000;
  p.Send(livetest::CommandPacket(3, 0,
                                 {Variant("createStream"), Variant(7.0), Variant(), Variant(std::string(900, 'y'))}));
  msgs = p.ReadUntil([](const CRtmpPacket& m) { return CommandName(m) == "_result"; });
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(7.0, static_cast<double>(msgs.back()->GetVariantByIndex(1)));

  // Short play names, AMF3 commands and media from the player are ignored; the
  // connection stays open.
  p.Play("ab");
  p.Send(livetest::CommandPacket(3, 0, {Variant("play")}, RTMP_MSG_AMF3_COMMAND));
  auto video = CRtmpPacket::GeneratePacket(6, 1, RTMP_MSG_VIDEO, 0, 12);
  video->GetSendBuffer().ReadFromBuffer("\x17\x01\x00\x00", 4);
  p.Send(std::move(video));
  p.CreateStream(9);
  msgs = p.ReadUntil([](const CRtmpPacket& m) { return CommandName(m) == "_result"; });
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(9.0, static_cast<double>(msgs[0]->GetVariantByIndex(1)));
  EXPECT_EQ(1u, work->served.load());
}

TEST_F(ServerHarness, PlayOfAChannelNobodyHasCloses) {
  auto p = Join();
  p->Play("NOCHANNELNOCHANNELNOCHANNEL23456");  // 32 characters, and none can be made
  EXPECT_TRUE(p->WaitClosed(5000));
  EXPECT_EQ(1, registry.creates.load());
  auto q = Join();
  q->Play("short-name");  // a name of another length is only looked up
  EXPECT_TRUE(q->WaitClosed(5000));
  EXPECT_EQ(1, registry.creates.load());
  // Closed connections leave the work thread's list.
  EXPECT_TRUE(channel->WaitFor([&] { return work->served.load() == 0; }, 5000));
}

TEST_F(ServerHarness, PlayMadeChannelWaitsForItsHeader) {
  registry.factory = [this](const std::string& name) { return new livetest::LiveChannelDouble(name, live.get()); };
  auto p = Join();
  p->Play(kOther);
  // Handed over, waiting for a header that never comes: nothing is read meanwhile.
  for (int i = 0; i < 50 && live->handOvers.load() == 0; ++i) ASSERT_TRUE(p->ReadFor(100).empty());
  EXPECT_TRUE(p->ReadFor(300).empty());
  EXPECT_FALSE(p->eof());
  EXPECT_EQ(1, registry.creates.load());
  EXPECT_EQ(1, live->handOvers.load());
}

TEST_F(ServerHarness, PlayMovesToTheChannelAndStreamsOnceTheHeaderIsReady) {
  auto p = Join();
  p->Play(kHash);
  EXPECT_TRUE(p->ReadFor(300).empty());  // header not ready: no answer yet
  EXPECT_TRUE(channel->WaitFor([&] { return channel->playerCount == 1; }, 5000));
  EXPECT_EQ(0u, work->served.load());

  FeedStream(40);
  auto msgs = UntilPlayStart(*p);
  ASSERT_EQ(3u, msgs.size());
  uint16_t ev = 0;
  uint32_t v1 = 0, v2 = 0, v3 = 0;
  msgs[0]->ParsePingPacket(ev, v1, v2, v3);
  EXPECT_EQ(RTMP_UC_STREAM_BEGIN, ev);
  EXPECT_EQ(1u, v1);
  EXPECT_EQ("NetStream.Play.Reset", StatusCode(*msgs[1]));
  EXPECT_EQ(5u, msgs[2]->GetChunkStreamId());
  EXPECT_EQ(1u, msgs[2]->GetStreamId());
  msgs = UntilCoded(*p);
  ASSERT_GE(msgs.size(), 5u);
  EXPECT_EQ("|RtmpSampleAccess", CommandName(*msgs[0]));
  EXPECT_EQ("onMetaData", CommandName(*msgs[1]));
  EXPECT_EQ(320.0, static_cast<double>(msgs[1]->GetVariantByIndex(1)["width"]));
  // The codec configuration, without the header's picture; then the blocks from the
  // first key frame block, starting at its key frame.
  EXPECT_EQ(RTMP_MSG_VIDEO, msgs[2]->GetMessageType());
  EXPECT_EQ(0, msgs[2]->GetRawBufferU8(1));
  EXPECT_EQ(RTMP_MSG_AUDIO, msgs[3]->GetMessageType());
  EXPECT_EQ(0, msgs[3]->GetRawBufferU8(1));
  const CRtmpPacket& first = *msgs.back();
  EXPECT_TRUE(livetest::IsVideoKeyFrame(first));
  EXPECT_EQ(10u, FrameOf(first));
  EXPECT_EQ(400u, first.GetTimeStamp());
  // Every later picture in order, 40 ms apart.
  uint32_t next = 11;
  for (auto& m : p->ReadFor(500)) {
    if (!IsCoded(*m)) continue;
    EXPECT_EQ(next, FrameOf(*m));
    EXPECT_EQ(40u * next, m->GetTimeStamp());
    ++next;
  }
  EXPECT_GE(next, 30u);  // what the store has cut into blocks
  EXPECT_FALSE(p->reader.bad());
}

// At the live edge a player gets each message as the source hands it to the store, not when
// the block that holds it is cut.
TEST_F(ServerHarness, PlayerAtTheLiveEdgeGetsEachMessageAsItArrives) {
  Store([&](CRtmpBuffers& s) {
    s.SetSource(true);
    s.SetLiveSessionInfo(80, 300, 128, 4, false, false);  // about 100 pictures a block
    feeder.Header(s);
    feeder.Frames(s, 12);
  });
  auto p = Join();
  p->Play(kHash);
  UntilPlayStart(*p);
  // Nothing is cut yet: the player starts at the key frame of the block being filled.
  auto msgs = p->ReadUntil([](const CRtmpPacket& m) { return IsCoded(m) && FrameOf(m) == 12; });
  ASSERT_FALSE(msgs.empty());
  uint32_t first = 0;
  for (auto& m : msgs) {
    if (IsCoded(*m) && !first) first = FrameOf(*m);
  }
  EXPECT_EQ(10u, first);  // the key frame
  const uint64_t writeId = RunOn(live.get(), [&] { return channel->store.GetWriteId(); });
  for (int i = 0; i < 10; ++i) {
    Store([&](CRtmpBuffers& s) { feeder.Frames(s, 1); });
    const uint32_t want = static_cast<uint32_t>(feeder.frame - 1);
    auto got = p->ReadUntil([&](const CRtmpPacket& m) { return IsCoded(m) && FrameOf(m) == want; }, 2000);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(IsCoded(*got.back()) && FrameOf(*got.back()) == want) << "picture " << want << " did not come";
  }
  // All within the one block being filled, in order and framed.
  EXPECT_EQ(writeId, RunOn(live.get(), [&] { return channel->store.GetWriteId(); }));
  EXPECT_EQ(0u, channel->completeBlocks.load());
  EXPECT_FALSE(p->reader.bad());
}

TEST_F(ServerHarness, LiveEdgePlayersGetEveryMessageAcrossBlockCuts) {
  // 4 KB blocks and 1000-byte pictures: the block being filled is cut every few messages
  // while the players wait at its end. One player reads as messages come, one reads nothing
  // through a small receive buffer until the end (the server's writes to it stop part-way and
  // wait for the socket), and one leaves half-way. They start at the key frame block of
  // pictures 10 to 12.
  FeedStream(24);
  auto fast = Join();
  auto slow = Join(4096);
  auto leaving = Join();
  PacketList got[3];
  ScriptedPlayer* players[3] = {fast.get(), slow.get(), leaving.get()};
  for (int i = 0; i < 3; ++i) {
    players[i]->Play(kHash);
    got[i] = UntilCoded(*players[i]);
    ASSERT_FALSE(got[i].empty());
    ASSERT_TRUE(IsCoded(*got[i].back()));
    EXPECT_TRUE(livetest::IsVideoKeyFrame(*got[i].back())) << "first picture " << FrameOf(*got[i].back());
  }
  ASSERT_TRUE(channel->WaitFor([&] { return channel->playerCount == 3; }, 5000));
  // The slow player's connection on the server's side, found by its address.
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  ASSERT_EQ(0, getsockname(slow->fd(), reinterpret_cast<sockaddr*>(&mine), &len));
  auto slowSide = [&]() -> CRtmpSerClient* {
    for (CRtmpSerClient* c : channel->players) {
      sockaddr_in peer{};
      socklen_t n = sizeof peer;
      if (c->GetSocket() >= 0 && getpeername(c->GetSocket(), reinterpret_cast<sockaddr*>(&peer), &n) == 0 &&
          peer.sin_port == mine.sin_port) {
        return c;
      }
    }
    return nullptr;
  };
  ASSERT_TRUE(RunOn(live.get(), [&] {
    CRtmpSerClient* c = slowSide();
    const int v = 4096;
    return c && setsockopt(c->GetSocket(), SOL_SOCKET, SO_SNDBUF, &v, sizeof v) == 0;
  }));
  const size_t blocksBefore = channel->completeBlocks.load();
  bool sawPending = false;
  for (int i = 0; i < 60; ++i) {
    Store([&](CRtmpBuffers& s) { feeder.Frames(s, 1); });
    const uint32_t want = static_cast<uint32_t>(feeder.frame - 1);
    for (int k : {0, 2}) {
      if (!players[k]) continue;
      auto more = players[k]->ReadUntil([&](const CRtmpPacket& m) { return IsCoded(m) && FrameOf(m) == want; }, 2000);
      ASSERT_FALSE(more.empty()) << "player " << k << " got nothing for picture " << want;
      for (auto& m : more) got[k].push_back(std::move(m));
      ASSERT_TRUE(IsCoded(*got[k].back()) && FrameOf(*got[k].back()) == want) << "player " << k << ", " << want;
    }
    sawPending = sawPending || RunOn(live.get(), [&] {
                   CRtmpSerClient* c = slowSide();
                   return c && c->GetSendDataLen() > 0;
                 });
    if (i == 30) {
      leaving->Close();
      players[2] = nullptr;
    }
  }
  const uint32_t lastFed = static_cast<uint32_t>(feeder.frame - 1);
  EXPECT_GE(channel->completeBlocks.load(), blocksBefore + 10);  // cut many times meanwhile
  EXPECT_TRUE(sawPending) << "the slow player's socket never filled";
  EXPECT_TRUE(channel->WaitFor([&] { return channel->playerCount == 2; }, 5000));
  EXPECT_EQ(1, channel->closedPlayers.load());

  auto rest = slow->ReadUntil([&](const CRtmpPacket& m) { return IsCoded(m) && FrameOf(m) == lastFed; }, 10000);
  for (auto& m : rest) got[1].push_back(std::move(m));
  EXPECT_EQ(lastFed, ExpectUnbroken(got[0], "reading"));
  EXPECT_EQ(lastFed, ExpectUnbroken(got[1], "slow"));
  EXPECT_GE(ExpectUnbroken(got[2], "leaving"), 24u + 30u);
  EXPECT_FALSE(fast->reader.bad());
  EXPECT_FALSE(slow->reader.bad());
}

TEST_F(ServerHarness, PlayerIsToldTheStoredChunkSizes) {
  channel->firstChunkSize = 2048;
  channel->chunkSize = 8192;
  feeder.chunkSize = 8192;
  feeder.frameBytes = 20000;
  Store([&](CRtmpBuffers& s) {
    s.SetSource(true);
    s.SetLiveSessionInfo(80, 300, 64, 4, false, false);
    feeder.Header(s);
    feeder.Frames(s, 20);
  });
  auto p = Join();
  p->Play(kHash);
  auto msgs = UntilPlayStart(*p);
  ASSERT_EQ(4u, msgs.size());
  EXPECT_EQ(RTMP_MSG_SET_CHUNK_SIZE, msgs[0]->GetMessageType());
  EXPECT_EQ(2048u, msgs[0]->GetRawBufferU32(0));
  msgs = UntilCoded(*p);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ("|RtmpSampleAccess", CommandName(*msgs[0]));
  EXPECT_EQ(RTMP_MSG_SET_CHUNK_SIZE, msgs[1]->GetMessageType());
  EXPECT_EQ(8192u, msgs[1]->GetRawBufferU32(0));
  EXPECT_EQ(20000u, msgs.back()->GetRawLength());
  EXPECT_FALSE(p->reader.bad());
}

TEST_F(ServerHarness, RepeatedPlayAnswersAgainAndOtherNamesClose) {
  FeedStream(30);
  auto p = Join();
  p->Play(kHash);
  UntilPlayStart(*p);
  p->ReadFor(300);
  // Again on the live thread: the status messages, then metadata and header before the
  // next block, which goes on where the stream was.
  p->Play(kHash);
  auto msgs = UntilPlayStart(*p);
  EXPECT_EQ("NetStream.Play.Reset", StatusCode(*msgs[msgs.size() - 2]));
  Store([&](CRtmpBuffers& s) { feeder.Frames(s, 10); });
  msgs = UntilCoded(*p);
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_EQ("onMetaData", CommandName(*msgs[1]));
  EXPECT_EQ(0, msgs[2]->GetRawBufferU8(1));
  EXPECT_FALSE(livetest::IsVideoKeyFrame(*msgs.back()));  // the stream goes on, no jump
  EXPECT_EQ(1, live->handOvers.load());

  // Another channel's name on this connection ends it; its channel lets it go.
  auto* other = new livetest::LiveChannelDouble(kOther, live.get());
  registry.Add(other);
  p->Play(kOther);
  EXPECT_TRUE(p->WaitClosed(5000));
  EXPECT_TRUE(channel->WaitFor([&] { return channel->playerCount == 0; }, 5000));
  EXPECT_EQ(1, channel->closedPlayers.load());
  other->Release();
}

TEST_F(ServerHarness, PlayerClosingLeavesTheChannel) {
  FeedStream(30);
  {
    auto p = Join();
    p->Play(kHash);
    UntilCoded(*p);
    EXPECT_TRUE(channel->WaitFor([&] { return channel->playerCount == 1; }, 5000));
  }
  EXPECT_TRUE(channel->WaitFor([&] { return channel->playerCount == 0; }, 5000));
  EXPECT_EQ(1, channel->closedPlayers.load());
  // One that leaves before play is destroyed on the work thread.
  {
    auto q = Join();
    EXPECT_EQ(1u, work->served.load());
  }
  EXPECT_TRUE(channel->WaitFor([&] { return work->served.load() == 0; }, 5000));
}

TEST_F(ServerHarness, ChannelWithoutAThreadClosesThePlayer) {
  auto* orphan = new livetest::LiveChannelDouble(kOther, nullptr);
  registry.Add(orphan);
  auto p = Join();
  p->Play(kOther);
  EXPECT_TRUE(p->WaitClosed(5000));
  orphan->Release();
}

TEST_F(ServerHarness, OversizedPlayerMessageCloses) {
  ScriptedPlayer p("127.0.0.1", work->port());
  ASSERT_TRUE(p.Handshake());
  // A command that says it is 100000 bytes long: more than a player connection buffers.
  Bytes head = {0x03, 0, 0, 0, 0x01, 0x86, 0xA0, 20, 0, 0, 0, 0};
  ASSERT_TRUE(p.SendBytes(head));
  Bytes body(70000, 0x02);
  for (size_t i = 128; i < body.size(); i += 129) body[i] = 0xC3;
  p.SendBytes(body);
  EXPECT_TRUE(p.WaitClosed(5000));
  EXPECT_TRUE(channel->WaitFor([&] { return work->served.load() == 0; }, 5000));
}

TEST_F(ServerHarness, PlayerThatSendsCommandsAndNeverReadsIsClosed) {
  auto p = Join(4096);
  // The kernel keeps little of the backlog on the server's side either.
  RunOn(work.get(), [&] {
    const int v = 8192;
    setsockopt(work->server().GetServed().at(0)->GetSocket(), SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
  });
  // Each connect is answered with some 300 bytes the player never takes.
  p->Send(CRtmpPacket::GenerateChangeChunkSizeResponse(2, 4096));
  Variant props;
  props["app"] = "live";
  Bytes one, many;
  livetest::CommandPacket(3, 0, {Variant("connect"), Variant(1.0), props})->AppendChunks(one, 4096);
  for (int i = 0; i < 1000; ++i) many.insert(many.end(), one.begin(), one.end());
  // Far more answers than the kernel's buffers and the backlog hold; sending ends when
  // the server closes (or everything sits in the buffers: the wait below then decides).
  for (int i = 0; i < 8 && p->SendBytes(many); ++i) {
  }
  EXPECT_TRUE(channel->WaitFor([&] { return work->served.load() == 0; }, 30000));
}

TEST_F(ServerHarness, SlowPlayerHoldsOneBlockAndJumpsToAKeyFrame) {
  // 32 KB blocks, a window of 18 blocks (keep 8, margin 10).
  feeder.frameBytes = 4000;
  Store([&](CRtmpBuffers& s) {
    s.SetSource(true);
    s.SetLiveSessionInfo(30, 4, 32, 4, false, false);
    feeder.Header(s);
    feeder.Frames(s, 20);
  });
  auto p = Join();
  p->SetReceiveBuffer(65536);
  p->Play(kHash);
  UntilCoded(*p);
  // The kernel's share of the backlog stays small on the server's side too.
  RunOn(live.get(), [&] {
    const int v = 8192;
    setsockopt(channel->players.at(0)->GetSocket(), SOL_SOCKET, SO_SNDBUF, &v, sizeof v);
  });
  // The player stops reading while far more than the window arrives.
  for (int i = 0; i < 80; ++i) Store([&](CRtmpBuffers& s) { feeder.Frames(s, 25); });
  struct Held {
    uint32_t pending, capacity, recvCapacity;
    uint64_t cursor, base;
  };
  const Held h = RunOn(live.get(), [&] {
    CRtmpSerClient* c = channel->players.at(0);
    return Held{c->GetSendDataLen(), c->GetSendCapacity(), c->GetRecvCapacity(), c->GetCursor(),
                channel->store.GetBaseId()};
  });
  EXPECT_LE(h.pending, 32u * 1024);  // at most one block waits here
  EXPECT_LE(h.capacity, 32u * 1024 + 4096);
  EXPECT_LE(h.recvCapacity, CRtmpSerClient::kMaxRecvCapacity);
  // Left behind by the window, or already moved into it: the kernel takes a little from a
  // player that does not read now and then (its receive queue is packed), and the next block
  // read moves the cursor to a key frame block of the window at once. Never past the store.
  EXPECT_LE(h.cursor, h.base + 18);
  EXPECT_EQ(18u, channel->completeBlocks.load());

  // Reading again: what was queued, then a jump to a key frame in the window.
  uint32_t last = 0;
  int jumps = 0;
  // Every block but the one being filled (at most 8 pictures) reaches the player.
  const uint32_t lastCut = static_cast<uint32_t>(feeder.frame - 9);
  for (auto& m : p->ReadUntil([&](const CRtmpPacket& m) { return IsCoded(m) && FrameOf(m) >= lastCut; })) {
    if (!IsCoded(*m)) continue;
    const uint32_t f = FrameOf(*m);
    if (last && f != last + 1) {
      ++jumps;
      EXPECT_GT(f, last);
      EXPECT_TRUE(livetest::IsVideoKeyFrame(*m)) << "jump to frame " << f;
    }
    last = f;
  }
  EXPECT_GE(jumps, 1);  // each one to a key frame
  EXPECT_GE(last, lastCut);
  EXPECT_FALSE(p->reader.bad());
}

}  // namespace
