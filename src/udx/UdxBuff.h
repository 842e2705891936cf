// One datagram inside the transport: a pooled CSmartBuff holding the bytes, the send and
// resend bookkeeping of a data packet, and the IUdxPacket view handed to applications.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "udx/IUdxPacket.h"
#include "udx/SmartBuff.h"
#include "udx/UdxPacket.h"

class IMultSocket;

class CUdxBuff : public CSmartBuff, public IUdxPacket {
 public:
  // Packet states.
  enum { STATE_NEW = 0, STATE_QUEUED = 1, STATE_SENT = 2 };

  CUdxBuff();

  // Packet objects come and go at the packet rate once the pool's quarantine is full; their
  // memory is recycled through per-thread caches instead of the general allocator.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p, size_t size);

  uint8_t* GetHead();  // byte 2 (the _UdpHead)
  uint8_t* GetDataPoint() { return GetBuff() + UDX_HEAD_LEN; }
  int GetDataLen() { return GetLen() - UDX_HEAD_LEN; }
  uint8_t* ChangeDataPoint(int n) { return ChangePoint(n + UDX_HEAD_LEN); }
  uint8_t* ChangeAckPoint(int n) { return ChangePoint(n + UDX_ACK_HEAD + 1); }

  uint8_t* GetPacketPoint() override { return GetBuff() + UDX_HEAD_LEN + streamdidlen; }
  int GetPacketLen() override {
    const int n = GetLen() - UDX_HEAD_LEN - streamdidlen;
    return n > 0 ? n : 0;
  }

  // Copies a received datagram in. 1 when its checksum matches as it came or after the
  // head-key decipherment; 0 otherwise (the caller drops it).
  int Attatch(const uint8_t* data, int len);
  // The last step before a datagram leaves: the send time in the time code of data packets,
  // the checksum over the plain header, then the encipherment when asked.
  void PatchTimeCode(bool encipher);

  void Reset() override;

  // Header fields (the buffer holds at least 12 bytes).
  uint32_t GetTimeCode() { return UdxRd32(GetBuff() + 2); }
  void SetTimeCode(uint32_t v) { UdxWr32(GetBuff() + 2, v); }
  uint32_t GetSeq() { return UdxRd32(GetBuff() + 6); }
  void SetSeq(uint32_t v) { UdxWr32(GetBuff() + 6, v); }
  uint16_t GetCtrl() { return UdxRd16(GetBuff() + 10); }
  void SetCtrl(uint16_t v) { UdxWr16(GetBuff() + 10, v); }
  int GetType() { return UdxCtrlType(GetCtrl()); }

  uint32_t m_dwTick = 0;        // Reset stamps it; then the time of the last transmission
  uint32_t m_dwRto = 0;         // retransmission time-out of the current transmission, ms
  uint32_t m_dwQuickSend = 0;   // quick-resend time, ms
  uint32_t m_dwMaxSendSeq = 0;  // highest data sequence number sent when this was last sent
  IMultSocket* m_pOwner = nullptr;
  sockaddr m_addrFrom{};  // source of a received datagram
  uint8_t m_bAcked = 0;
  uint8_t m_nNackCount = 0;
  uint8_t m_nSendCount = 0;
  uint8_t m_nState = STATE_NEW;
  uint8_t m_nType = 0;  // packet type asked for by the sender
  uint8_t m_bFastResend = 0;

 private:
  // Room for the largest datagram a peer of ours sends (a connect datagram with 1268 bytes of
  // connect data) and the guard bytes, inside the object itself.
  static constexpr int kInlineCap = UDX_CONNECT_MIN + UDX_MAX_DATALEN + 3;
  alignas(8) uint8_t m_inline[kInlineCap];
};
