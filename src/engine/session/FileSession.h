// CFileSession: one film being fetched, played and shared: its life cycle, timers, announces and
// peers, coordinating its block map, storage and reader; it lives on one film-session thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/core/EngineServices.h"
#include "engine/session/FileSessionPeerView.h"
#include "engine/session/FilmBlame.h"
#include "engine/core/EngineContext.h"
#include "engine/session/FilmBlockMap.h"
#include "engine/session/FilmReader.h"
#include "engine/session/FilmStorage.h"
#include "engine/session/IMemFileListener.h"
#include "port/RefBase.h"

class CMyFileDataIO;
class CEngineContext;
class CPeerSet;
class CPerson;
class CPortThread;

struct FILE_SESSION_TIMER {
  uint16_t nId = 0;
  bool bEnabled = false;
  bool bTick64 = true;
  uint32_t dwInterval = 0;
  uint64_t u64LastTick = 0;
  bool bFired = false;  // false until the first firing
};

class CFileSession : public IFileSessionBase,
                     public IMemFileListener,
                     public CRefBase,
                     public IEngineFileSession,
                     private IFilmReaderHost {
 public:
  // Geometry.
  static constexpr uint32_t kBlockSize = CFilmBlockMap::kBlockSize;
  static constexpr uint32_t kPieceSize = CFilmBlockMap::kPieceSize;
  static constexpr uint32_t kPiecesPerBlock = CFilmBlockMap::kPiecesPerBlock;
  static constexpr uint32_t kMaxHashBlocks = CFilmBlockMap::kMaxHashBlocks;
  static constexpr uint32_t kHashBlockBase = CFilmBlockMap::kHashBlockBase;
  // The progress file stores 32-bit offsets: films of this size and more are refused.
  static constexpr uint64_t kMaxFilmSize = 0xFFFFFFFFull - kBlockSize;
  static constexpr uint64_t kSpareDiskBytes = CFilmStorage::kSpareDiskBytes;
  // Connections of a running film and of a finished one.
  static constexpr int kMaxConnections = 40;
  static constexpr int kMaxConnectionsFinished = 15;
  // A check a peer asks for (bad-block check) re-reads one block at most once per this period,
  // and the film re-reads at most one block for peers per kRecheckSpacingMs.
  static constexpr uint32_t kRecheckPeriodMs = 300000;
  static constexpr uint32_t kRecheckSpacingMs = 1000;

  enum {
    kStateCreated = 0,
    kStateOpenFailed = 1,
    kStateOpening = 3,
    kStateRunning = 6,
    kStateCompleteAtOpen = 7,
    kStateDestroyRequested = 8,
    kStateDestroyed = 9
  };
  enum {
    kBlockMissing = CFilmBlockMap::kBlockMissing,
    kBlockDownloading = CFilmBlockMap::kBlockDownloading,
    kBlockComplete = CFilmBlockMap::kBlockComplete
  };
  enum {
    kPieceMissing = CFilmBlockMap::kPieceMissing,
    kPieceRequested = CFilmBlockMap::kPieceRequested,
    kPiecePresent = CFilmBlockMap::kPiecePresent
  };

  // Results of OnPieceArrived.
  enum PieceResult {
    kPieceStored = 0,
    kPieceDuplicate,
    kPieceDropped,
    kPieceRefused,
    kPieceBlockVerified,
    kPieceBlockFailed
  };

  explicit CFileSession(CEngineContext& ctx);
  // The engine this film belongs to.
  CEngineContext& Context() const { return m_ctx; }

  // ---- IFileSessionBase (any thread; the reader's thread for the reads) ----
  int Pause() override;
  int Resume() override;
  void SetBufferingPointer(uint64_t u64Position, int nLength) override;
  int GetBufferingPercent() override;
  int SetFilePointer(uint64_t u64Position) override;
  int ReadFile(unsigned char* pBuffer, int nLength) override;
  int DestroyRequest(bool bDeleteFiles) override;
  void OnDestroyConfirmed() override;
  bool IsFileHeaderComplete(int& nPercent) override;
  void GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate, uint32_t& dwUpRate,
                  uint32_t& dwPercent, int& n1, int& n2, int& n3, int& n4) override;
  int GetAllConnInfo(char* pText, int& nLength) override;
  bool IsMemFile() override { return m_storage.IsMemFile(); }
  void SetMaxConnNum(int) override {}
  int64_t GetDataID() override { return 0; }
  void ChangeSourceURL(const char*) override {}
  void SetLiveSessionInfo(int, int, int, int, bool, bool) override {}

  // ---- IMemFileListener (session thread) ----
  void OnBlockDiscard(uint32_t nFirstBlock, uint32_t nCount) override;

  // ---- Set-up by the engine, before message FSM_MSG_ACCEPT_SESSION ----
  void SetMaxConnection(int nMax) { m_nMaxConnection = nMax; }
  // False (and 20 zero bytes) for an unreadable text.
  bool SetInfoHashByHashString(const char* pHashText);
  void SetSaveFilePath(const char* pPath, uint64_t u64Size);
  void SetSink(IFileSessionSink* pSink) { m_pSink = pSink; }
  IFileSessionSink* GetSink() const { return m_pSink.load(); }
  void SetMemFileFlag(bool bMemFile) { m_storage.SetMemFile(bMemFile); }
  // The pool thread whose loop runs this session.
  void SetFileSessionMgrThread(CPortThread* pThread) { m_pMgrThread = pThread; }
  CPortThread* GetFileSessionMgrThread() const { return m_pMgrThread; }
  void SetDownloadMode(int nMode) { m_nDownloadMode = nMode; }

  // ---- IEngineFileSession: how the engine core and its pool thread drive the film ----
  IFileSessionBase* GetFileSessionBase() override { return this; }
  const std::string& GetHashText() const override { return m_strHashText; }
  int AddRef() override { return CRefBase::AddRef(); }
  int Release() override { return CRefBase::Release(); }
  void init() override;    // message FSM_MSG_ACCEPT_SESSION
  void deinit() override;  // after FSM_MSG_DESTROY_SESSION
  // Timers and the first announces, examined on every turn of the session's thread.
  void RunCallBack(long nSeconds, uint64_t u64Tick) override;
  uint64_t GetNextDueTick(uint64_t now) override;
  void ForceAnnounce() override { AddTrackerAnnounceTask(true, 0, false); }
  // Every message addressed to this film: its own, its peers' and the tracker's replies.
  int OnSessionThreadMsg(tagPortThreadMsg& msg) override;
  void DropUnhandledMsg(tagPortThreadMsg& msg) override;
  bool IsDownloading() override { return m_nState >= 2 && m_nState <= 7; }
  void GetRTTAndConn(int& nRtt, int& n1, int& n2, int& n3) override;

  // Posts (id, wParam, lParam, this session) to the session's thread, the message holding one
  // reference on the session; 0 without a thread.
  int PostFileSessionThreadMessage(int32_t nMsgID, intptr_t wParam, intptr_t lParam);
  int OnSessionThreadMsg(int32_t nMsgID, intptr_t wParam, intptr_t lParam);
  intptr_t AsMsgTarget() { return reinterpret_cast<intptr_t>(static_cast<IEngineFileSession*>(this)); }
  static CFileSession* FromMsgTarget(intptr_t p) {
    return p ? static_cast<CFileSession*>(reinterpret_cast<IEngineFileSession*>(p)) : nullptr;
  }

  // ---- Session thread: life cycle ----
  void OnTimer(uint16_t nId);
  void DoPause();
  void DoResume();
  void DoDestroyFileSessionRequest(IFileSessionSink* pSink, bool bDeleteFiles);
  void DoDestroyFileSessionConfirm();
  void DestroyFileSession(bool bDeleteFiles);
  void OnFinish();
  void DoFinishFileSession();
  void ReadFileInternal(unsigned char* pBuffer, int& nLength);
  // An announce reply for this film (its peers).
  void OnTrackerReply(const unsigned char* pData, int nLength, int nOverTcp);

  // ---- Geometry and state (block numbers accept the hash-block range) ----
  CFilmBlockMap& Blocks() { return m_blocks; }
  const CFilmBlockMap& Blocks() const { return m_blocks; }
  void SetFileSize(uint64_t u64Size, bool bKeep) { m_blocks.SetFileSize(u64Size, bKeep); }
  uint32_t GetNumBlocks() const { return m_blocks.GetNumBlocks(); }
  uint32_t GetBlockHashBlockNum() const { return m_blocks.GetHashBlockNum(); }
  uint32_t GetNumPieces(uint32_t nBlock) const { return m_blocks.GetNumPieces(nBlock); }
  uint32_t GetBlockSize(uint32_t nBlock) const { return m_blocks.GetBlockSize(nBlock); }
  uint32_t GetPieceSize(uint32_t nBlock, uint32_t nPiece) const { return m_blocks.GetPieceSize(nBlock, nPiece); }
  int64_t GetPieceOffset(uint32_t nBlock, uint32_t nPiece) const { return m_blocks.GetPieceOffset(nBlock, nPiece); }
  uint64_t GetFileSize() const { return m_blocks.GetFileSize(); }
  uint32_t GetBlocksLeft() const { return m_blocks.GetBlocksLeft(); }
  uint8_t GetBlockState(uint32_t nBlock, bool& bBad) const { return m_blocks.GetBlockState(nBlock, bBad); }
  uint8_t GetPieceState(uint32_t nBlock, uint32_t nPiece) const { return m_blocks.GetPieceState(nBlock, nPiece); }
  void SetBlockState(uint32_t nBlock, uint8_t nState) { m_blocks.SetBlockState(nBlock, nState); }
  void SetPieceState(uint32_t nBlock, uint32_t nPiece, uint8_t nState) {
    m_blocks.SetPieceState(nBlock, nPiece, nState);
  }
  void SetBlockAndPieceState(uint32_t nBlock, uint8_t nState) { m_blocks.SetBlockAndPieceState(nBlock, nState); }
  uint8_t CheckBlockState(uint32_t nBlock) { return m_blocks.CheckBlockState(nBlock); }
  bool IsFinish();
  uint32_t GetDownloadPercentage(uint64_t& u64Have) const {
    return m_blocks.GetDownloadPercentage(u64Have, m_bFileComplete);
  }
  bool IsBlockNumber(uint32_t nBlock) const { return m_blocks.IsBlockNumber(nBlock); }
  uint32_t AddPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t nQueued) {
    return m_blocks.AddPieceRequestNum(nBlock, nPiece, nQueued);
  }
  uint32_t DelPieceRequestNum(uint32_t nBlock, uint32_t nPiece) { return m_blocks.DelPieceRequestNum(nBlock, nPiece); }
  uint32_t GetPieceRequestNum(uint32_t nBlock, uint32_t nPiece, uint32_t& dwDue) const {
    return m_blocks.GetPieceRequestNum(nBlock, nPiece, dwDue);
  }

  // ---- Arrival and verification ----
  // What the peer code does with one received piece (checks, store, verify, flush, finish).
  // len may carry a CRC-32 (+4) or MD5 (+16) trailer of the data.
  PieceResult OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffsetInBlock, const uint8_t* pData,
                             uint32_t nLen);
  int WritePiece(const uint8_t* pData, uint32_t nBlock, uint32_t nOffsetInBlock, uint32_t nLen) {
    return m_storage.WritePiece(pData, nBlock, nOffsetInBlock, nLen);
  }
  void HavePiece(uint32_t nBlock, uint32_t nPiece, CPerson* pPerson);
  bool IsBlockComplete(uint32_t nBlock) { return m_storage.VerifyStoredBlock(nBlock); }
  bool IsBlockComplete(uint32_t nBlock, const uint8_t* pData) { return m_blocks.VerifyBlockData(nBlock, pData); }
  int HaveBlock(uint32_t nBlock, CPerson* pPerson);
  // nLastSender: the user id of the peer whose piece completed the list (0: none known).
  bool IsBlockHashComplete(uint32_t nLastSender = 0);
  void HaveBadBlock(uint32_t nBlock);
  // A peer asks us to check one of our complete blocks.
  void OnBadBlockCheck(uint32_t nBlock);
  // A block of ours could not be served (its bytes fail the check): it is fetched again and
  // the peers hear it is gone.
  void OnOwnBlockDamaged(uint32_t nBlock);
  // A peer withdrew nBlock; the film says once when no peer can serve it any more.
  void OnBlockWithdrawn(uint32_t nBlock);
  // No connected peer can be asked for the missing nBlock now: none announced it (or every one
  // that had it withdrew it), or every connected peer that has it is kept off it (its bad
  // block). The picker goes on past such a block.
  bool IsBlockUnservable(uint32_t nBlock) const;
  void ReleaseBadBlockBuffers(uint32_t nBlock);
  void CheckIsFileHeadDowned();
  // A block the progress file marked complete is checked against its hash before it is read
  // or served; one that fails becomes missing (its peers hear it is gone). True when the block
  // may be read (checked now or before, or nothing to check).
  bool CheckResumedBlock(uint32_t nBlock);
  // Every block still to check; true when all passed.
  bool VerifyResumedBlocks();
  // A whole film lost a block (its bytes on disk failed their check): it becomes a fetcher
  // again (writable, running, announcing) until the block is back.
  void FetchAgainAfterLoss();

  // ---- Storage ----
  bool OpenFile();
  // Writes the waiting pieces and the progress file; a failed write stops the film
  // (StopOnWriteFailure). False when a write failed.
  bool SavePieces(bool bForce);
  void FlushPieceBuffers(uint32_t nBlock, uint32_t nPiece);
  bool ReadPieceAlign(uint32_t nBlock, uint32_t nPiece, uint32_t nMaxPieces, uint8_t* pBuffer, int& nGot) {
    return m_storage.ReadPieceAlign(nBlock, nPiece, nMaxPieces, pBuffer, nGot);
  }
  bool ReadCompleteBlock2Buffer(uint32_t nBlock, uint8_t* pBuffer) {
    return m_storage.ReadCompleteBlock2Buffer(nBlock, pBuffer);
  }
  bool ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen, CPerson* pPerson,
                          uint32_t* pCrc = nullptr) {
    return m_storage.ReadPieceFromCache(pBuffer, nBlock, nOffset, nLen, pPerson, pCrc);
  }
  void ReleaseReadBlockCache(uint32_t nBlock, CPerson* pPerson) { m_storage.ReleaseReadBlockCache(nBlock, pPerson); }
  void CheckCachedFileBuffer() { m_storage.CheckCachedFileBuffer(PeersCount()); }
  void CombineIndexPartFile() { m_storage.CombineIndexPartFile(); }

  // ---- Progress file ----
  bool SerializeProgress(CMyFileDataIO& io);
  int SaveProgress(bool bForce) { return m_storage.SaveProgress(bForce, m_bFileComplete); }
  bool LoadProgress();

  // ---- Playing position, index and byte rate ----
  void SetPlayingPosition();
  // A move of the playing position that is a seek (not reading on, not a look at the index).
  static bool IsSeek(uint32_t nOldBlock, uint32_t nOldPiece, uint32_t nBlock, uint32_t nPiece, uint64_t u64IndexOffset);
  // Re-planning after a seek: every in-progress block that is not complete is missing again and
  // the list is emptied (bReset), then the connected peers' requests and interest are checked.
  void ReCheckInterest(bool bReset);
  void RecheckCompleteBlockNumFromBaseIndex(bool bReset);
  bool CheckIsIndexDataComplete(uint32_t& nIndexBlock, uint32_t& nIndexPiece, bool& bBlocksComplete) const;
  void GetFileIndexOffsetAndRate(const uint8_t* pBuffer);
  // bMoveStored: blocks past the index that reached the data file before the index was known
  // move to the index part (not when the offset comes from the progress file, whose blocks
  // already lie where that offset puts them).
  void SetIndexOffset(uint64_t u64Offset, bool bMoveStored = true);

  // ---- Announce, peers and flow ----
  // The announce of the film's rules (event 0: chosen from the film's state); 1 sent.
  int AddTrackerAnnounceTask(bool bForce, int nEvent, bool bFlag);
  void UpdateFlow();
  // New blocks may be asked for (false while the memory cache has no room).
  bool IsCanRequestNewBlocks() { return !m_storage.DataFile().IsOutOfSpace(); }
  void AddBytesUploaded(uint64_t n) { m_u64Uploaded += n; }
  void AddBytesDownloaded(uint64_t n, bool bSameFirewall);
  CPeerSet* GetPeerSet() const { return m_pSet.load(); }
  uint32_t GetConnectedPeers() const;
  // Peers in the film's set, connected or still connecting.
  size_t GetPeerCount() const { return PeersCount(); }
  // Missing blocks no connected peer can serve, and peers dropped for sending wrong data, counted
  // on each flow pass (any thread).
  uint32_t GetUnservedBlockCount() const { return m_nUnservedBlocks.load(std::memory_order_relaxed); }
  int GetPeersDroppedForWrongData() const { return m_nDroppedForWrongData.load(std::memory_order_relaxed); }
  // Every block is here but no block-hash list came, so the film is not checked and not complete
  // (any thread; renewed on each flow pass).
  bool IsWholeWithoutHashList() const { return m_bWholeWithoutList.load(std::memory_order_relaxed); }
  // The mismatches said of the film (any thread): a peer's film of another size; a block-hash
  // list that does not match the film's id.
  bool HasSizeMismatch() const { return m_view.HasSizeMismatch(); }
  bool HasHashListMismatch() const { return m_view.HasHashListMismatch(); }
  // A peer that was asked for a piece of the block-hash list and sent none of it within the
  // longest repeat wait (its user id): it holds no list as far as the film can tell.
  bool IsSilentOnHashList(uint32_t uid) const { return m_setListSilent.count(uid) != 0; }
  // How long a peer may take over a piece of the list it was asked for, past the piece's due
  // time, before it counts as silent on the list: the longest wait before a piece is asked of
  // another peer as well.
  static constexpr uint64_t kListAnswerMs = 3500;
  static constexpr uint64_t kListDueStaggerMs = 200;  // per request queued before it at that peer

  // ---- Read-only views (tests and the engine) ----
  int GetState() const { return m_nState; }
  bool IsPaused() const { return m_bPaused; }
  bool IsFileComplete() const { return m_bFileComplete; }
  bool IsBlockHashOK() const { return m_blocks.IsHashTableOK(); }
  bool IsHeaderComplete() const { return m_bHeaderComplete; }
  bool IsFileWritable() const { return m_bFileWritable; }
  bool UsesIndexPart() const { return m_storage.UsesIndexPart(); }
  const uint8_t* GetInfoHash() const { return m_InfoHash; }
  const std::string& GetSaveFilePath() const { return m_storage.GetSavePath(); }
  const std::string& GetRecPath() const { return m_storage.GetRecPath(); }
  const std::string& GetIndexPartPath() const { return m_storage.GetIndexPartPath(); }
  const uint8_t* GetBlockHashes() const { return m_blocks.HashTable(); }
  uint64_t GetIndexOffset() const { return m_storage.GetIndexOffset(); }
  uint32_t GetIndexBlock() const { return m_nIndexBlock; }
  uint32_t GetIndexPiece() const { return m_nIndexPiece; }
  bool IsIndexComplete() const { return m_bIndexComplete; }
  bool IsIndexBlocksComplete() const { return m_bIndexBlocksComplete; }
  uint32_t GetByteRate() const { return m_nByteRate; }
  uint32_t GetPlayBlock() const { return m_nPlayBlock; }
  uint32_t GetPlayPiece() const { return m_nPlayPiece; }
  uint32_t GetCompleteFromPlay() const { return m_nCompleteFromPlay; }
  bool IsTimerEnabled(uint16_t nId) const { return nId < 4 && m_timers[nId].bEnabled; }
  int GetLastAnnounceEvent() const { return m_nLastAnnounceEvent; }
  uint32_t GetAnnouncesSent() const { return m_nAnnouncesSent.load(); }
  bool HasStoppedOnWriteFailure() const { return m_bWriteStopped.load(); }
  // The file whose write failed (the data file, the index part or the progress file), empty when
  // none did; *pProgressFile: it is the progress file (any thread).
  std::string GetWriteFailedFile(bool* pProgressFile = nullptr) const { return m_storage.GetFailedFile(pProgressFile); }
  uint32_t GetTimerFirings(uint16_t nId) const { return nId < 4 ? m_nTimerFirings[nId].load() : 0; }
  int GetIdlePeerTimeouts() const { return m_nIdlePeerChecks; }
  size_t GetPendingPieceCount() const { return m_storage.GetPendingPieceCount(); }
  size_t GetCachedBlockCount() const { return m_storage.GetCachedBlockCount(); }
  uint32_t GetCachedBlockUsers(uint32_t nBlock) const { return m_storage.GetCachedBlockUsers(nBlock); }
  uint32_t GetBadBlockCount() const { return m_blocks.GetBadBlockCount(); }
  CVODFile& DataFile() { return m_storage.DataFile(); }
  CFilmStorage& Storage() { return m_storage; }

 protected:
  ~CFileSession() override;

 private:
  // IFilmReaderHost
  bool IsHeaderReady() override;
  int PostToFilmThread(int32_t nMsgID, intptr_t wParam) override;

  static uint64_t PieceEnd(uint32_t nBlock, uint32_t nPiece);
  // After a seek: true when a block between the positions (or the rest of the new block going
  // back) is still missing, so the requests are planned again.
  bool SeekNeedsReplan(uint32_t nOldBlock, uint32_t nBlock, uint32_t nPiece) const;
  void StartTimers();
  void FailBlock(uint32_t nBlock, CPerson* pPerson);
  // The peers found to have sent wrong bytes for nBlock are dropped and refused.
  void BlamePeers(const std::vector<uint32_t>& uids, uint32_t nBlock);
  // The block-hash list did not match: the one peer that sent all of it (0: several, or none
  // known); the list's pieces are kept for a comparison with a list that matches.
  uint32_t BlameFailedHashList();
  // Every block is here but no block-hash list: the film may finish unchecked only when no list
  // ever failed to match and no connected peer may still give one.
  bool MayFinishWithoutHashList() const;
  // No peer linked or linking may give a list any more (a list that failed says one exists).
  bool NoSourceMayGiveList() const;
  // Every block is here but no list, no source may give one, and what holds the film back is
  // blocks an earlier run kept without naming their sources (an older progress file): they are
  // made missing, so that the HTTP sources send them again (flow pass).
  void FetchUnnamedKeptBlocksAgain();
  // Peers asked for the list that left the request unanswered past kListAnswerMs (flow pass).
  void NoteSilentListHolders();
  void UpdateIndexArea();
  // A write of the film's files failed: the film stops as a pause does (no refetching of
  // blocks that cannot be stored) and the sink hears kFilmStatusWriteFailed.
  void StopOnWriteFailure();
  // A write failed: the blocks that reached the file are named in the progress file before the
  // film stops (only what the system refused is fetched again).
  void KeepProgressAfterFailedWrite();
  void KeepUnfinishedAfterFailedClose();
  void ReportStatus(const char* pText);
  size_t PeersCount() const;
  void PeersCloseAll();

  // The engine is kept while the film exists (the application may let go of a film after the
  // engine stopped); first, so it is let go of last.
  CEngineHold m_engineHold;
  CEngineContext& m_ctx;

  // Identity and files.
  uint8_t m_InfoHash[20];
  std::string m_strHashText;
  int m_nDownloadMode;
  int m_nMaxConnection;

  // The three parts.
  CFilmBlockMap m_blocks;
  CFilmStorage m_storage;
  CFilmReader m_reader;
  // Who sent the pieces of the blocks on their way, for the blame of a failed block; and who
  // sent the pieces of the block-hash list, for the blame of a list that does not match.
  CFilmBlame m_blame;
  CFilmBlame m_listBlame;
  bool m_bHashListFailed = false;       // a list did not match the film's id
  bool m_bHashListMismatchDue = false;  // ... and that is to be said once no peer may give one
  // Peers silent on the list they claim (user ids), and when each last sent a piece of it.
  std::set<uint32_t> m_setListSilent;
  std::map<uint32_t, uint64_t> m_mapListPieceTick;
  static constexpr size_t kMaxListWatch = 1024;
  std::atomic<bool> m_bWholeWithoutList{false};
  // Blocks a peer withdrew (a bad-block notice, an unhave), until one arrives whole.
  std::set<uint32_t> m_setWithdrawn;

  // Peers: the set (made on the session thread, read by others) and how they see the film.
  std::atomic<CPeerSet*> m_pSet;
  CFileSessionPeerView m_view;

  // Flags (read across threads).
  std::atomic<int> m_nState;
  std::atomic<bool> m_bPaused, m_bFileComplete, m_bHeaderComplete;
  std::atomic<bool> m_bFileWritable;
  bool m_bDeleteFiles;
  std::atomic<IFileSessionSink*> m_pSink;
  CPortThread* m_pMgrThread;

  // Playing position and index.
  uint32_t m_nPlayBlock, m_nPlayPiece, m_nCompleteFromPlay;
  uint32_t m_nByteRate;
  uint32_t m_nByteRateLookups;
  uint32_t m_nIndexBlock, m_nIndexPiece;
  bool m_bIndexComplete, m_bIndexBlocksComplete;

  // Timers, announces and flow.
  FILE_SESSION_TIMER m_timers[4];
  // Counts read by other threads (the figures' views); each stands alone.
  std::atomic<uint32_t> m_nTimerFirings[4];
  std::atomic<int> m_nIdlePeerChecks;
  uint64_t m_u64LastAnnounceTick;
  int m_nLastAnnounceEvent;
  std::atomic<uint32_t> m_nAnnouncesSent;
  std::atomic<bool> m_bWriteStopped;
  uint32_t m_dwLastRecheck;  // tick of the last block re-read for a peer's check
  std::atomic<uint64_t> m_u64Uploaded;
  uint64_t m_u64Downloaded, m_u64DownloadedSameFw;
  int32_t m_nInBudget, m_nOutBudget;
  std::atomic<int> m_nMinRTT;  // read by the engine's work thread
  std::atomic<uint32_t> m_nUnservedBlocks{0};
  std::atomic<int> m_nDroppedForWrongData{0};
};
