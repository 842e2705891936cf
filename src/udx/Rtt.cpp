/*
 * Each sample above 1 ms moves the smoothed round trip by an eighth and the variation by a
 * quarter, then the retransmission time-out is rebuilt from both, and GetTimeOutRto hands out a
 * floored, cached copy.
 */
#include "udx/Rtt.h"

#include <algorithm>
#include <cmath>

#include "port/PortTick.h"

void CRtt::Reset() {
  m_fSrtt = 1000.0f;
  m_fRto = 1000.0f;
  m_fRttVar = 0.0f;
  m_fMinRtt = 1000.0f;
  m_fCachedRto = m_fRto;
  m_dwCacheTick = 0;
}

void CRtt::CaculateRto(uint32_t timeCode) {
  // Unsigned difference: a time code from the future reads as a huge sample and is ignored.
  AddSample(static_cast<float>(GetTickCount() - timeCode));
}

void CRtt::AddSample(float s) {
  if (!(s <= kMaxSampleMs)) return;  // also refuses NaN
  if (s <= 1.0f) {
    m_fSrtt = m_fMinRtt = m_fRto = 1.0f;
    m_fRttVar = 0.0f;
    return;
  }
  const float srtt = std::min(0.875f * m_fSrtt + 0.125f * s, kMaxSrttMs);
  m_fMinRtt = std::max(1.0f, std::min({m_fMinRtt, s, srtt}));
  // The deviation is measured from the updated mean: after Reset, a 200 ms sample gives srtt 900,
  // variation 0.25 * 700 = 175 and RTO 900 + 1050 = 1950.
  m_fRttVar = std::max(1.0f, 0.75f * m_fRttVar + 0.25f * std::fabs(srtt - s));
  m_fSrtt = srtt;
  m_fRto = m_fSrtt + 6.0f * m_fRttVar;
}

float CRtt::GetTimeOutRto() {
  const uint32_t now = GetTickCount();
  if (static_cast<float>(now - m_dwCacheTick) >= m_fSrtt) {
    m_fCachedRto = std::max(50.0f, m_fRto);
    m_dwCacheTick = now;
  }
  return m_fCachedRto;
}
