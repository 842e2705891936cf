// Fuzz target: the 68-byte peer handshake at the front of received bytes (plain or
// enciphered), its flags, and the peer-id readers of the sender's id.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/EngineContext.h"
#include "crypto/BuiltinKeys.h"
#include "crypto/ZrIdea.h"
#include "engine/peer/PeerHandshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const uint32_t len = static_cast<uint32_t>(size);
  static CZrIdea cipher = [] {
    CZrIdea c;
    c.SetKeyByUIDAndPwd(4242, vexo_keys::kPeerHandshakePassword);
    return c;
  }();
  bool bStd = false;
  (void)LooksLikePlainHandshake(buf.data(), len);
  (void)IsPeerHandshakeProtocol(buf.data(), len, &bStd);
  const int kind = ClassifyPeerHandshake(buf.data(), len, cipher);
  if (size >= kPeerHandshakeLen) {
    (void)ReadPeerHandshakeFlags(buf.data());
    uint32_t uid = 0, version = 0;
    bool bits[8];
    (void)CheckPeerIdBits(GetEngineContext(), buf.data() + 48, uid, version, bits);
    (void)PeerClientName(GetEngineContext(), buf.data() + 48, "VEXO");
    if (kind == 0 && std::memcmp(buf.data(), data, size) != 0) __builtin_trap();  // refused bytes stay
  }
  return 0;
}
