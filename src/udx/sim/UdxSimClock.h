// Simulated millisecond clock for deterministic transport tests: while an instance lives it
// replaces the process tick source (GetTickCount), and only Advance/Set move it.
#pragma once

#include <cstdint>

class CUdxSimClock {
 public:
  // Installs the clock at startMs. One instance at a time, never while CPortSimTime is installed.
  explicit CUdxSimClock(uint64_t startMs = 1000000);
  ~CUdxSimClock();  // restores the real clock
  CUdxSimClock(const CUdxSimClock&) = delete;
  CUdxSimClock& operator=(const CUdxSimClock&) = delete;

  uint64_t Now() const;
  void Advance(uint64_t ms);
  void Set(uint64_t ms);  // never moves backwards
};
