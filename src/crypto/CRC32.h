// The common reflected CRC-32 (the zlib and IEEE 802.3 value), table-driven.
// The table is filled by the constructor and only read afterwards, so one object serves any thread.
#pragma once

#include <cstddef>
#include <cstdint>

class CCRC32 {
 public:
  CCRC32();  // builds the table
  // CRC-32 of len bytes (0 for an empty buffer).
  uint32_t Get_CRC(const void* data, size_t len) const;

 private:
  uint32_t m_Table[256];
};
