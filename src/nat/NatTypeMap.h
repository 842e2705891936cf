// The mapping from a NAT test's result to the engine's NAT type (the value the engine announces
// to trackers and peers), taking into account what the engine already knows of its address.
#pragma once

// Engine NAT types.
enum : int {
  ENGINE_NAT_UNKNOWN = 0,
  ENGINE_NAT_PUBLIC_OPEN = 1,      // own public address, nothing filters it
  ENGINE_NAT_PUBLIC_FILTERED = 3,  // own public address, filtered or not yet confirmed
  ENGINE_NAT_FULL_CONE = 6,
  ENGINE_NAT_RESTRICTED = 7,
  ENGINE_NAT_PORT_RESTRICTED = 8,  // also the value while a test runs when nothing better is known
  ENGINE_NAT_SYMMETRIC = 9,        // symmetric NAT, symmetric UDP firewall or blocked
};

// A test result 1..7 as an engine NAT type: 1 -> 1, 2 -> 6, 3 -> 7, 4 -> 8, 5..7 -> 9. When the
// engine's current type is 1 or 3 (the device was found to have its own public address), the
// type becomes 1 when it is below 7, else 3. Any other result gives 0 (nothing learned).
int NatTypeToEngineNatType(int nTestResult, int nCurrentEngineType);
