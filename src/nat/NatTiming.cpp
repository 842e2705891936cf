// Time for the NAT test: real waits derived from tick deadlines, and tick-driven wall seconds.
#include "nat/NatTiming.h"

#include <atomic>
#include <climits>
#include <ctime>

#include "port/PortTick.h"

namespace {

// Turns deadlines on the tick clock into poll time-outs, under one process-wide cap where 0 means
// none.
std::atomic<int> g_nMaxWaitMs{0};

}  // namespace

int NatRealWaitMs(uint64_t u64Now, uint64_t u64Due) {
  // Subtracts only when the deadline lies ahead; an overdue one would wrap to a huge unsigned
  // wait.
  const uint64_t left = u64Due > u64Now ? u64Due - u64Now : 0;
  int ms = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
  const int cap = g_nMaxWaitMs.load(std::memory_order_relaxed);
  if (cap > 0 && ms > cap) ms = cap;
  return ms;
}

int64_t NatWallSeconds() {
  static const int64_t base = static_cast<int64_t>(time(nullptr));
  static const uint64_t baseTick = GetTickCount64();
  const uint64_t t = GetTickCount64();
  // Whole seconds only: 1999 ms after the first call adds 1.
  return base + static_cast<int64_t>((t > baseTick ? t - baseTick : 0) / 1000);
}

void NatSetMaxWaitForTest(int ms) { g_nMaxWaitMs.store(ms > 0 ? ms : 0, std::memory_order_relaxed); }
