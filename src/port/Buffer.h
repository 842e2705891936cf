// Fixed-size data buffer (valid length, file offset, block index, reference count) and the
// process-wide pool that recycles free buffers by exact size.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "port/PortLock.h"

// Reference counting: a buffer's first reference stands for the pool. GetNewBuffer(size,
// true) hands it out with a second one for the user (count 2); the user's Release()
// brings it back to 1 and into the free queue of its size (or deletes it when that
// queue is full). AddRef() shares a buffer (count above 2).
//
// The count is a plain integer: a buffer is referenced, released and filled on one
// thread (the film session's); it may move to another thread only while that thread
// holds no reference of its own. The pool itself is shared under g_csBufferMap.
class CBuffer {
 public:
  explicit CBuffer(uint32_t nSize);
  virtual ~CBuffer();
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;

  // A buffer of exactly nSize bytes, from the pool or new; null when the array cannot
  // be allocated (or nSize is 0). With bAddRef the caller owns a reference (count 2).
  // Stamps the last-access tick.
  static CBuffer* GetNewBuffer(uint32_t nSize, bool bAddRef);
  // Engine start-up: the pool starts empty. Engine exit: deletes every pooled buffer.
  static void Init();
  static void Destroy();
  // Free buffers queued for nSize; number of CBuffer objects alive.
  static size_t GetFreeCount(uint32_t nSize);
  static int GetTotalAllocBufNum();
  // The queue limit of a size, max(20, 5 MiB / size): a release queues the buffer
  // while the queue holds no more than that, so up to limit + 1 stay free.
  static size_t QueueLimit(uint32_t nSize);

  int AddRef() { return ++m_nRef; }
  // Drops one reference; returns the count left, 0 when the buffer was deleted.
  int Release();
  int GetRefCount() const { return m_nRef; }

  // Copies nLen bytes to the start of the array and records the length, the offset and
  // the block index nOffset / nBlockSize. 1; 0 (nothing copied) when nLen is negative
  // or larger than the buffer.
  int WriteData(const void* pSrc, int nLen, uint64_t nOffset, uint32_t nBlockSize);
  // Records offset and valid length of data written through GetBuffer(); lengths
  // outside 0..size are clamped.
  void SetDataLen(uint64_t nOffset, int nLen);

  uint8_t* GetBuffer() { return m_pData; }
  const uint8_t* GetBuffer() const { return m_pData; }
  uint32_t GetBufferSize() const { return m_nSize; }
  int GetDataLen() const { return m_nDataLen; }
  uint64_t GetOffset() const { return m_nOffset; }
  uint32_t GetBlockIndex() const { return m_nBlockIndex; }
  void SetLastAccessTick(uint32_t dwTick) { m_dwLastAccessTick = dwTick; }
  uint32_t GetLastAccessTick() const { return m_dwLastAccessTick; }

  // Number of CBuffer objects alive; guarded by g_csBufferMap.
  static int m_s_nTotalAllocBufNum;

 protected:
  uint8_t* m_pData;
  uint32_t m_nSize;  // 0 when the array could not be allocated
  int m_nDataLen;
  uint64_t m_nOffset;
  uint32_t m_nBlockIndex;
  int m_nRef;
  uint32_t m_dwLastAccessTick;
};

// The pool: free buffers by exact size, first in first out, and its lock.
extern std::map<uint32_t, std::deque<CBuffer*>> g_mapLen2List;
extern CPortLock g_csBufferMap;
