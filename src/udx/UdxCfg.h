// Per-link configuration: window in packets, congestion-control method, and the upload and
// download limit and hole switches the global speed control sets (all off by default).
#pragma once

#include <cstdint>

#include "udx/UdxPacket.h"

struct UdxCfg {
  int32_t nWndSize = UDX_DEFAULT_WINDOW;
  int32_t nControlMethod = 0;  // 0 Udx, 1 TCP-like, 2 delay-based; others: no window changes
  uint8_t bUpLimit = 0;
  uint32_t dwUpLimit = 0;  // bytes per second
  uint8_t bDownLimit = 0;
  uint32_t dwDownLimit = 0;
  uint8_t bUpHole = 0;
  uint32_t dwUpHole = 0;
  uint8_t bDownHole = 0;
  uint32_t dwDownHole = 0;
};
