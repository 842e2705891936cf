// Fuzz target: a datagram from the NAT-test server's reservation port: the substitution cipher
// under the message key and under a key taken from the input, then the challenge and busy
// parsers and the identity answer built from an accepted challenge.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/BuiltinKeys.h"
#include "nat/CryptOp.h"
#include "nat/ResourceQuery.h"

namespace {

void Check(const CCryptOp& c, const uint8_t* data, int len, const uint8_t* key, int keyLen) {
  std::vector<uint8_t> in(data, data + len);
  std::vector<uint8_t> text(static_cast<size_t>(len) + 1, 0);
  const int n = c.Decript(text.data(), in.data(), len, key, keyLen);
  if (n <= 0) return;
  // Deciphering is the inverse of enciphering: the text enciphers back to the datagram.
  std::vector<uint8_t> again(static_cast<size_t>(n) + 1);
  if (c.Encript(again.data(), text.data(), n, key, keyLen) != len || std::memcmp(again.data(), data, len) != 0)
    std::abort();
  RES_CHALLENGE ch;
  if (CResourceQuery::ParseChallenge(text.data(), n, ch)) {
    if (ch.nKeyLen < 1 || ch.nKeyLen > RES_CHALLENGE::kMaxKey || ch.nDataLen > RES_CHALLENGE::kMaxData) std::abort();
    CResourceQuery q(0x7F000001, 5151, 1, 1);
    uint8_t out[64];
    q.BuildIdentity(ch, out, sizeof out);
  }
  uint32_t wait = 0;
  CResourceQuery::ParseBusy(text.data(), n, wait);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 256) return 0;
  const CCryptOp c;
  Check(c, data, static_cast<int>(size), vexo_keys::kResCommKey, 5);
  // A key from the first bytes (as a challenge's key), the rest as the proof.
  const int keyLen = 1 + data[0] % 8;
  if (static_cast<int>(size) > keyLen + 1)
    Check(c, data + 1 + keyLen, static_cast<int>(size) - 1 - keyLen, data + 1, keyLen);
  return 0;
}
