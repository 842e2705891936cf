// CRtmpCommon: the connection base of both RTMP endpoints: a non-blocking TCP socket with a
// reference count, the receive loop that cuts the byte stream into units, and the send queue.
#pragma once

#include <cstdint>
#include <memory>

#include "live/rtmp/RtmpPacket.h"
#include "port/PortSocket.h"
#include "port/RefBase.h"

class CRtmpCommon : public CPortSocket, public CRefBase {
 public:
  // OnReceive argument that processes what is buffered even without new bytes (a
  // connection handed over with bytes already received).
  static constexpr int kProcessBuffered = 0xFFFF;
  static constexpr uint32_t kFirstRecvCapacity = 509600;
  static constexpr uint32_t kRecvGrowth = 8096;
  static constexpr uint32_t kSendSlack = 1024;
  // AsyncSelect masks: read, write and close; read and close.
  static constexpr long kEventsReadWrite = 0x23;
  static constexpr long kEventsRead = 0x21;

  // The receive buffer starts at firstRecvCapacity bytes and grows while a unit does not
  // fit, up to maxRecvCapacity; a unit that needs more closes the connection.
  explicit CRtmpCommon(uint32_t firstRecvCapacity = kFirstRecvCapacity, uint32_t maxRecvCapacity = 0xFFFFFFFF);

  int OnClose(int nErrorCode) override;
  int OnReceive(int nErrorCode) override;
  int OnSend(int nErrorCode) override;

  // Length of the next complete unit at the start of the bytes; 0 when more bytes are
  // needed; negative when the bytes cannot be a unit (the connection is then closed).
  virtual int64_t IsBufferReady(const uint8_t* pData, uint32_t nLen) = 0;
  // Handles one unit; a negative result stops the receive loop. Setting bStop ends the
  // loop after this unit.
  virtual int ProcessPacket(const uint8_t* pData, uint32_t nLen, bool& bStop) = 0;

  // Queues the bytes (none: only flushes) and sends what the socket takes: the bytes it
  // took, 0 when it took none, -1 after a socket error (the connection is closed then).
  // With nothing pending the bytes go to the socket straight from pData; only what it
  // does not take is copied into the send buffer.
  int SendData(const uint8_t* pData = nullptr, uint32_t nLen = 0);
  // Cuts the message with chunkSize, queues and sends it; the message is consumed. The
  // SendData result, or -1 when the message could not be cut.
  int SendRtmpPacket(std::unique_ptr<CRtmpPacket> pkt, uint32_t chunkSize);
  // Cuts every message into one byte run sent with one SendData. When one is missing or
  // cannot be cut nothing is sent (-1). Every message handed in is consumed.
  int SendRtmpPackets(uint32_t chunkSize, int count, std::unique_ptr<CRtmpPacket>* pkts);

  // IsHaveRtmpPacket with the memory of the chunk stream named at pData (made when
  // missing); 0 for no bytes.
  static int64_t CheckBuffer(const uint8_t* pData, uint32_t nLen, uint32_t chunkSize, RtmpHeaderMap& headers);
  static std::unique_ptr<CRtmpPacket> ParsePacket(const uint8_t* pData, uint32_t nLen, uint32_t chunkSize,
                                                  RtmpHeaderMap& headers);

  uint32_t GetSendDataLen() const { return m_nSendLen; }
  // With write wake-ups off, pending bytes wait for the owner's next pump (OnSend) instead
  // of a write-readiness callback (an owner that pumps every loop turn anyway).
  void SetWriteWakeups(bool bOn) { m_bWriteWakeups = bOn; }
  bool HasWriteWakeups() const { return m_bWriteWakeups; }
  uint32_t GetRecvDataLen() const { return m_nRecvLen; }
  uint32_t GetRecvCapacity() const { return m_nRecvCapacity; }
  uint32_t GetSendCapacity() const { return m_nSendCapacity; }

 protected:
  ~CRtmpCommon() override;

  // Runs the units of the receive buffer; the number processed, -1 when a unit handler
  // stopped with an error or the bytes are not a chunk stream.
  int ProcessData();
  // Drops every received and pending byte (the endpoints' resets). Safe inside
  // ProcessPacket: the loop then stops without touching the buffer again.
  void DiscardBuffers();

 private:
  bool GrowRecvBuffer();

  bool QueueSendData(const uint8_t* pData, uint32_t nLen);
  // Drops the first k pending bytes and arms or disarms write callbacks.
  void ConsumeSent(uint32_t k);
  // Write callbacks on while bytes are pending (and wake-ups are wanted), else off.
  void ArmWrite();

  uint32_t m_nFirstRecvCapacity;
  uint32_t m_nMaxRecvCapacity;
  std::unique_ptr<uint8_t[]> m_pRecvBuf;
  uint32_t m_nRecvCapacity;
  uint32_t m_nRecvLen;
  std::unique_ptr<uint8_t[]> m_pSendBuf;
  uint32_t m_nSendCapacity;
  uint32_t m_nSendOffset;
  uint32_t m_nSendLen;
  bool m_bWriteWakeups;
  bool m_bDiscarded;
};
