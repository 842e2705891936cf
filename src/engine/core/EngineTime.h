// The engine's clock in seconds for its second-based timers (tracker list, listeners, the
// tracker session's tick): wall-clock seconds at the first call, advanced by the monotonic
// millisecond tick, so test hooks on the tick move it too and clock changes do not.
#pragma once

#include <cstdint>
#include <ctime>

#include "port/PortTick.h"

namespace engine_time {
struct Base {
  time_t wall;
  uint64_t tick;
};
inline const Base& TheBase() {
  static const Base base{time(nullptr), GetTickCount64()};
  return base;
}
}  // namespace engine_time

inline long EngineNow() {
  const engine_time::Base& b = engine_time::TheBase();
  const uint64_t t = GetTickCount64();
  return static_cast<long>(b.wall) + static_cast<long>((t > b.tick ? t - b.tick : 0) / 1000);
}

// The first tick at which EngineNow() reads sec (the clock's start when it already did then), so
// a second-based timer can say when it is due.
inline uint64_t EngineSecondTick(long sec) {
  const engine_time::Base& b = engine_time::TheBase();
  const long wall = static_cast<long>(b.wall);
  if (sec <= wall) return b.tick;
  const uint64_t ahead = static_cast<uint64_t>(sec - wall);
  if (ahead >= (UINT64_MAX - b.tick) / 1000) return UINT64_MAX;  // never, as far as a tick goes
  return b.tick + ahead * 1000;
}

// The first tick after t at which EngineNow() reads a new second (threads that sleep until their
// second-based timers are due wake then).
inline uint64_t EngineNextSecondTick(uint64_t t) {
  const uint64_t base = engine_time::TheBase().tick;
  if (t < base) return base + 1000;
  return base + ((t - base) / 1000 + 1) * 1000;
}
