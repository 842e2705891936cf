/*
 * Keeps one link's traffic statistics. CUdxSocket raises the packet counters and, on its timer
 * tick, copies in positions and round-trip figures and calls UpDateCurrentSpeed. That call turns
 * growth in the byte totals into speeds, which the getters and the debug text read back. Reset
 * sets the starting tick and totals that samples measure from, so the constructor runs it first.
 */
#include "udx/UdxInfo.h"

#include <cstdio>

#include "port/PortTick.h"

void CUdxInfo::Reset() {
  m_u64RecvBytes = m_u64SendBytes = 0;
  m_dwResetTick = GetTickCount();
  m_nSendPackets = m_nSendOk = m_nAckCount = m_nResendCount = m_nDelivered = 0;
  m_dwSendBase = m_dwSendEdge = m_dwRecvBase = m_dwRecvEdge = 0;
  m_nInFlight = m_nAcked = 0;
  m_fCwnd = m_fRto = m_fSrtt = m_fMinRtt = m_fRttVar = 0;
  m_dwCloseTick = m_dwBreakTick = 0;
  m_dwUpSpeed = m_dwDownSpeed = 0;
  for (int i = 0; i < 3; ++i) m_fUpSamples[i] = m_fDownSamples[i] = 0;
  m_nSamples = 0;
  m_u64PrevSend = m_u64PrevRecv = 0;
  m_dwLastSampleTick = m_dwResetTick;
  m_szText[0] = 0;
}

void CUdxInfo::UpDateCurrentSpeed() {
  const uint32_t now = GetTickCount();
  // Unsigned subtraction stays right when the tick counter wraps. An early return leaves the
  // previous totals alone, so the next sample still covers those bytes.
  const uint32_t elapsed = now - m_dwLastSampleTick;
  if (elapsed < 250) return;
  const float x = static_cast<float>(elapsed) / 1000.0f;
  m_dwLastSampleTick = now;
  // Three slots are overwritten in turn. Unfilled ones count as zero: a first sample of 50,000
  // bytes in 250 ms is 200,000 bytes/s and gives 66,666.
  const int slot = static_cast<int>(m_nSamples % 3);
  ++m_nSamples;
  m_fUpSamples[slot] = static_cast<float>(m_u64SendBytes - m_u64PrevSend) / x;
  m_fDownSamples[slot] = static_cast<float>(m_u64RecvBytes - m_u64PrevRecv) / x;
  m_u64PrevSend = m_u64SendBytes;
  m_u64PrevRecv = m_u64RecvBytes;
  const float up = (m_fUpSamples[0] + m_fUpSamples[1] + m_fUpSamples[2]) / 3.0f;
  const float down = (m_fDownSamples[0] + m_fDownSamples[1] + m_fDownSamples[2]) / 3.0f;
  m_dwUpSpeed = static_cast<uint32_t>(up);
  // Download is smoothed once more: a previous 1000 and a new average of 2000 give 1150.
  m_dwDownSpeed = static_cast<uint32_t>(0.85f * static_cast<float>(m_dwDownSpeed) + 0.15f * down);
}

uint32_t CUdxInfo::GetCurrentSpeed(int dir) { return dir == 1 ? m_dwUpSpeed : m_dwDownSpeed; }

uint32_t CUdxInfo::GetSpeed(int dir) {
  const uint32_t ms = GetTickCount() - m_dwResetTick;
  // Below one second the divisor would be 0. Later, fractions are cut: 2999 ms counts as 2 s.
  if (ms < 1000) return 0;
  const uint64_t bytes = dir == 1 ? m_u64SendBytes : m_u64RecvBytes;
  return static_cast<uint32_t>(bytes / (ms / 1000));
}

void CUdxInfo::GetSpeedStr(char* buf, int dir, bool current) {
  const uint32_t v = current ? GetCurrentSpeed(dir) : GetSpeed(dir);
  // Exactly 1,048,576 still prints as 1024.00KB.
  if (v > 1048576) std::snprintf(buf, 32, "%.2fMB", static_cast<double>(v) / 1048576.0);
  else if (v < 1025) std::snprintf(buf, 32, "%dB", static_cast<int>(v));
  else std::snprintf(buf, 32, "%.2fKB", static_cast<double>(v) / 1024.0);
}

const char* CUdxInfo::GetInfo() {
  // The text lives in the object, so the next call overwrites it.
  std::snprintf(m_szText, sizeof(m_szText),
                "w:%.2f-rto:%.02f-rtt:%.2f-mr:%.2f-S1:%d-E1:%d-S2:%d-E2:%d-cs:%d-es:%d-uc:%d-p:%d:B:%d-SB:%d-SD:%.2f-"
                "ok:%d-L:%.2f",
                static_cast<double>(m_fCwnd), static_cast<double>(m_fRto), static_cast<double>(m_fSrtt),
                static_cast<double>(m_fMinRtt), static_cast<int>(m_dwSendBase), static_cast<int>(m_dwSendEdge),
                static_cast<int>(m_dwRecvBase), static_cast<int>(m_dwRecvEdge), m_nInFlight, m_nAcked,
                static_cast<int>(m_dwUpSpeed), static_cast<int>(m_nSendPackets), static_cast<int>(m_nResendCount),
                static_cast<int>(m_u64SendBytes), static_cast<double>(m_fRttVar), static_cast<int>(m_nSendOk),
                m_nSendPackets ? static_cast<double>(m_nResendCount) / m_nSendPackets : 0.0);
  return m_szText;
}
