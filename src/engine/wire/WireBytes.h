// Byte-order helpers for the engine's control packets (tracker, query, statistics).
// Big-endian is the wire order; the 36-byte peer address records are the little-endian exception.
#pragma once

#include <cstdint>

// Stores and loads fixed-width integers by shifting single bytes, so the result depends neither on
// the host's byte order nor on the pointer's alignment. No function checks bounds: the caller must
// guarantee 2, 4 or 8 bytes at p. The 64-bit forms are built from two big-endian 32-bit halves.
inline void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void PutBE64(uint8_t* p, uint64_t v) {
  // The high half goes first, which keeps all eight bytes in big-endian order.
  PutBE32(p, static_cast<uint32_t>(v >> 32));
  PutBE32(p + 4, static_cast<uint32_t>(v));
}
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
  // Each byte is widened to unsigned before shifting; as a promoted int, 0x80 << 24 would not fit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// The high half is widened first, since shifting a 32-bit value by 32 is undefined.
inline uint64_t GetBE64(const uint8_t* p) { return (static_cast<uint64_t>(GetBE32(p)) << 32) | GetBE32(p + 4); }

inline void PutLE16(uint8_t* p, uint16_t v) {
  // Low byte first: 0x1234 is stored as 34 12.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
