// Command-line options of vexo-relay: addresses, seed and impairments, parsed into a RelayConfig
// with every value checked (loopback addresses, probabilities in 0..1, whole numbers).
#pragma once

#include <string>

#include "relay/UdpRelay.h"

struct RelayOptions {
  RelayConfig cfg;
  double durationSec = 0;  // 0: until interrupted
  bool help = false;
};

// Parses "--name value" pairs (see RelayUsage). Returns false with a message in err on any
// unknown flag, missing value, malformed number or non-loopback address.
bool ParseRelayOptions(int argc, const char* const* argv, RelayOptions& out, std::string& err);
const char* RelayUsage();
