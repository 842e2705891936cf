// The kernel TCP and UDT4 ends of a benchmark transfer: one connection per stream, each served
// by a thread of its own with blocking calls, as those stacks' own users write them. The
// receiver reads until the sender closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchPattern.h"
#include "TransportEndpoint.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChunk = 256 * 1024;

// What the receiving connections share: the byte check and the first and last arrival.
struct RecvShared {
  BenchPattern pattern;
  std::mutex mu;
  bool started = false;
  Clock::time_point first, last;
  uint64_t bytes = 0;
  bool ok = true;
  int ended = 0;

  void Arrived() {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(mu);
    if (!started) {
      started = true;
      first = now;
    }
    last = now;
  }
  void End(const BenchStreamCheck& c) {
    std::lock_guard<std::mutex> g(mu);
    bytes += c.bytes;
    ok = ok && c.ok;
    ++ended;
  }
};

// Runs the sending loop of one connection: the header, then the pattern until the deadline.
// write_fn returns the bytes the stack took (<= 0 on failure).
uint64_t SendLoop(const BenchPattern& p, uint64_t index, Clock::time_point end,
                  const std::function<int(const uint8_t*, int)>& write_fn) {
  uint8_t header[BenchPattern::kHeader] = {};
  std::memcpy(header, &index, sizeof(index));
  int h = 0;
  while (h < BenchPattern::kHeader) {
    const int n = write_fn(header + h, BenchPattern::kHeader - h);
    if (n <= 0) return 0;
    h += n;
  }
  uint64_t sent = 0;
  while (Clock::now() < end) {
    const int n = write_fn(p.At(index, sent), kChunk);
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
  }
  return sent;
}

void Report(RecvShared& sh, BenchResult& r) {
  r.bytes = sh.bytes;
  r.ok = sh.ok;
  r.streams = sh.ended;
  r.seconds = std::chrono::duration<double>(sh.last - sh.first).count();
}

// --------------------------------------------------------------------------- TCP

int TcpRecv(const BenchOptions& o, BenchResult& r) {
  const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(ls, reinterpret_cast<const sockaddr*>(&o.bind), sizeof(o.bind)) != 0 || listen(ls, 64) != 0) {
    std::perror("tcp listen");
    return 1;
  }
  RecvShared sh;
  std::vector<std::thread> threads;
  for (int i = 0; i < o.streams; ++i) {
    const int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) return 1;
    threads.emplace_back([fd, &sh] {
      std::vector<uint8_t> buf(kChunk);
      BenchStreamCheck c;
      for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        sh.Arrived();
        c.Feed(sh.pattern, buf.data(), static_cast<size_t>(n));
      }
      close(fd);
      sh.End(c);
    });
  }
  for (auto& t : threads) t.join();
  close(ls);
  Report(sh, r);
  return r.ok ? 0 : 1;
}

int TcpSend(const BenchOptions& o, BenchResult& r) {
  BenchPattern p;
  std::atomic<uint64_t> total{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  std::atomic<bool> ok{true};
  for (int i = 0; i < o.streams; ++i) {
    threads.emplace_back([&, i] {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (!o.congestion.empty() &&
          setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, o.congestion.data(), static_cast<socklen_t>(o.congestion.size())) != 0) {
        std::perror("TCP_CONGESTION");
        ok = false;
      }
      if (connect(fd, reinterpret_cast<const sockaddr*>(&o.peer), sizeof(o.peer)) != 0) {
        std::perror("tcp connect");
        ok = false;
        close(fd);
        return;
      }
      total += SendLoop(p, static_cast<uint64_t>(i), end, [fd](const uint8_t* d, int n) {
        return static_cast<int>(write(fd, d, static_cast<size_t>(n)));
      });
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  r.bytes = total;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.ok = ok;
  r.streams = o.streams;
  return ok ? 0 : 1;
}

// --------------------------------------------------------------------------- UDT4

int UdtRecv(const BenchOptions& o, BenchResult& r) {
  UDT::startup();
  UDTSOCKET ls = UDT::socket(AF_INET, SOCK_STREAM, 0);
  if (UDT::bind(ls, reinterpret_cast<const sockaddr*>(&o.bind), sizeof(o.bind)) == UDT::ERROR ||
      UDT::listen(ls, 64) == UDT::ERROR) {
    std::fprintf(stderr, "udt listen: %s\n", UDT::getlasterror().getErrorMessage());
    return 1;
  }
  RecvShared sh;
  std::vector<std::thread> threads;
  for (int i = 0; i < o.streams; ++i) {
    sockaddr_in from{};
    int fl = sizeof(from);
    UDTSOCKET u = UDT::accept(ls, reinterpret_cast<sockaddr*>(&from), &fl);
    if (u == UDT::INVALID_SOCK) return 1;
    threads.emplace_back([u, &sh] {
      std::vector<uint8_t> buf(kChunk);
      BenchStreamCheck c;
      for (;;) {
        const int n = UDT::recv(u, reinterpret_cast<char*>(buf.data()), kChunk, 0);
        if (n == UDT::ERROR || n <= 0) break;
        sh.Arrived();
        c.Feed(sh.pattern, buf.data(), static_cast<size_t>(n));
      }
      UDT::close(u);
      sh.End(c);
    });
  }
  for (auto& t : threads) t.join();
  UDT::close(ls);
  UDT::cleanup();
  Report(sh, r);
  return r.ok ? 0 : 1;
}

int UdtSend(const BenchOptions& o, BenchResult& r) {
  UDT::startup();
  BenchPattern p;
  std::atomic<uint64_t> total{0};
  std::atomic<bool> ok{true};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.streams; ++i) {
    threads.emplace_back([&, i] {
      UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in local = o.bind;
      UDT::bind(u, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
      if (UDT::connect(u, reinterpret_cast<const sockaddr*>(&o.peer), sizeof(o.peer)) == UDT::ERROR) {
        std::fprintf(stderr, "udt connect: %s\n", UDT::getlasterror().getErrorMessage());
        ok = false;
        return;
      }
      total += SendLoop(p, static_cast<uint64_t>(i), end, [u](const uint8_t* d, int n) {
        const int s = UDT::send(u, reinterpret_cast<const char*>(d), n, 0);
        return s == UDT::ERROR ? -1 : s;
      });
      // Closing lingers until what was sent is delivered (UDT's default).
      UDT::close(u);
    });
  }
  for (auto& t : threads) t.join();
  UDT::cleanup();
  r.bytes = total;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.ok = ok;
  r.streams = o.streams;
  return ok ? 0 : 1;
}

}  // namespace

int RunTcp(const BenchOptions& o, BenchResult& r) { return o.role == "recv" ? TcpRecv(o, r) : TcpSend(o, r); }
int RunUdt(const BenchOptions& o, BenchResult& r) { return o.role == "recv" ? UdtRecv(o, r) : UdtSend(o, r); }
