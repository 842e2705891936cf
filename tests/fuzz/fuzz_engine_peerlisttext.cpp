// Fuzz target: the text peer list of a download answer ("uid:nat:ip:port:port:...&...").
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/peer/PeerAdmission.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<PEER_ADDR_INFO> v = CPeerAdmission::ParsePeerListText(text.c_str());
  // The list is bounded whatever the text holds.
  if (v.size() > 50) __builtin_trap();
  return 0;
}
