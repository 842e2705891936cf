#include "crypto/HashText.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kHashLen = 20;

// Value 0..31 of one Base32 character, or -1 when it is not one.
int Base32Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return 26 + (c - '2');
  return -1;
}

}  // namespace

int HashToString(const unsigned char* hash20, char* out33) {
  // 160 bits taken five at a time, most significant first: 32 characters exactly.
  uint32_t acc = 0;  // holds at most 12 pending bits (4 left over + 8 added)
  int bits = 0;
  size_t o = 0;
  for (size_t i = 0; i < kHashLen; ++i) {
    acc = (acc << 8) | hash20[i];
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out33[o++] = kAlphabet[(acc >> bits) & 0x1F];
    }
    acc &= (1u << bits) - 1;
  }
  out33[o] = '\0';
  return 1;
}

int HashFromString(const char* text, size_t textLen, unsigned char* out20) {
  if (text == nullptr || out20 == nullptr) return 0;
  // The text ends at its first NUL even when the caller's length is larger.
  const size_t len = strnlen(text, textLen < kHashTextLen ? textLen : kHashTextLen);
  if (len < kHashTextLen) return 0;

  unsigned char out[kHashLen];
  uint32_t acc = 0;  // holds at most 12 pending bits (7 left over + 5 added)
  int bits = 0;
  size_t o = 0;
  for (size_t i = 0; i < kHashTextLen; ++i) {
    const int v = Base32Value(static_cast<unsigned char>(text[i]));
    if (v < 0) return 0;
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<unsigned char>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  // 32 * 5 = 160 bits = 20 bytes exactly, nothing left over.
  std::memcpy(out20, out, kHashLen);
  return 1;
}

int HashFromString(const char* text, unsigned char* out20) { return HashFromString(text, kHashTextLen, out20); }
