// CFastClock: for the length of a test, the tick clock runs a given number of times faster
// than real time, and the NAT test's real waits are cut short so they follow it. A test that
// checks exact tick times holds the clock instead and moves it step by step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "nat/NatTiming.h"
#include "port/PortTick.h"

class CFastClock {
 public:
  explicit CFastClock(int nSpeed) {
    PortTickResetOffsetForTest();
    s_bHeld.store(false);
    s_u64BaseTick.store(GetTickCount64());
    s_baseReal.store(std::chrono::steady_clock::now().time_since_epoch().count());
    s_nSpeed.store(nSpeed);
    PortTickSetSourceForTest(&Source);
    NatSetMaxWaitForTest(2);
  }
  ~CFastClock() {
    NatSetMaxWaitForTest(0);
    PortTickSetSourceForTest(nullptr);
    PortTickResetOffsetForTest();
    s_bHeld.store(false);
  }
  CFastClock(const CFastClock&) = delete;
  CFastClock& operator=(const CFastClock&) = delete;

  // From now on the clock stands still but for Step; returns the tick it stands at. Reads by
  // threads other than the caller's are counted, so the caller can tell when they have seen a step.
  uint64_t Hold() {
    s_owner.store(std::this_thread::get_id());
    s_u64Held.store(Source());
    s_nOtherReads.store(0);
    s_bHeld.store(true);
    return s_u64Held.load();
  }
  // The tick a held clock stands at (not counted as a read).
  uint64_t Held() const { return s_u64Held.load(); }
  // Moves a held clock on by ms, then waits (real time, at most realMs) until other threads have
  // read it nReads times more. One read under way as the clock moves may have seen the old tick,
  // so a loop that reads the clock twice a turn has finished a turn on the new tick after 4.
  // False when the reads did not come.
  bool Step(uint64_t ms, long nReads, int realMs) {
    s_u64Held.fetch_add(ms);
    const long want = s_nOtherReads.load() + nReads;
    return WaitForReads(want, realMs);
  }
  // Waits (real time, at most realMs) until other threads have read the held clock nTotal times in all.
  static bool WaitForReads(long nTotal, int realMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (s_nOtherReads.load() < nTotal) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

 private:
  static uint64_t Source() {
    using namespace std::chrono;
    if (s_bHeld.load()) {
      const uint64_t t = s_u64Held.load();
      if (std::this_thread::get_id() != s_owner.load()) s_nOtherReads.fetch_add(1);
      return t;
    }
    const auto base = steady_clock::time_point(steady_clock::duration(s_baseReal.load()));
    const auto real = duration_cast<milliseconds>(steady_clock::now() - base).count();
    return s_u64BaseTick.load() + static_cast<uint64_t>(real) * static_cast<uint64_t>(s_nSpeed.load());
  }
  static inline std::atomic<uint64_t> s_u64BaseTick{0};
  static inline std::atomic<std::chrono::steady_clock::rep> s_baseReal{0};
  static inline std::atomic<int> s_nSpeed{1};
  static inline std::atomic<bool> s_bHeld{false};
  static inline std::atomic<uint64_t> s_u64Held{0};
  static inline std::atomic<long> s_nOtherReads{0};
  static inline std::atomic<std::thread::id> s_owner{};
};
