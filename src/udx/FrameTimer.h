// The transport's one shared tick source: milliseconds from GetTickCount, widened to 64 bits,
// with a rate of 1000 ticks per second. Counted through CRef like the global pools.
#pragma once

#include <cstdint>

#include "udx/Ref.h"

class CFrameTimer : public CRef {
 public:
  CFrameTimer() = default;
  uint64_t GetTicks() const;
  uint64_t GetTickRate() const { return m_u64Rate; }
  float GetScale() const { return m_fScale; }

 private:
  float m_fScale = 1000.0f;
  uint64_t m_u64Rate = 1000;
};
