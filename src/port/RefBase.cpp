// Atomic intrusive reference count with self-deletion.
#include "port/RefBase.h"

#include <cstdio>
#include <cstdlib>

CRefBase::CRefBase() : m_cRef(0) {
  // Virtual dispatch inside the constructor reaches this class's AddRef: count 1.
  AddRef();
}

CRefBase::~CRefBase() = default;

int CRefBase::AddRef() { return m_cRef.fetch_add(1, std::memory_order_seq_cst) + 1; }

int CRefBase::Release() {
  // Decide on this decrement's own result, never on a second read of the count.
  const int32_t n = m_cRef.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (n < 0) {
    std::fprintf(stderr, "assertion failed: m_cRef > 0 (count %d before release of %p)\n", static_cast<int>(n + 1),
                 static_cast<void*>(this));
    std::abort();
  }
  if (n == 0) {
    delete this;
    return 0;
  }
  return n;
}

CAutoRefBase_PTR::CAutoRefBase_PTR(CRefBase* pObj) : m_pObj(pObj) {
  if (m_pObj) m_pObj->AddRef();
}

CAutoRefBase_PTR::~CAutoRefBase_PTR() {
  if (m_pObj) m_pObj->Release();
}
