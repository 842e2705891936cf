// The vexo reliable-UDP end of a benchmark transfer: N streams on one link. The sender feeds
// every stream from one thread, woken by send room, for the sending time; the receiver checks
// every byte and counts those that arrive within the measuring time from the first one.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchPattern.h"
#include "TransportEndpoint.h"
#include "udx/IZrUdxMgr.h"
#include "udx/UdxPacket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wakes the application thread when a callback brings what it waits for; a callback while it is
// busy costs no system call.
class Wake {
 public:
  void Notify() {
    if (!m_waiting.load(std::memory_order_seq_cst)) return;
    {
      std::lock_guard<std::mutex> g(m_mu);
      m_flag = true;
    }
    m_cv.notify_one();
  }
  template <class Pred>
  void Wait(Pred pred, int ms) {
    std::unique_lock<std::mutex> l(m_mu);
    m_waiting.store(true, std::memory_order_seq_cst);
    if (!pred()) m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_flag || pred(); });
    m_flag = false;
    m_waiting.store(false, std::memory_order_seq_cst);
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_flag = false;
  std::atomic<bool> m_waiting{false};
};

// The manager's own socket (it reads it itself, coalesced reads included), bound to every
// address on the bind address's port. A socket bound to every address answers from the address
// the route picks, so peers address it as 127.0.0.1 (the transport accepts a handshake reply
// only from the address it asked).
IZrUdxMgr* MakeManager(const BenchOptions& o, IZrUdxMgrSink* sink) {
  IZrUdxMgr* mgr = CreateUdxObject(sink);
  if (!mgr->Create(static_cast<short>(ntohs(o.bind.sin_port)))) {
    mgr->Destroy(true);
    return nullptr;
  }
  return mgr;
}

// --------------------------------------------------------------------------- receiver

class Receiver : public IZrUdxMgrSink {
 public:
  struct Stream : public IZrUdxConnectSink {
    Receiver* app = nullptr;
    IZrUdxConnect* conn = nullptr;
    BenchStreamCheck check;
    std::atomic<uint64_t> counted{0};  // bytes checked within the measuring time

    int OnUdxConnect(int, IUdxPacket* p) override {
      if (p && p->GetPacketLen() > 0) Feed(p);
      return 0;
    }
    int OnUdxReceive(IUdxPacket* p) override {
      Feed(p);
      return 0;
    }
    int OnUdxReceiveMsg(IUdxPacket*) override { return 0; }
    void OnUdxSend(int) override {}
    void OnUdxClose(int) override {}
    void Feed(IUdxPacket* p) {
      const uint64_t before = check.bytes;
      check.Feed(app->pattern, p->GetPacketPoint(), static_cast<size_t>(p->GetPacketLen()));
      if (app->Within()) counted.fetch_add(check.bytes - before, std::memory_order_relaxed);
    }
  };

  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* c, bool, sockaddr*, char*, int& len) override {
    len = 0;
    std::lock_guard<std::mutex> g(mu);
    auto s = std::make_unique<Stream>();
    s->app = this;
    s->conn = c;
    streams.push_back(std::move(s));
    return streams.back().get();
  }
  // Whether now lies in the measuring time, which starts with the first byte.
  bool Within() {
    const int64_t now = Clock::now().time_since_epoch().count();
    int64_t first = firstNs.load(std::memory_order_acquire);
    if (first == 0 && firstNs.compare_exchange_strong(first, now)) {
      wake.Notify();
      return true;
    }
    return now - firstNs.load(std::memory_order_acquire) <= windowNs;
  }

  BenchPattern pattern;
  Wake wake;
  std::mutex mu;
  std::vector<std::unique_ptr<Stream>> streams;
  std::atomic<int64_t> firstNs{0};
  int64_t windowNs = 0;
};

int Receive(const BenchOptions& o, BenchResult& r) {
  Receiver app;
  app.windowNs = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds)).count();
  IZrUdxMgr* mgr = MakeManager(o, &app);
  if (mgr == nullptr) return 1;
  const auto setup = Clock::now() + std::chrono::seconds(30);
  while (app.firstNs.load() == 0 && Clock::now() < setup) app.wake.Wait([&] { return app.firstNs.load() != 0; }, 100);
  if (app.firstNs.load() != 0) {
    const auto end = Clock::time_point(Clock::duration(app.firstNs.load() + app.windowNs));
    while (Clock::now() < end) app.wake.Wait([] { return false; }, 50);
  }
  {
    std::lock_guard<std::mutex> g(app.mu);
    for (auto& s : app.streams) {
      r.bytes += s->counted.load();
      r.ok = r.ok && s->check.ok;
      ++r.streams;
    }
  }
  r.seconds = o.seconds;
  r.ok = r.ok && r.bytes > 0 && r.streams == o.streams;
  for (auto& s : app.streams) s->conn->UdxDestroy();
  mgr->Destroy(true);
  return r.ok ? 0 : 1;
}

// --------------------------------------------------------------------------- sender

class Sender {
 public:
  struct Stream : public IZrUdxConnectSink {
    Sender* app = nullptr;
    IZrUdxConnect* conn = nullptr;
    uint64_t index = 0;
    uint64_t sent = 0;          // header included
    std::atomic<int> state{0};  // 1 connected, 2 refused or closed

    int OnUdxConnect(int error, IUdxPacket*) override {
      state = error == 0 ? 1 : 2;
      app->wake.Notify();
      return 0;
    }
    int OnUdxReceive(IUdxPacket*) override { return 0; }
    int OnUdxReceiveMsg(IUdxPacket*) override { return 0; }
    void OnUdxSend(int) override {
      // The sending thread comes back once half a window has room, not for every packet.
      if (app->acked.fetch_add(1, std::memory_order_relaxed) + 1 - app->ackedAtWait.load(std::memory_order_relaxed) >=
          app->wakeAfter)
        app->wake.Notify();
    }
    void OnUdxClose(int) override {
      state = 2;
      app->wake.Notify();
    }
    // Hands over what the stream takes; the bytes handed over.
    uint64_t Pump() {
      uint64_t given = 0;
      for (;;) {
        const uint8_t* p;
        uint8_t header[BenchPattern::kHeader] = {};
        int len;
        if (sent < BenchPattern::kHeader) {
          std::memcpy(header, &index, sizeof(index));
          p = header + sent;
          len = static_cast<int>(BenchPattern::kHeader - sent);
        } else {
          p = app->pattern.At(index, sent - BenchPattern::kHeader);
          len = 64 * 1266;
        }
        const int n = conn->SendBuff(reinterpret_cast<const char*>(p), len);
        if (n <= 0) return given;
        sent += static_cast<uint64_t>(n);
        given += static_cast<uint64_t>(n);
      }
    }
  };

  BenchPattern pattern;
  Wake wake;
  std::vector<std::unique_ptr<Stream>> streams;
  std::atomic<uint64_t> acked{0};
  std::atomic<uint64_t> ackedAtWait{0};
  uint64_t wakeAfter = 1;
};

int Send(const BenchOptions& o, BenchResult& r) {
  Sender app;
  IZrUdxMgr* mgr = MakeManager(o, nullptr);
  if (mgr == nullptr) return 1;
  // A bulk sender keeps its stream's queue as deep as the link's window (the transport's default
  // of 8 packets suits many small streams).
  const int window = o.window > 0 ? o.window : 128;
  app.wakeAfter = static_cast<uint64_t>(std::max(1, window / 2));
  char peer[32];
  inet_ntop(AF_INET, &o.peer.sin_addr, peer, sizeof(peer));
  for (int i = 0; i < o.streams; ++i) {
    auto s = std::make_unique<Sender::Stream>();
    s->app = &app;
    s->index = static_cast<uint64_t>(i);
    s->conn = mgr->CreateConnect(s.get(), false);
    s->conn->SetSendWinSize(window);
    if (!s->conn->UdxConnect(peer, static_cast<short>(ntohs(o.peer.sin_port)), nullptr, 0)) return 1;
    if (o.method >= 0) s->conn->SetControlMethod(o.method);
    app.streams.push_back(std::move(s));
  }
  auto all = [&](int st) {
    for (auto& s : app.streams)
      if (s->state.load() != st) return false;
    return true;
  };
  const auto setup = Clock::now() + std::chrono::seconds(15);
  while (!all(1) && Clock::now() < setup) app.wake.Wait([&] { return all(1); }, 100);
  if (!all(1)) return 1;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  while (Clock::now() < end) {
    app.ackedAtWait.store(app.acked.load());
    uint64_t given = 0;
    for (auto& s : app.streams) given += s->Pump();
    if (given == 0) app.wake.Wait([] { return false; }, 5);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  app.streams[0]->conn->GetRTTValue(r.minRttMs, r.rttMs);
  for (auto& s : app.streams) r.bytes += s->sent - std::min<uint64_t>(s->sent, BenchPattern::kHeader);
  r.streams = o.streams;
  for (auto& s : app.streams) s->conn->UdxDestroy();
  mgr->Destroy(true);
  return 0;
}

}  // namespace

int RunVexo(const BenchOptions& o, BenchResult& r) { return o.role == "recv" ? Receive(o, r) : Send(o, r); }
