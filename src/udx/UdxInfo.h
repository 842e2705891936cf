// Statistics of one link: byte and packet counters, the channels' positions, the round-trip
// figures, current speeds from 250 ms samples, and a debug text built from them.
#pragma once

#include <cstdint>

class CUdxInfo {
 public:
  CUdxInfo() { Reset(); }
  virtual ~CUdxInfo() = default;

  // Speed text of a direction (1 upload, 0 download), current or since the reset:
  // "%.2fMB" above 1,048,576 bytes/s, "%dB" below 1025, else "%.2fKB". buf holds 32 bytes.
  virtual void GetSpeedStr(char* buf, int dir, bool current);
  virtual uint32_t GetCurrentSpeed(int dir);  // bytes per second
  virtual uint32_t GetSpeed(int dir);         // total bytes / seconds since the reset
  virtual const char* GetInfo();              // one debug line
  virtual void Reset();
  // Every timer tick; takes a sample at most every 250 ms.
  virtual void UpDateCurrentSpeed();

  uint64_t m_u64RecvBytes = 0;
  uint64_t m_u64SendBytes = 0;
  uint32_t m_dwResetTick = 0;
  uint32_t m_nSendPackets = 0;  // data packets put on the wire (first sends and resends)
  uint32_t m_nSendOk = 0;       // data packets acknowledged and released in order
  uint32_t m_nAckCount = 0;     // acknowledgements received
  uint32_t m_nResendCount = 0;
  uint32_t m_nDelivered = 0;  // data packets delivered in order
  uint32_t m_dwSendBase = 0, m_dwSendEdge = 0, m_dwRecvBase = 0, m_dwRecvEdge = 0;
  int32_t m_nInFlight = 0, m_nAcked = 0;
  float m_fCwnd = 0, m_fRto = 0, m_fSrtt = 0, m_fMinRtt = 0, m_fRttVar = 0;
  uint32_t m_dwCloseTick = 0;  // peer closed the link
  uint32_t m_dwBreakTick = 0;  // idle time-out

 private:
  uint32_t m_dwUpSpeed = 0;
  uint32_t m_dwDownSpeed = 0;
  float m_fUpSamples[3] = {0, 0, 0};
  float m_fDownSamples[3] = {0, 0, 0};
  uint32_t m_nSamples = 0;
  uint64_t m_u64PrevSend = 0;
  uint64_t m_u64PrevRecv = 0;
  uint32_t m_dwLastSampleTick = 0;
  char m_szText[1024] = {0};
};
