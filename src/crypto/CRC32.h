// The common reflected CRC-32 (the zlib and IEEE 802.3 value): carry-less multiplication folding where
// the processor has it, else slicing-by-8 over constant tables; any object (or none) serves any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CCRC32 {
 public:
  CCRC32() = default;
  // CRC-32 of len bytes (0 for an empty buffer).
  uint32_t Get_CRC(const void* data, size_t len) const { return Compute(data, len); }
  // The same value without an object.
  static uint32_t Compute(const void* data, size_t len);
};
