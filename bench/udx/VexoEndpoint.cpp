// The vexo reliable-UDP end of a benchmark transfer: N streams on one link. The sender feeds
// every stream from one thread, woken by send room, and after the sending time tells each stream
// its total in a message; the receiver checks the bytes, closes each stream once its total is in,
// and both ends leave when every stream is closed.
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
    { std::lock_guard<std::mutex> g(m_mu); m_flag = true; }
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

// --------------------------------------------------------------------------- receiver

class Receiver : public IZrUdxMgrSink {
 public:
  struct Stream : public IZrUdxConnectSink {
    Receiver* app = nullptr;
    IZrUdxConnect* conn = nullptr;
    BenchStreamCheck check;
    std::atomic<uint64_t> total{~0ull};  // from the sender's closing message
    std::atomic<bool> closed{false};

    int OnUdxConnect(int, IUdxPacket* p) override {
      if (p && p->GetPacketLen() > 0) Feed(p);
      return 0;
    }
    int OnUdxReceive(IUdxPacket* p) override {
      Feed(p);
      return 0;
    }
    int OnUdxReceiveMsg(IUdxPacket* p) override {
      if (p->GetPacketLen() == 8) {
        uint64_t t;
        std::memcpy(&t, p->GetPacketPoint(), 8);
        total = t;
        Done();
      }
      return 0;
    }
    void OnUdxSend(int) override {}
    void OnUdxClose(int) override {
      closed = true;
      app->wake.Notify();
    }
    void Feed(IUdxPacket* p) {
      const auto now = Clock::now();
      if (!app->started.exchange(true)) app->first = now;
      app->last = now;
      check.Feed(app->pattern, p->GetPacketPoint(), static_cast<size_t>(p->GetPacketLen()));
      Done();
    }
    void Done() {
      if (check.bytes + BenchPattern::kHeader >= total.load() && !closed.exchange(true)) {
        conn->UdxClose();
        app->wake.Notify();
      }
    }
  };

  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* c, bool, sockaddr*, char*, int& len) override {
    len = 0;
    std::lock_guard<std::mutex> g(mu);
    auto s = std::make_unique<Stream>();
    s->app = this;
    s->conn = c;
    streams.push_back(std::move(s));
    wake.Notify();
    return streams.back().get();
  }
  int Closed() {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& s : streams) n += s->closed ? 1 : 0;
    return n;
  }

  BenchPattern pattern;
  Wake wake;
  std::mutex mu;
  std::vector<std::unique_ptr<Stream>> streams;
  std::atomic<bool> started{false};
  Clock::time_point first, last;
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

int Receive(const BenchOptions& o, BenchResult& r) {
  Receiver app;
  IZrUdxMgr* mgr = MakeManager(o, &app);
  if (mgr == nullptr) return 1;
  const auto limit = Clock::now() + std::chrono::duration<double>(o.seconds + 60);
  while (Clock::now() < limit) {
    app.wake.Wait([&] { return app.Closed() >= o.streams; }, 200);
    if (app.Closed() >= o.streams) break;
  }
  {
    std::lock_guard<std::mutex> g(app.mu);
    for (auto& s : app.streams) {
      r.bytes += s->check.bytes;
      r.ok = r.ok && s->check.ok && s->check.bytes + BenchPattern::kHeader == s->total.load();
      ++r.streams;
    }
  }
  r.seconds = std::chrono::duration<double>(app.last - app.first).count();
  // Give the closing commands time to be acknowledged before the link goes.
  app.wake.Wait([] { return false; }, 300);
  for (auto& s : app.streams) s->conn->UdxDestroy();
  mgr->Destroy(true);
  return r.ok && r.streams == o.streams ? 0 : 1;
}

// --------------------------------------------------------------------------- sender

class Sender {
 public:
  struct Stream : public IZrUdxConnectSink {
    Sender* app = nullptr;
    IZrUdxConnect* conn = nullptr;
    uint64_t index = 0;
    uint64_t sent = 0;  // header included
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
  for (auto& s : app.streams) {
    const uint64_t total = s->sent;
    while (s->conn->SendMsg(reinterpret_cast<const char*>(&total), 8) != 8) app.wake.Wait([] { return false; }, 5);
    r.bytes += total - BenchPattern::kHeader;
  }
  // The receiver closes each stream once its bytes are in.
  const auto drain = Clock::now() + std::chrono::seconds(60);
  while (!all(2) && Clock::now() < drain) app.wake.Wait([&] { return all(2); }, 100);
  r.streams = o.streams;
  r.ok = all(2);
  for (auto& s : app.streams) s->conn->UdxDestroy();
  mgr->Destroy(true);
  return r.ok ? 0 : 1;
}

}  // namespace

int RunVexo(const BenchOptions& o, BenchResult& r) { return o.role == "recv" ? Receive(o, r) : Send(o, r); }
