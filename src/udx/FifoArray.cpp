/*
 * Passes packet references through a deque guarded by the inherited lock. Adding takes a
 * reference, removal hands that same reference to the caller, and Clear releases those left.
 * Changes store the new count before the guard ends, so GetCount can answer without locking.
 */
#include "udx/FifoArray.h"

#include "udx/UdxBuff.h"

CFifoArray::CFifoArray(bool lock) { EnableLock(lock); }

CFifoArray::~CFifoArray() { Clear(); }

void CFifoArray::AddBuff(CUdxBuff* buff) {
  // Referenced before it is queued, since another thread may take and release it at once.
  buff->AddRef();
  CAutoPortFlexLock_PTR guard(this);
  m_queue.push_back(buff);
  m_nBytes += buff->GetLen();
  m_nCount.store(static_cast<int>(m_queue.size()), std::memory_order_release);
}

void CFifoArray::AddBuffs(const std::vector<CUdxBuff*>& in) {
  if (in.empty()) return;
  int64_t bytes = 0;
  for (CUdxBuff* b : in) {
    b->AddRef();
    bytes += b->GetLen();
  }
  CAutoPortFlexLock_PTR guard(this);
  m_queue.insert(m_queue.end(), in.begin(), in.end());
  m_nBytes += bytes;
  m_nCount.store(static_cast<int>(m_queue.size()), std::memory_order_release);
}

void CFifoArray::AddBuffFront(CUdxBuff* buff) {
  buff->AddRef();
  CAutoPortFlexLock_PTR guard(this);
  m_queue.push_front(buff);
  m_nBytes += buff->GetLen();
  m_nCount.store(static_cast<int>(m_queue.size()), std::memory_order_release);
}

CUdxBuff* CFifoArray::GetBuff() {
  if (GetCount() == 0) return nullptr;  // an empty queue needs no lock to say so
  CAutoPortFlexLock_PTR guard(this);
  // Another thread may have emptied the queue since the unlocked test.
  if (m_queue.empty()) return nullptr;
  CUdxBuff* b = m_queue.front();
  m_queue.pop_front();
  // Balances only if the packet's length has not changed while queued.
  m_nBytes -= b->GetLen();
  m_nCount.store(static_cast<int>(m_queue.size()), std::memory_order_release);
  return b;
}

int CFifoArray::GetBuff(std::vector<CUdxBuff*>& out, int n) {
  if (GetCount() == 0) return 0;
  CAutoPortFlexLock_PTR guard(this);
  int taken = 0;
  while (taken < n && !m_queue.empty()) {
    CUdxBuff* b = m_queue.front();
    m_queue.pop_front();
    m_nBytes -= b->GetLen();
    out.push_back(b);
    ++taken;
  }
  m_nCount.store(static_cast<int>(m_queue.size()), std::memory_order_release);
  return taken;
}

void CFifoArray::Clear() {
  std::deque<CUdxBuff*> old;
  {
    CAutoPortFlexLock_PTR guard(this);
    old.swap(m_queue);
    m_nBytes = 0;
    m_nCount.store(0, std::memory_order_release);
  }
  // Runs after the guard's scope, so no Release happens while the queue is locked.
  for (CUdxBuff* b : old) b->Release();
}
