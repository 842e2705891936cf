#include "crypto/IdeaBlock.h"

namespace {

// Multiplication modulo 65537, the word 0 standing for 65536.
uint16_t Mul(uint16_t a, uint16_t b) {
  if (a == 0) return static_cast<uint16_t>(1 - b);  // 65536 * b = -b (mod 65537)
  if (b == 0) return static_cast<uint16_t>(1 - a);
  const uint32_t p = static_cast<uint32_t>(a) * b;  // < 2^32: both factors < 2^16
  const uint16_t lo = static_cast<uint16_t>(p);
  const uint16_t hi = static_cast<uint16_t>(p >> 16);
  // p = hi * 65536 + lo = lo - hi (mod 65537); add 65537 back when lo < hi.
  return static_cast<uint16_t>(lo - hi + (lo < hi ? 1 : 0));
}

// Multiplicative inverse modulo 65537 (0 and 1 are their own inverses: 0 is 65536 = -1).
uint16_t MulInv(uint16_t x) {
  if (x <= 1) return x;
  // Extended Euclid on (65537, x); 65537 is prime so the inverse exists.
  int32_t t0 = 0, t1 = 1;
  int32_t r0 = 65537, r1 = x;
  while (r1 != 0) {
    const int32_t q = r0 / r1;
    int32_t tmp = r0 - q * r1;
    r0 = r1;
    r1 = tmp;
    tmp = t0 - q * t1;
    t0 = t1;
    t1 = tmp;
  }
  if (t0 < 0) t0 += 65537;
  return static_cast<uint16_t>(t0);
}

uint16_t AddInv(uint16_t x) { return static_cast<uint16_t>(0u - x); }

}  // namespace

void IdeaExpandKey(const uint16_t key[8], IdeaSubkeys& ek) {
  // The 128-bit key as two halves, word 0 at the top; each group of eight sub-keys is the
  // key rotated left by 25 bits more than the group before.
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 4; ++i) hi = (hi << 16) | key[i];
  for (int i = 4; i < 8; ++i) lo = (lo << 16) | key[i];
  for (int i = 0; i < 52; ++i) {
    const int w = i % 8;
    const uint64_t half = w < 4 ? hi : lo;
    ek.k[i] = static_cast<uint16_t>(half >> (48 - 16 * (w % 4)));
    if (w == 7) {
      const uint64_t nhi = (hi << 25) | (lo >> 39);
      const uint64_t nlo = (lo << 25) | (hi >> 39);
      hi = nhi;
      lo = nlo;
    }
  }
}

void IdeaInvertKey(const IdeaSubkeys& ek, IdeaSubkeys& dk) {
  IdeaSubkeys out;
  // Decryption round r undoes encryption round 8 - r: its multiplications take the
  // inverses, its additions the negations (swapped in the inner rounds, because the
  // middle words were swapped), its MA sub-keys are reused as they are.
  for (int r = 0; r <= 8; ++r) {
    const int e = 48 - 6 * r;  // first sub-key of the transformation being undone
    const bool outer = (r == 0 || r == 8);
    out.k[6 * r + 0] = MulInv(ek.k[e + 0]);
    out.k[6 * r + 1] = AddInv(ek.k[e + (outer ? 1 : 2)]);
    out.k[6 * r + 2] = AddInv(ek.k[e + (outer ? 2 : 1)]);
    out.k[6 * r + 3] = MulInv(ek.k[e + 3]);
    if (r < 8) {
      out.k[6 * r + 4] = ek.k[e - 2];
      out.k[6 * r + 5] = ek.k[e - 1];
    }
  }
  dk = out;
}

void IdeaCipherBlock(const uint16_t in[4], uint16_t out[4], const IdeaSubkeys& keys) {
  const uint16_t* z = keys.k;
  uint16_t x1 = in[0], x2 = in[1], x3 = in[2], x4 = in[3];
  for (int r = 0; r < 8; ++r, z += 6) {
    x1 = Mul(x1, z[0]);
    x2 = static_cast<uint16_t>(x2 + z[1]);
    x3 = static_cast<uint16_t>(x3 + z[2]);
    x4 = Mul(x4, z[3]);
    const uint16_t s = Mul(static_cast<uint16_t>(x1 ^ x3), z[4]);
    const uint16_t t = Mul(static_cast<uint16_t>((x2 ^ x4) + s), z[5]);
    const uint16_t u = static_cast<uint16_t>(s + t);
    x1 ^= t;
    x4 ^= u;
    const uint16_t mid = static_cast<uint16_t>(x2 ^ u);
    x2 = static_cast<uint16_t>(x3 ^ t);
    x3 = mid;
  }
  // Output transformation; the middle words go back unswapped.
  out[0] = Mul(x1, z[0]);
  out[1] = static_cast<uint16_t>(x3 + z[1]);
  out[2] = static_cast<uint16_t>(x2 + z[2]);
  out[3] = Mul(x4, z[3]);
}
