#include "udx/UdxGlobals.h"

#include <mutex>

namespace {

std::mutex g_globalsLock;
CFrameTimer* g_pTimer = nullptr;
CTemplRefPool<CUdxBuff>* g_pUdxBuffPool = nullptr;
CTemplRefPool<CTransBuff>* g_pTransBuffPool = nullptr;

template <class T>
T* GetOrMake(T*& slot) {
  std::lock_guard<std::mutex> guard(g_globalsLock);
  if (slot == nullptr) slot = new T();
  return slot;
}

// Drops one reference; forgets the object when that was the last one (it is gone then).
template <class T>
void DropOne(T*& slot) {
  if (slot && slot->GetRefCount() > 0 && slot->Release() == 0) slot = nullptr;
}

}  // namespace

CFrameTimer* GetTimer() { return GetOrMake(g_pTimer); }
CTemplRefPool<CUdxBuff>* GetUdxBuffPool() { return GetOrMake(g_pUdxBuffPool); }
CTemplRefPool<CTransBuff>* GetTransBuffPool() { return GetOrMake(g_pTransBuffPool); }

void GlobalAddRef() {
  GetTimer()->AddRef();
  GetUdxBuffPool()->AddRef();
  GetTransBuffPool()->AddRef();
}

void GlobalRelease() {
  std::lock_guard<std::mutex> guard(g_globalsLock);
  DropOne(g_pTransBuffPool);
  DropOne(g_pUdxBuffPool);
  DropOne(g_pTimer);
}

CUdxBuff* GetEmptyUdxBuff() { return static_cast<CUdxBuff*>(GetUdxBuffPool()->GetNewRef()); }
