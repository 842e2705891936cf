// CPeerFileSession: a film session with its peers: the film session of the session layer
// plus a CPeerSet, which answers the session's peer hooks and is driven by this class's
// timers, the session's messages and the tracker's replies.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/EngineServices.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/PeerSet.h"
#include "engine/session/FileSession.h"

class IFileSessionSink;
// Needed ahead of its definition because the view stores a session pointer, while the session
// holds the view by value and so needs the view defined first.
class CPeerFileSession;

// The film session as its peers see it, over CFileSession's public operations.
class CFileSessionPeerView : public IPeerSession {
 public:
  // Just stores the pointers and owns neither. The session passes itself in while still under
  // construction, so nothing may be called through m_p here.
  CFileSessionPeerView(CPeerFileSession* pSession, IFileSessionSink* pSink) : m_p(pSession), m_pSink(pSink) {}

  const uint8_t* GetInfoHash() const override;
  const char* GetHashText() const override;
  int GetState() const override;
  bool IsRunning() const override;
  bool IsPaused() const override;
  bool HasSink() const override { return m_pSink != nullptr; }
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
  // Caching hints and the block fame and rarity calls have no effect on a film session; callers
  // may make them but must not expect a change.
  void CacheBlock(uint32_t) override {}
  void AddBlockFame(uint32_t) override {}
  void RemoveBlockFame(uint32_t) override {}
  void ReRankRarity() override {}
  PieceResult OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffset, const uint8_t* pData,
                             uint32_t nLen) override;
  bool ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen,
                          CPerson* pPerson) override;
  void ReleaseReadBlockCache(uint32_t nBlock, CPerson* pPerson) override;
  void OnBadBlockCheck(uint32_t nBlock) override;
  void ResetBlock(uint32_t nBlock) override;
  uint32_t GetPlayBlock() const override;
  // The play position is known to the view by block, so the piece is reported as 0.
  uint32_t GetPlayPiece() const override { return 0; }
  uint32_t GetCompleteFromPlay() const override;
  bool IsEmergentBlock(uint32_t nBlock) const override;
  uint64_t GetIndexOffset() const override;
  uint32_t GetIndexBlock() const override;
  uint32_t GetIndexPiece() const override;
  bool IsIndexComplete() const override;
  bool IsIndexBlocksComplete() const override;
  // Constant answers: this view does not hold back new requests and presents the film as
  // streaming.
  bool IsCanRequestNewBlocks() const override { return true; }
  bool IsStreaming() const override { return true; }
  uint32_t GetByteRate() const override;
  void AddBytesUploaded(uint64_t n, bool) override;
  // Ignored, unlike AddBytesUploaded, which passes its count to the session.
  void AddBytesDownloaded(uint64_t, bool) override {}

 private:
  // Points back at the session that contains this view, so it stays valid for the view's whole
  // life.
  CPeerFileSession* m_p;
  IFileSessionSink* m_pSink;
};

// Life cycle: construct, assign the manager thread, init() to create the peer set, RunCallBack()
// and messages while it runs, deinit() to close the peers, then destruction to free the set.
class CPeerFileSession : public CFileSession {
 public:
  explicit CPeerFileSession(IFileSessionSink* pSink);

  void init() override;
  void deinit() override;
  void RunCallBack(long nSeconds, uint64_t u64Tick) override;
  // Skips the repeat limit, but a complete film or a missing tracker list still means nothing is
  // sent.
  void ForceAnnounce() override { AnnounceNow(true, 0); }
  void OnTrackerReply(const unsigned char* pData, int nLength, int nOverTcp);
  using CFileSession::OnSessionThreadMsg;
  // The using-declaration above keeps the base overloads of this name visible; without it this
  // override would hide them.
  int OnSessionThreadMsg(tagPortThreadMsg& msg) override;
  void GetRTTAndConn(int& nRtt, int& n1, int& n2, int& n3) override;

  // Null until init() has run. The session keeps ownership, so callers must not delete the result.
  CPeerSet* GetPeerSet() { return m_pSet.load(); }
  IFileSessionSink* GetSink() const { return m_pSink; }
  // The announce of the peer set's rules (event 0: chosen from the film's state). 1 sent.
  int AnnounceNow(bool bForce, int nEvent);
  uint32_t GetConnectedPeers() const;

 protected:
  // Protected so that outside code cannot delete a session directly or place one on the stack.
  ~CPeerFileSession() override;

  // The session layer's peer hooks, answered by the peer set.
  void PeersSendHave(uint32_t nBlock) override;
  void PeersSendUnHave(uint32_t nBlock) override;
  void PeersSendCancel(uint32_t nBlock, uint32_t nPiece, CPerson* pExcept) override;
  void PeersSendBadBlockNotify(uint32_t nBlock) override;
  void PeersCloseAll() override;
  bool PeersRetainAfterFinish() override;
  void RememberBadSource(CPerson* pPerson, uint32_t nBlock) override;
  size_t PeersCount() const override;

 private:

  IFileSessionSink* m_pSink;
  // The peer set keeps this member's address, so the session has to stay where it was created.
  CFileSessionPeerView m_view;
  std::atomic<CPeerSet*> m_pSet{nullptr};  // made on the session thread, read by others
  // Ticks in milliseconds, with 0 for not yet run. The announce tick has two writers: AnnounceNow
  // on success, and the timer after each attempt.
  uint64_t m_u64FlowTick = 0, m_u64KeepAliveTick = 0, m_u64PeerListTick = 0, m_u64AnnounceTick = 0;
  // False during the quick first announces; once true, the timer uses the configured interval.
  bool m_bAnnounced = false;
  // Moves the retry delay from 250 ms to 5 s after the first announce that was sent.
  bool m_bFirstSent = false;
  // The last event sent successfully; -1 matches no event, so the first announce is not taken for
  // a repeat.
  int m_nLastEvent = -1;
  bool m_bClosedForPause = false;
  // Set by the finish message or by the timer that posts one, which limits the timer to a single
  // post.
  bool m_bFinishSeen = false;
  // The tick at which the timer first saw the film complete with no finish; 0 while that has not
  // happened.
  uint64_t m_u64CompleteSeenTick = 0;
};

// Makes CPeerFileSession films (the same set-up as the session layer's factory).
class CPeerFileSessionFactory : public IEngineFileSessionFactory {
 public:
  // Returns null for a film over the size limit or a hash text that is not accepted. A session
  // that is returned still needs init().
  IEngineFileSession* CreateFileSession(const char* pSavePath, const char* pHashText, uint64_t u64Size,
                                        IFileSessionSink* pSink, bool bMemFile,
                                        CFileSessionMgrThread* pThread) override;
};

// The one factory EngineAssembly registers.
IEngineFileSessionFactory* GetPeerFileSessionFactory();
