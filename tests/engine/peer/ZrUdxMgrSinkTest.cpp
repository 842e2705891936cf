// The engine's reliable-UDP sink over loopback: streams a peer opens are parked until their first
// bytes arrive, recognised (plain, enciphered or live handshake) and handed to their taker on a
// work-thread turn; refused and silent streams are destroyed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortTick.h"
#include "udx/IZrUdxMgr.h"

namespace {

// Records what a stream reports.
class CRecordingStreamSink : public IZrUdxConnectSink {
 public:
  int OnUdxConnect(int error, IUdxPacket*) override {
    std::lock_guard<std::mutex> g(m);
    connects.push_back(error);
    cv.notify_all();
    return 0;
  }
  int OnUdxReceive(IUdxPacket* p) override {
    std::lock_guard<std::mutex> g(m);
    bytes.insert(bytes.end(), p->GetPacketPoint(), p->GetPacketPoint() + p->GetPacketLen());
    cv.notify_all();
    return 0;
  }
  int OnUdxReceiveMsg(IUdxPacket*) override { return 0; }
  void OnUdxSend(int) override {}
  void OnUdxClose(int error) override {
    std::lock_guard<std::mutex> g(m);
    closes.push_back(error);
    cv.notify_all();
  }
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), pred);
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<int> connects, closes;
  std::vector<uint8_t> bytes;
};

// The engine's side: a sink on a UDP socket that a reader thread reads, as the engine's receive
// thread does, and a remote manager on a socket of its own.
class ZrUdxMgrSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t al = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
    port = ntohs(a.sin_port);
    stopFd = eventfd(0, 0);
    sink = std::make_unique<CZrUdxMgrSink>(GetEngineContext());
    sink->SetPeerTaker([this](IZrUdxConnect* c, const uint8_t* d, int n, bool enc) { return Take(c, d, n, enc, 1); });
    sink->SetLiveTaker([this](IZrUdxConnect* c, const uint8_t* d, int n, bool enc) { return Take(c, d, n, enc, 2); });
    sink->LoadUdx();
    sink->AttachSocket(fd);
    reader = std::thread([this] { Read(); });
    remote = CreateUdxObject(nullptr);
    ASSERT_TRUE(remote->Create(0));
  }

  void TearDown() override {
    if (remote) remote->Destroy(true);
    StopReader();
    for (IZrUdxConnect* c : taken) c->UdxDestroy();
    sink->DestroyUdx();
    sink.reset();
    close(fd);
    close(stopFd);
    PortTickResetOffsetForTest();
  }

  void Read() { PumpUdpToTransport(fd, stopFd, *sink); }

  // Ends the reader thread, as the engine ends its receive thread before the transport.
  void StopReader() {
    if (!reader.joinable()) return;
    uint64_t one = 1;
    (void)!write(stopFd, &one, sizeof one);
    reader.join();
  }

  bool Take(IZrUdxConnect* c, const uint8_t* d, int n, bool enc, int kind) {
    std::lock_guard<std::mutex> g(m);
    if (refuse) return false;
    c->SetSink(&takenSink);
    taken.push_back(c);
    takenBytes.assign(d, d + n);
    takenKind = kind;
    takenEncrypted = enc;
    return true;
  }

  // Work-thread turns until pred holds (each turn is what the engine's work thread runs).
  bool Turn(const std::function<bool()>& pred) {
    for (int i = 0; i < 2000; ++i) {
      sink->ProcessReqTaskFromMainThread();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  int TakenKind() {
    std::lock_guard<std::mutex> g(m);
    return takenKind;
  }

  IZrUdxConnect* Open(const std::vector<uint8_t>& initial) {
    IZrUdxConnect* c = remote->CreateConnect(&remoteSink, false);
    EXPECT_EQ(c->UdxConnect("127.0.0.1", static_cast<short>(port), reinterpret_cast<const char*>(initial.data()),
                            static_cast<int>(initial.size())),
              1);
    return c;
  }

  int fd = -1, stopFd = -1;
  uint16_t port = 0;
  std::unique_ptr<CZrUdxMgrSink> sink;
  std::thread reader;
  IZrUdxMgr* remote = nullptr;
  CRecordingStreamSink remoteSink, takenSink;
  std::mutex m;
  bool refuse = false;
  std::vector<IZrUdxConnect*> taken;
  std::vector<uint8_t> takenBytes;
  int takenKind = 0;
  bool takenEncrypted = false;
};

std::vector<uint8_t> PlainHandshake() {
  std::vector<uint8_t> h(kPeerHandshakeLen, 0);
  h[0] = 19;
  std::memcpy(h.data() + 1, "BitTorrent protocol", 19);
  for (size_t i = 28; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 7);
  return h;
}

std::vector<uint8_t> LiveHandshake() {
  std::vector<uint8_t> h(96, 0x33);
  const uint8_t magic[8] = {0x84, 0xF9, 0x73, 0xA9, 0x58, 0xD2, 0, 0};
  std::memcpy(h.data(), magic, 8);
  h[10] = h[34] = 0x12;
  h[11] = h[35] = 0x34;
  return h;
}

struct FirstBytesCase {
  const char* name;
  bool enciphered;    // the peer handshake is sent enciphered with the engine's handshake key
  bool live;          // a live handshake instead of a peer handshake
  bool afterOpening;  // sent as stream data after the opening, not with it
};

class FirstBytes : public ZrUdxMgrSinkTest, public ::testing::WithParamInterface<FirstBytesCase> {};

TEST_P(FirstBytes, AreHandedToTheirTakerReadable) {
  const FirstBytesCase& c = GetParam();
  std::vector<uint8_t> first = c.live ? LiveHandshake() : PlainHandshake();
  const std::vector<uint8_t> expect = first;
  if (c.enciphered) EncipherPeerHandshake(GetEngineContext(), first.data(), GetEngineContext().m_dwUID.load());
  std::vector<uint8_t> tail = {1, 2, 3, 4, 5};
  std::vector<uint8_t> sent = first;
  sent.insert(sent.end(), tail.begin(), tail.end());
  IZrUdxConnect* c1 = Open(c.afterOpening ? std::vector<uint8_t>{} : sent);
  if (c.afterOpening) {
    ASSERT_TRUE(remoteSink.WaitFor([&] { return !remoteSink.connects.empty(); }));
    ASSERT_EQ(c1->SendBuff(reinterpret_cast<const char*>(sent.data()), static_cast<int>(sent.size())),
              static_cast<int>(sent.size()));
  }
  ASSERT_TRUE(Turn([&] { return TakenKind() != 0; }));
  EXPECT_EQ(sink->GetWaitingCount(), 0u);
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(takenKind, c.live ? 2 : 1);
  std::vector<uint8_t> want = expect;
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(takenBytes, want);
  EXPECT_FALSE(takenEncrypted);
  c1->UdxDestroy();
}

INSTANTIATE_TEST_SUITE_P(Sink, FirstBytes,
                         ::testing::Values(FirstBytesCase{"PlainWithOpening", false, false, false},
                                           FirstBytesCase{"EncipheredWithOpening", true, false, false},
                                           FirstBytesCase{"PlainAfterOpening", false, false, true},
                                           FirstBytesCase{"EncipheredAfterOpening", true, false, true},
                                           FirstBytesCase{"LiveWithOpening", false, true, false},
                                           FirstBytesCase{"LiveAfterOpening", false, true, true}),
                         [](const ::testing::TestParamInfo<FirstBytesCase>& i) { return std::string(i.param.name); });

TEST_F(ZrUdxMgrSinkTest, RefusedStreamsAreDestroyedAfterTheDelayAndThePeerIsTold) {
  {
    std::lock_guard<std::mutex> g(m);
    refuse = true;
  }
  IZrUdxConnect* c1 = Open(PlainHandshake());
  // The opener has its stream before the clock jumps. The accepting side hands the stream to the
  // sink while it is still accepting the link, so without the wait the jumped delay could end,
  // and the stream be closed, before that link counted as connected: no close would be sent.
  ASSERT_TRUE(remoteSink.WaitFor([&] { return !remoteSink.connects.empty(); }));
  ASSERT_TRUE(Turn([&] { return sink->GetDelayDestroyCount() == 1; }));
  EXPECT_EQ(sink->GetWaitingCount(), 0u);
  // Not destroyed within the delay; destroyed on the first turn after it.
  sink->ProcessReqTaskFromMainThread();
  EXPECT_EQ(sink->GetDelayDestroyCount(), 1u);
  PortTickAdvanceForTest(CZrUdxMgrSink::kDelayDestroyMs + 1);
  sink->ProcessReqTaskFromMainThread();
  EXPECT_EQ(sink->GetDelayDestroyCount(), 0u);
  EXPECT_TRUE(remoteSink.WaitFor([&] { return !remoteSink.closes.empty(); }));
  c1->UdxDestroy();
}

TEST_F(ZrUdxMgrSinkTest, BytesThatAreNoHandshakeAreRefused) {
  std::vector<uint8_t> junk(100, 0xEE);
  IZrUdxConnect* c1 = Open(junk);
  ASSERT_TRUE(Turn([&] { return sink->GetDelayDestroyCount() == 1; }));
  EXPECT_EQ(TakenKind(), 0);
  c1->UdxDestroy();
}

TEST_F(ZrUdxMgrSinkTest, SilentStreamsWaitThenAreDestroyed) {
  IZrUdxConnect* c1 = Open({});
  ASSERT_TRUE(remoteSink.WaitFor([&] { return !remoteSink.connects.empty(); }));
  ASSERT_TRUE(Turn([&] { return sink->GetWaitingCount() == 1; }));
  PortTickAdvanceForTest(CZrUdxMgrSink::kSilentLimitMs - 5000);
  sink->ProcessReqTaskFromMainThread();
  EXPECT_EQ(sink->GetWaitingCount(), 1u);
  PortTickAdvanceForTest(5001);
  sink->ProcessReqTaskFromMainThread();
  EXPECT_EQ(sink->GetWaitingCount(), 0u);
  EXPECT_EQ(TakenKind(), 0);
  c1->UdxDestroy();
}

TEST_F(ZrUdxMgrSinkTest, NothingIsTakenWithoutAManagerAndDestroyEndsWaitingStreams) {
  IZrUdxConnect* c1 = Open({});
  ASSERT_TRUE(remoteSink.WaitFor([&] { return !remoteSink.connects.empty(); }));
  ASSERT_TRUE(Turn([&] { return sink->GetWaitingCount() == 1; }));
  c1->UdxDestroy();
  remote->Destroy(true);
  remote = nullptr;
  StopReader();
  sink->DestroyUdx();
  EXPECT_EQ(sink->GetWaitingCount(), 0u);
  EXPECT_EQ(sink->GetMgr(), nullptr);
  stZRS_UDP_PACKET rec;
  Init_ZRS_UDP_PACKET(&rec, 2);
  rec.nLen = 10;
  stZRS_UDP_PACKET* batch[1] = {&rec};
  EXPECT_EQ(sink->OnUdxRecv(batch, 1), 0);
}

}  // namespace
