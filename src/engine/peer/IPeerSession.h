// The film session as its peers see it: geometry, block and piece states, piece intake
// and reading for upload, the playing position the picker follows, budgets and counters.
#pragma once

#include <cstdint>

class CPerson;

// Everything here runs on the film session's thread.
class IPeerSession {
 public:
  // Results of OnPieceArrived.
  enum PieceResult {
    kPieceStored = 0,
    kPieceDuplicate,
    kPieceDropped,
    kPieceRefused,
    kPieceBlockVerified,
    kPieceBlockFailed
  };
  enum { kBlockMissing = 1, kBlockDownloading = 3, kBlockComplete = 4 };
  enum { kPieceMissing = 1, kPieceRequested = 3, kPiecePresent = 4 };
  static constexpr uint32_t kHashBlockBase = 0xFFFFFFF0u;

  // ---- Identity and life cycle ----
  virtual const uint8_t* GetInfoHash() const = 0;
  virtual const char* GetHashText() const = 0;
  virtual int GetState() const = 0;    // film-session state (0 created ... 9 destroyed)
  virtual bool IsRunning() const = 0;  // state 2 to 7
  virtual bool IsPaused() const = 0;
  virtual bool HasSink() const = 0;
  virtual bool IsStopping() const = 0;  // destroy requested or past it
  virtual bool IsFileComplete() const = 0;
  virtual bool IsFinished() const = 0;               // complete, hash list verified, reopened read-only
  virtual bool IsBlockHashOK() const = 0;            // the block-hash list is verified
  virtual void ReportStatus(const char* pText) = 0;  // sink OnStatusRpt
  // An announce to the tracker (the last peer left: unforced).
  virtual void Announce(bool bForce) = 0;

  // ---- Geometry and state (block numbers accept the hash-block range) ----
  virtual uint32_t GetNumBlocks() const = 0;
  virtual uint32_t GetHashBlockNum() const = 0;
  virtual bool IsBlockNumber(uint32_t nBlock) const = 0;
  virtual uint32_t GetNumPieces(uint32_t nBlock) const = 0;
  virtual uint32_t GetBlockSize(uint32_t nBlock) const = 0;
  virtual uint32_t GetPieceSize(uint32_t nBlock, uint32_t nPiece) const = 0;
  virtual uint64_t GetFileSize() const = 0;
  virtual uint8_t GetBlockState(uint32_t nBlock) const = 0;
  virtual bool IsBlockMarkedBad(uint32_t nBlock) const = 0;
  virtual uint8_t GetPieceState(uint32_t nBlock, uint32_t nPiece) const = 0;
  virtual void SetBlockState(uint32_t nBlock, uint8_t nState) = 0;
  virtual void SetPieceState(uint32_t nBlock, uint32_t nPiece, uint8_t nState) = 0;
  virtual void SetBlockAndPieceState(uint32_t nBlock, uint8_t nState) = 0;
  virtual uint8_t CheckBlockState(uint32_t nBlock) = 0;
  virtual uint32_t AddPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t nQueued) = 0;
  virtual uint32_t DelPieceRequestNum(uint32_t nBlock, uint32_t nPiece) = 0;
  virtual uint32_t GetPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t& dwDue) const = 0;
  virtual void CacheBlock(uint32_t nBlock) = 0;
  virtual void AddBlockFame(uint32_t nBlock) = 0;
  virtual void RemoveBlockFame(uint32_t nBlock) = 0;
  virtual void ReRankRarity() = 0;
  // The block's fame as the film keeps it, for the peer set's self-check; kFameNotKept when the
  // film keeps none (no block tables yet, or a session that does not count fames).
  static constexpr uint32_t kFameNotKept = 0xFFFFFFFFu;
  virtual uint32_t GetBlockFame(uint32_t) const { return kFameNotKept; }

  // ---- Pieces in and out ----
  // Checks (size, trailer), stores, counts the downloaded bytes, verifies the block when
  // complete and finishes the film.
  virtual PieceResult OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffset, const uint8_t* pData,
                                     uint32_t nLen) = 0;
  // Reads len bytes of a complete block for upload; false when the data cannot be read.
  // pCrc, when not null, receives the CRC-32 of the bytes read (the piece's trailer).
  virtual bool ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen, CPerson* pPerson,
                                  uint32_t* pCrc) = 0;
  virtual void ReleaseReadBlockCache(uint32_t nBlock, CPerson* pPerson) = 0;
  // A peer asks us to re-check one of our complete blocks (message 20).
  virtual void OnBadBlockCheck(uint32_t nBlock) = 0;
  // One of our blocks turned out unreadable: reset it to missing.
  virtual void ResetBlock(uint32_t nBlock) = 0;
  // A peer withdrew one of its blocks (it found it damaged, or no longer has it).
  virtual void OnBlockWithdrawn(uint32_t nBlock) = 0;
  // No connected peer announced the missing block (or every one withdrew it), or every
  // connected peer that has it is kept off it (its bad block): the picker goes on past it.
  virtual bool IsBlockUnservable(uint32_t nBlock) const = 0;

  // ---- Playing position and picking ----
  virtual uint32_t GetPlayBlock() const = 0;
  virtual uint32_t GetPlayPiece() const = 0;
  virtual uint32_t GetCompleteFromPlay() const = 0;
  virtual bool IsEmergentBlock(uint32_t nBlock) const = 0;
  virtual uint64_t GetIndexOffset() const = 0;
  virtual uint32_t GetIndexBlock() const = 0;
  virtual uint32_t GetIndexPiece() const = 0;
  virtual bool IsIndexComplete() const = 0;
  virtual bool IsIndexBlocksComplete() const = 0;
  virtual bool IsCanRequestNewBlocks() const = 0;  // false while the memory cache is full
  virtual bool IsStreaming() const = 0;
  virtual uint32_t GetByteRate() const = 0;

  // ---- Transfer bookkeeping ----
  virtual void AddBytesUploaded(uint64_t n, bool bSameFirewall) = 0;
  virtual void AddBytesDownloaded(uint64_t n, bool bSameFirewall) = 0;

  // The film's modification time as an HTTP source reported it (seconds since the epoch); 0
  // while none is known.
  virtual int64_t GetModifyTime() const = 0;
  virtual void SetModifyTime(int64_t t) = 0;
  // How a peer showed that its film of this hash has another size than ours: its block map has
  // another length; it ended a second link at our request for the film's last pieces (a seed
  // refuses a request past the end of its film so); or the film's last block it sent whole
  // fails its check while the blocks it sent before passed.
  enum FilmMismatch { kMismatchMapLength = 0, kMismatchFinalPiece, kMismatchLastBlock };
  // The peer with this user id holds the film at another size: it is dropped and not taken
  // again for the film. See IFileSessionSink::OnFilmMismatch.
  virtual void ReportFilmMismatch(uint32_t uid, FilmMismatch how) = 0;

 protected:
  ~IPeerSession() = default;
};
