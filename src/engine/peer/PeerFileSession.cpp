/*
 * Joins one film session to the set of peers it trades blocks with. The view passes peer-side
 * questions and block updates down to the session and works out a few answers itself, such as
 * which blocks are urgent; the session passes its own events up to the peer set and drives the set
 * from a periodic callback. init() creates the set, and until then the hooks do nothing or report
 * zero. Announces go out through AnnounceNow, whether started by the timer, a pause change or a
 * peer; tracker replies come back as thread messages and reach the base session first, then the
 * set. The factory checks and configures a session before handing it out.
 */
#include "engine/peer/PeerFileSession.h"

#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <cstring>

#include "engine/IFileSessionSink.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/Person.h"
#include "engine/runtime/FileSessionMgrThread.h"
#include "engine/session/FileSessionFactory.h"
#include "port/PortTick.h"

// ---------------------------------------------------------------- the view

const uint8_t* CFileSessionPeerView::GetInfoHash() const { return m_p->GetInfoHash(); }
const char* CFileSessionPeerView::GetHashText() const { return m_p->GetHashText().c_str(); }
int CFileSessionPeerView::GetState() const { return m_p->GetState(); }
// The same range 2 to 7 gates the timers in RunCallBack, so the two tests have to change together.
bool CFileSessionPeerView::IsRunning() const {
  const int s = m_p->GetState();
  return s >= 2 && s <= 7;
}
bool CFileSessionPeerView::IsPaused() const { return m_p->IsPaused(); }
bool CFileSessionPeerView::IsStopping() const { return m_p->GetState() >= CFileSession::kStateDestroyRequested; }
bool CFileSessionPeerView::IsFileComplete() const { return m_p->IsFileComplete(); }
// Stricter than IsFileComplete(): the block hashes must also be in order and the file no longer
// writable.
bool CFileSessionPeerView::IsFinished() const {
  return m_p->IsFileComplete() && m_p->IsBlockHashOK() && !m_p->IsFileWritable();
}
bool CFileSessionPeerView::IsBlockHashOK() const { return m_p->IsBlockHashOK(); }
void CFileSessionPeerView::ReportStatus(const char* pText) {
  if (m_pSink) m_pSink->OnStatusRpt(pText);
}
void CFileSessionPeerView::Announce(bool bForce) { m_p->AnnounceNow(bForce, 0); }
uint32_t CFileSessionPeerView::GetNumBlocks() const { return m_p->GetNumBlocks(); }
uint32_t CFileSessionPeerView::GetHashBlockNum() const { return m_p->GetBlockHashBlockNum(); }
bool CFileSessionPeerView::IsBlockNumber(uint32_t n) const { return m_p->IsBlockNumber(n); }
uint32_t CFileSessionPeerView::GetNumPieces(uint32_t n) const { return m_p->GetNumPieces(n); }
uint32_t CFileSessionPeerView::GetBlockSize(uint32_t n) const { return m_p->GetBlockSize(n); }
uint32_t CFileSessionPeerView::GetPieceSize(uint32_t n, uint32_t p) const { return m_p->GetPieceSize(n, p); }
uint64_t CFileSessionPeerView::GetFileSize() const { return m_p->GetFileSize(); }
// The session returns a block's state and its bad mark in one call; this half drops the mark, and
// IsBlockMarkedBad() drops the state.
uint8_t CFileSessionPeerView::GetBlockState(uint32_t n) const {
  bool bad = false;
  return m_p->GetBlockState(n, bad);
}
bool CFileSessionPeerView::IsBlockMarkedBad(uint32_t n) const {
  bool bad = false;
  m_p->GetBlockState(n, bad);
  return bad;
}
uint8_t CFileSessionPeerView::GetPieceState(uint32_t n, uint32_t p) const { return m_p->GetPieceState(n, p); }
void CFileSessionPeerView::SetBlockState(uint32_t n, uint8_t s) { m_p->SetBlockState(n, s); }
void CFileSessionPeerView::SetPieceState(uint32_t n, uint32_t p, uint8_t s) { m_p->SetPieceState(n, p, s); }
void CFileSessionPeerView::SetBlockAndPieceState(uint32_t n, uint8_t s) { m_p->SetBlockAndPieceState(n, s); }
uint8_t CFileSessionPeerView::CheckBlockState(uint32_t n) { return m_p->CheckBlockState(n); }
uint32_t CFileSessionPeerView::AddPieceRequestNum(uint32_t n, uint32_t p, uint32_t q) {
  return m_p->AddPieceRequestNum(n, p, q);
}
uint32_t CFileSessionPeerView::DelPieceRequestNum(uint32_t n, uint32_t p) { return m_p->DelPieceRequestNum(n, p); }
uint32_t CFileSessionPeerView::GetPieceRequestNum(uint32_t n, uint32_t p, uint32_t& due) const {
  return m_p->GetPieceRequestNum(n, p, due);
}
IPeerSession::PieceResult CFileSessionPeerView::OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffset,
                                                               const uint8_t* pData, uint32_t nLen) {
  // Results are translated by name, so the two enumerations need not share numeric values. A value
  // without a case here is reported as kPieceDropped.
  switch (m_p->OnPieceArrived(pPerson, nBlock, nOffset, pData, nLen)) {
    case CFileSession::kPieceStored: return kPieceStored;
    case CFileSession::kPieceDuplicate: return kPieceDuplicate;
    case CFileSession::kPieceDropped: return kPieceDropped;
    case CFileSession::kPieceRefused: return kPieceRefused;
    case CFileSession::kPieceBlockVerified: return kPieceBlockVerified;
    case CFileSession::kPieceBlockFailed: return kPieceBlockFailed;
  }
  return kPieceDropped;
}
bool CFileSessionPeerView::ReadPieceFromCache(uint8_t* pBuffer, uint32_t nBlock, uint32_t nOffset, uint32_t nLen,
                                              CPerson* pPerson) {
  return m_p->ReadPieceFromCache(pBuffer, nBlock, nOffset, nLen, pPerson);
}
void CFileSessionPeerView::ReleaseReadBlockCache(uint32_t nBlock, CPerson* pPerson) {
  m_p->ReleaseReadBlockCache(nBlock, pPerson);
}
void CFileSessionPeerView::OnBadBlockCheck(uint32_t nBlock) { m_p->OnBadBlockCheck(nBlock); }
void CFileSessionPeerView::ResetBlock(uint32_t nBlock) { m_p->SetBlockAndPieceState(nBlock, kBlockMissing); }
uint32_t CFileSessionPeerView::GetPlayBlock() const { return m_p->GetPlayBlock(); }
uint32_t CFileSessionPeerView::GetCompleteFromPlay() const { return m_p->GetCompleteFromPlay(); }
// Decides which blocks are urgent: hash blocks, the play block and the two after it, the last four
// blocks, and all from the index block on when the film has an index offset. With 100 blocks, play
// block 10 and index block 90, that gives 10 to 12 and 90 to 99.
bool CFileSessionPeerView::IsEmergentBlock(uint32_t n) const {
  if (n >= kHashBlockBase) return true;
  const uint32_t play = m_p->GetPlayBlock();
  const uint32_t blocks = m_p->GetNumBlocks();
  if (n >= play && n <= play + 2) return true;
  // A film of fewer than four blocks is urgent throughout; testing the count first also keeps the
  // unsigned blocks - 4 from wrapping.
  if (blocks >= 4 ? n >= blocks - 4 : true) return true;
  return m_p->GetIndexOffset() != 0 && n >= m_p->GetIndexBlock();
}
uint64_t CFileSessionPeerView::GetIndexOffset() const { return m_p->GetIndexOffset(); }
uint32_t CFileSessionPeerView::GetIndexBlock() const { return m_p->GetIndexBlock(); }
// The index's byte offset is cut to its position inside the block, then divided by the piece size,
// giving the piece of GetIndexBlock() where the index begins.
uint32_t CFileSessionPeerView::GetIndexPiece() const {
  return static_cast<uint32_t>((m_p->GetIndexOffset() % CFileSession::kBlockSize) / CFileSession::kPieceSize);
}
bool CFileSessionPeerView::IsIndexComplete() const {
  uint32_t b = 0, p = 0;
  bool blocks = false;
  return m_p->CheckIsIndexDataComplete(b, p, blocks);
}
// Runs the same check as IsIndexComplete() but returns its third output, not its result.
bool CFileSessionPeerView::IsIndexBlocksComplete() const {
  uint32_t b = 0, p = 0;
  bool blocks = false;
  m_p->CheckIsIndexDataComplete(b, p, blocks);
  return blocks;
}
uint32_t CFileSessionPeerView::GetByteRate() const { return m_p->GetByteRate(); }
void CFileSessionPeerView::AddBytesUploaded(uint64_t n, bool) { m_p->AddBytesUploaded(n); }

// ---------------------------------------------------------------- the session

CPeerFileSession::CPeerFileSession(IFileSessionSink* pSink) : m_pSink(pSink), m_view(this, pSink) {}

// The set holds the address of m_view. Deleting it in the destructor body keeps the view alive
// until the set is gone, since members are destroyed after the body.
CPeerFileSession::~CPeerFileSession() { delete m_pSet.load(); }

// The manager thread has to be assigned before this runs, because the set takes its two peer locks
// from it; without a thread it is given null locks.
void CPeerFileSession::init() {
  CFileSession::init();
  CFileSessionMgrThread* t = static_cast<CFileSessionMgrThread*>(GetFileSessionMgrThread());
  auto* set = new CPeerSet(&m_view, t, t ? t->GetPeerLock1() : nullptr, t ? t->GetPeerLock2() : nullptr);
  set->SetPostFilm(this);
  set->SetMaxConnection(40);
  // Published last, so a thread that loads the pointer finds the set with its callback and
  // connection limit already in place.
  m_pSet.store(set);
}

// Closes the peers and withdraws this set's queued TCP connects before the base session shuts
// down. The set object itself stays until the destructor, so pointers loaded earlier remain valid
// in between.
void CPeerFileSession::deinit() {
  if (m_pSet) m_pSet.load()->CloseAll();
  gPeerAdmission.DropPendingTcpConnects(m_pSet);
  CFileSession::deinit();
}

uint32_t CPeerFileSession::GetConnectedPeers() const {
  CPeerSet* set = m_pSet.load();
  return set ? static_cast<uint32_t>(set->GetConnectedPeers()) : 0;
}

void CPeerFileSession::GetRTTAndConn(int& nRtt, int& n1, int& n2, int& n3) {
  CFileSession::GetRTTAndConn(nRtt, n1, n2, n3);
  // The base fills in all four values first; the first count is then replaced by the set's number
  // of connected peers.
  if (CPeerSet* set = m_pSet.load()) n1 = set->GetConnectedPeers();
}

// Sends one announce and returns 1 only if the tracker session accepted it. Having no sink, an
// unsuitable state or no tracker list gives 0 even when bForce is set, because forcing lifts just
// the repeat limit further down.
int CPeerFileSession::AnnounceNow(bool bForce, int nEvent) {
  // Read once per process, so changing the variable later has no effect.
  static const bool s_trace = std::getenv("VEXO_PEER_TRACE") != nullptr;
  const int state = GetState();
  const bool haveTrackers = GetEngineContext().m_bHaveTrackerList.load();
  if (s_trace && !haveTrackers)
    std::fprintf(stderr, "film %s: announce waits for the tracker list\n", GetHashText().c_str());
  if (!m_pSink || state == kStateOpenFailed || state > kStateCompleteAtOpen) return 0;
  if (!haveTrackers) return 0;
  // Event 0 lets the film's state choose: 3 when paused, 2 otherwise, and nothing at all for a
  // complete film. A caller that names an event itself skips this completeness test.
  if (nEvent == 0) {
    if (IsFileComplete()) return 0;
    nEvent = IsPaused() ? 3 : 2;
  }
  const uint64_t now = GetTickCount64();
  // Without force, the same event is not repeated, except event 2 once 60 seconds have passed.
  // With event 2 recorded at tick 100000, a call at 130000 is refused and one at 160000 goes on.
  if (!bForce && nEvent == m_nLastEvent && !(nEvent == 2 && now - m_u64AnnounceTick >= 60000)) return 0;
  uint64_t have = 0, uploaded = 0;
  {
    uint32_t down = 0, up = 0, percent = 0;
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    GetFlowRpt(have, uploaded, down, up, percent, n1, n2, n3, n4);
  }
  // Counts whole blocks, so a missing short last block makes this larger than the bytes really
  // left. Widening before the multiplication keeps films above 4 GiB from overflowing.
  const uint64_t missing = static_cast<uint64_t>(GetBlocksLeft()) * kBlockSize;
  const bool complete = IsFileComplete();
  const uint64_t size = GetFileSize();
  // An 80 percent test in whole numbers: with size 1000, have 800 gives 4000 >= 4000 and passes,
  // while 799 gives 3995 and does not.
  const bool over80 = !complete && size > 0 && have * 5 >= size * 4;
  uint32_t value = GetPlayBlock();
  // A play position at or beyond the index block is reported as 0.
  if (GetIndexOffset() != 0 && value >= GetIndexBlock()) value = 0;
  // One bit per 16 MiB of film, set when any block of the span is complete.
  std::vector<uint8_t> bitmap;
  if (!complete && size > 0) {
    // Both divisions round up. A 40 MiB film has 3 spans and needs 1 byte. The size test above
    // keeps size - 1 from wrapping on an empty film.
    const uint64_t spans = (size - 1) / 16777216 + 1;
    bitmap.assign((spans + 7) / 8, 0);
    for (uint32_t b = 0; b < GetNumBlocks(); ++b) {
      if (m_view.GetBlockState(b) == kBlockComplete) {
        // 64 blocks share a bit, which matches 16 MiB for blocks of 256 KiB; a different block
        // size would need a different divisor. Block 130 falls in span 2 and sets bit 2 of byte 0.
        const uint32_t span = b / 64;
        bitmap[span / 8] |= static_cast<uint8_t>(1u << (span % 8));
      }
    }
  }
  int r = -1;
  {
    // The tracker session is held just for this scope, so it is let go before the result is
    // recorded.
    CTrackerSessionUse tracker;
    if (!tracker.Get()) return 0;
    r = tracker.Get()->SendAnnounce2Tracker(reinterpret_cast<const char*>(GetInfoHash()), have, uploaded, missing,
                                            nEvent, nEvent == 2 ? -1 : 0, false, false, false, complete, over80,
                                            false, value, static_cast<int>(bitmap.size()),
                                            bitmap.empty() ? nullptr : bitmap.data());
  }
  if (s_trace) std::fprintf(stderr, "film %s: announce event %d sent: %d\n", GetHashText().c_str(), nEvent, r);
  // A failed send leaves the tick and last event alone, so a later unforced call is not held back
  // by an announce that did not go out.
  if (r < 0) return 0;
  m_u64AnnounceTick = now;
  m_nLastEvent = nEvent;
  return 1;
}

void CPeerFileSession::PeersSendHave(uint32_t nBlock) {
  if (CPeerSet* set = m_pSet.load()) set->SendHaveAll(nBlock);
}
void CPeerFileSession::PeersSendUnHave(uint32_t nBlock) {
  if (CPeerSet* set = m_pSet.load()) set->SendUnHaveAll(nBlock);
}
void CPeerFileSession::PeersSendCancel(uint32_t nBlock, uint32_t nPiece, CPerson* pExcept) {
  if (CPeerSet* set = m_pSet.load()) set->SendCancelAll(nBlock, nPiece, pExcept);
}
void CPeerFileSession::PeersSendBadBlockNotify(uint32_t nBlock) {
  if (CPeerSet* set = m_pSet.load()) set->SendBadBlockNotifyAll(nBlock);
}
void CPeerFileSession::PeersCloseAll() {
  if (CPeerSet* set = m_pSet.load()) set->CloseAll();
}
// Answers true while the set still has any person in it, connected or not as the set counts them.
bool CPeerFileSession::PeersRetainAfterFinish() {
  CPeerSet* set = m_pSet.load();
  return set && set->GetPersonCount() > 0;
}
void CPeerFileSession::RememberBadSource(CPerson* pPerson, uint32_t nBlock) {
  if (CPeerSet* set = m_pSet.load()) set->RememberBadSource(pPerson, nBlock);
}
size_t CPeerFileSession::PeersCount() const {
  CPeerSet* set = m_pSet.load();
  return set ? set->GetPersonCount() : 0;
}

// Periodic driver. The base session runs first; then the state and pause checks decide whether the
// peer timers below them are reached at all.
void CPeerFileSession::RunCallBack(long nSeconds, uint64_t u64Tick) {
  CFileSession::RunCallBack(nSeconds, u64Tick);
  if (!m_pSet) return;
  const int state = GetState();
  if (state < 2 || state > 7) {
    // States below 2 leave the peers alone; from kStateDestroyRequested on, they are closed on
    // each call.
    if (state >= kStateDestroyRequested) m_pSet.load()->CloseAll();
    return;
  }
  if (IsPaused()) {
    // The flag makes the close and the announce happen once per pause. The film is paused here, so
    // event 0 becomes 3; on resuming, the branch below announces again and clears the flag.
    if (!m_bClosedForPause) {
      m_bClosedForPause = true;
      m_pSet.load()->CloseAll();
      AnnounceNow(true, 0);
    }
    return;
  }
  if (m_bClosedForPause) {
    m_bClosedForPause = false;
    AnnounceNow(true, 0);
  }
  // A film that became complete without its finish (the completion test also runs on the
  // reader's thread and can take the transition first) is finished here, once.
  if (IsFileComplete() && !m_bFinishSeen && state == kStateRunning) {
    // Waits a second after first seeing the film complete, giving the regular finish message time
    // to arrive and set m_bFinishSeen. Seen at tick 5000, the message is posted from 6000 on.
    if (m_u64CompleteSeenTick == 0) {
      m_u64CompleteSeenTick = u64Tick;
    } else if (u64Tick - m_u64CompleteSeenTick >= 1000) {
      m_bFinishSeen = true;
      PostFileSessionThreadMessage(FSM_MSG_FINISH, 0, 0);
    }
  }
  // The configured interval is in seconds; zero or a negative value falls back to 1200, that is
  // 1200000 ms or 20 minutes.
  const uint64_t interval = static_cast<uint64_t>(GetEngineContext().m_nAnnounceInterval.load() > 0 ? GetEngineContext().m_nAnnounceInterval.load() : 1200) * 1000;
  if (!m_bAnnounced) {
    // The first announce goes out as soon as the tracker list is there (tried every 250 ms),
    // and is repeated every 5 s until a reply has named peers.
    if (m_u64AnnounceTick == 0 || u64Tick - m_u64AnnounceTick >= (m_bFirstSent ? 5000u : 250u)) {
      // A complete film has nothing to ask for, so it goes straight to the regular interval.
      if (IsFileComplete()) {
        m_bAnnounced = true;
      } else {
        if (AnnounceNow(true, 0)) m_bFirstSent = true;
        // Set even when the announce was refused, so that the retry delay runs from the attempt
        // and not from the last success.
        m_u64AnnounceTick = u64Tick;
        if (m_pSet.load()->GetStartTick() != 0) m_bAnnounced = true;
      }
    }
  } else if (u64Tick - m_u64AnnounceTick >= interval) {
    AnnounceNow(true, 0);
    m_u64AnnounceTick = u64Tick;
  }
  // A tick of 0 means not yet run, so this timer and the two below fire on the first pass that
  // reaches them, then every 1, 120 and 30 seconds.
  if (m_u64FlowTick == 0 || u64Tick - m_u64FlowTick >= 1000) {
    m_u64FlowTick = u64Tick;
    m_pSet.load()->UpdateFlow();
  }
  if (m_u64KeepAliveTick == 0 || u64Tick - m_u64KeepAliveTick >= 120000) {
    m_u64KeepAliveTick = u64Tick;
    m_pSet.load()->SendKeepAlive();
  }
  if (m_u64PeerListTick == 0 || u64Tick - m_u64PeerListTick >= 30000) {
    m_u64PeerListTick = u64Tick;
    m_pSet.load()->UpdatePeerList();
  }
}

void CPeerFileSession::OnTrackerReply(const unsigned char* pData, int nLength, int nOverTcp) {
  CFileSession::OnTrackerReply(pData, nLength, nOverTcp);
  if (m_pSet) m_pSet.load()->OnTrackerReply(pData, nLength, nOverTcp != 0);
}

int CPeerFileSession::OnSessionThreadMsg(tagPortThreadMsg& msg) {
  switch (msg.nMsgID) {
    // Marks the finish as seen so the timer does not post another, then falls out of the switch so
    // the set and the base session still get the message.
    case FSM_MSG_FINISH:
      m_bFinishSeen = true;
      break;
    case FSM_MSG_TRACKER_UDP_REPLY:
    case FSM_MSG_TRACKER_TCP_REPLY:
      // The payload is taken over from the message here, so the message ends at this case and is
      // not offered to the set or the base.
      if (auto reply = TakeOwnedMsg<TRACKER_REPLY_PAYLOAD>(msg))
        OnTrackerReply(reply->value.data(), reply->nLength, msg.nMsgID == FSM_MSG_TRACKER_TCP_REPLY);
      return 0;
    default:
      break;
  }
  // What neither the peer set nor the session takes is freed by the pool thread.
  if (m_pSet && m_pSet.load()->OnThreadMsg(msg)) return 0;
  return CFileSession::OnSessionThreadMsg(msg);
}

// ---------------------------------------------------------------- factory

IEngineFileSession* CPeerFileSessionFactory::CreateFileSession(const char* pSavePath, const char* pHashText,
                                                               uint64_t u64Size, IFileSessionSink* pSink,
                                                               bool bMemFile, CFileSessionMgrThread* pThread) {
  // Checked before anything is allocated, so an oversized film leaves nothing to undo.
  if (u64Size > CFileSession::kMaxFilmSize) {
    std::fprintf(stderr, "DownloadFile: film %s of %llu bytes refused\n", pHashText ? pHashText : "",
                 static_cast<unsigned long long>(u64Size));
    return nullptr;
  }
  auto* session = new CPeerFileSession(pSink);
  session->SetMaxConnection(40);
  if (!session->SetInfoHashByHashString(pHashText)) {
    // The destructor is protected, so a session that rejects its hash text is given up through
    // Release() and not delete.
    session->Release();
    return nullptr;
  }
  session->SetSaveFilePath(pSavePath, u64Size);
  // The constructor's pointer serves this class and its view; the base session gets its own here.
  session->SetSink(pSink);
  session->SetMemFileFlag(bMemFile);
  // Must precede init(), which reads the peer locks from this thread.
  session->SetFileSessionMgrThread(pThread);
  session->SetDownloadMode(3);
  return session;
}

// The factory is built on the first call and lives until the program ends; callers must not delete
// it.
IEngineFileSessionFactory* GetPeerFileSessionFactory() {
  static CPeerFileSessionFactory factory;
  return &factory;
}
