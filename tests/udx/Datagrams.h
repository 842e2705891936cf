// Hand-built transport datagrams for tests (valid checksums unless asked otherwise), and a way to
// hand one to a simulated peer as if it came from another.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "udx/UdxPacket.h"
#include "udx/sim/UdxSimWorld.h"

using Bytes = std::vector<uint8_t>;

// Lays out the common head: time code at byte 2, sequence at 6, control word at 10. Bytes 0 and 1
// stay zero, so the result needs Seal once its fields are final. A negative bodyLen adds no body.
inline Bytes Dgram(int type, uint32_t timeCode, uint32_t seq, int lenOrVer, int bodyLen, bool flag = false) {
  Bytes b(static_cast<size_t>(UDX_HEAD_LEN) + static_cast<size_t>(bodyLen > 0 ? bodyLen : 0), 0);
  UdxWr32(b.data() + 2, timeCode);
  UdxWr32(b.data() + 6, seq);
  UdxWr16(b.data() + 10, UdxMakeCtrl(type, lenOrVer, flag));
  return b;
}

// Must come after the last edit, since bytes changed later no longer match the checksum; a test
// that alters a sealed datagram has to seal it again.
inline Bytes& Seal(Bytes& b) {
  UdxWriteCheckSum(b.data());
  return b;
}

// The length field carries head plus payload, so it matches the size of the datagram.
inline Bytes MakeData(uint32_t seq, int payload, uint32_t timeCode = 0, uint8_t fill = 0x5A) {
  Bytes b = Dgram(UDX_DATA, timeCode, seq, UDX_HEAD_LEN + payload, payload);
  for (int i = 0; i < payload; ++i) b[static_cast<size_t>(UDX_HEAD_LEN + i)] = fill;
  return Seal(b);
}

// An acknowledgement with bitmap length m and the given bit positions set.
inline Bytes MakeAck(uint32_t next, std::initializer_list<int> bits, int m = 16, uint32_t echo = 0, bool flag = false,
                     int actualBitmapBytes = -1) {
  // The announced length m and the bytes really present can differ: m = 16 with actualBitmapBytes
  // = 4 claims 16 bitmap bytes but carries 4.
  const int have = actualBitmapBytes < 0 ? m : actualBitmapBytes;
  Bytes b = Dgram(UDX_ACK, 0, next, 0, 6 + have, flag);
  UdxWr32(b.data() + 12, echo);
  b[17] = static_cast<uint8_t>(m);
  // Bits count from the high end of each byte: position 10 sets 0x20 in bitmap byte 1. Positions
  // past the bytes present are dropped.
  for (int i : bits)
    if (i / 8 < have) b[static_cast<size_t>(UDX_ACK_HEAD + i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return Seal(b);
}

inline Bytes MakeMsg(uint32_t id, int payload, uint8_t fill = 0x33) {
  Bytes b = Dgram(UDX_MSG, 0, id, 0, payload);
  for (int i = 0; i < payload; ++i) b[static_cast<size_t>(UDX_HEAD_LEN + i)] = fill;
  return Seal(b);
}

inline Bytes MakeMsgAck(uint32_t next) {
  Bytes b = Dgram(UDX_MSG_ACK, 0, next, 0, 0);
  return Seal(b);
}

// The raw bits travel in the time code field, so patterns such as 0x7FC00000, a NaN, pass through
// unchanged.
inline Bytes MakeMinRttBits(uint32_t floatBits) {
  Bytes b = Dgram(UDX_MINRTT, floatBits, 0, 0, 0);
  return Seal(b);
}

inline Bytes MakeConnect(uint32_t kind, uint32_t timeCode, int version, uint16_t window, uint8_t accept,
                         const Bytes& data = Bytes()) {
  Bytes b(static_cast<size_t>(UDX_CONNECT_MIN) + data.size());
  UdxBuildConnect(b.data(), kind, timeCode, version, window, accept, data.data(), static_cast<int>(data.size()));
  return Seal(b);
}

// Calls the receiver's read handler directly, bypassing the switch and its path settings. The
// by-value copy gives the handler a writable buffer that lasts only until this call returns.
inline void Inject(CUdxSimPeer* to, const sockaddr_in& from, Bytes b) {
  to->sock._OnRead(reinterpret_cast<sockaddr*>(const_cast<sockaddr_in*>(&from)), b.data(), static_cast<int>(b.size()));
}
