// The film's data file: a plain file, or in memory mode a bounded cache of whole blocks kept
// around the playing position, which reports the blocks it drops to its listener.
#pragma once

#include <cstdint>
#include <list>

#include "engine/session/IMemFileListener.h"
#include "port/PortFile.h"

// One cached block. An entry whose written count is 0 holds no block.
struct stMemCacheBlock {
  uint64_t u64Offset = 0;  // file offset of the block
  uint32_t nReserved = 0;
  uint32_t nBlock = 0;
  uint32_t nWritten = 0;  // bytes written into the block
  uint8_t* pData = nullptr;
};

class CVODFile : public CPortFile {
 public:
  CVODFile();
  ~CVODFile() override;

  // Enters memory mode for good; the listener hears every dropped block.
  void SetMemFileListner(IMemFileListener* pListener);
  // Block size, capacity in blocks, and the window (twice the capacity).
  void UseMemFile(uint32_t nBlockSize, uint32_t nCapacity);
  bool IsMemMode() const { return m_pListener != nullptr; }

  // Memory mode: 1; else the plain file's state.
  int IsValid() const;
  // Memory mode works on the cache (Seek ignores the origin, size is 0); else the file's.
  size_t Read(void* pBuf, size_t nLen);
  size_t Write(const void* pBuf, size_t nLen);
  int Seek(int64_t nOffset, int nOrigin);
  int64_t size();

  // Plain file: hands buffered bytes to the system (before a progress file names them);
  // false when the system refused them (a full disk) or an earlier write of the stream
  // failed. True in memory mode and when no file is open.
  bool Flush();
  // Closes a plain file; false when its last bytes could not be written.
  bool CloseChecked();
  // Switches the stream to unbuffered writes.
  void SetNoBuffer();
  // The plain file's descriptor (for positioned writes), -1 in memory mode or when closed.
  int GetFd() const;

  void SetPlayingPos(uint64_t u64Pos, uint32_t nBlock);
  bool IsPlayingBlock(uint32_t nBlock) const { return nBlock == m_nPlayingBlock; }
  uint32_t GetPlayingBlock() const { return m_nPlayingBlock; }
  // Memory mode with the window full or more entries than the capacity.
  bool IsOutOfSpace() const;
  void ClearMemBlocks();

  // Test views.
  size_t GetEntryCount() const { return m_entries.size(); }
  uint32_t GetBlocksInWindow() const;

 private:
  stMemCacheBlock* GetEntry(uint32_t nBlock);
  stMemCacheBlock* FindEntry(uint32_t nBlock);
  bool InWindow(uint32_t nBlock, bool bInclusiveEnd) const;

  IMemFileListener* m_pListener;
  uint64_t m_u64Pos;
  uint64_t m_u64PlayingPos;
  uint32_t m_nBlockSize;
  uint32_t m_nCapacity;
  uint32_t m_nPlayingBlock;
  uint32_t m_nWindow;
  std::list<stMemCacheBlock*> m_entries;
  stMemCacheBlock* m_pBlock0;  // never dropped
};
