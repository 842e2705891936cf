// CFileSessionPeerView: a film session as its peers see it (IPeerSession), over the session's
// block map, storage and state; the session owns one and hands it to its peer set.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/peer/IPeerSession.h"

class CFileSession;

// The film session as its peers see it, over CFileSession's public operations.
class CFileSessionPeerView : public IPeerSession {
 public:
  explicit CFileSessionPeerView(CFileSession* pSession) : m_p(pSession) {}

  const uint8_t* GetInfoHash() const override;
  const char* GetHashText() const override;
  int GetState() const override;
  bool IsRunning() const override;
  bool IsPaused() const override;
  bool HasSink() const override;
  bool IsStopping() const override;
  bool IsFileComplete() const override;
  bool IsFinished() const override;
  bool IsBlockHashOK() const override;
  void ReportStatus(const char* pText) override;
  void Announce(bool bForce) override;
  uint32_t GetNumBlocks() const override;
  uint32_t GetHashBlockNum() const override;
  bool IsBlockNumber(uint32_t nBlock) const override;
  uint32_t GetNumPieces(uint32_t nBlock) const override;
  uint32_t GetBlockSize(uint32_t nBlock) const override;
  uint32_t GetPieceSize(uint32_t nBlock, uint32_t nPiece) const override;
  uint64_t GetFileSize() const override;
  uint8_t GetBlockState(uint32_t nBlock) const override;
  bool IsBlockMarkedBad(uint32_t nBlock) const override;
  uint8_t GetPieceState(uint32_t nBlock, uint32_t nPiece) const override;
  void SetBlockState(uint32_t nBlock, uint8_t nState) override;
  void SetPieceState(uint32_t nBlock, uint32_t nPiece, uint8_t nState) override;
  void SetBlockAndPieceState(uint32_t nBlock, uint8_t nState) override;
  uint8_t CheckBlockState(uint32_t nBlock) override;
  uint32_t AddPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t nQueued) override;
  uint32_t DelPieceRequestNum(uint32_t nBlock, uint32_t nPiece) override;
  uint32_t GetPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t& dwDue) const override;
  void CacheBlock(uint32_t nBlock) override;
  void AddBlockFame(uint32_t nBlock) override;
  void RemoveBlockFame(uint32_t nBlock) override;
  uint32_t GetBlockFame(uint32_t nBlock) const override;
  // A streamed film keeps the natural block order: nothing to rank.
  void ReRankRarity() override {}
  PieceResult OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffset, const uint8_t* pData,
                             uint32_t nLen) override;
  bool ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen, CPerson* pPerson,
                          uint32_t* pCrc) override;
  void ReleaseReadBlockCache(uint32_t nBlock, CPerson* pPerson) override;
  void OnBadBlockCheck(uint32_t nBlock) override;
  void ResetBlock(uint32_t nBlock) override;
  void OnBlockWithdrawn(uint32_t nBlock) override;
  bool IsBlockUnservable(uint32_t nBlock) const override;
  uint32_t GetPlayBlock() const override;
  uint32_t GetPlayPiece() const override;
  uint32_t GetCompleteFromPlay() const override;
  bool IsEmergentBlock(uint32_t nBlock) const override;
  uint64_t GetIndexOffset() const override;
  uint32_t GetIndexBlock() const override;
  uint32_t GetIndexPiece() const override;
  bool IsIndexComplete() const override;
  bool IsIndexBlocksComplete() const override;
  bool IsCanRequestNewBlocks() const override { return true; }
  bool IsStreaming() const override { return true; }
  uint32_t GetByteRate() const override;
  void AddBytesUploaded(uint64_t n, bool) override;
  // The session counts its downloaded bytes as each piece is stored.
  void AddBytesDownloaded(uint64_t, bool) override {}
  int64_t GetModifyTime() const override { return m_llModifyTime; }
  void SetModifyTime(int64_t t) override { m_llModifyTime = t; }
  void ReportFilmMismatch(uint32_t uid, FilmMismatch how) override;
  // The block-hash list at the film's size does not hash to the film's id and no other peer
  // may give one that does: said once, and the sink hears of a mismatch as for a peer's.
  void ReportHashListMismatch();
  // Which mismatches were said (any thread): a peer's film of another size; a list that does not
  // match the film's id at its size.
  bool HasSizeMismatch() const { return m_bSizeMismatch.load(std::memory_order_relaxed); }
  bool HasHashListMismatch() const { return m_bListMismatch.load(std::memory_order_relaxed); }

 private:
  CFileSession* m_p;
  int64_t m_llModifyTime = 0;  // the film session's thread
  bool m_bMismatchReported = false;
  bool m_bListMismatchSaid = false;
  std::atomic<bool> m_bSizeMismatch{false}, m_bListMismatch{false};
  void NotifyMismatch();
};
