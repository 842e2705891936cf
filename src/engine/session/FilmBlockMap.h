// CFilmBlockMap: a film's geometry and the states of its blocks and pieces (film blocks and
// hash blocks), their rarity, the in-progress list, piece request counts and block verification.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

// One film block or hash block. State and piece states are read by the reader's thread
// too, so they are atomic (relaxed: each value stands alone).
struct BLOCK_INFO {
  std::atomic<uint8_t> state{0};           // 1 missing, 3 downloading, 4 complete (0 while opening)
  uint8_t bad = 0;                         // complete block a peer found bad while the film is complete
  std::atomic<uint8_t>* pieces = nullptr;  // 64 piece states: 1 missing, 3 requested, 4 present
  uint32_t fame = 0;                       // connected peers that announced the block
  uint8_t unverified = 0;                  // complete by the progress file, not yet checked in this run
  uint8_t swarm = 0;                       // a piece came from a peer, a listed source or an earlier run
  uint32_t dwLastRecheck = 0;              // tick of the last check a peer asked for (0: none)
};

// How many peers were asked for one piece, and when the last request is due.
struct PIECE_REQUEST_INFO {
  uint8_t nCount = 0;
  uint32_t dwDueTick = 0;
};

class CFilmBlockMap {
 public:
  static constexpr uint32_t kBlockSize = 262144;
  static constexpr uint32_t kPieceSize = 4096;
  static constexpr uint32_t kPiecesPerBlock = 64;
  static constexpr uint32_t kMaxHashBlocks = 16;
  static constexpr uint32_t kHashBlockBase = 0xFFFFFFF0u;  // hash block k travels as k - 16
  enum { kBlockMissing = 1, kBlockDownloading = 3, kBlockComplete = 4 };
  enum { kPieceMissing = 1, kPieceRequested = 3, kPiecePresent = 4 };

  CFilmBlockMap() = default;
  ~CFilmBlockMap();
  CFilmBlockMap(const CFilmBlockMap&) = delete;
  CFilmBlockMap& operator=(const CFilmBlockMap&) = delete;

  // ---- Geometry (block numbers accept the hash-block range) ----
  // Film blocks start in state 0, hash blocks missing; with bKeep the states, table bytes and
  // order entries of the blocks both sizes have are kept.
  void SetFileSize(uint64_t u64Size, bool bKeep);
  // The size alone, before the tables exist (0 means one block).
  void SetSizeOnly(uint64_t u64Size) { m_u64FileSize.store(u64Size ? u64Size : kBlockSize, std::memory_order_relaxed); }
  // Frees every table (the film's end).
  void Free();
  bool HasTables() const { return m_pBlockInfo != nullptr; }
  uint64_t GetFileSize() const { return m_u64FileSize.load(std::memory_order_relaxed); }
  uint32_t GetNumBlocks() const { return m_nBlockNum; }
  uint32_t GetHashBlockNum() const { return m_nHashBlockNum; }
  bool IsHashBlock(uint32_t nBlock) const {
    return nBlock >= kHashBlockBase && nBlock - kHashBlockBase < m_nHashBlockNum;
  }
  bool IsBlockNumber(uint32_t nBlock) const { return BlockIndex(nBlock) >= 0; }
  uint32_t GetBlockSize(uint32_t nBlock) const;
  uint32_t GetNumPieces(uint32_t nBlock) const;
  uint32_t GetPieceSize(uint32_t nBlock, uint32_t nPiece) const;
  int64_t GetPieceOffset(uint32_t nBlock, uint32_t nPiece) const;

  // ---- States ----
  uint32_t GetBlocksLeft() const;
  uint8_t GetBlockState(uint32_t nBlock, bool& bBad) const;
  uint8_t GetBlockState(uint32_t nBlock) const;
  uint8_t GetPieceState(uint32_t nBlock, uint32_t nPiece) const;
  bool IsBlockCompleteState(uint32_t nBlock) const { return GetBlockState(nBlock) == kBlockComplete; }
  bool IsPiecePresent(uint32_t nBlock, uint32_t nPiece) const { return GetPieceState(nBlock, nPiece) == kPiecePresent; }
  bool IsBad(uint32_t nBlock) const;
  void SetBad(uint32_t nBlock, uint8_t nBad);
  void SetBlockState(uint32_t nBlock, uint8_t nState);
  // Sets one piece; a block whose pieces are all missing, or a complete one losing a piece,
  // becomes missing.
  void SetPieceState(uint32_t nBlock, uint32_t nPiece, uint8_t nState);
  void SetBlockAndPieceState(uint32_t nBlock, uint8_t nState);
  // A piece stored: present, and a missing block becomes downloading.
  void NotePieceStored(uint32_t nBlock, uint32_t nPiece);
  // Every piece of the block present, its state left as it is.
  void MarkPiecesPresent(uint32_t nBlock);
  // A downloading block with no request outstanding goes back to missing; the state.
  uint8_t CheckBlockState(uint32_t nBlock);
  // Every film block complete.
  bool AllBlocksComplete() const;
  // A complete block taken from the progress file: its bytes are checked before they are read
  // or served. Leaving the complete state, or a check, clears the mark.
  void MarkUnverified(uint32_t nBlock);
  bool IsUnverified(uint32_t nBlock) const;
  void ClearUnverified(uint32_t nBlock);
  uint32_t GetUnverifiedCount() const;
  // Where a film block's pieces came from: a piece from a peer of the swarm, from an HTTP source
  // that holds a list, or from an earlier run (its progress file) marks the block; the mark goes
  // when the block loses every piece. A block marked so cannot be taken without a list.
  void NoteSwarmPiece(uint32_t nBlock);
  // A block an earlier run named as taken from HTTP sources without a list alone: unmarked.
  void NoteHttpSourceBlock(uint32_t nBlock);
  bool IsSwarmTaken(uint32_t nBlock) const;
  uint32_t GetSwarmTakenCount() const;
  // A check a peer asked for (bad-block check): true, and the block's tick noted, when the last
  // one is at least dwPeriodMs old.
  bool TakeRecheck(uint32_t nBlock, uint32_t dwNow, uint32_t dwPeriodMs);
  // Bytes held (complete blocks, present pieces of downloading ones) and the percentage.
  uint32_t GetDownloadPercentage(uint64_t& u64Have, bool bFileComplete) const;
  // Present pieces and pieces of the first min(2, blocks) blocks, and whether both are complete.
  void CountHeaderPieces(uint32_t& nPresent, uint32_t& nTotal, bool& bAllComplete) const;

  // ---- Verification ----
  // The block-hash table (20 bytes per film block) and whether it matches the info hash.
  uint8_t* HashTable() const { return m_pBlockHashes; }
  uint32_t HashTableLen() const { return m_nBlockNum * 20; }
  bool IsHashTableOK() const { return m_bBlockHashOK.load(); }
  void SetHashTableOK(bool bOK) { m_bBlockHashOK.store(bOK); }
  // The SHA-1 of the table is the info hash.
  bool TableMatches(const uint8_t infoHash[20]) const;
  // Bytes of a hash block: written into / read from the table; false outside it.
  bool WriteHashBlockBytes(uint32_t nBlock, uint32_t nOffset, const uint8_t* pData, uint32_t nLen);
  bool ReadHashBlockBytes(uint32_t nBlock, uint32_t nOffset, uint8_t* pOut, uint32_t nLen) const;
  // A film block's bytes match its SHA-1 in the verified table.
  bool VerifyBlockData(uint32_t nBlock, const uint8_t* pData) const;
  void CountBadBlock() { ++m_nBadBlocks; }
  uint32_t GetBadBlockCount() const { return m_nBadBlocks; }

  // ---- Rarity and the in-progress list ----
  void AddBlockFame(uint32_t nBlock);
  void RemoveBlockFame(uint32_t nBlock);
  uint32_t GetMaxBlockFame() const { return m_nMaxBlockFame; }
  uint32_t GetBlockFame(uint32_t nBlock) const;
  // Recomputes the highest fame and the rarity order (rarest first, ties in block order).
  void ReRankRarity();
  // The block order the picker walks: the natural order for a streamed film (download mode
  // above 2), else the rarity order.
  uint32_t GetDownloadBlock(uint32_t i, int nDownloadMode = 3) const;
  void CacheBlock(uint32_t nBlock);
  void UnCacheBlock(uint32_t nBlock);
  void ClearCachedBlocks() { m_vecCachedBlocks.clear(); }
  const std::vector<uint32_t>& CachedBlocks() const { return m_vecCachedBlocks; }

  // ---- Piece request counts ----
  uint32_t AddPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t nQueued);
  uint32_t DelPieceRequestNum(uint32_t nBlock, uint32_t nPiece);
  uint32_t GetPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t& dwDue) const;

  // ---- Self-check (builds with VEXO_INVARIANTS; nothing otherwise) ----
  // The whole map agrees with itself: each block's state with its pieces and marks, the highest
  // fame with the fames, the rarity order is an order of the blocks, the in-progress list holds
  // each block once, every request count is at least 1. A broken rule stops the process with
  // the rule's text and the map's figures. Changes of one block check that block (its pieces,
  // its marks, its fame against the highest); geometry, re-ranking and lost maxima check it all.
  void CheckInvariant() const;

 private:
  int BlockIndex(uint32_t nBlock) const;  // index into m_pBlockInfo, -1 when neither range
  BLOCK_INFO* Info(uint32_t nBlock) const;
  void StoreBlockState(BLOCK_INFO* info, uint32_t nBlock, uint8_t nState);
  // The parts of CheckInvariant, for the changes that touch only them.
  void CheckBlockInvariant(uint32_t nBlock) const;
  void CheckFameInvariant() const;
  void CheckOrderInvariant() const;
  void CheckCachedInvariant() const;
  void CheckRequestInvariant(uint64_t u64Key) const;

  // Written on the session's thread while opening; readers on other threads take it as one
  // value (the tables behind it are published by the session's state).
  std::atomic<uint64_t> m_u64FileSize{0};
  uint32_t m_nBlockNum = 0;
  uint32_t m_nHashBlockNum = 0;
  BLOCK_INFO* m_pBlockInfo = nullptr;
  std::atomic<uint8_t>* m_pPieceRows = nullptr;
  uint8_t* m_pBlockHashes = nullptr;
  uint32_t* m_pBlockOrder[3] = {nullptr, nullptr, nullptr};
  std::atomic<bool> m_bBlockHashOK{false};
  uint32_t m_nMaxBlockFame = 0;
  uint32_t m_nBadBlocks = 0;  // blocks that failed their check (a figure for reports)
  std::vector<uint32_t> m_vecCachedBlocks;
  std::map<uint64_t, PIECE_REQUEST_INFO> m_mapPieceRequest;  // (block << 32 | piece)
};
