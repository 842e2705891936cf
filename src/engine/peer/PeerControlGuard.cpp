#include "engine/peer/PeerControlGuard.h"

void CPeerControlGuard::Roll(uint64_t now) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_u64WindowStart = now;
    return;
  }
  if (now < m_u64WindowStart + kWindowMs) return;
  const uint64_t elapsed = now - m_u64WindowStart;
  // A quiet window between two busy ones breaks the run.
  if (elapsed >= 2 * kWindowMs) m_nStrikes = 0;
  else m_nStrikes = m_nControl > kMaxControlPerWindow ? m_nStrikes + 1 : 0;
  m_u64WindowStart = now;
  m_nControl = 0;
  m_nAnswers = 0;
}

bool CPeerControlGuard::CountControl(uint64_t now) {
  Roll(now);
  if (m_nControl <= kMaxControlPerWindow) ++m_nControl;
  return m_nControl <= kMaxControlPerWindow || m_nStrikes + 1 < kAbusiveWindows;
}

bool CPeerControlGuard::TakeInterestAnswer(uint64_t now) {
  Roll(now);
  if (m_nAnswers >= kMaxInterestAnswersPerWindow) {
    m_bOwed = true;
    return false;
  }
  ++m_nAnswers;
  m_bOwed = false;
  return true;
}

bool CPeerControlGuard::TakeOwedAnswer(uint64_t now) {
  if (!m_bOwed) return false;
  return TakeInterestAnswer(now);
}
