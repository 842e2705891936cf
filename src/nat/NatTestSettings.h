// NAT_TEST_SETTINGS: the settings of the NAT-test client that are not given per test: the
// server's reservation port and the reservation's message key (defaults: the system's own).
#pragma once

#include <array>
#include <cstdint>

#include "crypto/BuiltinKeys.h"

struct NAT_TEST_SETTINGS {
  static constexpr uint16_t kDefaultStunPort = 3478;
  static constexpr uint16_t kDefaultReservePort = 5151;

  uint16_t wReservePort = kDefaultReservePort;
  std::array<uint8_t, 5> commKey = {vexo_keys::kResCommKey[0], vexo_keys::kResCommKey[1], vexo_keys::kResCommKey[2],
                                    vexo_keys::kResCommKey[3], vexo_keys::kResCommKey[4]};
};
