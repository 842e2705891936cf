// Fuzz target: sorting of datagrams read from the engine's UDP socket.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/wire/UdpClassifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The receive thread hands a writable copy; the classifier may change it in place.
  std::vector<unsigned char> d(data, data + size);
  const EUdpDatagramKind k = ClassifyUdpDatagram(d.empty() ? nullptr : d.data(), static_cast<int>(d.size()));
  if (k != EUdpDatagramKind::Drop && (size < 12 || size > 1536)) std::abort();
  bool probe = false;
  std::vector<unsigned char> e(data, data + size);
  if (!IsUdxPacket(e.empty() ? nullptr : e.data(), static_cast<int>(e.size()), probe)) {
    // A refused datagram is left as it came.
    if (size && std::memcmp(e.data(), data, size) != 0) std::abort();
  }
  return 0;
}
