#include "engine/peer/PeerControlGuard.h"

void CPeerControlGuard::Roll(uint64_t now) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_u64WindowStart = m_u64FirstStart = now;
    return;
  }
  if (now < m_u64WindowStart + kWindowMs) return;
  const uint64_t elapsed = now - m_u64WindowStart;
  // A quiet window between two busy ones breaks the run.
  if (elapsed >= 2 * kWindowMs) m_nStrikes = 0;
  else m_nStrikes = m_nControl > kMaxControlPerWindow ? m_nStrikes + 1 : 0;
  m_nLastControl = elapsed < 2 * kWindowMs ? m_nControl : 0;
  m_u64WindowStart = now;
  m_nControl = 0;
  m_nAnswers = 0;
}

bool CPeerControlGuard::CountControl(uint64_t now) {
  Roll(now);
  if (m_nControl <= kMaxControlPerWindow) ++m_nControl;
  if (m_nControl <= kMaxControlPerWindow) return true;
  // A busy second of an established peer is borne once; a peer whose control traffic passes
  // the bound from its first second on has no such excuse.
  const bool fromTheStart = now - m_u64FirstStart < kAbusiveWindows * kWindowMs;
  return !fromTheStart && m_nStrikes + 1 < kAbusiveWindows;
}

bool CPeerControlGuard::IsPastHonestUse(uint64_t now) const {
  if (!m_bStarted) return false;
  // The window that is current at now: the counting one, the one just after it (its count is
  // the window before), or a later one (quiet since).
  if (now < m_u64WindowStart + kWindowMs)
    return m_nControl > kHonestControlPerWindow || m_nLastControl > kHonestControlPerWindow;
  if (now < m_u64WindowStart + 2 * kWindowMs) return m_nControl > kHonestControlPerWindow;
  return false;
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
