// The send buffer of a peer link whose remote end never reads: the cost of queueing the
// protocol's replies (729-byte peer lists) until the cap, against growing to exact sizes.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/peer/Connection.h"

namespace {

constexpr uint32_t kReply = 729;  // a peer-list reply with 20 records

class CSilentOwner : public IConnectionOwner {
 public:
  int OnConnReceive(CConnection*) override { return 0; }
  int OnConnSend(CConnection*) override { return 0; }
  void OnConnConnect(CConnection*, int) override {}
  void OnConnClose(CConnection*) override { m_bClosed = true; }
  void AddFileSessionInFlow(uint32_t) override {}
  bool IsResServerOwner() const override { return false; }
  bool m_bClosed = false;
};

// The link as built: replies queue behind the full socket until the cap closes it.
void BM_ConnectionBacklogToCap(benchmark::State& state) {
  const std::vector<uint8_t> reply(kReply, 0x19);
  int64_t appends = 0;
  for (auto _ : state) {
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    CSilentOwner owner;
    auto* conn = new CConnection(GetEngineContext(), &owner, nullptr, nullptr);
    conn->AttachTcp(fd[0]);
    while (!owner.m_bClosed) {
      conn->SendData(reply.data(), kReply, false);
      ++appends;
    }
    if (conn->GetConnState() != CConnection::kStateClosed) state.SkipWithError("link not closed");
    conn->SetOwner(nullptr);
    conn->Release();
    close(fd[1]);
  }
  state.counters["appends"] = benchmark::Counter(static_cast<double>(appends), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectionBacklogToCap)->Unit(benchmark::kMillisecond);

// The same bytes queued by reallocating to the exact new size on every append (the
// growth policy the link used before; no socket calls, so a lower bound of its cost).
void BM_ExactSizeGrowthToCap(benchmark::State& state) {
  const std::vector<uint8_t> reply(kReply, 0x19);
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[4096]);
    uint32_t len = 0, cap = 4096;
    while (len + kReply <= CConnection::kMaxSendBuffered) {
      if (len + kReply > cap) {
        std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[len + kReply]);
        std::memcpy(p.get(), buf.get(), len);
        buf = std::move(p);
        cap = len + kReply;
      }
      std::memcpy(buf.get() + len, reply.data(), kReply);
      len += kReply;
    }
    benchmark::DoNotOptimize(buf.get());
  }
}
BENCHMARK(BM_ExactSizeGrowthToCap)->Unit(benchmark::kMillisecond);

}  // namespace
