// The byte stream every benchmark connection carries: a 16-byte header (stream index, seed)
// then bytes of one long pseudo-random block read at an offset of the stream's own, so a
// receiver checks each byte with a memcmp and a sender sends straight from the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class BenchPattern {
 public:
  static constexpr size_t kPeriod = (1u << 20) + 13;  // no multiple of any packet size
  static constexpr int kHeader = 16;

  BenchPattern() : m_block(2 * kPeriod) {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < m_block.size(); ++i) {
      if (i < kPeriod) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        m_block[i] = static_cast<uint8_t>(x >> 24);
      } else {
        m_block[i] = m_block[i - kPeriod];  // doubled, so any window of kPeriod is contiguous
      }
    }
  }
  // n (at most kPeriod) contiguous pattern bytes of stream s from offset off.
  const uint8_t* At(uint64_t s, uint64_t off) const { return m_block.data() + (off + s * 7919u) % kPeriod; }
  bool Check(uint64_t s, uint64_t off, const uint8_t* data, size_t n) const {
    while (n > 0) {
      const size_t take = n < kPeriod ? n : kPeriod;
      if (std::memcmp(At(s, off), data, take) != 0) return false;
      off += take;
      data += take;
      n -= take;
    }
    return true;
  }

 private:
  std::vector<uint8_t> m_block;
};

// Receiver side of one connection: header first, then the pattern.
struct BenchStreamCheck {
  uint8_t header[BenchPattern::kHeader];
  int headerHave = 0;
  uint64_t index = 0;
  uint64_t bytes = 0;  // pattern bytes checked
  bool ok = true;

  void Feed(const BenchPattern& p, const uint8_t* data, size_t n) {
    while (n > 0 && headerHave < BenchPattern::kHeader) {
      header[headerHave++] = *data++;
      --n;
      if (headerHave == BenchPattern::kHeader) std::memcpy(&index, header, sizeof(index));
    }
    if (n == 0) return;
    if (ok && !p.Check(index, bytes, data, n)) ok = false;
    bytes += n;
  }
};
