// Test stand-ins around the NAT test.
#include "nat/NatFakes.h"

#include <chrono>

// Collects results and stored NAT records under a mutex, so a test thread can read what another
// thread delivers. A result wakes the waiters, and each wait gives the first one without removing
// it.
void CResultSink::OnNatTypeComplete(int nNatType) {
  std::lock_guard<std::mutex> g(m_mu);
  m_vecResults.push_back(nNatType);
  m_cv.notify_all();
}

bool CResultSink::WaitResult(int& out, int realMs) {
  std::unique_lock<std::mutex> g(m_mu);
  if (!m_cv.wait_for(g, std::chrono::milliseconds(realMs), [&] { return !m_vecResults.empty(); })) return false;
  out = m_vecResults.front();
  return true;
}

int CResultSink::Count() {
  std::lock_guard<std::mutex> g(m_mu);
  return static_cast<int>(m_vecResults.size());
}

int CMemNatInfoStore::GetNatInfo(uint32_t& dwIP, int& nType, int64_t& nTestTime) {
  std::lock_guard<std::mutex> g(m_mu);
  dwIP = m_dwIP;
  nType = m_nType;
  nTestTime = m_nTestTime;
  // An address of 0 stands for an empty store; the outputs are filled in either way.
  return m_dwIP != 0;
}

int CMemNatInfoStore::SetNatInfo(uint32_t dwIP, int nType, int64_t nTestTime) {
  Put(dwIP, nType, nTestTime);
  // Locked only after Put has returned, because Put takes the same non-recursive mutex.
  std::lock_guard<std::mutex> g(m_mu);
  ++m_nWrites;
  return 1;
}

void CMemNatInfoStore::Put(uint32_t dwIP, int nType, int64_t nTestTime) {
  std::lock_guard<std::mutex> g(m_mu);
  m_dwIP = dwIP;
  m_nType = nType;
  m_nTestTime = nTestTime;
}

int CMemNatInfoStore::Writes() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_nWrites;
}
