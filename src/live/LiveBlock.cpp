#include "live/LiveBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// A block is written through soon after it is made (a source block as messages come, a fetched
// block piece by piece): its pages are made present in one call instead of one fault each.
// Best effort: a kernel without the call leaves them to fault in.
void Prefault(uint8_t* p, uint32_t n) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

std::unique_ptr<CLiveBlock> CLiveBlock::Make(uint32_t capacity) {
  // One byte at least, so a block of length 0 still has a data pointer.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity ? capacity : 1]);
  if (!data) return nullptr;
  Prefault(data.get(), capacity);
  return std::unique_ptr<CLiveBlock>(new CLiveBlock(std::move(data), capacity));
}

CLiveBlock::CLiveBlock(std::unique_ptr<uint8_t[]> data, uint32_t capacity)
    : m_pData(std::move(data)), m_nCapacity(capacity), m_nLength(0), m_nMessages(0), m_bKeyFrame(false) {}

bool CLiveBlock::Append(const uint8_t* p, uint32_t n, bool bKeyFrame) {
  if (n > FreeSpace()) return false;
  if (n) std::memcpy(m_pData.get() + m_nLength, p, n);
  m_nLength += n;
  if (m_nMessages < 0xFFFF) ++m_nMessages;  // a count for reports: it saturates
  if (bKeyFrame) m_bKeyFrame = true;
  return true;
}

void CLiveBlock::SetLength(uint32_t n) {
  assert(n <= m_nCapacity && "n <= m_nCapacity");
  m_nLength = n <= m_nCapacity ? n : m_nCapacity;
}

void CLiveBlock::Reset() {
  m_nLength = 0;
  m_nMessages = 0;
  m_bKeyFrame = false;
}

void CLiveBlockPool::SetStandardCapacity(uint32_t capacity) {
  if (capacity != m_nStandard) m_vecSpare.clear();
  m_nStandard = capacity;
}

std::unique_ptr<CLiveBlock> CLiveBlockPool::Take(uint32_t n) {
  if (n <= m_nStandard && !m_vecSpare.empty()) {
    std::unique_ptr<CLiveBlock> b = std::move(m_vecSpare.back());
    m_vecSpare.pop_back();
    b->Reset();
    return b;
  }
  return CLiveBlock::Make(n > m_nStandard ? n : m_nStandard);
}

void CLiveBlockPool::Give(std::unique_ptr<CLiveBlock> block) {
  if (block && block->Capacity() == m_nStandard && m_vecSpare.size() < kMaxSpare) {
    m_vecSpare.push_back(std::move(block));
  }
}
