#include "udx/UdxGlobals.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_globalsLock;
std::atomic<CFrameTimer*> g_pTimer{nullptr};
std::atomic<CTemplRefPool<CUdxBuff>*> g_pUdxBuffPool{nullptr};
std::atomic<CTemplRefPool<CTransBuff>*> g_pTransBuffPool{nullptr};

template <class T>
T* MakeOne() {
  return new T();
}
template <>
CTemplRefPool<CUdxBuff>* MakeOne() {
  auto* pool = new CTemplRefPool<CUdxBuff>();
  pool->SetMaxFree(kUdxBuffPoolMaxFree);
  return pool;
}

// Every packet comes through here, so the common case is one atomic load; the lock is only
// taken to make the object.
template <class T>
T* GetOrMake(std::atomic<T*>& slot) {
  T* p = slot.load(std::memory_order_acquire);
  if (p) return p;
  std::lock_guard<std::mutex> guard(g_globalsLock);
  p = slot.load(std::memory_order_relaxed);
  if (p == nullptr) {
    p = MakeOne<T>();
    slot.store(p, std::memory_order_release);
  }
  return p;
}

// Drops one reference; forgets the object when that was the last one (it is gone then).
template <class T>
void DropOne(std::atomic<T*>& slot) {
  T* p = slot.load(std::memory_order_relaxed);
  if (p == nullptr || p->GetRefCount() <= 0) return;
  // Forget it first: once the count reaches 0 the object deletes itself.
  if (p->GetRefCount() == 1) slot.store(nullptr, std::memory_order_release);
  p->Release();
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
