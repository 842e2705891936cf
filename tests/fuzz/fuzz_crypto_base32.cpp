// Hostile hash texts: both decoders must refuse or decode without reading past the input,
// and whatever decodes must encode back to the upper-case form of its first 32 characters.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/HashText.h"
#include "crypto/SHA1Wrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Unterminated field of exactly size bytes.
  unsigned char raw[20];
  const int okBounded = HashFromString(reinterpret_cast<const char*>(data), size, raw);

  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  unsigned char freeOut[20];
  SHA1_V classOut;
  const int okFree = HashFromString(text.c_str(), freeOut);
  const int okClass = CSHA1Wrapper::HashFromString(text.c_str(), classOut);

  if (okFree != okBounded) __builtin_trap();
  if (okClass && !okFree) __builtin_trap();
  if (okFree) {
    if (std::memcmp(raw, freeOut, 20) != 0) __builtin_trap();
    char back[kHashTextBufLen];
    HashToString(freeOut, back);
    for (size_t i = 0; i < kHashTextLen; ++i)
      if (back[i] != std::toupper(static_cast<unsigned char>(text[i]))) __builtin_trap();
    const bool allZero = std::strspn(back, "A") == kHashTextLen;
    if (okClass == allZero) __builtin_trap();  // the class refuses exactly the all-zero text
  }
  return 0;
}
