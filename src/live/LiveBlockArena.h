// CLiveBlockArena: the memory of the stream stores' blocks: one shared-memory file of the process,
// mapped once and cut into page-aligned extents, so a player's socket can take a block's bytes
// straight from the file's pages (sendfile) instead of copying them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

// A socket that sent bytes from the file keeps references to their pages until the player has
// read them. Those bytes must never change: an extent is never written again in place once
// freed or reused. Freeing an extent, or renewing it for a block used again, drops its pages
// from the file first (a slow player's socket keeps the old ones), and what is written there
// later lands on fresh pages. Appending to a block never touches bytes already in it.
//
// Thread-safe. Without the file (no memfd, no address space) Allocate returns null and the
// blocks take heap memory as before; a full arena does the same.
class CLiveBlockArena {
 public:
  // Address space the file is mapped into; pages are only taken for what blocks use.
  static constexpr uint64_t kReserveBytes = 4ull << 30;

  static CLiveBlockArena& Instance();
  // The arena when a block was ever made in this process, else null (nothing to look up).
  static const CLiveBlockArena* Existing() { return s_pInstance.load(std::memory_order_acquire); }

  // n bytes (rounded up to whole pages) whose pages are present and zero; null when the
  // arena cannot hold them.
  uint8_t* Allocate(uint32_t n);
  // Gives back what Allocate returned for n; the pages leave the file.
  void Free(uint8_t* p, uint32_t n);
  // Drops the pages of what Allocate returned for n and makes fresh ones present: a block
  // used again writes none of the pages a socket may still be sending from.
  void Renew(uint8_t* p, uint32_t n);
  // The file and the offset of [p, p + n) when it lies in the arena.
  bool Locate(const void* p, uint32_t n, int& fd, off_t& offset) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(m_pBase);
    if (!m_pBase || at < base || at - base > m_nSize || n > m_nSize - (at - base)) return false;
    fd = m_fd;
    offset = static_cast<off_t>(at - base);
    return true;
  }

  // For tests: bytes handed out now, and extents waiting for reuse.
  uint64_t UsedBytes() const;
  size_t FreeExtentCount() const;

  CLiveBlockArena(const CLiveBlockArena&) = delete;
  CLiveBlockArena& operator=(const CLiveBlockArena&) = delete;

 private:
  CLiveBlockArena();
  ~CLiveBlockArena();
  static uint64_t RoundUp(uint32_t n);
  void DropPages(uint64_t offset, uint64_t len);

  static std::atomic<CLiveBlockArena*> s_pInstance;

  int m_fd = -1;
  uint8_t* m_pBase = nullptr;
  uint64_t m_nSize = 0;
  mutable std::mutex m_lock;
  uint64_t m_nTop = 0;                  // below it every offset was handed out once
  uint64_t m_nUsed = 0;
  std::map<uint64_t, uint64_t> m_free;  // offset -> length, neighbours merged
};
