// The live socket's buffering: small writes gathered until 1024 bytes or a flush, bytes that
// came with the end of a TCP stream handed to the peer before the close, the receive
// buffer's consumption, and stream events: several packets before the live thread runs make
// one data message, room notices only while the socket waits for room, close as a message.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "live/LiveThreadMsg.h"
#include "live/peer/LiveSocket.h"
#include "live/peer/PeerTestSupport.h"
#include "support/Wait.h"

namespace livepeertest {
namespace {

using std::chrono::milliseconds;

// A stream with no transport behind it: it takes everything sent and records it.
class RecordingStream : public IZrUdxConnect {
 public:
  void SetSink(IZrUdxConnectSink* s) override { sink = s; }
  void SetSendWinSize(int) override {}
  void UdxClose() override {}
  void UdxDestroy() override { ++destroyed; }
  int UdxConnect(const char*, short, const char*, int) override { return 1; }
  bool IsUdxConnected() override { return true; }
  bool IsFullSendBuf(int& queued) override {
    queued = 0;
    return full.load();
  }
  int GetLocalAddr(sockaddr&) override { return 0; }
  int GetRemoteAddr(sockaddr&) override { return 0; }
  int GetSendWinSize() override { return 8; }
  int GetSendingBufferSize() override { return 0; }
  int SendBuff(const char* d, int len) override {
    if (!open.load()) return 0;
    std::lock_guard<std::mutex> g(m);
    sent.insert(sent.end(), d, d + len);
    return len;
  }
  int SendMsg(const char*, int len) override { return len; }
  void SetControlMethod(int) override {}
  int GetControlMethod() override { return 0; }
  int GetRTTValue(int&, int&) override { return 0; }
  Bytes Sent() {
    std::lock_guard<std::mutex> g(m);
    return sent;
  }
  std::mutex m;
  Bytes sent;
  std::atomic<IZrUdxConnectSink*> sink{nullptr};
  std::atomic<int> destroyed{0};
  std::atomic<bool> full{false};
  std::atomic<bool> open{true};
};

class Packet : public IUdxPacket {
 public:
  explicit Packet(Bytes b) : bytes(std::move(b)) {}
  uint8_t* GetPacketPoint() override { return bytes.data(); }
  int GetPacketLen() override { return static_cast<int>(bytes.size()); }
  Bytes bytes;
};

class LiveSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chan = std::make_unique<PeerChannelDouble>(&thread, true);
    thread.Run([&] { chan->FeedSource(2); });
  }
  void TearDown() override {
    chan.reset();
    thread.Stop();
  }
  Bytes RemoteHandshake() {
    uint8_t id[20];
    MakeTestPeerId(3000, 1, 0x80, id);
    return Handshake(chan->hash, id, kLiveRoleClient);
  }
  ServicesDouble svc;
  LiveTestThread thread;
  std::unique_ptr<PeerChannelDouble> chan;
};

TEST_F(LiveSocketTest, SmallWritesAreGatheredUntil1024Bytes) {
  const TcpPair pair = MakeTcpPair("127.0.0.7");
  ASSERT_GE(pair.accepted, 0);
  ScriptedRemote r(pair.client);
  CLiveSocket* s = thread.Run([&] {
    CLivePeer* p = chan->NewPeer();
    p->AttachMainSocket(pair.accepted);
    return p->GetSocket();
  });
  Bytes hs;
  ASSERT_TRUE(r.ReadHandshake(hs));  // the handshake leaves at once: it is flushed
  const Bytes a(100, 0x11), b(1000, 0x22);
  EXPECT_EQ(1, thread.Run([&] { return s->SendData(a.data(), 100, false); }));
  EXPECT_EQ(100u, thread.Run([&] { return s->GetSendLength(); }));
  Bytes got;
  EXPECT_FALSE(r.ReadExact(1, got, 300)) << "nothing leaves below 1024 bytes";
  EXPECT_EQ(1, thread.Run([&] { return s->SendData(b.data(), 1000, false); }));
  ASSERT_TRUE(r.ReadExact(1100, got));
  EXPECT_EQ(a, Bytes(got.begin(), got.begin() + 100));
  EXPECT_EQ(b, Bytes(got.begin() + 100, got.end()));
  EXPECT_EQ(1, thread.Run([&] { return s->IsCanSendData(0); }));
  // A flush sends a small write at once; nothing pending: nothing to flush.
  EXPECT_EQ(1, thread.Run([&] { return s->SendData(a.data(), 10, true); }));
  ASSERT_TRUE(r.ReadExact(10, got));
  EXPECT_EQ(0, thread.Run([&] { return s->FlushSendData(); }));
}

TEST_F(LiveSocketTest, BytesThatCameWithTheEndAreHandledBeforeTheClose) {
  const TcpPair pair = MakeTcpPair("127.0.0.7");
  ASSERT_GE(pair.accepted, 0);
  ScriptedRemote r(pair.client);
  // The handshake and the generation arrive together with the end of the stream.
  Bytes all = RemoteHandshake();
  const Bytes id = DataIDMsg(chan->dataID);
  all.insert(all.end(), id.begin(), id.end());
  ASSERT_TRUE(r.Write(all));
  shutdown(r.fd(), SHUT_WR);
  thread.Run([&] { chan->NewPeer()->AttachMainSocket(pair.accepted); });
  Bytes hs;
  ASSERT_TRUE(r.ReadHandshake(hs));
  WireMsg m;
  ASSERT_TRUE(r.WaitFor(1, m));  // the handshake was read
  ASSERT_TRUE(r.WaitFor(2, m));  // and the generation: the list follows
  EXPECT_TRUE(r.WaitClosed());
  EXPECT_TRUE(testsupport::WaitUntil([&] { return thread.Run([&] { return chan->peers.empty(); }); },
                                     milliseconds(5000)));
}

TEST_F(LiveSocketTest, ReceiveBufferConsumption) {
  thread.Run([&] {
    CLiveSocket* s = chan->NewPeer()->GetSocket();
    const uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    s->AttachInitData(a, 6);
    s->DiscardRecvBuf(2);
    EXPECT_EQ(4u, s->GetDataLength());
    EXPECT_EQ(3, s->GetData()[0]);
    s->DiscardRecvBuf(4);  // exactly the length: empty, back at the start
    EXPECT_EQ(0u, s->GetDataLength());
    s->AttachInitData(a, 6);
    s->DiscardRecvBuf(100);
    EXPECT_EQ(0u, s->GetDataLength());
    // A buffer grows past its first 4096 bytes and keeps what it held.
    Bytes big(10000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    s->AttachInitData(big.data(), 5000);
    s->DiscardRecvBuf(1000);
    s->AttachInitData(big.data() + 5000, 5000);
    EXPECT_EQ(9000u, s->GetDataLength());
    EXPECT_EQ(0, std::memcmp(s->GetData(), big.data() + 1000, 9000));
  });
}

TEST_F(LiveSocketTest, StreamEventsBecomeLiveThreadMessages) {
  RecordingStream stream;
  chan->holdPosts = true;
  CLivePeer* peer = thread.Run([&] {
    CLivePeer* p = chan->NewPeer();
    p->AttachUdxConn(&stream);
    return p;
  });
  CLiveSocket* s = thread.Run([&] { return peer->GetSocket(); });
  EXPECT_EQ(s, stream.sink.load());
  EXPECT_EQ(80u, stream.Sent().size()) << "own handshake on adoption";
  // Three packets on the data thread before the live thread runs: one data message.
  const Bytes hs = RemoteHandshake();
  Packet p1(Bytes(hs.begin(), hs.begin() + 30)), p2(Bytes(hs.begin() + 30, hs.begin() + 31)),
      p3(Bytes(hs.begin() + 31, hs.end()));
  EXPECT_EQ(1, s->OnUdxReceive(&p1));
  EXPECT_EQ(1, s->OnUdxReceive(&p2));
  EXPECT_EQ(1, s->OnUdxReceiveMsg(&p3));
  EXPECT_EQ(1, chan->posts[kLiveMsgUdxData - kLiveMsgUdxConnect].load());
  // No room notice while the socket does not wait for room.
  s->OnUdxSend(1);
  EXPECT_EQ(0, chan->posts[kLiveMsgUdxSend - kLiveMsgUdxConnect].load());
  std::vector<tagPortThreadMsg> held;
  {
    std::lock_guard<std::mutex> g(chan->heldLock);
    held.swap(chan->held);
  }
  ASSERT_EQ(1u, held.size());
  // Its handler appends all three in order: the handshake is whole and is answered.
  thread.Run([&] { chan->OnMessage(held[0]); });
  EXPECT_TRUE(thread.Run([&] { return peer->IsHandshakeRead(); }));
  EXPECT_EQ(80u + 21u, stream.Sent().size()) << "DataID answered the handshake";
  // The next packet posts again.
  Packet p4(Bytes{0, 0, 0, 0});
  EXPECT_EQ(1, s->OnUdxReceive(&p4));
  EXPECT_EQ(2, chan->posts[kLiveMsgUdxData - kLiveMsgUdxConnect].load());
  // Waiting for room: a notice is posted once, however many acknowledgements come.
  thread.Run([&] { s->AsyncSelect(CLiveSocket::kMaskWantSend); });
  s->OnUdxSend(1);
  s->OnUdxSend(1);
  EXPECT_EQ(1, chan->posts[kLiveMsgUdxSend - kLiveMsgUdxConnect].load());
  // The stream's close: a message whose handler tears the peer down.
  s->OnUdxClose(0);
  EXPECT_EQ(1, chan->posts[kLiveMsgUdxClose - kLiveMsgUdxConnect].load());
  {
    std::lock_guard<std::mutex> g(chan->heldLock);
    held.swap(chan->held);
    chan->held.clear();
  }
  chan->holdPosts = false;
  ASSERT_EQ(3u, held.size());
  thread.Run([&] {
    for (const auto& m : held) chan->OnMessage(m);
  });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return thread.Run([&] { return chan->peers.empty(); }); },
                                     milliseconds(5000)));
  EXPECT_EQ(1, stream.destroyed.load());
  // Every packet went back to the transport.
  EXPECT_EQ(4, svc.pooled.load());
}

// An accepted stream may be adopted before the transport reports it open: what the peer wrote
// meanwhile waits (no notices of its own), and the late open result sends it once, with no
// second connect handling (a second handshake would break the stream).
TEST_F(LiveSocketTest, AdoptedStreamThatOpensLater) {
  RecordingStream stream;
  stream.open = false;
  CLivePeer* peer = thread.Run([&] {
    CLivePeer* p = chan->NewPeer();
    p->AttachUdxConn(&stream);
    return p;
  });
  CLiveSocket* s = thread.Run([&] { return peer->GetSocket(); });
  EXPECT_EQ(0u, stream.Sent().size());
  EXPECT_EQ(CLiveSocket::kMaskWantSend, thread.Run([&] { return s->GetEventMask(); }));
  EXPECT_EQ(0, chan->posts[kLiveMsgUdxSend - kLiveMsgUdxConnect].load()) << "no notice of its own";
  stream.open = true;
  const Bytes hs = RemoteHandshake();
  Packet first(hs);
  EXPECT_EQ(1, s->OnUdxConnect(0, &first));  // on the data thread, with the peer's first bytes
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stream.Sent().size() >= 80u + 21u; }, milliseconds(5000)));
  const Bytes sent = stream.Sent();
  ASSERT_EQ(80u + 21u, sent.size()) << "one handshake, then the DataID answering the peer's";
  EXPECT_EQ(0x84, sent[0]);
  EXPECT_EQ(1, sent[80 + 4]);
  EXPECT_TRUE(thread.Run([&] { return chan->peers.size() == 1 && peer->GetState() == kLivePeerConnected; }));
  thread.Run([&] { chan->DropAll(); });
  EXPECT_EQ(1, stream.destroyed.load());
}

}  // namespace
}  // namespace livepeertest
