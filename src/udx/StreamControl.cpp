/*
 * Keeps a table of links and writes speed limits into the configuration of the connected ones.
 * EnableControl switches limiting for one direction at once, using the limits stored beforehand.
 * While upload control is on, each SpeedContorl call adjusts a shared budget from the measured
 * speeds and gives every connected link the same cap. m_lock guards all of this and is taken
 * before a link's logic lock, so calling in here with a logic lock held risks a deadlock.
 */
#include "udx/StreamControl.h"

#include <algorithm>
#include <vector>

#include "udx/MultSocket.h"
#include "udx/UdxCfg.h"
#include "udx/UdxInfo.h"

CStreamControl::CStreamControl() { m_lock.EnableLock(true); }

void CStreamControl::SetUpLoadSpeed(unsigned bytesPerSecond) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  m_nUpLimit = bytesPerSecond;
}

// Only stored here: links receive a new download limit at the next EnableControl call for that
// direction.
void CStreamControl::SetDownloadSpeed(unsigned bytesPerSecond) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  m_nDownLimit = bytesPerSecond;
}

void CStreamControl::Register(uint64_t key, CMultSocket* link) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  m_links[key] = link;
}

void CStreamControl::Unregister(uint64_t key) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  m_links.erase(key);
}

// The caller holds m_lock, which keeps the table stable during the loop.
void CStreamControl::SwitchLinks(bool upload, bool on) {
  for (auto& kv : m_links) {
    CMultSocket* l = kv.second;
    if (!l->IsConnected()) continue;
    CAutoPortFlexLock_PTR logic(l->GetUdxSocket()->GetLogicLock());
    UdxCfg* cfg = l->GetUdxCfg();
    if (upload) {
      cfg->bUpLimit = cfg->bUpHole = on ? 1 : 0;
      cfg->dwUpLimit = cfg->dwUpHole = m_nUpLimit;
    } else {
      cfg->bDownLimit = cfg->bDownHole = on ? 1 : 0;
      cfg->dwDownLimit = cfg->dwDownHole = m_nDownLimit;
    }
  }
}

void CStreamControl::EnableControl(bool upload, bool on) {
  CAutoPortFlexLock_PTR guard(&m_lock);
  SwitchLinks(upload, on);
  if (upload) m_bUpControl = on;
  else m_bDownControl = on;
}

void CStreamControl::SpeedContorl() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  if (m_bUpControl) {
    ControlUpLoad();
  } else if (m_bDownControl && m_bRunning) {
    m_bRunning = false;
    SwitchLinks(true, false);
  }
}

void CStreamControl::ControlUpLoad() {
  std::vector<CMultSocket*> up;
  float sumUp = 0;
  for (auto& kv : m_links)
    if (kv.second->IsConnected()) {
      up.push_back(kv.second);
      sumUp += static_cast<float>(kv.second->GetUdxInfo()->GetCurrentSpeed(1));
    }
  const int n = static_cast<int>(up.size());
  if (n == 0) {
    // With no link connected the control stops, so the next start begins again from the full
    // limit.
    m_bRunning = false;
    return;
  }
  const float limit = static_cast<float>(m_nUpLimit);
  // Below the limit the budget moves 15% of the way towards it, otherwise it shrinks by 5%: with
  // limit 1000 and budget 900, a sum of 800 gives 915 and a sum of 1100 gives 855.
  if (m_bRunning) m_fBudget = sumUp < limit ? limit * 0.15f + m_fBudget * 0.85f : m_fBudget * 0.95f;
  int k = 0;
  for (CMultSocket* l : up)
    if (static_cast<float>(l->GetUdxInfo()->GetCurrentSpeed(1)) > m_fBudget / static_cast<float>(n)) ++k;
  if (!m_bRunning) {
    m_bRunning = true;
    m_fBudget = limit;
  }
  // Only links above an even share count as busy: with budget 900 and speeds 500, 350 and 50, the
  // share is 300, k is 2 and each link is capped at 450. The floor of 1 avoids dividing by zero
  // when none is busy.
  const float each = m_fBudget / static_cast<float>(std::max(k, 1));
  for (CMultSocket* l : up) {
    CAutoPortFlexLock_PTR logic(l->GetUdxSocket()->GetLogicLock());
    l->GetUdxCfg()->dwUpLimit = each > 4e9f ? 4000000000u : static_cast<uint32_t>(std::max(0.0f, each));
  }
}

void CStreamControl::Reset() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  m_links.clear();
  m_bRunning = false;
  m_fBudget = 0;
}

unsigned CStreamControl::GetUpLimit() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  return m_nUpLimit;
}

unsigned CStreamControl::GetDownLimit() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  return m_nDownLimit;
}

unsigned CStreamControl::GetBudget() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  return static_cast<unsigned>(m_fBudget);
}

bool CStreamControl::IsRunning() {
  CAutoPortFlexLock_PTR guard(&m_lock);
  return m_bRunning;
}
