// The engine's clock in seconds for its second-based timers (tracker list, listeners, the
// tracker session's tick): wall-clock seconds at the first call, advanced by the monotonic
// millisecond tick, so test hooks on the tick move it too and clock changes do not.
#pragma once

#include <ctime>

#include "port/PortTick.h"

inline long EngineNow() {
  static const time_t base = time(nullptr);
  static const uint64_t baseTick = GetTickCount64();
  const uint64_t t = GetTickCount64();
  return static_cast<long>(base) + static_cast<long>((t > baseTick ? t - baseTick : 0) / 1000);
}
