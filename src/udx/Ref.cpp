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
  CAutoPortFlexLock_PTR guard(this);
  const uint32_t now = GetTickCount();
  for (auto it = m_lstFree.begin(); it != m_lstFree.end(); ++it) {
    const uint32_t last = (*it)->GetLastReleaseTick();
    // A tick later than now means the tick wrapped (or the clock was moved): reissue.
    if (last > now || now - last > kQuarantineMs) {
      IRef* ref = *it;
      m_lstFree.erase(it);
      ref->AddRef();
      return ref;
    }
    // The list is in release order, so every later entry was released even more recently;
    // stopping here keeps the walk short and never reissues early.
    break;
  }
  UDX_ASSERT(m_pCreator);
  IRef* ref = m_pCreator->CreateInstance();
  ref->SetRefPool(this);
  ref->AddRef();
  return ref;
}

void CRefPool::ReleaseRef(IRef* ref) {
  {
    CAutoPortFlexLock_PTR guard(this);
    if (m_nMaxFree <= 0 || static_cast<int>(m_lstFree.size()) < m_nMaxFree) {
      m_lstFree.push_back(ref);
      return;
    }
  }
  // The quarantine is full: this object goes now (it is not reissued, so the rule holds).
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
}

int CRefPool::GetFreeCount() {
  CAutoPortFlexLock_PTR guard(this);
  return static_cast<int>(m_lstFree.size());
}
