#include "live/LiveBlockArena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <iterator>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VEXO_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VEXO_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VEXO_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define VEXO_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

uint64_t PageSize() {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
  return page;
}

void Populate(uint8_t* p, uint64_t n) {
#ifdef MADV_POPULATE_WRITE
  // The pages are written soon after (a source block as messages come, a fetched block piece
  // by piece): present in one call instead of one fault each. Best effort.
  (void)madvise(p, n, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

std::atomic<CLiveBlockArena*> CLiveBlockArena::s_pInstance{nullptr};

CLiveBlockArena& CLiveBlockArena::Instance() {
  // Never destroyed: blocks of stores that outlive static destruction still free into it.
  static CLiveBlockArena* arena = [] {
    auto* a = new CLiveBlockArena();
    s_pInstance.store(a, std::memory_order_release);
    return a;
  }();
  return *arena;
}

CLiveBlockArena::CLiveBlockArena() {
  const int fd = memfd_create("vexo-live-blocks", MFD_CLOEXEC);
  if (fd < 0) return;
  if (ftruncate(fd, static_cast<off_t>(kReserveBytes)) != 0) {
    close(fd);
    return;
  }
  void* p = mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return;
  }
  // A child made by fork must not share (and write) the stores' memory.
  (void)madvise(p, kReserveBytes, MADV_DONTFORK);
  m_fd = fd;
  m_pBase = static_cast<uint8_t*>(p);
  m_nSize = kReserveBytes;
}

CLiveBlockArena::~CLiveBlockArena() {
  if (m_pBase) munmap(m_pBase, m_nSize);
  if (m_fd >= 0) close(m_fd);
}

uint64_t CLiveBlockArena::RoundUp(uint32_t n) {
  const uint64_t page = PageSize();
  const uint64_t want = n ? n : 1;
  return (want + page - 1) / page * page;
}

void CLiveBlockArena::DropPages(uint64_t offset, uint64_t len) {
  // The file's pages go (sockets keep theirs); the mapping reads zero pages until written.
  if (fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(len)) != 0) {
    (void)madvise(m_pBase + offset, len, MADV_REMOVE);
  }
}

uint8_t* CLiveBlockArena::Allocate(uint32_t n) {
  if (!m_pBase) return nullptr;
  const uint64_t len = RoundUp(n);
  uint64_t offset = 0;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_free.begin();
    while (it != m_free.end() && it->second < len) ++it;
    if (it != m_free.end()) {
      offset = it->first;
      const uint64_t rest = it->second - len;
      m_free.erase(it);
      if (rest) m_free.emplace(offset + len, rest);
    } else if (m_nSize - m_nTop >= len) {
      offset = m_nTop;
      m_nTop += len;
    } else {
      return nullptr;
    }
    m_nUsed += len;
  }
  // The address sanitizer sees the block's bytes as it sees heap memory: past its end and
  // after it is freed, a read or a write is reported.
  VEXO_ARENA_UNPOISON(m_pBase + offset, n);
  VEXO_ARENA_POISON(m_pBase + offset + n, len - n);
  Populate(m_pBase + offset, len);
  return m_pBase + offset;
}

void CLiveBlockArena::Free(uint8_t* p, uint32_t n) {
  if (!p) return;
  const uint64_t len = RoundUp(n);
  uint64_t offset = static_cast<uint64_t>(p - m_pBase);
  // Dropped before the extent can be handed out again.
  DropPages(offset, len);
  VEXO_ARENA_POISON(p, len);
  std::lock_guard<std::mutex> g(m_lock);
  m_nUsed -= len;
  uint64_t end = offset + len;
  auto next = m_free.lower_bound(offset);
  if (next != m_free.end() && next->first == end) {
    end += next->second;
    next = m_free.erase(next);
  }
  if (next != m_free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      m_free.erase(prev);
    }
  }
  if (end == m_nTop) {
    m_nTop = offset;  // the top extent: the bump pointer takes it back
  } else {
    m_free.emplace(offset, end - offset);
  }
}

void CLiveBlockArena::Renew(uint8_t* p, uint32_t n) {
  if (!p) return;
  const uint64_t len = RoundUp(n);
  DropPages(static_cast<uint64_t>(p - m_pBase), len);
  Populate(p, len);
}

uint64_t CLiveBlockArena::UsedBytes() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_nUsed;
}

size_t CLiveBlockArena::FreeExtentCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_free.size();
}
