#include "crypto/CRC32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Slicing-by-8 from crc (the running value, inverted form) over len bytes.
uint32_t TableUpdate(uint32_t crc, const unsigned char* p, size_t len) {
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
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load16(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x folded over 128 bits by the constant pair k, plus the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Carry-less multiplication folding (x86 PCLMULQDQ): four 16-byte lanes folded 64 bytes at a
// time, then into one lane, then reduced to 32 bits (Barrett). The constants are powers of x
// modulo the bit-reflected polynomial for folding distances of 512 and 128 bits and for the last
// 64, and the polynomial with its Barrett quotient. len: a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldUpdate(uint32_t crc, const unsigned char* p, size_t len) {
  const __m128i r2r1 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i r4r3 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i r5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
  p += 64;
  len -= 64;
  while (len >= 64) {
    x1 = Fold16(x1, r2r1, Load16(p));
    x2 = Fold16(x2, r2r1, Load16(p + 16));
    x3 = Fold16(x3, r2r1, Load16(p + 32));
    x4 = Fold16(x4, r2r1, Load16(p + 48));
    p += 64;
    len -= 64;
  }
  x1 = Fold16(x1, r4r3, x2);
  x1 = Fold16(x1, r4r3, x3);
  x1 = Fold16(x1, r4r3, x4);
  while (len >= 16) {
    x1 = Fold16(x1, r4r3, Load16(p));
    p += 16;
    len -= 16;
  }
  // 128 to 64 bits (adding 32 zero bits), then to 32 by Barrett reduction.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(r4r3, x1, 0x01));
  __m128i x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), x2r);
  x2r = x1;
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasFold() {
  static const bool s_has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return s_has;
}
#endif

}  // namespace

uint32_t CCRC32::Compute(const void* data, size_t len) {
  if (data == nullptr) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0xFFFFFFFFu;
#if defined(__x86_64__)
  if (len >= 64 && HasFold()) {
    const size_t whole = len & ~size_t(15);
    crc = FoldUpdate(crc, p, whole);
    p += whole;
    len -= whole;
  }
#endif
  return TableUpdate(crc, p, len) ^ 0xFFFFFFFFu;
}
