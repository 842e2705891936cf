// Helpers of the tests that fetch a film from a seeding vexo-peer: the waiting film sink (from
// the sink doubles) and the reader of the film link the seed prints.
#pragma once

#include <cstdint>
#include <string>

#include "engine/EngineSinkDouble.h"

// "vxfilm://hashid=HASH|name=NAME|size=SIZE" as vexo-peer prints it.
inline bool ReadSeedLink(const std::string& link, std::string& hash, uint64_t& size) {
  const size_t h = link.find("hashid="), s = link.find("size=");
  if (h == std::string::npos || s == std::string::npos) return false;
  hash = link.substr(h + 7, 32);
  size = std::stoull(link.substr(s + 5));
  return true;
}
