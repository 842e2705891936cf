// Wire format of the transport's datagrams: the 12-byte header, packet types, connect and
// acknowledgement bodies and the 2-byte stream sub-header; every multi-byte field little-endian.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

// The 10 header bytes after the checksum.
#pragma pack(push, 1)
struct _UdpHead {
  uint32_t dwTimeCode;
  uint32_t dwSeq;
  uint16_t wCtrl;
};
#pragma pack(pop)
static_assert(sizeof(_UdpHead) == 10, "header layout");

constexpr int UDX_HEAD_LEN = 12;                                // checksum + _UdpHead
constexpr int UDX_MAX_DATALEN = 1268;                           // largest body of a data packet
constexpr int UDX_MAX_PACKET = UDX_HEAD_LEN + UDX_MAX_DATALEN;  // 1280
constexpr int UDX_MAX_DATAGRAM = 2048;                          // larger datagrams never come from a peer of ours
constexpr int UDX_TICK_LEN = 19;
constexpr int UDX_CONNECT_MIN = 24;   // connect header + 1 pad byte
constexpr int UDX_CONNECT_DATA = 23;  // offset of the connect data
constexpr int UDX_ACK_HEAD = 18;      // acknowledgement header before the bitmap
constexpr int UDX_DEFAULT_WINDOW = 128;
constexpr int UDX_MIN_WINDOW = 8;
constexpr int UDX_MAX_WINDOW = 1024;

enum UdxPacketType {
  UDX_TICK = 1,
  UDX_TICK_REPLY = 2,
  UDX_CONNECT = 3,
  UDX_ACK = 4,
  UDX_CLOSE = 5,
  UDX_MINRTT = 6,
  UDX_DATA = 7,
  UDX_DATA8 = 8,
  UDX_DATA9 = 9,
  UDX_MSG = 10,
  UDX_MSG_ACK = 11,
};

// Connect packets: bytes 6-9.
constexpr uint32_t UDX_CONNECT_REQUEST = 1;
constexpr uint32_t UDX_CONNECT_REPLY = 2;

// Stream sub-header: bits 0-3 command, bits 4-15 stream identifier (0..4094).
constexpr int streamdidlen = 2;
constexpr int UDX_MAX_STREAMID = 4094;
constexpr int UDX_STREAM_MAX_DATA = UDX_MAX_DATALEN - streamdidlen;     // 1266
constexpr int UDX_STREAM_MAX_MSG = UDX_MAX_DATALEN - streamdidlen - 1;  // 1265
enum UdxStreamCmd {
  UDX_STREAM_DATA = 1,
  UDX_STREAM_MSG = 2,
  UDX_STREAM_OPEN = 3,
  UDX_STREAM_OPENED = 4,
  UDX_STREAM_CLOSED = 5,
};

inline uint16_t UdxRd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t UdxRd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void UdxWr16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void UdxWr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline float UdxRdFloat(const uint8_t* p) {
  const uint32_t bits = UdxRd32(p);
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}
inline void UdxWrFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  UdxWr32(p, bits);
}

// Control word: bit 0 flag, bits 1-4 type, bits 5-15 length or version.
inline int UdxCtrlType(uint16_t ctrl) { return (ctrl >> 1) & 0xF; }
inline int UdxCtrlLen(uint16_t ctrl) { return ctrl >> 5; }
inline bool UdxCtrlFlag(uint16_t ctrl) { return (ctrl & 1) != 0; }
inline uint16_t UdxMakeCtrl(int type, int lenOrVer, bool flag = false) {
  return static_cast<uint16_t>(((lenOrVer & 0x7FF) << 5) | ((type & 0xF) << 1) | (flag ? 1 : 0));
}

inline uint16_t UdxMakeStreamHead(int id, int cmd) { return static_cast<uint16_t>(((id & 0xFFF) << 4) | (cmd & 0xF)); }
inline int UdxStreamHeadCmd(uint16_t head) { return head & 0xF; }
inline int UdxStreamHeadId(uint16_t head) { return head >> 4; }

// The checksum of a datagram of at least 12 bytes: the bitwise NOT of the 16-bit wrapping
// sum of the five words at bytes 2, 4, 6, 8 and 10.
uint16_t UdxCheckSum(const uint8_t* dgram);
inline bool UdxCheckSumOk(const uint8_t* dgram) { return UdxRd16(dgram) == UdxCheckSum(dgram); }
inline void UdxWriteCheckSum(uint8_t* dgram) { UdxWr16(dgram, UdxCheckSum(dgram)); }
// The plain part of the last step before a datagram of len (> 10) bytes leaves: the send time in
// the time code of data packets (types 7 and 8), then the checksum.
void UdxPatchTimeCode(uint8_t* dgram, int len);

// Builders of the fixed packets, into out (room for the size returned). Checksums are left
// to the send step. Each returns the datagram length.
int UdxBuildTick(uint8_t* out, uint32_t tick, uint32_t seq);  // 19 bytes
int UdxBuildClose(uint8_t* out);                              // 12 bytes
int UdxBuildMinRtt(uint8_t* out, float minRttMs);             // 12 bytes
int UdxBuildMsgAck(uint8_t* out, uint32_t nextExpected);      // 12 bytes
// Connect request or reply (24 + n bytes); out needs UDX_CONNECT_MIN + n bytes.
int UdxBuildConnect(uint8_t* out, uint32_t kind, uint32_t timeCode, int version, uint16_t window, uint8_t accept,
                    const uint8_t* data, int n);

// 64-bit key of an IPv4 address: the port as stored (network order) in the low 32 bits and the
// address as stored in the high 32 bits.
inline uint64_t Addr2Int64(const sockaddr_in* a) {
  return static_cast<uint64_t>(a->sin_port) | (static_cast<uint64_t>(a->sin_addr.s_addr) << 32);
}
inline uint64_t Addr2Int64(const sockaddr* a) { return Addr2Int64(reinterpret_cast<const sockaddr_in*>(a)); }
