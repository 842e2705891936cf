// Monotonic millisecond tick with a settable offset and an optional replacement source.
#include "port/PortTick.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "port/PortSimTime.h"

namespace {

std::atomic<int64_t> g_tickOffset{0};
std::atomic<PortTickSource> g_tickSource{nullptr};

uint64_t MonotonicMs() {
  // The base is taken at the first call; a race here only moves it by the race's length.
  static const auto base = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base).count());
}

}  // namespace

uint64_t GetTickCount64() {
  const PortTickSource src = g_tickSource.load(std::memory_order_acquire);
  const uint64_t raw = src ? src() : MonotonicMs();
  // Offsets are test-only and never push the tick below zero.
  const int64_t off = g_tickOffset.load(std::memory_order_relaxed);
  if (off < 0 && static_cast<uint64_t>(-off) > raw) return 0;
  return raw + static_cast<uint64_t>(off);
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void Sleep(uint32_t ms) {
  if (PortSimOn()) {
    // In virtual time a thread that takes part sleeps until the clock reaches the end; a wake-up
    // meant for a later wait of its own does not cut the sleep short.
    if (PortSimPart* p = PortSimCurrent()) {
      const uint64_t due = PortSimDueAfter(ms == UINT32_MAX ? UINT32_MAX - 1 : ms);
      int r = 1;
      while (r == 1) r = PortSimWait(p, due);
      if (r == 0) return;
      // Uninstalled meanwhile: the rest of the sleep is real.
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Threads that sleep until their next timer is due computed that time on the old clock: a moved
// clock wakes them to look again (PortThread.cpp).
void PortWakeAllThreads();

void PortTickAdvanceForTest(int64_t ms) {
  g_tickOffset.fetch_add(ms, std::memory_order_relaxed);
  PortWakeAllThreads();
}
void PortTickResetOffsetForTest() {
  g_tickOffset.store(0, std::memory_order_relaxed);
  PortWakeAllThreads();
}
void PortTickSetSourceForTest(PortTickSource source) {
  g_tickSource.store(source, std::memory_order_release);
  PortWakeAllThreads();
}
bool PortTickIsReplaced() { return g_tickSource.load(std::memory_order_acquire) != nullptr; }

int PortWaitUntilTick(uint64_t due, uint64_t now, int nMaxMs) {
  if (nMaxMs < 0) nMaxMs = 0;
  // A replaced clock moves on its own, unseen: the wait stays one short turn.
  // Virtual time is the exception: it moves only while the threads that take part wait, and wakes
  // them when their due comes.
  if (PortTickIsReplaced() && nMaxMs > kPortShortTurnMs && !(PortSimOn() && PortSimCurrent()))
    nMaxMs = kPortShortTurnMs;
  if (due <= now) return 0;
  const uint64_t left = due - now;
  return left >= static_cast<uint64_t>(nMaxMs) ? nMaxMs : static_cast<int>(left);
}
