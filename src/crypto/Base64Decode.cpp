#include "crypto/Base64Decode.h"

#include <cstdint>

namespace {

constexpr uint8_t kNot = 255;  // not in the alphabet

// _base64_decode_chars: the standard alphabet to 0..63 for the 128 ASCII codes.
constexpr struct DecodeTable {
  uint8_t v[128];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 128; ++i) v[i] = kNot;
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(abc[i])] = static_cast<uint8_t>(i);
  }
} _base64_decode_chars;

// Value of one input character; bytes above 127 are not in the alphabet.
uint8_t Sym(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 128 ? _base64_decode_chars.v[u] : kNot;
}

}  // namespace

int decode_base64(const char* input, size_t count, unsigned char* output, size_t outputSize, size_t* outputLen) {
  if (outputLen == nullptr) return 0;
  *outputLen = 0;
  if (count == 0) return 1;
  if (input == nullptr || output == nullptr) return 0;

  size_t i = 0, o = 0;
  bool full = false;
  auto emit = [&](unsigned v) {
    if (o >= outputSize) {
      full = true;
      return false;
    }
    output[o++] = static_cast<unsigned char>(v);
    return true;
  };
  // Next symbol of the group, skipping characters outside the alphabet. A '=' met where
  // padding may stand (third and fourth places) sets *pad. kNot when the input runs out.
  auto next = [&](bool padAllowed, bool* pad) -> uint8_t {
    while (i < count) {
      const char c = input[i++];
      if (padAllowed && c == '=') {
        *pad = true;
        return kNot;
      }
      const uint8_t v = Sym(c);
      if (v != kNot) return v;
    }
    return kNot;
  };

  bool pad = false;
  while (i < count) {
    const uint8_t c1 = next(false, &pad);
    if (c1 == kNot) break;
    const uint8_t c2 = next(false, &pad);
    if (c2 == kNot) break;
    if (!emit((c1 << 2) | ((c2 & 0x30) >> 4))) break;
    const uint8_t c3 = next(true, &pad);
    if (c3 == kNot) break;
    if (!emit(((c2 & 0x0F) << 4) | ((c3 & 0x3C) >> 2))) break;
    const uint8_t c4 = next(true, &pad);
    if (c4 == kNot) break;
    if (!emit(((c3 & 0x03) << 6) | c4)) break;
  }
  *outputLen = o;
  return full ? 0 : 1;
}
