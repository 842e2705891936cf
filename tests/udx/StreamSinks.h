// Test applications of the stream layer: a stream sink that records every callback (and checks a
// byte pattern), a manager sink that accepts streams with such sinks, and a sender that pushes a
// pattern through a stream as room appears. Safe on the transport's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "udx/IZrUdxMgr.h"
#include "udx/sim/UdxSimPeer.h"

using Bytes = std::vector<uint8_t>;

// Copies the packet's bytes, so the result outlives the callback. A null packet gives an empty
// vector, which keeps connectPackets in step with connects when a connect carries no packet.
inline Bytes PacketBytes(IUdxPacket* p) {
  if (p == nullptr) return {};
  return Bytes(p->GetPacketPoint(), p->GetPacketPoint() + p->GetPacketLen());
}

// Wakes a test thread waiting for a condition that callbacks change.
class TestNotifier {
 public:
  void Notify() {
    {
      std::lock_guard<std::mutex> g(m_mu);
      ++m_gen;
    }
    m_cv.notify_all();
  }
  // Read this before testing a condition and pass it to WaitChange: a notification that comes in
  // between makes the wait return at once.
  uint64_t Gen() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_gen;
  }
  // Until a notification after the one counted as seen, or ms passed.
  void WaitChange(uint64_t seen, int ms) {
    std::unique_lock<std::mutex> l(m_mu);
    m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_gen != seen; });
  }
  // Re-tests pred whenever a callback notified, until it holds or ms passed.
  bool WaitFor(const std::function<bool()>& pred, int ms) {
    // The deadline is fixed once, so a stream of notifications cannot extend the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> l(m_mu);
    for (;;) {
      // pred runs without m_mu, so it may lock a sink's mutex or call Gen(); std::mutex cannot be
      // locked twice by one thread.
      l.unlock();
      const bool ok = pred();
      l.lock();
      if (ok) return true;
      const uint64_t seen = m_gen;
      if (!m_cv.wait_until(l, end, [&] { return m_gen != seen; })) {
        l.unlock();
        // One last test at the deadline decides the result.
        return pred();
      }
    }
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  uint64_t m_gen = 0;
};

// The lists are guarded by mu and the counters are atomic. The on... hooks and keepPackets have no
// guard, so set them while no callback can run. Hooks are called without mu held and may use the
// counting methods.
class TestStreamSink : public IZrUdxConnectSink {
 public:
  explicit TestStreamSink(uint64_t seed = 0, TestNotifier* n = nullptr) : recvSeed(seed), notify(n) {}
  virtual ~TestStreamSink() = default;

  int OnUdxConnect(int error, IUdxPacket* packet) override {
    {
      std::lock_guard<std::mutex> g(mu);
      connects.push_back(error);
      connectPackets.push_back(PacketBytes(packet));
    }
    if (onConnect) onConnect(error);
    Notify();
    return 0;
  }
  // Compares each byte with the pattern at its position in the whole stream: after 1266 bytes, the
  // next packet's first byte is checked as number 1266. The position is read first and advanced
  // after the check, so calls for one stream must not overlap. Returns 1 when the packet is kept;
  // kept then holds the pointer until the test gives it back.
  int OnUdxReceive(IUdxPacket* packet) override {
    const uint8_t* p = packet->GetPacketPoint();
    const int n = packet->GetPacketLen();
    const uint64_t at = recvBytes.load();
    const uint64_t seed = recvSeed.load();
    for (int i = 0; i < n; ++i)
      if (p[i] != UdxSimPatternByte(seed, at + static_cast<uint64_t>(i))) corrupt = true;
    recvBytes += static_cast<uint64_t>(n);
    ++packets;
    if (onReceive) onReceive(packet);
    int keep = 0;
    if (keepPackets) {
      std::lock_guard<std::mutex> g(mu);
      kept.push_back(packet);
      keep = 1;
    }
    Notify();
    return keep;
  }
  // Messages are stored whole; they are neither checked against the pattern nor added to
  // recvBytes.
  int OnUdxReceiveMsg(IUdxPacket* packet) override {
    {
      std::lock_guard<std::mutex> g(mu);
      msgs.push_back(PacketBytes(packet));
    }
    Notify();
    return 0;
  }
  void OnUdxSend(int) override {
    ++sendRoom;
    if (onSend) onSend();
    Notify();
  }
  void OnUdxClose(int error) override {
    {
      std::lock_guard<std::mutex> g(mu);
      closes.push_back(error);
    }
    if (onClose) onClose(error);
    Notify();
  }
  void Notify() {
    ++callbacks;
    if (notify) notify->Notify();
  }

  int ConnectCount(int error) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (int e : connects) n += e == error;
    return n;
  }
  // A negative error counts every close. With closes of 0 and 3, CloseCount() is 2 and
  // CloseCount(3) is 1.
  int CloseCount(int error = -1) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (int e : closes) n += error < 0 || e == error;
    return n;
  }
  int MsgCount() {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(msgs.size());
  }
  int CallbackCount() {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(connects.size() + closes.size() + msgs.size()) + packets.load() + sendRoom.load();
  }

  std::mutex mu;
  std::vector<int> connects, closes;
  std::vector<Bytes> connectPackets, msgs;
  std::vector<IUdxPacket*> kept;
  std::atomic<uint64_t> recvBytes{0};
  std::atomic<int> packets{0};
  std::atomic<int> sendRoom{0};
  std::atomic<bool> corrupt{false};
  std::atomic<uint64_t> recvSeed{0};
  TestNotifier* notify = nullptr;
  std::atomic<int> callbacks{0};
  bool keepPackets = false;
  std::function<void(int)> onConnect, onClose;
  std::function<void(IUdxPacket*)> onReceive;
  std::function<void()> onSend;
};

// Accepts every stream (unless refusing) with a TestStreamSink of its own.
class TestMgrSink : public IZrUdxMgrSink {
 public:
  struct Accepted {
    IZrUdxConnect* conn;
    std::unique_ptr<TestStreamSink> sink;
    Bytes initial;
    bool encrypted;
  };

  // Returning null refuses the stream, though offered still counts it. The opening bytes must be
  // copied before len is set to 0. onAccept runs with mu held, so it must not call AcceptedCount,
  // At or DestroyAll. The returned sink stays at its address when the vector grows, as each entry
  // owns it through a pointer.
  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* connection, bool encrypted, sockaddr*, char* data,
                                     int& len) override {
    std::lock_guard<std::mutex> g(mu);
    ++offered;
    if (refuse) return nullptr;
    auto s = std::make_unique<TestStreamSink>(recvSeed, notify);
    TestStreamSink* raw = s.get();
    accepted.push_back({connection, std::move(s), Bytes(data, data + len), encrypted});
    if (onAccept) onAccept(connection, raw);
    len = 0;
    if (notify) notify->Notify();
    return raw;
  }

  int AcceptedCount() {
    std::lock_guard<std::mutex> g(mu);
    return static_cast<int>(accepted.size());
  }
  // The lock ends with the call, and a later accept may move the entries, so do not hold the
  // reference across one. An index out of range throws.
  Accepted& At(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return accepted.at(i);
  }
  void DestroyAll() {
    std::lock_guard<std::mutex> g(mu);
    for (auto& a : accepted)
      if (a.conn) {
        a.conn->UdxDestroy();
        // Cleared so that a second DestroyAll skips the stream. The entry and its sink stay, and
        // their records can still be read.
        a.conn = nullptr;
      }
  }

  std::mutex mu;
  std::vector<Accepted> accepted;
  int offered = 0;
  std::atomic<bool> refuse{false};
  std::atomic<uint64_t> recvSeed{0};
  TestNotifier* notify = nullptr;
  std::function<void(IZrUdxConnect*, TestStreamSink*)> onAccept;
};

// Pushes `total` pattern bytes through a stream whenever it takes more; Pump returns the bytes
// it handed over this time.
struct PatternSender {
  IZrUdxConnect* conn = nullptr;
  uint64_t seed = 0, total = 0, offset = 0;
  // Builds each chunk from offset, so when a stream takes part of one, the next call continues at
  // the first byte not taken. With 20000 bytes to send and room for eight packets of 1266,
  // SendBuff takes 10128, then 0, and Pump returns 10128. Returns 0 without a stream or when all
  // is sent.
  int Pump() {
    if (conn == nullptr || offset >= total) return 0;
    char chunk[8 * 1266];
    int given = 0;
    for (;;) {
      const int len = static_cast<int>(std::min<uint64_t>(sizeof(chunk), total - offset));
      if (len == 0) break;
      for (int i = 0; i < len; ++i)
        chunk[i] = static_cast<char>(UdxSimPatternByte(seed, offset + static_cast<uint64_t>(i)));
      const int n = conn->SendBuff(chunk, len);
      if (n <= 0) break;
      offset += static_cast<uint64_t>(n);
      given += n;
    }
    return given;
  }
};
