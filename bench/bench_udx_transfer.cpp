// Transport speed: bulk transfer between two protocol engines on the simulated switch (wall time
// per simulated megabyte, at 0 % and 5 % loss), and the per-datagram costs of the send step and
// of receiving one datagram.
#include <benchmark/benchmark.h>

#include <vector>

#include "udx/UdxBuff.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxPacket.h"
#include "udx/sim/UdxSimWorld.h"

// Measures the transport at two scales: a whole 4 MiB transfer between two simulated peers, and
// single datagrams being stamped or taken in. The transfer has two clocks: the benchmark's own
// time covers building the world, connecting and sending, while sim_MBps uses simulated
// milliseconds counted only after the connection attempt. Each iteration builds a new world, so no
// connection state carries over. The seed set on the receiver repeats the one given to QueueSend,
// so change them together.
static void BM_SimTransfer(benchmark::State& state) {
  const double loss = static_cast<double>(state.range(0)) / 100.0;
  const uint64_t total = 4u << 20;
  double simMs = 0;
  for (auto _ : state) {
    CUdxSimWorld world(1);
    UdxSimPathParams p;
    p.delayMs = 15;
    p.lossRate = loss;
    world.SetAllPaths(p);
    CUdxSimPeer* a = world.AddPeer("127.0.0.1", 1);
    CUdxSimPeer* b = world.AddPeer("127.0.0.2", 2);
    a->StartConnect(b->Addr());
    world.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, 10000);
    a->QueueSend(total, 3);
    b->recvSeed = 3;
    const uint64_t t0 = world.Now();
    if (!world.RunUntil([&] { return b->recvBytes == total; }, 600000)) state.SkipWithError("transfer stalled");
    simMs += static_cast<double>(world.Now() - t0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  // Both bytes and simulated time are summed over the iterations: two transfers of 4 MiB taking
  // 2000 ms each give 8 / 4 = 2.
  state.counters["sim_MBps"] =
      benchmark::Counter(static_cast<double>(state.iterations() * total) / 1048576.0 / (simMs / 1000.0));
}
BENCHMARK(BM_SimTransfer)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

static void BM_PatchTimeCode(benchmark::State& state) {
  CUdxBuff b;
  uint8_t* p = b.ChangePoint(UDX_MAX_PACKET);
  // The control word at byte 10 combines the packet type with the length, so the datagram declares
  // its full size.
  UdxWr16(p + 10, UdxMakeCtrl(UDX_DATA, UDX_MAX_PACKET));
  const bool encipher = state.range(0) != 0;
  for (auto _ : state) {
    b.PatchTimeCode(encipher);
    benchmark::DoNotOptimize(p[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * UDX_MAX_PACKET);
}
BENCHMARK(BM_PatchTimeCode)->Arg(0)->Arg(1);

static void BM_AttatchPlain(benchmark::State& state) {
  std::vector<uint8_t> d(UDX_MAX_PACKET, 0x11);
  UdxWr16(d.data() + 10, UdxMakeCtrl(UDX_DATA, UDX_MAX_PACKET));
  // Comes after the control word is written, so that the checksum matches the header as it will be
  // received.
  UdxWriteCheckSum(d.data());
  // Taken before the first buffer is fetched and given back after the last is released, so the
  // globals are held for the whole loop.
  GlobalAddRef();
  for (auto _ : state) {
    CUdxBuff* b = GetEmptyUdxBuff();
    benchmark::DoNotOptimize(b->Attatch(d.data(), static_cast<int>(d.size())));
    b->Release();
  }
  GlobalRelease();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * UDX_MAX_PACKET);
}
BENCHMARK(BM_AttatchPlain);
