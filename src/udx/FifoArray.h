// First-in-first-out queue of packet references (each held with one AddRef) with the total
// byte length of what it holds; its lock is enabled unless one thread owns the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "udx/PortFlexLock.h"

class CUdxBuff;

class CFifoArray : public CPortFlexLock {
 public:
  explicit CFifoArray(bool lock = true);
  ~CFifoArray();
  CFifoArray(const CFifoArray&) = delete;
  CFifoArray& operator=(const CFifoArray&) = delete;

  void AddBuff(CUdxBuff* buff);  // takes its own reference
  // Appends every packet of in (taking a reference on each) under one hold of the lock.
  void AddBuffs(const std::vector<CUdxBuff*>& in);
  void AddBuffFront(CUdxBuff* buff);  // puts a packet back at the head (a send that failed)
  // The oldest packet; the caller receives its reference. Null when empty.
  CUdxBuff* GetBuff();
  // Up to n of the oldest packets appended to out; returns how many.
  int GetBuff(std::vector<CUdxBuff*>& out, int n);
  // Readable from any thread without the lock.
  int GetCount() const { return m_nCount.load(std::memory_order_acquire); }
  int64_t GetByteLen() const { return m_nBytes.load(std::memory_order_acquire); }
  void Clear();

 private:
  std::deque<CUdxBuff*> m_queue;
  std::atomic<int> m_nCount{0};
  std::atomic<int64_t> m_nBytes{0};
};
