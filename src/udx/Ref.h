// Intrusive reference counts of the transport whose last release hands the object back to its
// pool, and the pools, which reissue a returned object no sooner than 5000 ms later.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <new>

#include "udx/PortFlexLock.h"
#include "udx/UdxAssert.h"

class IRefPool;

// A pooled, counted object.
class IRef {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  virtual void Reset() = 0;  // back to the fresh state; called at the last release
  virtual void Delete() = 0;
  virtual uint32_t GetLastReleaseTick() = 0;
  virtual ~IRef() = default;
  // The pool the object returns to at its last release (set by the pool that made it).
  virtual void SetRefPool(IRefPool* pool) = 0;
};

class ICreator {
 public:
  virtual IRef* CreateInstance() = 0;

 protected:
  ~ICreator() = default;
};

class IRefPool {
 public:
  virtual IRef* GetNewRef() = 0;  // an object holding one reference for the caller
  virtual void ReleaseRef(IRef* ref) = 0;
  virtual void SetCreator(ICreator* creator) = 0;
  virtual ~IRefPool() = default;
};

// Count 0 after construction; a pool hands a fresh object out with one reference. The last
// Release resets the object and returns it to its pool, or deletes it when it has none.
class CRef : public IRef {
 public:
  CRef() = default;
  ~CRef() override = default;
  CRef(const CRef&) = delete;
  CRef& operator=(const CRef&) = delete;

  int AddRef() override;
  int Release() override;
  void Reset() override {}
  void Delete() override;
  uint32_t GetLastReleaseTick() override { return m_dwLastReleaseTick.load(std::memory_order_acquire); }
  void SetRefPool(IRefPool* pool) override { m_pPool = pool; }

  int GetRefCount() const { return m_cRef.load(std::memory_order_acquire); }

 protected:
  IRefPool* m_pPool = nullptr;
  std::atomic<int32_t> m_cRef{0};
  std::atomic<uint32_t> m_dwLastReleaseTick{0};
};

// Free list in release order (oldest first) under an enabled lock. A pool may be bounded: once
// its free list holds the maximum, a further released object is deleted instead of kept, so the
// quarantine never holds more than that many objects whatever the rate of releases.
class CRefPool : public IRefPool, public CPortFlexLock {
 public:
  static constexpr uint32_t kQuarantineMs = 5000;

  CRefPool();
  ~CRefPool() override;

  IRef* GetNewRef() override;
  void ReleaseRef(IRef* ref) override;
  void SetCreator(ICreator* creator) override;
  // Deletes every pooled object and empties the list.
  void Clear();
  int GetFreeCount();
  // 0 (the default) leaves the free list unbounded.
  void SetMaxFree(int n);

 protected:
  ICreator* m_pCreator = nullptr;
  std::deque<IRef*> m_lstFree;
  std::atomic<int> m_nMaxFree{0};
  // Read without the lock so the common cases (nothing old enough to reissue; a full bounded
  // pool) take no lock: the free list's size and the release tick of its oldest entry.
  std::atomic<int> m_nFreeCount{0};
  std::atomic<uint32_t> m_dwFrontTick{0};
};

// A pool whose own creator allocates T; the pool itself is counted, and its Reset (at its last
// release) empties it before it deletes itself.
template <class T>
class CTemplRefPool : public CRefPool, public ICreator, public CRef {
 public:
  CTemplRefPool() { SetCreator(this); }
  ~CTemplRefPool() override { Clear(); }

  IRef* CreateInstance() override {
    T* pRet = new (std::nothrow) T();
    UDX_ASSERT(pRet);
    return pRet;
  }
  void Reset() override { Clear(); }
};
