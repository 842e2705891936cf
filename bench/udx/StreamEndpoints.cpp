// The kernel TCP and UDT4 ends of a benchmark transfer: one connection per stream, each served
// by a thread of its own with blocking calls, as those stacks' own users write them. The
// receiver counts what arrives within the measuring time from the first byte, then leaves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <udt/udt.h>
#include <unistd.h>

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

// What the receiving connections share: the byte check and the measuring time, which starts
// with the first byte any connection brings.
struct RecvShared {
  BenchPattern pattern;
  std::mutex mu;
  bool started = false;
  Clock::time_point first, end;
  Clock::duration window{};
  uint64_t bytes = 0;
  bool ok = true;
  int ended = 0;

  // Whether data read now still counts.
  bool Within() {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(mu);
    if (!started) {
      started = true;
      first = now;
      end = now + window;
    }
    return now <= end;
  }
  void End(const BenchStreamCheck& c, uint64_t counted) {
    std::lock_guard<std::mutex> g(mu);
    bytes += counted;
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

void Report(RecvShared& sh, const BenchOptions& o, BenchResult& r) {
  r.bytes = sh.bytes;
  r.ok = sh.ok && sh.bytes > 0;
  r.streams = sh.ended;
  r.seconds = o.seconds;
}

// One receiving connection: reads until the measuring time is over (or the sender closed),
// checking and counting; read_fn returns the bytes read, <= 0 at the end.
void ReceiveLoop(RecvShared& sh, const std::function<int(uint8_t*, int)>& read_fn) {
  std::vector<uint8_t> buf(kChunk);
  BenchStreamCheck c;
  uint64_t counted = 0;
  for (;;) {
    const int n = read_fn(buf.data(), kChunk);
    if (n <= 0) break;
    const bool in = sh.Within();
    const uint64_t before = c.bytes;  // pattern bytes (the header does not count)
    c.Feed(sh.pattern, buf.data(), static_cast<size_t>(n));
    if (!in) break;
    counted += c.bytes - before;
  }
  sh.End(c, counted);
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
  sh.window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.streams; ++i) {
    const int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) return 1;
    threads.emplace_back([fd, &sh] {
      ReceiveLoop(sh, [fd](uint8_t* b, int n) { return static_cast<int>(read(fd, b, static_cast<size_t>(n))); });
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  close(ls);
  Report(sh, o, r);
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
      if (!o.congestion.empty() && setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, o.congestion.data(),
                                              static_cast<socklen_t>(o.congestion.size())) != 0) {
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
        return static_cast<int>(send(fd, d, static_cast<size_t>(n), MSG_NOSIGNAL));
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
  sh.window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.streams; ++i) {
    sockaddr_in from{};
    int fl = sizeof(from);
    UDTSOCKET u = UDT::accept(ls, reinterpret_cast<sockaddr*>(&from), &fl);
    if (u == UDT::INVALID_SOCK) return 1;
    threads.emplace_back([u, &sh] {
      ReceiveLoop(sh, [u](uint8_t* b, int n) {
        const int got = UDT::recv(u, reinterpret_cast<char*>(b), n, 0);
        return got == UDT::ERROR ? -1 : got;
      });
      UDT::close(u);
    });
  }
  for (auto& t : threads) t.join();
  UDT::close(ls);
  UDT::cleanup();
  Report(sh, o, r);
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
      // The measuring time is over: leave at once rather than linger until all is delivered.
      const linger none{0, 0};
      UDT::setsockopt(u, 0, UDT_LINGER, &none, sizeof(none));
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
