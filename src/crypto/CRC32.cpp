#include "crypto/CRC32.h"

#include <array>
#include <cstring>

namespace {

// The reflected form of the polynomial 0x04C11DB7.
constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the byte-at-a-time table; table k advances a byte's contribution by k more bytes
// of zeros, so eight bytes are folded with eight look-ups and no dependency between them.
constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1u) ? kReflectedPolynomial : 0u);
    t[0][i] = r;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr CrcTables kTables = MakeTables();

static_assert(kTables[0][1] == 0x77073096u, "CRC-32 table entry 1");
static_assert(kTables[0][255] == 0x2D02EF8Du, "CRC-32 table entry 255");

}  // namespace

uint32_t CCRC32::Compute(const void* data, size_t len) {
  if (data == nullptr) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  // Eight bytes a step, read as two little-endian words (the fold is defined on byte order,
  // so the words are assembled explicitly rather than loaded in host order).
  while (len >= 8) {
    const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    crc = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^ kTables[5][(lo >> 16) & 0xFFu] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFFu] ^ kTables[2][(hi >> 8) & 0xFFu] ^
          kTables[1][(hi >> 16) & 0xFFu] ^ kTables[0][hi >> 24];
    p += 8;
    len -= 8;
  }
  while (len-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFFu];
  return crc ^ 0xFFFFFFFFu;
}
