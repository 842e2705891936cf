/*
 * Writes the transport's small control datagrams and finishes headers before sending. Builders
 * leave the checksum at 0; UdxPatchTimeCode fills it last, because it covers the time code.
 */
#include "udx/UdxPacket.h"

#include "port/PortTick.h"

// Covers header bytes 2-11 only, not the body. A close packet has just the control word 10 there,
// giving 0xFFF5.
uint16_t UdxCheckSum(const uint8_t* dgram) {
  uint16_t sum = 0;
  for (int off = 2; off < UDX_HEAD_LEN; off += 2) sum = static_cast<uint16_t>(sum + UdxRd16(dgram + off));
  return static_cast<uint16_t>(~sum);
}

void UdxPatchTimeCode(uint8_t* dgram, int len) {
  (void)len;
  const int type = UdxCtrlType(UdxRd16(dgram + 10));
  if (type == UDX_DATA || type == UDX_DATA8) UdxWr32(dgram + 2, GetTickCount());
  UdxWriteCheckSum(dgram);
}

static void WriteHead(uint8_t* out, uint32_t timeCode, uint32_t seq, uint16_t ctrl) {
  UdxWr16(out, 0);
  UdxWr32(out + 2, timeCode);
  UdxWr32(out + 6, seq);
  UdxWr16(out + 10, ctrl);
}

int UdxBuildTick(uint8_t* out, uint32_t tick, uint32_t seq) {
  std::memset(out, 0, UDX_TICK_LEN);
  WriteHead(out, tick, seq, UdxMakeCtrl(UDX_TICK, 0));
  UdxWr32(out + 12, 1);
  return UDX_TICK_LEN;
}

int UdxBuildClose(uint8_t* out) {
  WriteHead(out, 0, 0, UdxMakeCtrl(UDX_CLOSE, 0));
  return UDX_HEAD_LEN;
}

int UdxBuildMinRtt(uint8_t* out, float minRttMs) {
  WriteHead(out, 0, 0, UdxMakeCtrl(UDX_MINRTT, 0));
  // Reuses the time-code field, which survives sending because only types 7 and 8 are restamped.
  UdxWrFloat(out + 2, minRttMs);
  return UDX_HEAD_LEN;
}

int UdxBuildMsgAck(uint8_t* out, uint32_t nextExpected) {
  WriteHead(out, 0, nextExpected, UdxMakeCtrl(UDX_MSG_ACK, 0));
  return UDX_HEAD_LEN;
}

int UdxBuildConnect(uint8_t* out, uint32_t kind, uint32_t timeCode, int version, uint16_t window, uint8_t accept,
                    const uint8_t* data, int n) {
  if (n < 0) n = 0;
  // With n = 2 the data fills bytes 23-24 and the pad byte 25 stays 0, as do the unwritten bytes
  // 14-17.
  std::memset(out, 0, static_cast<size_t>(UDX_CONNECT_MIN + n));
  WriteHead(out, timeCode, kind, UdxMakeCtrl(UDX_CONNECT, version));
  UdxWr16(out + 12, window);
  out[18] = accept;
  UdxWr32(out + 19, static_cast<uint32_t>(n));
  if (n > 0 && data) std::memcpy(out + UDX_CONNECT_DATA, data, static_cast<size_t>(n));
  return UDX_CONNECT_MIN + n;
}
