#include "udx/Ref.h"

#include "port/PortTick.h"

int CRef::AddRef() { return m_cRef.fetch_add(1, std::memory_order_acq_rel) + 1; }

int CRef::Release() {
  UDX_ASSERT(m_cRef > 0);
  const int left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  // The decision rests on this decrement's own result, never on a second read.
  Reset();
  if (m_pPool) {
    m_dwLastReleaseTick.store(GetTickCount(), std::memory_order_release);
    m_pPool->ReleaseRef(this);
  } else {
    Delete();
  }
  return 0;
}

void CRef::Delete() {
  UDX_ASSERT(m_cRef == 0);
  delete this;
}

CRefPool::CRefPool() { EnableLock(true); }

CRefPool::~CRefPool() { Clear(); }

IRef* CRefPool::GetNewRef() {
  const uint32_t now = GetTickCount();
  // A tick later than now means the tick wrapped (or the clock was moved): reissue.
  auto reissuable = [now](uint32_t last) { return last > now || now - last > kQuarantineMs; };
  if (m_nFreeCount.load(std::memory_order_acquire) > 0 && reissuable(m_dwFrontTick.load(std::memory_order_acquire))) {
    CAutoPortFlexLock_PTR guard(this);
    // The list is in release order, so only its oldest entry can qualify: every later one was
    // released even more recently.
    if (!m_lstFree.empty() && reissuable(m_lstFree.front()->GetLastReleaseTick())) {
      IRef* ref = m_lstFree.front();
      m_lstFree.pop_front();
      m_nFreeCount.store(static_cast<int>(m_lstFree.size()), std::memory_order_release);
      if (!m_lstFree.empty()) m_dwFrontTick.store(m_lstFree.front()->GetLastReleaseTick(), std::memory_order_release);
      ref->AddRef();
      return ref;
    }
  }
  UDX_ASSERT(m_pCreator);
  IRef* ref = m_pCreator->CreateInstance();
  ref->SetRefPool(this);
  ref->AddRef();
  return ref;
}

void CRefPool::ReleaseRef(IRef* ref) {
  // A full quarantine: this object goes now (it is not reissued, so the rule holds).
  if (m_nMaxFree > 0 && m_nFreeCount.load(std::memory_order_acquire) >= m_nMaxFree) {
    ref->Delete();
    return;
  }
  {
    CAutoPortFlexLock_PTR guard(this);
    if (m_nMaxFree <= 0 || static_cast<int>(m_lstFree.size()) < m_nMaxFree) {
      m_lstFree.push_back(ref);
      if (m_lstFree.size() == 1) m_dwFrontTick.store(ref->GetLastReleaseTick(), std::memory_order_release);
      m_nFreeCount.store(static_cast<int>(m_lstFree.size()), std::memory_order_release);
      return;
    }
  }
  ref->Delete();
}

void CRefPool::SetMaxFree(int n) {
  CAutoPortFlexLock_PTR guard(this);
  m_nMaxFree = n;
}

void CRefPool::SetCreator(ICreator* creator) {
  CAutoPortFlexLock_PTR guard(this);
  m_pCreator = creator;
}

void CRefPool::Clear() {
  CAutoPortFlexLock_PTR guard(this);
  for (IRef* ref : m_lstFree) ref->Delete();
  m_lstFree.clear();
  m_nFreeCount.store(0, std::memory_order_release);
}

int CRefPool::GetFreeCount() {
  CAutoPortFlexLock_PTR guard(this);
  return static_cast<int>(m_lstFree.size());
}
