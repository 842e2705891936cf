// Fuzz target: the stream-encryption exchange reading a peer's bytes, as receiver (the bytes
// are the initiator's messages) or as initiator (after its own public key), the role and the
// chunk size picked by the first input byte.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/peer/MseHandshake.h"

namespace {
void Drive(CMSEHandshake& hs, const uint8_t* data, size_t size, size_t chunk) {
  std::vector<uint8_t> in;
  size_t at = 0;
  while (at < size) {
    const size_t n = size - at < chunk ? size - at : chunk;
    in.insert(in.end(), data + at, data + at + n);
    at += n;
    size_t used = 0;
    const CMSEHandshake::Result r = hs.Process(in.data(), in.size(), &used);
    if (used > in.size()) __builtin_trap();
    in.erase(in.begin(), in.begin() + static_cast<long>(used));
    std::vector<uint8_t> out;
    hs.TakeOutput(out);
    if (r == CMSEHandshake::kFailed) return;
    if (r == CMSEHandshake::kDone) {
      std::vector<uint8_t> start;
      if (!hs.IsInitiator()) (void)hs.TakeStreamStart(in.data(), in.size(), start);
      return;
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + (data[0] >> 1) * 8u;
  static const uint8_t kSkey[20] = {7};
  static const uint8_t kId[20] = {'v', 'f'};
  if (data[0] & 1) {
    CMSEHandshake initiator(CMSEHandshake::kInitiator, kSkey, kId);
    if (initiator.Start()) Drive(initiator, data + 1, size - 1, chunk);
  } else {
    CMSEHandshake receiver(CMSEHandshake::kReceiver, nullptr, kId);
    Drive(receiver, data + 1, size - 1, chunk);
  }
  return 0;
}
