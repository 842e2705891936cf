#include "crypto/CRC32.h"

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

uint32_t Reflect(uint32_t v, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i) {
    r = (r << 1) | (v & 1);
    v >>= 1;
  }
  return r;
}

}  // namespace

CCRC32::CCRC32() {
  // Entry i: i reflected to 8 bits in the top byte, eight shift-and-XOR steps with the
  // polynomial, then reflected to 32 bits.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = Reflect(i, 8) << 24;
    for (int k = 0; k < 8; ++k) r = (r << 1) ^ ((r & 0x80000000u) ? kPolynomial : 0);
    m_Table[i] = Reflect(r, 32);
  }
}

uint32_t CCRC32::Get_CRC(const void* data, size_t len) const {
  if (data == nullptr) return 0;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ m_Table[(crc ^ p[i]) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}
