// Fuzz target: a datagram from the NAT-test server's STUN port: the outer framing, then the
// STUN message inside it; a frame that opens must wrap back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nat/StunMessage.h"
#include "nat/Wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> buf(data, data + size);
  const int n = CWrapper::UnWrap(buf.data(), static_cast<int>(buf.size()));
  // The message parser also sees raw input, as if the framing had been passed.
  STUN_MESSAGE raw;
  StunParseMessage(data, static_cast<int>(size), raw);
  if (n < 0) return 0;
  STUN_MESSAGE msg;
  if (StunParseMessage(buf.data() + CWrapper::kHeadLen, n, msg)) {
    if (msg.nUnknownAttrs > 4) std::abort();
  }
  std::vector<uint8_t> again(size);
  const int f = CWrapper::Wrap(buf.data() + CWrapper::kHeadLen, n, again.data(), static_cast<int>(again.size()));
  if (f != static_cast<int>(size) || std::memcmp(again.data(), data, size) != 0) std::abort();
  return 0;
}
