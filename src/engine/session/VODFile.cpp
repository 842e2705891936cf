/*
 * Sends file calls either to the plain file of the base class or, once a listener is set, to a
 * cache of blocks in memory. There Read and Write share m_u64Pos, whose quotient by the block size
 * picks the block and whose remainder the place inside it. Write obtains entries from GetEntry,
 * which may recycle blocks outside the window set by SetPlayingPos; Read only looks blocks up.
 * UseMemFile has to come before the first cached write, since buffers get the block size in force
 * when they are allocated.
 */
#include "engine/session/VODFile.h"

#include <algorithm>
#include <cstring>
#include <new>

CVODFile::CVODFile()
    : m_pListener(nullptr),
      m_u64Pos(0),
      m_u64PlayingPos(0),
      m_nBlockSize(262144),
      m_nCapacity(64),
      m_nPlayingBlock(0),
      m_nWindow(128),
      m_pBlock0(nullptr) {}

CVODFile::~CVODFile() { ClearMemBlocks(); }

void CVODFile::SetMemFileListner(IMemFileListener* pListener) { m_pListener = pListener; }

void CVODFile::UseMemFile(uint32_t nBlockSize, uint32_t nCapacity) {
  // Positions are divided by the block size, so 0 is replaced by the default.
  m_nBlockSize = nBlockSize ? nBlockSize : 262144;
  m_nCapacity = nCapacity;
  m_nWindow = 2 * nCapacity;
}

int CVODFile::IsValid() const { return m_pListener ? 1 : CPortFile::IsValid(); }

int CVODFile::Seek(int64_t nOffset, int nOrigin) {
  if (!m_pListener) return CPortFile::Seek(nOffset, nOrigin);
  m_u64Pos = nOffset < 0 ? 0 : uint64_t(nOffset);
  return 0;
}

int64_t CVODFile::size() { return m_pListener ? 0 : CPortFile::size(); }

bool CVODFile::InWindow(uint32_t nBlock, bool bInclusiveEnd) const {
  if (nBlock < m_nPlayingBlock) return false;
  // With playing block 10 and a window of 128, block 137 is inside either way, block 138 only with
  // the inclusive end, and block 9 never. GetEntry uses the inclusive end before dropping a block;
  // the count uses the exclusive one.
  const uint64_t rel = uint64_t(nBlock) - m_nPlayingBlock;
  return bInclusiveEnd ? rel <= m_nWindow : rel < m_nWindow;
}

uint32_t CVODFile::GetBlocksInWindow() const {
  uint32_t n = 0;
  for (const stMemCacheBlock* e : m_entries)
    if (e->nWritten > 0 && InWindow(e->nBlock, false)) ++n;
  return n;
}

bool CVODFile::IsOutOfSpace() const {
  // The second test matters because GetEntry adds entries beyond the capacity when it finds none
  // to reuse.
  return m_pListener && (GetBlocksInWindow() >= m_nCapacity || m_entries.size() > m_nCapacity);
}

void CVODFile::SetPlayingPos(uint64_t u64Pos, uint32_t nBlock) {
  m_u64PlayingPos = u64Pos;
  if (nBlock != m_nPlayingBlock) m_nPlayingBlock = nBlock;  // the window count is computed on demand
}

stMemCacheBlock* CVODFile::FindEntry(uint32_t nBlock) {
  // Block 0 is kept outside the list, so it is neither dropped nor counted against the capacity.
  // It may be null, or still have nothing written.
  if (nBlock == 0) return m_pBlock0;
  for (stMemCacheBlock* e : m_entries)
    if (e->nWritten > 0 && e->nBlock == nBlock) return e;
  return nullptr;
}

stMemCacheBlock* CVODFile::GetEntry(uint32_t nBlock) {
  if (nBlock == 0) {
    if (!m_pBlock0) {
      auto* e = new (std::nothrow) stMemCacheBlock;
      if (!e) return nullptr;
      e->pData = new (std::nothrow) uint8_t[m_nBlockSize];
      if (!e->pData) {
        delete e;
        return nullptr;
      }
      m_pBlock0 = e;
    }
    return m_pBlock0;
  }
  if (stMemCacheBlock* e = FindEntry(nBlock)) return e;
  stMemCacheBlock* pFree = nullptr;
  if (m_entries.size() >= m_nCapacity) {
    // One pass drops each block outside the window, not just the one needed; the first empty entry
    // is reused and the others stay empty for later calls.
    for (stMemCacheBlock* e : m_entries) {
      if (e->nWritten > 0 && !InWindow(e->nBlock, true)) {
        // The number is saved because the entry is cleared before the listener is told.
        const uint32_t dropped = e->nBlock;
        e->u64Offset = 0;
        e->nBlock = 0;
        e->nWritten = 0;
        if (m_pListener) m_pListener->OnBlockDiscard(dropped, 1);
      }
      if (e->nWritten == 0 && !pFree) pFree = e;
    }
  }
  if (!pFree) {
    auto* e = new (std::nothrow) stMemCacheBlock;
    if (!e) return nullptr;
    e->pData = new (std::nothrow) uint8_t[m_nBlockSize];
    if (!e->pData) {
      delete e;
      return nullptr;
    }
    m_entries.push_back(e);
    pFree = e;
  }
  pFree->nBlock = nBlock;
  pFree->u64Offset = uint64_t(nBlock) * m_nBlockSize;
  return pFree;
}

size_t CVODFile::Write(const void* pBuf, size_t nLen) {
  if (!m_pListener) return CPortFile::Write(pBuf, nLen);
  if (!pBuf || nLen == 0) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(pBuf);
  size_t done = 0;
  while (done < nLen) {
    const uint64_t block64 = m_u64Pos / m_nBlockSize;
    if (block64 > 0xFFFFFFFFu) break;
    stMemCacheBlock* e = GetEntry(uint32_t(block64));
    if (!e) break;
    const uint32_t inBlock = uint32_t(m_u64Pos % m_nBlockSize);
    // A write is cut at block borders: 10 bytes at position 262140 with blocks of 262144 put 4
    // bytes in block 0 and 6 in block 1.
    const size_t n = std::min<size_t>(nLen - done, m_nBlockSize - inBlock);
    std::memcpy(e->pData + inBlock, src + done, n);
    e->nBlock = uint32_t(block64);
    e->u64Offset = block64 * m_nBlockSize;
    // A non-zero count is what marks the entry as holding a block for FindEntry and the window
    // count.
    e->nWritten += uint32_t(n);
    done += n;
    m_u64Pos += n;
  }
  return done;
}

size_t CVODFile::Read(void* pBuf, size_t nLen) {
  if (!m_pListener) return CPortFile::Read(pBuf, nLen);
  if (!pBuf) return 0;
  uint8_t* dst = static_cast<uint8_t*>(pBuf);
  size_t done = 0;
  while (done < nLen) {
    const uint64_t block64 = m_u64Pos / m_nBlockSize;
    if (block64 > 0xFFFFFFFFu) break;
    stMemCacheBlock* e = FindEntry(uint32_t(block64));
    // Reading ends at the first block not held, so the result can be shorter than nLen.
    if (!e || e->nWritten == 0) break;
    const uint32_t inBlock = uint32_t(m_u64Pos % m_nBlockSize);
    const size_t n = std::min<size_t>(nLen - done, m_nBlockSize - inBlock);
    std::memcpy(dst + done, e->pData + inBlock, n);
    done += n;
    m_u64Pos += n;
  }
  return done;
}

bool CVODFile::Flush() {
  if (m_pListener || !m_pFile) return true;
  // ferror stays set after a failed write, so an earlier failure is reported even if this fflush
  // succeeds.
  return fflush(m_pFile) == 0 && !ferror(m_pFile);
}

bool CVODFile::CloseChecked() {
  if (m_pListener || !m_pFile) {
    Close();
    return true;
  }
  // The error flag must be read before fclose, after which the stream may not be touched. fclose
  // itself writes the last buffered bytes, hence both results count.
  const bool ok = !ferror(m_pFile);
  const bool closed = fclose(m_pFile) == 0;
  m_pFile = nullptr;
  Close();  // the position bookkeeping of the base
  return ok && closed;
}

int CVODFile::GetFd() const { return m_pListener || !m_pFile ? -1 : fileno(m_pFile); }

void CVODFile::SetNoBuffer() {
  // The C library allows setvbuf only before any other operation on the stream, so this belongs
  // right after opening.
  if (!m_pListener && m_pFile) setvbuf(m_pFile, nullptr, _IONBF, 0);
}

// Frees the blocks without telling the listener, and leaves the object in memory mode.
void CVODFile::ClearMemBlocks() {
  for (stMemCacheBlock* e : m_entries) {
    delete[] e->pData;
    delete e;
  }
  m_entries.clear();
  if (m_pBlock0) {
    delete[] m_pBlock0->pData;
    delete m_pBlock0;
    m_pBlock0 = nullptr;
  }
}
