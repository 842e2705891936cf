/*
 * Keeps simulated time in one process-wide atomic that the replaced tick source reads, so an
 * instance has no time of its own and a flag asserts that only one is installed.
 */
#include "udx/sim/UdxSimClock.h"

#include <atomic>

#include "port/PortSimTime.h"
#include "port/PortTick.h"
#include "udx/UdxAssert.h"

namespace {

std::atomic<uint64_t> g_simNow{0};
std::atomic<bool> g_simInstalled{false};

uint64_t SimSource() { return g_simNow.load(std::memory_order_acquire); }

}  // namespace

CUdxSimClock::CUdxSimClock(uint64_t startMs) {
  const bool was = g_simInstalled.exchange(true);
  UDX_ASSERT(!was);
  UDX_ASSERT(!PortSimOn());  // one replacement of the tick at a time (PortSimTime.h)
  g_simNow.store(startMs);
  PortTickSetSourceForTest(&SimSource);
}

// The source goes back before the flag clears, so a successor's source cannot be removed here.
CUdxSimClock::~CUdxSimClock() {
  PortTickSetSourceForTest(nullptr);
  g_simInstalled.store(false);
}

uint64_t CUdxSimClock::Now() const { return g_simNow.load(std::memory_order_acquire); }

void CUdxSimClock::Advance(uint64_t ms) { g_simNow.fetch_add(ms); }

void CUdxSimClock::Set(uint64_t ms) {
  if (ms > g_simNow.load()) g_simNow.store(ms);
}
