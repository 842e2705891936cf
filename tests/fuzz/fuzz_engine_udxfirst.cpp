// Fuzz target: the first bytes of an accepted reliable-UDP stream as they arrive in pieces
// (the first input byte sets the piece size, its top bit enciphers the first 68 bytes with the
// engine's handshake key first): recognised, an enciphered peer handshake
// deciphered in place, and nothing past the first 68 bytes ever changed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/ZrUdxTempConnect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + (data[0] & 0x7F) % 97;
  const bool encipher = (data[0] & 0x80) != 0;
  std::vector<uint8_t> in(data + 1, data + size);
  --size;
  if (encipher && size >= kPeerHandshakeLen) EncipherPeerHandshake(GetEngineContext(), in.data(), GetEngineContext().m_dwUID.load());
  data = in.data();
  CZrUdxTempConnect t(GetEngineContext(), nullptr, false);
  for (size_t off = 0; off < size; off += piece) {
    const size_t n = size - off < piece ? size - off : piece;
    t.AttachInitData(data + off, static_cast<uint32_t>(n));
  }
  const std::vector<uint8_t> got = t.GetBytes();
  if (got.size() != size) __builtin_trap();
  if (size > kPeerHandshakeLen &&
      std::memcmp(got.data() + kPeerHandshakeLen, data + kPeerHandshakeLen, size - kPeerHandshakeLen) != 0)
    __builtin_trap();
  // Changed bytes are always a deciphered handshake.
  if (size > 0 && std::memcmp(got.data(), data, size) != 0 && !IsPeerHandshakeProtocol(got.data(), size, nullptr))
    __builtin_trap();
  return 0;
}
