// Hostile enciphered packets: the packet-head scheme and data-keyed deciphering work in
// place on outside bytes; they must stay inside the packet and enciphering must undo them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/ZrIdea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int n = static_cast<int8_t>(data[0]);  // head length, negative ones included
  const int len = static_cast<int>(size - 1);

  // Exactly sized heap copy of the packet.
  unsigned char* pkt = static_cast<unsigned char*>(std::malloc(size - 1));
  std::memcpy(pkt, data + 1, size - 1);

  const int r = CZrIdea::Idea_Decrypto_UseHeadKey(pkt, len, n);
  if (r != 0) {
    if (r != len || std::memcmp(pkt, data + 1, static_cast<size_t>(n)) != 0) __builtin_trap();
    if (CZrIdea::Idea_Encrypto_UseHeadKey(pkt, len, n) != len) __builtin_trap();
  }
  if (len > 0 && std::memcmp(pkt, data + 1, static_cast<size_t>(len)) != 0) __builtin_trap();

  // A control packet keyed by its own random header (shorter ones are refused, which the
  // unit tests cover; skipping them here keeps the replay log free of refusal lines).
  CZrIdea key;
  if (len > 10 && key.SetKeyByData(pkt, 10) == 1) {
    key.Idea_Decrypto(pkt + 10, len - 10);
    key.Idea_Encrypto(pkt + 10, len - 10);
    if (std::memcmp(pkt, data + 1, static_cast<size_t>(len)) != 0) __builtin_trap();
  }
  std::free(pkt);
  return 0;
}
