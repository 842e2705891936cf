#include "udx/Bew.h"

#include <algorithm>

#include "port/PortTick.h"
#include "udx/Rtt.h"

void CBew::OnAck(uint32_t bytes) {
  const uint32_t now = GetTickCount();
  const int32_t dt = static_cast<int32_t>(now - m_dwLastTick);
  m_dwLastTick = now;
  // dt = 0 gives no rate; a negative dt (the first sample after the tick passed 2^31, or a clock
  // set back) would give an absurd one.
  if (dt <= 0) return;
  const float rto = m_pRtt ? m_pRtt->GetRto() : 1000.0f;
  if (static_cast<float>(dt) > 4.0f * rto) return;
  m_fInterval = std::max(1e-10f, 0.125f * static_cast<float>(dt) + 0.875f * m_fInterval);
  const float rate = static_cast<float>(bytes) / m_fInterval;
  // 0.1499999762 is the single-precision value of 1 - 0.85.
  m_fBew = 0.85f * m_fBew + 0.1499999762f * (m_fBew + rate) / 2.0f;
}
