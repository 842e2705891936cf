// A peer connection over a reliable-UDP stream on loopback: the engine's transport sink on one
// socket, a remote manager on another. The transport's callbacks only queue and post; the test
// thread plays the film session's thread and handles the posted events as the peer does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineMessages.h"
#include "engine/peer/Connection.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortTick.h"
#include "udx/IZrUdxMgr.h"
#include "udx/ZrUdxMgr.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 9));
  return v;
}

// The remote application: every stream it accepts or opens reports here.
class CRemoteStreams : public IZrUdxMgrSink, public IZrUdxConnectSink {
 public:
  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* c, bool encrypted, sockaddr*, char*, int& len) override {
    len = 0;
    std::lock_guard<std::mutex> g(m);
    streams.push_back(c);
    lastEncrypted = encrypted;
    cv.notify_all();
    return this;
  }
  int OnUdxConnect(int, IUdxPacket*) override { return 0; }
  int OnUdxReceive(IUdxPacket* p) override {
    {
      std::lock_guard<std::mutex> g(m);
      bytes.insert(bytes.end(), p->GetPacketPoint(), p->GetPacketPoint() + p->GetPacketLen());
      cv.notify_all();
    }
    if (poke) poke();
    return 0;
  }
  int OnUdxReceiveMsg(IUdxPacket*) override { return 0; }
  void OnUdxSend(int) override {
    std::lock_guard<std::mutex> g(m);
    ++acks;
    cv.notify_all();
  }
  void OnUdxClose(int) override {}
  bool WaitFor(const std::function<bool()>& pred, int seconds = 20) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(seconds), pred);
  }
  // Sends all of data on c, waiting for acknowledgements when the stream's window is full.
  bool SendAll(IZrUdxConnect* c, const std::vector<uint8_t>& data, const std::atomic<bool>* stop = nullptr) {
    size_t off = 0;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (off < data.size()) {
      if ((stop && stop->load()) || Clock::now() > until) return false;
      const int n = c->SendBuff(reinterpret_cast<const char*>(data.data() + off), static_cast<int>(data.size() - off));
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      std::unique_lock<std::mutex> g(m);
      const uint64_t seen = acks;
      cv.wait_for(g, std::chrono::milliseconds(50), [&] { return acks != seen; });
    }
    return true;
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<IZrUdxConnect*> streams;
  std::vector<uint8_t> bytes;
  uint64_t acks = 0;
  std::function<void()> poke;  // wakes the test thread's pump (called without m held)
  bool lastEncrypted = false;
};

// The peer's part: events posted from the transport's threads are queued (with a reference on the
// connection) and handled on the test thread the way the peer's handlers do.
class CSessionOwner : public IConnectionOwner {
 public:
  struct Event {
    int32_t id;
    CConnection* conn;
    intptr_t param;
  };
  int OnConnReceive(CConnection* c) override {
    got.insert(got.end(), c->GetData(), c->GetData() + c->GetDataLength());
    c->DiscardRecvBuf(c->GetDataLength());
    return 0;
  }
  int OnConnSend(CConnection*) override { return 0; }
  void OnConnConnect(CConnection*, int e) override { connectError = e; }
  void OnConnClose(CConnection*) override { ++closes; }
  void AddFileSessionInFlow(uint32_t) override {}
  bool IsResServerOwner() const override { return false; }
  int PostConnEvent(CConnection* c, int32_t id, intptr_t param) override {
    c->AddRef();
    std::lock_guard<std::mutex> g(m);
    if (id == FSM_MSG_UDX_RECEIVE && ++receiveNotices > maxReceiveNotices) maxReceiveNotices = receiveNotices;
    q.push_back({id, c, param});
    cv.notify_all();
    return 1;
  }
  // Handles posted events until pred holds (false after the time limit).
  bool Pump(const std::function<bool()>& pred, int seconds = 20) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
      Event e{};
      {
        std::unique_lock<std::mutex> g(m);
        if (!cv.wait_until(g, until, [&] { return !q.empty() || pred(); })) return pred();
        if (q.empty()) continue;
        e = q.front();
        q.pop_front();
        if (e.id == FSM_MSG_UDX_RECEIVE) --receiveNotices;
      }
      Handle(e);
    }
    return true;
  }
  // Drops whatever is queued (the events' references go).
  void Drain() {
    std::deque<Event> v;
    {
      std::lock_guard<std::mutex> g(m);
      v.swap(q);
      receiveNotices = 0;
    }
    for (Event& e : v) e.conn->Release();
  }
  void Handle(const Event& e) {
    CConnection* c = e.conn;
    if (c->GetOwner() == this) {
      switch (e.id) {
        case FSM_MSG_UDX_CONNECT:
          c->OnConnect(static_cast<int>(e.param));
          if (c->GetConnState() == CConnection::kStateConnected) c->OnReceive(0);
          break;
        case FSM_MSG_UDX_SEND:
          c->ClearSendNotice();
          c->OnSend(0);
          break;
        case FSM_MSG_UDX_RECEIVE: c->OnReceive(0); break;
        case FSM_MSG_UDX_CLOSE:
          closeError = static_cast<int>(e.param);
          c->OnClose(0);
          break;
        default: break;
      }
    }
    c->Release();
  }

  std::mutex m;
  std::condition_variable cv;
  std::deque<Event> q;
  int receiveNotices = 0, maxReceiveNotices = 0;
  std::vector<uint8_t> got;
  int connectError = -1;
  int closes = 0;
  int closeError = -1;
};

class ConnectionUdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    stopFd = eventfd(0, 0);
    GetEngineContext().UdxSink().LoadUdx();
    GetEngineContext().UdxSink().AttachSocket(fd);
    reader = std::thread([this] { Read(); });
    remoteApp.poke = [this] {
      std::lock_guard<std::mutex> g(owner.m);
      owner.cv.notify_all();
    };
    remote = CreateUdxObject(&remoteApp);
    ASSERT_TRUE(remote->Create(0));
    sockaddr ra{};
    remote->GetLocalAddr(ra);
    remotePort = ntohs(reinterpret_cast<sockaddr_in*>(&ra)->sin_port);
  }

  void TearDown() override {
    owner.Drain();
    for (IZrUdxConnect* c : remoteApp.streams) c->UdxDestroy();
    if (remote) remote->Destroy(true);
    uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    reader.join();
    GetEngineContext().UdxSink().DestroyUdx();
    owner.Drain();
    close(fd);
    close(stopFd);
    PortTickResetOffsetForTest();
  }

  // As the engine's receive thread: datagrams of the shared socket go to the transport.
  void Read() { PumpUdpToTransport(fd, stopFd, GetEngineContext().UdxSink()); }

  // A connection with the test as its peer, its stream opened to the remote manager.
  CConnection* Open(bool encrypt) {
    auto* c = new CConnection(GetEngineContext(), &owner, nullptr, nullptr);
    EXPECT_EQ(c->UdxConnect("127.0.0.1", remotePort, nullptr, 0, encrypt), 1);
    return c;
  }

  // The stream given up: destroyed on the first work-thread turn past the delay.
  void RunDelayedDestroys() {
    PortTickAdvanceForTest(CZrUdxMgrSink::kDelayDestroyMs + 1000);
    GetEngineContext().UdxSink().ProcessReqTaskFromMainThread();
  }

  int fd = -1, stopFd = -1;
  std::thread reader;
  IZrUdxMgr* remote = nullptr;
  uint16_t remotePort = 0;
  CRemoteStreams remoteApp;
  CSessionOwner owner;
};

class StreamBothWays : public ConnectionUdxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamBothWays, CarriesBytesInOrderWithOneReceiveNoticeAtATime) {
  const bool enc = GetParam();
  CConnection* c = Open(enc);
  ASSERT_TRUE(owner.Pump([&] { return owner.connectError == 0; }));
  EXPECT_EQ(c->GetConnState(), CConnection::kStateConnected);
  EXPECT_EQ(c->GetRemotePort(), remotePort);
  ASSERT_TRUE(remoteApp.WaitFor([&] { return !remoteApp.streams.empty(); }));
  EXPECT_EQ(remoteApp.lastEncrypted, enc);
  IZrUdxConnect* far = remoteApp.streams[0];

  // Out: far more than the stream's window; the rest leaves on room notices.
  const std::vector<uint8_t> out = Pattern(300000, 7);
  EXPECT_EQ(c->SendData(out.data(), static_cast<uint32_t>(out.size()), true), 0);
  ASSERT_TRUE(owner.Pump([&] {
    std::lock_guard<std::mutex> g(remoteApp.m);
    return remoteApp.bytes.size() >= out.size();
  }));
  {
    std::lock_guard<std::mutex> g(remoteApp.m);
    EXPECT_TRUE(remoteApp.bytes == out);
  }
  EXPECT_EQ(c->GetSendLength(), 0u);

  // In: a burst the session thread takes in few turns.
  const std::vector<uint8_t> in = Pattern(300000, 99);
  std::thread sender([&] { EXPECT_TRUE(remoteApp.SendAll(far, in)); });
  ASSERT_TRUE(owner.Pump([&] { return owner.got.size() >= in.size(); }));
  sender.join();
  EXPECT_TRUE(owner.got == in);
  EXPECT_EQ(c->GetTotalReceived(), in.size());
  EXPECT_EQ(owner.maxReceiveNotices, 1);

  // The peer closes: the connection reports it once.
  far->UdxClose();
  ASSERT_TRUE(owner.Pump([&] { return owner.closes > 0; }));
  EXPECT_EQ(owner.closeError, 0);
  EXPECT_EQ(c->GetConnState(), CConnection::kStateClosed);
  EXPECT_FALSE(c->IsUdx());
  c->SetOwner(nullptr);
  c->Release();
  RunDelayedDestroys();
  EXPECT_EQ(GetEngineContext().UdxSink().GetDelayDestroyCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, StreamBothWays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Enciphered" : "Plain"; });

// The peer object lets go while the remote floods: callbacks under way on the transport's threads
// find a live connection that no longer posts, and the stream is destroyed later, once.
TEST_F(ConnectionUdxTest, DestroyWhileCallbacksAreInFlight) {
  for (int round = 0; round < 8; ++round) {
    const size_t before = remoteApp.streams.size();
    owner.connectError = -1;
    CConnection* c = Open(false);
    ASSERT_TRUE(owner.Pump([&] { return owner.connectError == 0; }));
    ASSERT_TRUE(remoteApp.WaitFor([&] { return remoteApp.streams.size() > before; }));
    IZrUdxConnect* far = remoteApp.streams.back();
    std::atomic<bool> stop{false};
    const std::vector<uint8_t> flood = Pattern(2000000, static_cast<uint8_t>(round));
    std::thread sender([&] { remoteApp.SendAll(far, flood, &stop); });
    const size_t start = owner.got.size();
    ASSERT_TRUE(owner.Pump([&] { return owner.got.size() > start + 20000; }));
    // As the peer does when it is dropped: forget the owner, close, drop the last reference,
    // while events for this connection are still queued and packets still arrive.
    c->SetOwner(nullptr);
    c->Close();
    c->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    sender.join();
    owner.Drain();
  }
  RunDelayedDestroys();
  EXPECT_EQ(GetEngineContext().UdxSink().GetDelayDestroyCount(), 0u);
}

// A peer opens as many streams on one link as it has identifiers (the transport's own tests
// cover the refusal past them). The far end keeps the streams it accepts to its cap and refuses
// the rest, which end closed; every accepted stream still carries its bytes.
TEST_F(ConnectionUdxTest, FullLinkOfStreams) {
  constexpr int kStreams = 4095;
  constexpr int kCap = CZrUdxMgr::kMaxAcceptedStreams;
  std::vector<CConnection*> conns;
  conns.reserve(kStreams);
  int connected = 0, closed = 0;
  // The first stream brings the link up; the others open on it.
  conns.push_back(Open(false));
  ASSERT_TRUE(owner.Pump([&] { return conns[0]->GetConnState() == CConnection::kStateConnected; }));
  for (int i = 1; i < kStreams; ++i) conns.push_back(Open(false));
  // Every opening is answered: accepted up to the far end's cap, refused after it.
  ASSERT_TRUE(owner.Pump(
      [&] {
        connected = closed = 0;
        for (CConnection* c : conns) {
          connected += c->GetConnState() == CConnection::kStateConnected;
          closed += c->GetConnState() == CConnection::kStateClosed;
        }
        return connected == kCap && closed == kStreams - kCap;
      },
      60))
      << connected << " connected, " << closed << " closed of " << kStreams << ", " << remoteApp.streams.size()
      << " accepted";
  EXPECT_TRUE(remoteApp.WaitFor([&] { return remoteApp.streams.size() == static_cast<size_t>(kCap); }, 1));
  for (CConnection* c : conns) {
    if (c->GetConnState() != CConnection::kStateConnected) continue;
    const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(c->SendData(hello, sizeof hello, true), 1);
  }
  ASSERT_TRUE(remoteApp.WaitFor([&] { return remoteApp.bytes.size() == 5u * static_cast<size_t>(connected); }, 60));
  for (CConnection* c : conns) {
    c->SetOwner(nullptr);
    c->Close();
    c->Release();
  }
  owner.Drain();
  // Every stream, the refused ones too, is destroyed once after the delay.
  EXPECT_EQ(GetEngineContext().UdxSink().GetDelayDestroyCount(), static_cast<size_t>(kStreams));
  RunDelayedDestroys();
  EXPECT_EQ(GetEngineContext().UdxSink().GetDelayDestroyCount(), 0u);
}

// A stream that records the settings it is given (no transport behind it).
class CSettingsStream : public IZrUdxConnect {
 public:
  void SetSink(IZrUdxConnectSink*) override {}
  void SetSendWinSize(int packets) override { window = packets; }
  void UdxClose() override {}
  void UdxDestroy() override { destroyed = true; }
  int UdxConnect(const char*, short, const char*, int) override { return 0; }
  bool IsUdxConnected() override { return true; }
  bool IsFullSendBuf(int& queued) override {
    queued = 0;
    return false;
  }
  int GetLocalAddr(sockaddr&) override { return 0; }
  int GetRemoteAddr(sockaddr&) override { return 0; }
  int GetSendWinSize() override { return window; }
  int GetSendingBufferSize() override { return 0; }
  int SendBuff(const char*, int len) override { return len; }
  int SendMsg(const char*, int len) override { return len; }
  void SetControlMethod(int m) override { method = m; }
  int GetControlMethod() override { return method; }
  int GetRTTValue(int&, int&) override { return 0; }
  int window = 8;
  int method = -1;
  bool destroyed = false;
};

// A stream the peer opened (accepted, then attached) sends with the configured window and
// congestion method, as one this side opens does: the sending side of a fetch is usually the
// accepting one.
TEST(ConnectionUdxSettings, AcceptedStreamTakesTheConfiguredWindowAndMethod) {
  CEngineContext& ctx = GetEngineContext();
  ctx.ReadStrategyInfo("[udx]\ndefsndwnd=48\ndefcongmethod=2\n");
  CSettingsStream stream;
  CSessionOwner owner;
  auto* c = new CConnection(GetEngineContext(), &owner, nullptr, nullptr);
  c->AttachUdx(&stream);
  EXPECT_EQ(stream.window, 48);
  EXPECT_EQ(stream.method, 2);
  EXPECT_EQ(c->GetConnState(), CConnection::kStateConnected);
  c->SetOwner(nullptr);
  c->Release();
  EXPECT_TRUE(stream.destroyed);
  ctx.ReadStrategyInfo("[udx]\n");  // back to the defaults
}

}  // namespace
