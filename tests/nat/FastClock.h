// CFastClock: for the length of a test, the tick clock runs a given number of times faster
// than real time, and the NAT test's real waits are cut short so they follow it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "nat/NatTiming.h"
#include "port/PortTick.h"

class CFastClock {
 public:
  explicit CFastClock(int nSpeed) {
    PortTickResetOffsetForTest();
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
  }
  CFastClock(const CFastClock&) = delete;
  CFastClock& operator=(const CFastClock&) = delete;

 private:
  static uint64_t Source() {
    using namespace std::chrono;
    const auto base = steady_clock::time_point(steady_clock::duration(s_baseReal.load()));
    const auto real = duration_cast<milliseconds>(steady_clock::now() - base).count();
    return s_u64BaseTick.load() + static_cast<uint64_t>(real) * static_cast<uint64_t>(s_nSpeed.load());
  }
  static inline std::atomic<uint64_t> s_u64BaseTick{0};
  static inline std::atomic<std::chrono::steady_clock::rep> s_baseReal{0};
  static inline std::atomic<int> s_nSpeed{1};
};
