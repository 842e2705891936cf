// Costs of the foundation's hot paths: a message through a thread's queue, a pooled
// buffer's round trip, and an uncontended recursive lock.
#include <benchmark/benchmark.h>

#include "port/Buffer.h"
#include "port/PortLock.h"
#include "port/PortThread.h"
#include "port/RefBase.h"

namespace {

class CCountingThread : public CPortThread {
 public:
  int64_t nSum = 0;
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortThread::OnThreadMsg(msg);
    if (r < 0) return r;
    nSum += msg.wParam;
    return 0;
  }
};

// Post a batch, then take it in one turn (what a loop does with a busy queue).
void BM_PostAndProcessBatch(benchmark::State& state) {
  CCountingThread t;
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) t.PostThreadMsg(100, i, 0, 0);
    benchmark::DoNotOptimize(t.ProcessThreadMsg(CPortThread::kAllMessages));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PostAndProcessBatch)->Arg(1)->Arg(64)->Arg(4096);

// A warm pool hands out and takes back a piece buffer without allocating.
void BM_BufferPoolRoundTrip(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  CBuffer::GetNewBuffer(size, true)->Release();
  for (auto _ : state) {
    CBuffer* p = CBuffer::GetNewBuffer(size, true);
    benchmark::DoNotOptimize(p->GetBuffer());
    p->Release();
  }
  CBuffer::Destroy();
}
BENCHMARK(BM_BufferPoolRoundTrip)->Arg(4096)->Arg(262144);

void BM_RecursiveLockPair(benchmark::State& state) {
  CPortLock lock;
  for (auto _ : state) {
    CAutoPortLock_PTR outer(&lock);
    CAutoPortLock_PTR inner(&lock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RecursiveLockPair);

void BM_RefCountPair(benchmark::State& state) {
  CRefBase* p = new CRefBase;
  for (auto _ : state) {
    p->AddRef();
    benchmark::DoNotOptimize(p->Release());
  }
  p->Release();
}
BENCHMARK(BM_RefCountPair);

}  // namespace
