// Intrusive, atomically changed reference count for objects that several threads reach,
// and CAutoRefBase_PTR, which holds one reference for a scope.
#pragma once

#include <atomic>
#include <cstdint>

// A new object starts with count 1, owned by its creator. Release() deletes the object
// through the virtual destructor when its own decrement reaches 0 (on that thread).
// Derived classes put their clean-up in their own destructors.
class CRefBase {
 public:
  CRefBase();
  virtual ~CRefBase();
  CRefBase(const CRefBase&) = delete;
  CRefBase& operator=(const CRefBase&) = delete;

  // Returns the count after the increment.
  virtual int AddRef();
  // Returns the count after the decrement; 0 means the object has been deleted and
  // must not be touched again. Releasing more often than referenced stops the process.
  virtual int Release();

 protected:
  std::atomic<int32_t> m_cRef;
};

// Takes a reference on construction and drops it on destruction, so an object outlives
// a call that may drop the last reference held elsewhere (a socket callback that closes
// its connection, a message that ends a session). A null pointer is held as null.
class CAutoRefBase_PTR {
 public:
  explicit CAutoRefBase_PTR(CRefBase* pObj);
  ~CAutoRefBase_PTR();
  CAutoRefBase_PTR(const CAutoRefBase_PTR&) = delete;
  CAutoRefBase_PTR& operator=(const CAutoRefBase_PTR&) = delete;

 private:
  CRefBase* m_pObj;
};
