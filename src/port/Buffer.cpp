// Pooled fixed-size data buffers.
#include "port/Buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "port/PortTick.h"

std::map<uint32_t, std::deque<CBuffer*>> g_mapLen2List;
CPortLock g_csBufferMap;
int CBuffer::m_s_nTotalAllocBufNum = 0;

// m_nSize is derived from m_pData, which works because m_pData is declared first and so
// initialised first. A failed allocation therefore shows as size 0.
CBuffer::CBuffer(uint32_t nSize)
    : m_pData(nSize ? new (std::nothrow) uint8_t[nSize] : nullptr),
      m_nSize(m_pData ? nSize : 0),
      m_nDataLen(0),
      m_nOffset(0),
      m_nBlockIndex(0),
      m_nRef(1),
      m_dwLastAccessTick(0) {
  CAutoPortLock_PTR guard(&g_csBufferMap);
  ++m_s_nTotalAllocBufNum;
}

CBuffer::~CBuffer() {
  delete[] m_pData;
  CAutoPortLock_PTR guard(&g_csBufferMap);
  --m_s_nTotalAllocBufNum;
}

// For 16384-byte buffers the limit is 5242880 / 16384 = 320; for 1 MiB buffers the quotient is 5,
// so the floor of 20 applies.
size_t CBuffer::QueueLimit(uint32_t nSize) {
  // 5 MiB worth of buffers of that size, at least 20.
  return nSize ? std::max<size_t>(20, 5242880u / nSize) : 20;
}

// A recycled buffer keeps its old bytes, but Release() has already zeroed its length, offset and
// block index. Without bAddRef the count stays 1, and a Release() then deletes the buffer instead
// of queueing it.
CBuffer* CBuffer::GetNewBuffer(uint32_t nSize, bool bAddRef) {
  CBuffer* pBuf = nullptr;
  {
    CAutoPortLock_PTR guard(&g_csBufferMap);
    std::deque<CBuffer*>& queue = g_mapLen2List[nSize];
    if (queue.empty()) {
      pBuf = new (std::nothrow) CBuffer(nSize);
      if (pBuf && pBuf->m_nSize == 0) {
        delete pBuf;  // takes the recursive lock again
        pBuf = nullptr;
      }
      if (!pBuf) return nullptr;
    } else {
      pBuf = queue.front();
      queue.pop_front();
    }
  }
  if (bAddRef) pBuf->AddRef();
  pBuf->m_dwLastAccessTick = GetTickCount();
  return pBuf;
}

// The count is lowered first, so a buffer entering the queue already holds just the pool's
// reference. The fields are reset before queueing because another thread may take the buffer as
// soon as the lock is dropped.
int CBuffer::Release() {
  const int old = m_nRef;
  if (old <= 0) return 0;
  m_nRef = old - 1;
  if (old > 2) return old - 1;
  if (old == 1) {
    delete this;
    return 0;
  }
  // old == 2: the user's reference goes, the pool's stays.
  m_nDataLen = 0;
  m_nOffset = 0;
  m_nBlockIndex = 0;
  bool bDelete = false;
  {
    CAutoPortLock_PTR guard(&g_csBufferMap);
    auto it = g_mapLen2List.find(m_nSize);
    // A missing queue means Destroy() has emptied the map since this buffer was handed out, so
    // there is no pool to return to.
    if (it == g_mapLen2List.end() || it->second.size() > QueueLimit(m_nSize)) {
      bDelete = true;
    } else {
      it->second.push_back(this);
    }
  }
  if (bDelete) {
    m_nRef = 0;
    delete this;
    return 0;
  }
  return 1;
}

// With blocks of 16384 bytes, offset 40000 gives block index 2. A block size of 0 gives index 0,
// and a zero length may come with a null source.
int CBuffer::WriteData(const void* pSrc, int nLen, uint64_t nOffset, uint32_t nBlockSize) {
  if (nLen < 0 || static_cast<uint32_t>(nLen) > m_nSize || (nLen > 0 && !pSrc)) return 0;
  if (nLen > 0) std::memcpy(m_pData, pSrc, static_cast<size_t>(nLen));
  m_nDataLen = nLen;
  m_nOffset = nOffset;
  m_nBlockIndex = nBlockSize ? static_cast<uint32_t>(nOffset / nBlockSize) : 0;
  return 1;
}

// Leaves the block index as it was. The size is capped at the largest int before the cast, so the
// upper bound cannot turn negative.
void CBuffer::SetDataLen(uint64_t nOffset, int nLen) {
  m_nOffset = nOffset;
  m_nDataLen = std::clamp(nLen, 0, static_cast<int>(std::min<uint32_t>(m_nSize, 0x7fffffffu)));
}

void CBuffer::Init() {}

// Only queued buffers are deleted; those still held by users are not in the map. Swapping first
// leaves the global map empty while the destructors run.
void CBuffer::Destroy() {
  CAutoPortLock_PTR guard(&g_csBufferMap);
  std::map<uint32_t, std::deque<CBuffer*>> all;
  all.swap(g_mapLen2List);
  for (auto& entry : all)
    for (CBuffer* p : entry.second) delete p;  // destructors take the recursive lock
}

size_t CBuffer::GetFreeCount(uint32_t nSize) {
  CAutoPortLock_PTR guard(&g_csBufferMap);
  auto it = g_mapLen2List.find(nSize);
  return it == g_mapLen2List.end() ? 0 : it->second.size();
}

int CBuffer::GetTotalAllocBufNum() {
  CAutoPortLock_PTR guard(&g_csBufferMap);
  return m_s_nTotalAllocBufNum;
}
