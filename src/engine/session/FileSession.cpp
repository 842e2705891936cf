// Film session life cycle (open, pause, resume, finish, the two-step destroy), the reader
// interface, piece arrival and verification, the playing position and index area, the timers,
// the announces and the film's peers.
#include "engine/session/FileSession.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/CRC32.h"
#include "crypto/HashText.h"
#include "crypto/MD5Wrapper.h"
#include "engine/core/EngineContext.h"
#include "engine/core/ThreadPayload.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/Person.h"
#include "engine/runtime/FileSessionMgrThread.h"
#include "engine/session/FileSessionEnv.h"
#include "engine/session/HashDB2.h"
#include "engine/session/MediaInfo.h"
#include "engine/session/MyFileDataIO.h"
#include "port/PortThread.h"
#include "port/PortTick.h"

namespace {
const char* const kStatusPaused = kFilmStatusPaused;
const char* const kStatusDownloading = "正在下载";
const char* const kStatusSeeding = "正在传输";
}  // namespace

CFileSession::CFileSession(CEngineContext& ctx)
    : m_engineHold(ctx),
      m_ctx(ctx),
      m_InfoHash{},
      m_nDownloadMode(3),
      m_nMaxConnection(kMaxConnectionsFinished),
      m_storage(m_blocks, m_InfoHash, m_strHashText, &ctx),
      m_reader(m_blocks, &ctx),
      m_pSet(nullptr),
      m_view(this),
      m_nState(kStateCreated),
      m_bPaused(false),
      m_bFileComplete(false),
      m_bHeaderComplete(false),
      m_bFileWritable(false),
      m_bDeleteFiles(false),
      m_pSink(nullptr),
      m_pMgrThread(nullptr),
      m_nPlayBlock(0),
      m_nPlayPiece(0),
      m_nCompleteFromPlay(0),
      m_nByteRate(0),
      m_nByteRateLookups(0),
      m_nIndexBlock(0),
      m_nIndexPiece(0),
      m_bIndexComplete(false),
      m_bIndexBlocksComplete(false),
      m_nTimerFirings{},
      m_nIdlePeerChecks(0),
      m_u64LastAnnounceTick(0),
      m_nLastAnnounceEvent(-1),
      m_nAnnouncesSent(0),
      m_bWriteStopped(false),
      m_dwLastRecheck(0),
      m_u64Uploaded(0),
      m_u64Downloaded(0),
      m_u64DownloadedSameFw(0),
      m_nInBudget(INT32_MAX),
      m_nOutBudget(INT32_MAX),
      m_nMinRTT(100) {}

CFileSession::~CFileSession() { delete m_pSet.load(); }

bool CFileSession::SetInfoHashByHashString(const char* pHashText) {
  uint8_t hash[20];
  if (!pHashText || !HashFromString(pHashText, hash)) {
    std::memset(m_InfoHash, 0, 20);
    m_strHashText.assign(kHashTextLen, 'A');
    return false;
  }
  std::memcpy(m_InfoHash, hash, 20);
  char text[kHashTextBufLen];
  HashToString(m_InfoHash, text);
  m_strHashText = text;
  return true;
}

void CFileSession::SetSaveFilePath(const char* pPath, uint64_t u64Size) {
  m_storage.SetSavePath(pPath ? pPath : "");
  m_blocks.SetSizeOnly(u64Size);
}

int CFileSession::PostFileSessionThreadMessage(int32_t nMsgID, intptr_t wParam, intptr_t lParam) {
  return PostFilmMsg(m_pMgrThread, this, nMsgID, wParam, lParam);
}

int CFileSession::PostToFilmThread(int32_t nMsgID, intptr_t wParam) {
  return PostFileSessionThreadMessage(nMsgID, wParam, 0);
}

int CFileSession::OnSessionThreadMsg(tagPortThreadMsg& msg) {
  switch (msg.nMsgID) {
    case FSM_MSG_TRACKER_UDP_REPLY:
    case FSM_MSG_TRACKER_TCP_REPLY:
      if (auto reply = TakeOwnedMsg<TRACKER_REPLY_PAYLOAD>(msg))
        OnTrackerReply(reply->value.data(), reply->nLength, msg.nMsgID == FSM_MSG_TRACKER_TCP_REPLY);
      return 0;
    default: break;
  }
  // The peer set's messages take their payloads; what nobody takes the pool thread frees.
  if (CPeerSet* set = m_pSet.load(); set && set->OnThreadMsg(msg)) return 0;
  return OnSessionThreadMsg(msg.nMsgID, msg.wParam, msg.lParam);
}

void CFileSession::DropUnhandledMsg(tagPortThreadMsg& msg) {
  // The delayed drop of a peer holds the reference its peer set took for the message.
  if (msg.nMsgID == FSM_MSG_DESTROY_PERSON && msg.wParam) {
    reinterpret_cast<CPerson*>(msg.wParam)->Release();
    msg.wParam = 0;
  }
}

int CFileSession::OnSessionThreadMsg(int32_t nMsgID, intptr_t wParam, intptr_t lParam) {
  switch (nMsgID) {
    case FSM_MSG_SET_PLAYING_POS: SetPlayingPosition(); break;
    case FSM_MSG_PAUSE: DoPause(); break;
    case FSM_MSG_RESUME: DoResume(); break;
    case FSM_MSG_FINISH: DoFinishFileSession(); break;
    case FSM_MSG_DESTROY_REQUEST:
      DoDestroyFileSessionRequest(reinterpret_cast<IFileSessionSink*>(wParam), lParam != 0);
      break;
    case FSM_MSG_DESTROY_CONFIRM: DoDestroyFileSessionConfirm(); break;
    case FSM_MSG_READ_FILE:
      m_reader.AnswerRead(wParam, [this](unsigned char* p, int& n) { ReadFileInternal(p, n); });
      break;
    default: break;
  }
  return 0;
}

void CFileSession::OnTrackerReply(const unsigned char* pData, int nLength, int nOverTcp) {
  if (CPeerSet* set = m_pSet.load()) set->OnTrackerReply(pData, nLength, nOverTcp != 0);
}

void CFileSession::GetRTTAndConn(int& nRtt, int& n1, int&, int&) {
  const int rtt = m_nMinRTT.load(std::memory_order_relaxed);
  if (rtt < nRtt) nRtt = rtt;
  if (CPeerSet* set = m_pSet.load()) n1 = set->GetConnectedPeers();
}

uint32_t CFileSession::GetConnectedPeers() const {
  CPeerSet* set = m_pSet.load();
  return set ? static_cast<uint32_t>(set->GetConnectedPeers()) : 0;
}

size_t CFileSession::PeersCount() const {
  CPeerSet* set = m_pSet.load();
  return set ? set->GetPersonCount() : 0;
}

void CFileSession::PeersCloseAll() {
  if (CPeerSet* set = m_pSet.load()) set->CloseAll();
}

// ---- IFileSessionBase -------------------------------------------------------------------------

int CFileSession::Pause() {
  const int state = m_nState;
  if (state == kStateOpenFailed || state > kStateCompleteAtOpen || m_bPaused || !m_pSink) return 1;
  return PostFileSessionThreadMessage(FSM_MSG_PAUSE, 0, 0) ? 0 : 1;
}

int CFileSession::Resume() {
  const int state = m_nState;
  if (state == kStateOpenFailed || state > kStateCompleteAtOpen || !m_bPaused || !m_pSink) return 1;
  return PostFileSessionThreadMessage(FSM_MSG_RESUME, 0, 0) ? 0 : 1;
}

void CFileSession::SetBufferingPointer(uint64_t u64Position, int nLength) {
  m_reader.SetBufferingPointer(u64Position, nLength);
}

int CFileSession::GetBufferingPercent() { return m_reader.GetBufferingPercent(); }

int CFileSession::SetFilePointer(uint64_t u64Position) { return m_reader.SetFilePointer(u64Position); }

int CFileSession::ReadFile(unsigned char* pBuffer, int nLength) { return m_reader.ReadFile(pBuffer, nLength, *this); }

bool CFileSession::IsHeaderReady() {
  int percent = 0;
  return IsFileHeaderComplete(percent);
}

bool CFileSession::IsFileHeaderComplete(int& nPercent) {
  const int state = m_nState;
  if ((state != kStateRunning && state != kStateCompleteAtOpen) || m_reader.IsTornDown()) return false;
  if (m_bHeaderComplete || m_bFileComplete) {
    nPercent = 100;
    return true;
  }
  uint32_t present = 0, total = 0;
  bool allComplete = true;
  m_blocks.CountHeaderPieces(present, total, allComplete);
  nPercent = total ? int(present * 100 / total) : 100;
  if (nPercent < 100) return false;
  if (allComplete && m_blocks.IsHashTableOK()) return true;
  nPercent = 99;
  return false;
}

void CFileSession::GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate, uint32_t& dwUpRate,
                              uint32_t& dwPercent, int&, int&, int&, int&) {
  const int state = m_nState;
  u64Have = 0;
  dwPercent = 0;
  if (state >= kStateRunning && state <= kStateDestroyRequested && !m_reader.IsTornDown())
    dwPercent = GetDownloadPercentage(u64Have);
  u64Uploaded = m_u64Uploaded;
  // The rates are the peers' (renewed every second by the flow pass).
  CPeerSet* set = m_pSet.load();
  const bool running = set && !m_bPaused && m_pSink;
  dwDownRate = running ? set->GetDownRate() : 0;
  dwUpRate = running ? set->GetUpRate() : 0;
}

int CFileSession::GetAllConnInfo(char* pText, int& nLength) {
  if (pText) pText[0] = 0;
  nLength = 0;
  return 1;
}

void CFileSession::ReadFileInternal(unsigned char* pBuffer, int& nLength) {
  const int wanted = nLength;
  nLength = 0;
  if (m_nState > kStateCompleteAtOpen || !m_blocks.HasTables() || wanted <= 0) return;
  SetPlayingPosition();
  const uint64_t pos = m_reader.GetReadPos();
  if (pos < GetFileSize() && !CheckResumedBlock(uint32_t(pos / kBlockSize))) return;
  nLength = wanted;
  m_reader.FillFromStorage(pBuffer, nLength, m_storage);
}

// ---- life cycle -------------------------------------------------------------------------------

void CFileSession::StartTimers() {
  const uint64_t now = GetTickCount64();
  const int32_t announceSec = m_ctx.m_nAnnounceInterval.load();
  const uint32_t intervals[4] = {uint32_t(announceSec > 0 ? announceSec : 1200) * 1000, 120000, 1000, 30000};
  for (uint16_t i = 0; i < 4; ++i) {
    m_timers[i].nId = i;
    m_timers[i].bEnabled = true;
    m_timers[i].bTick64 = true;
    m_timers[i].dwInterval = intervals[i];
    m_timers[i].u64LastTick = now;
    m_timers[i].bFired = i == 0;  // the announce timer first runs one interval after start
  }
}

bool CFileSession::OpenFile() {
  // A path and a film hash are needed.
  static const uint8_t kZero[20] = {};
  if (GetSaveFilePath().empty() || std::memcmp(m_InfoHash, kZero, 20) == 0) return false;
  if (GetFileSize() > kMaxFilmSize) {
    fprintf(stderr, "film %s: size %llu is past the %llu bytes a progress file can describe; refused\n",
            m_strHashText.c_str(), (unsigned long long)GetFileSize(), (unsigned long long)kMaxFilmSize);
    return false;
  }
  if (!m_storage.OpenFiles(m_nDownloadMode, this)) return false;
  if (m_storage.DataFile().IsValid()) m_bFileWritable = true;
  // Progress, or the record of a film finished in an earlier run (its progress file went
  // with the finish): still complete. Blocks taken this way are checked on first use.
  bool loaded = false;
  if (m_storage.DataFile().size() > 0) loaded = LoadProgress();
  if (!loaded && !m_storage.IsMemFile() &&
      m_ctx.HashDb().isFileFinished(GetSaveFilePath().c_str(), m_strHashText.c_str(), GetFileSize())) {
    // A film finished without a list was taken whole from HTTP sources holding none: its
    // blocks count as theirs again (with a list in the hash library they are checked anyway).
    for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b) {
      m_blocks.SetBlockAndPieceState(b, kBlockComplete);
      m_blocks.MarkUnverified(b);
      m_blocks.NoteHttpSourceBlock(b);
    }
  }
  for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b)
    if (!m_blocks.IsBlockCompleteState(b)) m_blocks.SetBlockAndPieceState(b, kBlockMissing);
  // Block-hash table from the hash library.
  uint32_t len = m_blocks.HashTableLen();
  const uint32_t want = len;
  if (m_ctx.HashDb().loadHash2Block(m_strHashText.c_str(), m_blocks.HashTable(), len) && len == want)
    m_blocks.SetHashTableOK(true);
  for (uint32_t k = 0; k < m_blocks.GetHashBlockNum(); ++k)
    m_blocks.SetBlockAndPieceState(kHashBlockBase + k, m_blocks.IsHashTableOK() ? kBlockComplete : kBlockMissing);
  m_storage.SetOpened();
  m_storage.NoteEncipheredBlocksOnDisk();
  // The progress file's room is taken now, while the file system has it.
  if (!(m_blocks.AllBlocksComplete() && m_blocks.IsHashTableOK()) && !m_storage.KeepProgressRoom() &&
      !m_storage.IsMemFile())
    fprintf(stderr, "film %s: no room could be kept for its progress file (%s)\n", m_strHashText.c_str(),
            std::strerror(errno));
  return true;
}

// The film's peers come with it: the peer set runs on the film's thread, with the two locks
// that thread lends to every peer.
void CFileSession::init() {
  for (auto& t : m_timers) t = FILE_SESSION_TIMER();
  m_nState = kStateOpening;
  auto* thread = dynamic_cast<CFileSessionMgrThread*>(m_pMgrThread);
  auto* set = new CPeerSet(m_ctx, &m_view, m_pMgrThread, thread ? thread->GetPeerLock1() : nullptr,
                           thread ? thread->GetPeerLock2() : nullptr);
  set->SetPostFilm(this);
  set->SetMaxConnection(kMaxConnections);
  m_pSet.store(set);
  if (!OpenFile()) {
    fprintf(stderr, "film %s: cannot open its files at %s\n", m_strHashText.c_str(), GetSaveFilePath().c_str());
    m_nState = kStateOpenFailed;
    ReportStatus(kFilmStatusOpenFailed);
    return;
  }
  if (m_storage.IsMemFile()) ReportStatus(kFilmStatusNoSpace);
  if (m_blocks.AllBlocksComplete() && m_blocks.IsHashTableOK()) {
    // Complete when opened: a seed. It keeps its timers (send budgets, block cache, idle
    // peers) and is recorded as finished, its progress file being no longer kept.
    m_bFileComplete = true;
    set->SetMaxConnection(kMaxConnectionsFinished);
    bool recorded = m_storage.IsMemFile() ||
                    m_ctx.HashDb().isFileFinished(GetSaveFilePath().c_str(), m_strHashText.c_str(), GetFileSize());
    if (!recorded) {
      m_storage.DataFile().Flush();
      recorded = m_ctx.HashDb().saveFile2Hash(GetSaveFilePath().c_str(), m_strHashText.c_str());
    }
    m_storage.SetFinishRecorded(recorded);
    CheckIsFileHeadDowned();
    m_nState = kStateCompleteAtOpen;
    if (IFileSessionSink* sink = m_pSink) sink->OnFileComplete();
    StartTimers();
    return;
  }
  RecheckCompleteBlockNumFromBaseIndex(true);
  m_nState = kStateRunning;
  AddTrackerAnnounceTask(true, 2, false);
  if (!m_bHeaderComplete) CheckIsFileHeadDowned();
  StartTimers();
}

void CFileSession::deinit() {
  // A film that was not destroyed ends with the engine: what it verified is kept.
  const int state = m_nState;
  if (state != kStateOpenFailed && state <= kStateCompleteAtOpen && m_blocks.HasTables() && !m_bWriteStopped)
    SavePieces(true);
  m_bPaused = true;
  m_reader.TearDown();
  CPeerSet* set = m_pSet.load();
  PeersCloseAll();
  m_ctx.Admission().DropPendingTcpConnects(set);
  m_storage.Release();
  m_blocks.Free();
}

void CFileSession::DoPause() {
  const int state = m_nState;
  if (state == kStateOpenFailed || state > kStateCompleteAtOpen || m_bPaused || !m_pSink) return;
  if (!m_bWriteStopped) SavePieces(true);
  m_bPaused = true;
  AddTrackerAnnounceTask(true, 0, false);
  PeersCloseAll();
  ReportStatus(m_bWriteStopped ? kFilmStatusWriteFailed : kStatusPaused);
}

void CFileSession::DoResume() {
  const int state = m_nState;
  if (state == kStateOpenFailed || state > kStateCompleteAtOpen || !m_bPaused || !m_pSink) return;
  // A film stopped by a failed write tries its files again.
  m_bWriteStopped = false;
  m_storage.ClearWriteFailure();
  m_nState = kStateRunning;
  m_bPaused = false;
  AddTrackerAnnounceTask(true, 2, false);
  if (IFileSessionSink* sink = m_pSink) sink->OnStatusRpt(kStatusDownloading);
}

int CFileSession::DestroyRequest(bool bDeleteFiles) {
  IFileSessionSink* sink = m_pSink;
  if (!sink || m_nState > kStateCompleteAtOpen) return 0;
  return PostFileSessionThreadMessage(FSM_MSG_DESTROY_REQUEST, reinterpret_cast<intptr_t>(sink), bDeleteFiles ? 1 : 0)
             ? 1
             : 0;
}

void CFileSession::DoDestroyFileSessionRequest(IFileSessionSink* pSink, bool bDeleteFiles) {
  IFileSessionSink* sink = m_pSink;
  if (!sink || pSink != sink || m_nState > kStateCompleteAtOpen) return;
  m_bDeleteFiles = bDeleteFiles;
  m_nState = kStateDestroyRequested;
  sink->OnDestroy();
  if (!bDeleteFiles && m_nState != kStateOpenFailed && m_blocks.HasTables()) SavePieces(true);
  PeersCloseAll();
  m_bPaused = true;
  m_pSink = nullptr;
}

void CFileSession::OnDestroyConfirmed() {
  int expected = kStateDestroyRequested;
  if (m_nState.compare_exchange_strong(expected, kStateDestroyed))
    PostFileSessionThreadMessage(FSM_MSG_DESTROY_CONFIRM, 0, 0);
}

void CFileSession::DoDestroyFileSessionConfirm() {
  if (m_nState == kStateDestroyed) DestroyFileSession(m_bDeleteFiles);
}

void CFileSession::DestroyFileSession(bool bDeleteFiles) {
  m_storage.ClearBlockCache();
  CFileSessionEnv::RemoveFileSession(m_ctx, this);
  if (!bDeleteFiles && m_blocks.HasTables() && !m_storage.GetRecPath().empty() && !m_bWriteStopped) SavePieces(true);
  PeersCloseAll();
  if (!m_storage.CloseFiles() && !bDeleteFiles)
    fprintf(stderr, "film %s: closing %s failed; its last blocks are fetched again next time\n", m_strHashText.c_str(),
            GetSaveFilePath().c_str());
  if (m_bFileComplete && m_storage.IsFinishRecorded() && !m_storage.GetRecPath().empty())
    m_storage.DeleteProgressFiles();
  m_storage.GiveProgressRoomBack();
  if (bDeleteFiles && !GetSaveFilePath().empty()) {
    m_storage.DeleteProgressFiles();
    unlink(GetSaveFilePath().c_str());
    unlink(m_storage.GetIndexPartPath().c_str());
  }
  // The thread's own step (it holds the film): no film reference travels with it.
  if (m_pMgrThread) m_pMgrThread->PostThreadMsg(FSM_MSG_DESTROY_SESSION, AsMsgTarget(), 0, 0);
}

void CFileSession::OnFinish() {
  if (m_nState == kStateCompleteAtOpen) return;
  if (!SavePieces(true)) return;
  CombineIndexPartFile();
  PostFileSessionThreadMessage(FSM_MSG_FINISH, 0, 0);
}

void CFileSession::DoFinishFileSession() {
  if (m_bWriteStopped || !IsFinish()) return;
  m_bFileComplete = true;
  m_blocks.ClearCachedBlocks();
  if (!SavePieces(true)) return;
  CombineIndexPartFile();
  if (m_storage.HasWriteFailed()) {
    // The index part keeps what the data file could not take; the film stays unfinished.
    StopOnWriteFailure();
    return;
  }
  CVODFile& indexPart = m_storage.IndexPartFile();
  if (!m_storage.GetIndexPartPath().empty() && !indexPart.IsMemMode() && !m_storage.UsesIndexPart()) {
    indexPart.Close();
    unlink(m_storage.GetIndexPartPath().c_str());
  }
  m_nMaxConnection = kMaxConnectionsFinished;
  CPeerSet* set = m_pSet.load();
  if (set) set->SetMaxConnection(kMaxConnectionsFinished);
  // The fetchers we served stay (at most 15, each holding a channel); the rest go.
  const bool retained = set && set->KeepPeersOnFinish() > 0;
  CVODFile& file = m_storage.DataFile();
  if (!m_storage.IsMemFile() && file.IsValid()) {
    // Every byte reaches the file before its size and time are recorded.
    const bool closed = CFileSessionEnv::CloseFinishedFile(file);
    file.Open(GetSaveFilePath().c_str(), false, true, false);
    file.SetNoBuffer();  // the writer writes by position
    if (!closed) {
      KeepUnfinishedAfterFailedClose();
      return;
    }
    // The progress file, which names every block by now, goes once the finish is recorded.
    if (m_ctx.HashDb().saveFile2Hash(GetSaveFilePath().c_str(), m_strHashText.c_str())) {
      m_storage.SetFinishRecorded(true);
      m_storage.DeleteProgressFiles();
    } else {
      fprintf(stderr,
              "film %s: its finish could not be recorded in the hash library; its progress file keeps naming "
              "every block, checked again next time\n",
              m_strHashText.c_str());
    }
  } else {
    m_storage.SetFinishRecorded(true);
    m_storage.DeleteProgressFiles();
  }
  IFileSessionSink* sink = m_pSink;
  if (sink) sink->OnFileComplete();
  bool seeding = false;
  if (retained && sink && !m_storage.IsMemFile()) {
    m_bFileWritable = false;
    file.Close();
    seeding = file.Open(GetSaveFilePath().c_str(), true, false, false) == 0;
    file.SetNoBuffer();
  }
  if (seeding) ReportStatus(kStatusSeeding);
  else PeersCloseAll();
}

// The system did not take the film's last bytes: the film is not whole on disk. It is not
// recorded as finished; every block is checked against its hash before it is read or served
// (one that fails is fetched again), the progress file names the blocks so the next run checks
// them rather than starting over, and the film stops with the write-failure status.
void CFileSession::KeepUnfinishedAfterFailedClose() {
  fprintf(stderr, "film %s: the last bytes of %s could not be written; the film is not recorded as finished\n",
          m_strHashText.c_str(), GetSaveFilePath().c_str());
  m_bFileComplete = false;
  for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b) m_blocks.MarkUnverified(b);
  m_storage.SaveProgress(true, false);
  StopOnWriteFailure();
}

bool CFileSession::CheckResumedBlock(uint32_t nBlock) {
  if (!m_blocks.IsUnverified(nBlock)) return true;
  if (CFileSessionEnv::GetSettings(&m_ctx).bNotVerifyHashBlock) {
    m_blocks.ClearUnverified(nBlock);
    return true;
  }
  // Without the block-hash table there is nothing to check against yet: the block waits (its
  // check runs when the table is adopted).
  if (!m_blocks.IsHashTableOK()) return false;
  if (m_storage.VerifyStoredBlock(nBlock)) return true;
  fprintf(stderr, "film %s: block %u from the progress file failed its check and is fetched again\n",
          m_strHashText.c_str(), nBlock);
  SetBlockAndPieceState(nBlock, kBlockMissing);
  ReleaseBadBlockBuffers(nBlock);
  m_blocks.CountBadBlock();
  RecheckCompleteBlockNumFromBaseIndex(true);
  if (CPeerSet* set = m_pSet.load()) set->SendUnHaveAll(nBlock);
  FetchAgainAfterLoss();
  return false;
}

void CFileSession::FetchAgainAfterLoss() {
  if (!m_bFileComplete || m_blocks.AllBlocksComplete()) return;
  m_bFileComplete = false;
  // A film finished in this run was reopened read-only for its fetchers: the lost blocks
  // are written into it again.
  CVODFile& file = m_storage.DataFile();
  if (!m_bFileWritable && !m_storage.IsMemFile() && file.IsValid()) {
    file.Close();
    if (file.Open(GetSaveFilePath().c_str(), false, false, false) == 0) {
      file.SetNoBuffer();  // the writer writes by position
      m_bFileWritable = true;
    } else {
      fprintf(stderr, "film %s: %s cannot be opened for writing: its lost blocks cannot be fetched again\n",
              m_strHashText.c_str(), GetSaveFilePath().c_str());
      file.Open(GetSaveFilePath().c_str(), true, false, false);
      file.SetNoBuffer();
      return;
    }
  }
  const int state = m_nState;
  if (state == kStateCompleteAtOpen) m_nState = kStateRunning;
  m_nMaxConnection = kMaxConnections;
  if (CPeerSet* set = m_pSet.load()) set->SetMaxConnection(kMaxConnections);
  // The progress file names what is left, so a restart does not take the film as whole.
  SavePieces(true);
  ReportStatus(kStatusDownloading);
  AddTrackerAnnounceTask(true, 2, false);
}

bool CFileSession::VerifyResumedBlocks() {
  bool all = true;
  for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b)
    if (m_blocks.IsUnverified(b) && !CheckResumedBlock(b)) all = false;
  return all;
}

void CFileSession::ReportStatus(const char* pText) {
  if (IFileSessionSink* sink = m_pSink) sink->OnStatusRpt(pText);
}

void CFileSession::StopOnWriteFailure() {
  if (!m_blocks.AllBlocksComplete()) m_bFileComplete = false;
  if (m_bWriteStopped.exchange(true)) return;
  const std::string failed = m_storage.GetFailedFile();
  fprintf(stderr, "film %s: stopped: %s cannot be written\n", m_strHashText.c_str(),
          failed.empty() ? GetSaveFilePath().c_str() : failed.c_str());
  // The pause runs as its own message: this may be called from a peer's piece.
  if (!PostFileSessionThreadMessage(FSM_MSG_PAUSE, 0, 0)) DoPause();
}

// ---- timers, announces, flow ------------------------------------------------------------------

void CFileSession::RunCallBack(long, uint64_t u64Tick) {
  const int state = m_nState;
  if (state < 2 || state > 7) {
    if (state >= kStateDestroyRequested) PeersCloseAll();
    return;
  }
  for (FILE_SESSION_TIMER& t : m_timers) {
    if (!t.bEnabled) continue;
    if (t.bFired && u64Tick - t.u64LastTick < t.dwInterval) continue;
    t.bFired = true;
    t.u64LastTick = u64Tick;
    OnTimer(t.nId);
  }
}

uint64_t CFileSession::GetNextDueTick(uint64_t now) {
  const int state = m_nState;
  if (state < 2 || state > 7) return state >= kStateDestroyRequested ? now + kPortShortTurnMs : UINT64_MAX;
  uint64_t due = UINT64_MAX;
  for (const FILE_SESSION_TIMER& t : m_timers) {
    if (!t.bEnabled) continue;
    if (!t.bFired) return now;
    due = std::min(due, t.u64LastTick + t.dwInterval);
  }
  return due;
}

void CFileSession::OnTimer(uint16_t nId) {
  if (nId < 4) ++m_nTimerFirings[nId];
  CPeerSet* set = m_pSet.load();
  switch (nId) {
    case 0:
      if (!m_bPaused) AddTrackerAnnounceTask(true, 0, false);
      break;
    case 1:
      if (m_nState >= 3 && m_nState <= 7 && !m_bPaused && set) set->SendKeepAlive();
      break;
    case 2: UpdateFlow(); break;
    case 3:
      if (!m_bPaused && set) set->UpdatePeerList();
      break;
    default: break;
  }
}

int CFileSession::AddTrackerAnnounceTask(bool bForce, int nEvent, bool) {
  static const bool s_trace = std::getenv("VEXO_PEER_TRACE") != nullptr;
  const int state = m_nState;
  const bool haveTrackers = m_ctx.m_bHaveTrackerList.load();
  if (s_trace && !haveTrackers)
    fprintf(stderr, "film %s: announce waits for the tracker list\n", m_strHashText.c_str());
  if (!m_pSink || state == kStateOpenFailed || state > kStateCompleteAtOpen) return 0;
  if (!haveTrackers) return 0;
  if (nEvent == 0) {
    if (m_bFileComplete) return 0;
    nEvent = m_bPaused ? 3 : 2;
  }
  const uint64_t now = GetTickCount64();
  if (!bForce && nEvent == m_nLastAnnounceEvent && !(nEvent == 2 && now - m_u64LastAnnounceTick >= 60000)) return 0;
  uint64_t have = 0;
  GetDownloadPercentage(have);
  const uint64_t uploaded = m_u64Uploaded;
  const uint64_t missing = static_cast<uint64_t>(GetBlocksLeft()) * kBlockSize;
  const bool complete = m_bFileComplete;
  const uint64_t size = GetFileSize();
  const bool over80 = !complete && size > 0 && have * 5 >= size * 4;
  uint32_t value = m_nPlayBlock;
  if (GetIndexOffset() != 0 && value >= m_nIndexBlock) value = 0;
  // One bit per 16 MiB of film, set when any block of the span is complete.
  std::vector<uint8_t> bitmap;
  if (!complete && size > 0) {
    const uint64_t spans = (size - 1) / 16777216 + 1;
    bitmap.assign((spans + 7) / 8, 0);
    for (uint32_t b = 0; b < GetNumBlocks(); ++b) {
      if (m_blocks.IsBlockCompleteState(b)) {
        const uint32_t span = b / 64;
        bitmap[span / 8] |= static_cast<uint8_t>(1u << (span % 8));
      }
    }
  }
  int r = -1;
  {
    CTrackerSessionUse tracker(m_ctx);
    if (!tracker.Get()) return 0;
    r = tracker.Get()->SendAnnounce2Tracker(reinterpret_cast<const char*>(m_InfoHash), have, uploaded, missing, nEvent,
                                            nEvent == 2 ? -1 : 0, false, false, false, complete, over80, false, value,
                                            static_cast<int>(bitmap.size()), bitmap.empty() ? nullptr : bitmap.data());
  }
  if (s_trace) fprintf(stderr, "film %s: announce event %d sent: %d\n", m_strHashText.c_str(), nEvent, r);
  if (r < 0) return 0;
  m_u64LastAnnounceTick = now;
  m_nLastAnnounceEvent = nEvent;
  ++m_nAnnouncesSent;
  return 1;
}

void CFileSession::UpdateFlow() {
  m_nInBudget = INT32_MAX;
  m_nOutBudget = INT32_MAX;
  const int state = m_nState;
  const bool running = state >= 2 && state <= 7 && !m_bPaused;
  if (running && m_pSink) {
    ++m_nIdlePeerChecks;
    if (PeersCount() == 0) m_nMinRTT.store(2000, std::memory_order_relaxed);
  }
  // The peers' per-second pass: rates, budgets, idle and slow peers.
  CPeerSet* set = m_pSet.load();
  if (running && set) set->UpdateFlow();
  uint32_t unserved = 0;
  if (running && !m_bFileComplete && m_blocks.HasTables())
    for (uint32_t b = 0; b < GetNumBlocks(); ++b) unserved += IsBlockUnservable(b) ? 1 : 0;
  m_nUnservedBlocks.store(unserved, std::memory_order_relaxed);
  if (set) m_nDroppedForWrongData.store(set->GetDroppedForWrongData(), std::memory_order_relaxed);
  if (running && set && !m_blocks.IsHashTableOK()) {
    set->CheckHashListAttempt();
    NoteSilentListHolders();
    if (m_bHashListMismatchDue && !set->HasHashListSource(0, true)) {
      m_bHashListMismatchDue = false;
      m_view.ReportHashListMismatch();
    }
  }
  // A film that holds every block and waited for a block-hash list finishes once no source
  // may give one any more (the peers that held one went).
  if (running && !m_bFileComplete && !m_bWriteStopped && m_blocks.HasTables() && m_blocks.AllBlocksComplete() &&
      IsFinish())
    OnFinish();
  // ... or, when blocks an earlier run kept without naming their sources hold it back, once
  // those came again from its HTTP sources.
  if (running && !m_bFileComplete && !m_bWriteStopped && m_blocks.HasTables() && !m_blocks.IsHashTableOK() &&
      m_blocks.AllBlocksComplete())
    FetchUnnamedKeptBlocksAgain();
  m_bWholeWithoutList.store(running && !m_bFileComplete && m_blocks.HasTables() && !m_blocks.IsHashTableOK() &&
                                m_blocks.AllBlocksComplete(),
                            std::memory_order_relaxed);
  CheckCachedFileBuffer();
  // The writer's finished runs are taken (a refused one stops the film) and a progress file
  // that fell due is written.
  if (running && !m_bWriteStopped && !m_bFileComplete && m_blocks.HasTables() &&
      (m_storage.Writer().HasRuns() || m_storage.IsProgressDue(GetTickCount64())))
    SavePieces(false);
  // A film that needs data and has no working peer asks the tracker again (an unforced
  // announce: at most once a minute), so a seed that went away and came back, or one that
  // refused us, is found again.
  if (running && m_pSink && !m_bFileComplete && set && set->GetConnectedPeers() == 0)
    AddTrackerAnnounceTask(false, 0, false);
}

void CFileSession::AddBytesDownloaded(uint64_t n, bool bSameFirewall) {
  m_u64Downloaded += n;
  if (bSameFirewall) m_u64DownloadedSameFw += n;
}

// ---- arrival and verification -----------------------------------------------------------------

CFileSession::PieceResult CFileSession::OnPieceArrived(CPerson* pPerson, uint32_t nBlock, uint32_t nOffsetInBlock,
                                                       const uint8_t* pData, uint32_t nLen) {
  if (!m_blocks.IsBlockNumber(nBlock) || !pData || nOffsetInBlock % kPieceSize != 0) return kPieceDropped;
  // Read before anything below can complete the film (a flush runs the header test, which
  // runs the completion test): the finish follows when this piece completed it.
  const bool wasComplete = m_bFileComplete;
  const uint32_t piece = nOffsetInBlock / kPieceSize;
  const uint32_t expected = GetPieceSize(nBlock, piece);
  if (expected == 0) return kPieceDropped;
  // 1. Duplicates, and lengths that are neither plain nor carry a matching trailer.
  const bool badBlock = m_blocks.IsBad(nBlock);
  if ((m_blocks.IsBlockCompleteState(nBlock) && !badBlock) || (m_blocks.IsPiecePresent(nBlock, piece) && !badBlock))
    return kPieceDuplicate;
  if (nLen == expected + 4) {
    CCRC32 crc;
    const uint32_t want = crc.Get_CRC(pData, expected);
    uint32_t got;  // the sender writes it in host order
    std::memcpy(&got, pData + expected, 4);
    if (want != got) return kPieceDropped;
  } else if (nLen == expected + 16) {
    unsigned char md5[16];
    CMD5Wrapper::GetMD5(pData, expected, md5);
    if (std::memcmp(md5, pData + expected, 16) != 0) return kPieceDropped;
  } else if (nLen != expected) {
    return kPieceDropped;
  }
  // 2. Store.
  if (!WritePiece(pData, nBlock, nOffsetInBlock, expected)) {
    SetPieceState(nBlock, piece, kPieceMissing);
    return kPieceRefused;
  }
  m_blocks.NotePieceStored(nBlock, piece);
  const uint32_t sender = pPerson && !pPerson->IsHttpPeer() ? pPerson->GetUID() : 0;
  // A block may be taken without a list only when all of it came from HTTP sources that hold none.
  if (nBlock < GetNumBlocks() && !(pPerson && pPerson->IsHttpPeer() && !pPerson->IsHoldHashList()))
    m_blocks.NoteSwarmPiece(nBlock);
  if (sender != 0 && m_blocks.IsHashBlock(nBlock)) {
    m_setListSilent.erase(sender);
    if (m_mapListPieceTick.size() < kMaxListWatch || m_mapListPieceTick.count(sender))
      m_mapListPieceTick[sender] = GetTickCount64();
  }
  if (nBlock < GetNumBlocks()) m_blame.NotePiece(nBlock, piece, sender);
  else m_listBlame.NotePiece(nBlock, piece, sender);
  // 3, 4.
  HavePiece(nBlock, piece, pPerson);
  AddBytesDownloaded(expected, false);
  PieceResult result = kPieceStored;
  bool all = true;
  const uint32_t n = GetNumPieces(nBlock);
  for (uint32_t p = 0; p < n && all; ++p) all = m_blocks.IsPiecePresent(nBlock, p);
  if (all) {
    const bool unchecked = CFileSessionEnv::GetSettings(&m_ctx).bNotVerifyHashBlock;
    const bool verified = unchecked || IsBlockComplete(nBlock);
    if (verified) {
      if (nBlock < GetNumBlocks()) {
        // The good copy shows who sent wrong pieces of an earlier attempt.
        const std::vector<uint32_t> guilty = m_blame.OnBlockVerified(
            nBlock, unchecked ? nullptr : m_storage.LastCheckedBytes(nBlock), GetBlockSize(nBlock));
        if (!guilty.empty()) BlamePeers(guilty, nBlock);
      }
      HaveBlock(nBlock, pPerson);
      SetBlockState(nBlock, kBlockComplete);
      m_blocks.UnCacheBlock(nBlock);
      if (m_blocks.IsHashBlock(nBlock)) IsBlockHashComplete(pPerson && !pPerson->IsHttpPeer() ? pPerson->GetUID() : 0);
      if (nBlock == 0) GetFileIndexOffsetAndRate(nullptr);
      result = kPieceBlockVerified;
    } else {
      FailBlock(nBlock, pPerson);
      result = kPieceBlockFailed;
    }
  }
  // 10.
  FlushPieceBuffers(nBlock, piece);
  // A reader waiting at this piece, or for this block's check, looks again.
  const uint64_t readPos = m_reader.GetReadPos();
  if (result == kPieceBlockVerified ||
      (nBlock < GetNumBlocks() && readPos / kPieceSize == uint64_t(GetPieceOffset(nBlock, piece)) / kPieceSize))
    if (IFileSessionSink* sink = m_pSink.load()) sink->OnDataArrived();
  if (!wasComplete && IsFinish()) OnFinish();
  return result;
}

void CFileSession::UpdateIndexArea() {
  uint32_t b = 0, p = 0;
  bool blocks = false;
  m_bIndexComplete = CheckIsIndexDataComplete(b, p, blocks);
  m_nIndexBlock = b;
  m_nIndexPiece = p;
  m_bIndexBlocksComplete = blocks;
}

void CFileSession::HavePiece(uint32_t nBlock, uint32_t nPiece, CPerson* pPerson) {
  DelPieceRequestNum(nBlock, nPiece);
  if (CPeerSet* set = m_pSet.load()) set->SendCancelAll(nBlock, nPiece, pPerson);
  if (GetIndexOffset() && nBlock < GetNumBlocks() && nBlock >= m_nIndexBlock && !m_bIndexComplete) {
    UpdateIndexArea();
    if (m_bIndexComplete && !CFileSessionEnv::GetSettings(&m_ctx).bCrc2Player) {
      m_nPlayBlock = 0;
      m_nPlayPiece = 0;
      RecheckCompleteBlockNumFromBaseIndex(true);
    }
  }
}

int CFileSession::HaveBlock(uint32_t nBlock, CPerson*) {
  SetBlockAndPieceState(nBlock, kBlockComplete);
  m_setWithdrawn.erase(nBlock);
  m_storage.AddUnsavedBlock();
  RecheckCompleteBlockNumFromBaseIndex(false);
  if (GetIndexOffset() && nBlock < GetNumBlocks() && nBlock >= m_nIndexBlock && !m_bIndexBlocksComplete) {
    UpdateIndexArea();
    if (m_bIndexBlocksComplete && CFileSessionEnv::GetSettings(&m_ctx).bCrc2Player) {
      m_nPlayBlock = 0;
      m_nPlayPiece = 0;
      RecheckCompleteBlockNumFromBaseIndex(true);
    }
  }
  // Only film blocks are announced: the block-hash list's blocks are not in a peer's block map.
  if (nBlock < GetNumBlocks())
    if (CPeerSet* set = m_pSet.load()) set->SendHaveAll(nBlock);
  return 1;
}

bool CFileSession::IsBlockHashComplete(uint32_t nLastSender) {
  if (m_blocks.IsHashTableOK()) return true;
  for (uint32_t k = 0; k < m_blocks.GetHashBlockNum(); ++k)
    if (!m_blocks.IsBlockCompleteState(kHashBlockBase + k)) return false;
  CPeerSet* set = m_pSet.load();
  if (!m_blocks.TableMatches(m_InfoHash)) {
    // Whose list it was: one peer's (a liar's, or that of a holder of the film at another
    // size: it is not asked again), or several peers' pieces, of which any may be wrong: the
    // next list comes from one of them alone. The list is fetched again either way.
    m_bHashListFailed = true;
    const uint32_t sender = BlameFailedHashList();
    for (uint32_t k = 0; k < m_blocks.GetHashBlockNum(); ++k) SetBlockAndPieceState(kHashBlockBase + k, kBlockMissing);
    if (set && sender != 0) {
      set->RefuseWrongSize(sender);
      set->EndHashListAttempt();
    } else if (set) {
      set->TakeHashListFrom(nLastSender);
    }
    // Named once no peer may still give a list that matches (UpdateFlow looks each second):
    // peers that hold one and peers still linking may.
    m_bHashListMismatchDue = true;
    return false;
  }
  // Senders of pieces of earlier lists that differ from this one sent wrong data.
  std::vector<uint32_t> liars;
  for (uint32_t k = 0; k < m_blocks.GetHashBlockNum(); ++k) {
    const uint32_t hb = kHashBlockBase + k;
    for (uint32_t uid : m_listBlame.OnBlockVerified(hb, m_blocks.HashTable() + uint64_t(k) * kBlockSize, GetBlockSize(hb)))
      if (std::find(liars.begin(), liars.end(), uid) == liars.end()) liars.push_back(uid);
  }
  if (set) {
    set->EndHashListAttempt();
    for (uint32_t uid : liars) set->BanPeer(uid, kHashBlockBase);
  }
  m_ctx.HashDb().saveHash2Block(m_strHashText.c_str(), m_blocks.HashTable(), m_blocks.HashTableLen());
  m_blocks.SetHashTableOK(true);
  for (uint32_t n = 0; n < GetNumBlocks(); ++n) {
    if (!m_blocks.IsBlockCompleteState(n)) continue;
    if (!IsBlockComplete(n)) {
      SetBlockAndPieceState(n, kBlockMissing);
      ReleaseBadBlockBuffers(n);
      m_blocks.CountBadBlock();
      if (CPeerSet* set = m_pSet.load()) set->SendUnHaveAll(n);
    }
  }
  if (m_bFileComplete && !m_blocks.AllBlocksComplete()) m_bFileComplete = false;
  RecheckCompleteBlockNumFromBaseIndex(true);
  if (!m_bHeaderComplete) CheckIsFileHeadDowned();
  return true;
}

uint32_t CFileSession::BlameFailedHashList() {
  // Every piece of every hash block from one peer: that peer's list. The copies are kept, so
  // a list that matches later names whoever sent pieces that differ from it.
  uint32_t one = 0;
  bool single = true;
  for (uint32_t k = 0; k < m_blocks.GetHashBlockNum(); ++k) {
    const uint32_t hb = kHashBlockBase + k;
    const std::vector<uint32_t> who =
        m_listBlame.OnBlockFailed(hb, m_blocks.HashTable() + uint64_t(k) * kBlockSize, GetBlockSize(hb), true);
    if (who.size() != 1 || (one != 0 && who[0] != one)) single = false;
    else one = who[0];
  }
  return single ? one : 0;
}

void CFileSession::FailBlock(uint32_t nBlock, CPerson* pPerson) {
  // Read the copy before its buffers go: one sender is to blame at once; several are
  // compared with the good copy once it arrives.
  std::vector<uint32_t> guilty;
  if (nBlock < GetNumBlocks())
    guilty = m_blame.OnBlockFailed(nBlock, m_storage.LastCheckedBytes(nBlock), GetBlockSize(nBlock));
  SetBlockAndPieceState(nBlock, kBlockMissing);
  ReleaseBadBlockBuffers(nBlock);
  if (CPeerSet* set = m_pSet.load()) set->RememberBadSource(pPerson, nBlock);
  m_blocks.CountBadBlock();
  // The film's last block, whole from one peer whose other blocks passed: that peer's film
  // ends elsewhere (another size under the same hash), it is no liar.
  if (guilty.size() == 1 && nBlock + 1 == GetNumBlocks() && m_blame.HasSentGoodPieces(guilty[0])) {
    m_view.ReportFilmMismatch(guilty[0], IPeerSession::kMismatchLastBlock);
    return;
  }
  fprintf(stderr, "film %s: block %u failed its check and is fetched again\n", m_strHashText.c_str(), nBlock);
  if (!guilty.empty()) BlamePeers(guilty, nBlock);
}

void CFileSession::BlamePeers(const std::vector<uint32_t>& uids, uint32_t nBlock) {
  CPeerSet* set = m_pSet.load();
  if (!set) return;
  for (uint32_t uid : uids) set->BanPeer(uid, nBlock);
}

void CFileSession::OnOwnBlockDamaged(uint32_t nBlock) {
  if (nBlock >= GetNumBlocks() || !m_blocks.IsBlockCompleteState(nBlock)) return;
  // Before the block-hash list the upload's check cannot pass, whatever the copy holds: that says
  // nothing of the block, which stays (the list's adoption checks every complete block).
  if (!m_blocks.IsHashTableOK() && !CFileSessionEnv::GetSettings(&m_ctx).bNotVerifyHashBlock) return;
  fprintf(stderr, "film %s: block %u of the file is damaged or unreadable: it is fetched again\n",
          m_strHashText.c_str(), nBlock);
  SetBlockAndPieceState(nBlock, kBlockMissing);
  ReleaseBadBlockBuffers(nBlock);
  m_blocks.CountBadBlock();
  RecheckCompleteBlockNumFromBaseIndex(true);
  if (CPeerSet* set = m_pSet.load()) set->SendUnHaveAll(nBlock);
  FetchAgainAfterLoss();
}

void CFileSession::OnBlockWithdrawn(uint32_t nBlock) {
  if (nBlock >= GetNumBlocks() || m_blocks.IsBlockCompleteState(nBlock) || m_blocks.GetBlockFame(nBlock) != 0) return;
  if (m_setWithdrawn.size() >= GetNumBlocks() || !m_setWithdrawn.insert(nBlock).second) return;
  fprintf(stderr, "film %s: block %u: no peer can serve it (its sources withdrew it); fetching the others\n",
          m_strHashText.c_str(), nBlock);
}

bool CFileSession::IsBlockUnservable(uint32_t nBlock) const {
  if (nBlock >= GetNumBlocks() || m_blocks.IsBlockCompleteState(nBlock)) return false;
  // No connected peer announced it, or every one that had it withdrew it: the window goes on
  // past it and comes back to it once a peer announces it.
  if (m_blocks.GetBlockFame(nBlock) == 0) return true;
  // Connected peers have it, but a peer is not asked again for a block it completed bad or let
  // time out until it completes another block. When every one of them is in that case (an
  // honest seed that put the last piece into a copy spoiled by liars who are gone since), the
  // window must not wait at this block: the peers fetch the next ones, and the first block one
  // of them completes makes it ask for this one again.
  CPeerSet* set = m_pSet.load();
  if (!set) return false;
  bool held = false;
  for (CPerson* p : set->Persons()) {
    if (p->GetState() != CPerson::kStateConnected || p->GetBlockState(nBlock) != CPerson::kMapHave) continue;
    if (p->GetBadBlock() != static_cast<int32_t>(nBlock)) return false;
    held = true;
  }
  return held;
}

void CFileSession::ReleaseBadBlockBuffers(uint32_t nBlock) {
  m_storage.DropBlockBuffers(nBlock);
  if (nBlock < 2) m_bHeaderComplete = false;
}

void CFileSession::HaveBadBlock(uint32_t nBlock) {
  if (!m_blocks.IsBlockNumber(nBlock)) return;
  if (m_bFileComplete && nBlock < GetNumBlocks()) m_blocks.SetBad(nBlock, 1);
  if (CPeerSet* set = m_pSet.load()) set->SendBadBlockNotifyAll(nBlock);
}

void CFileSession::OnBadBlockCheck(uint32_t nBlock) {
  if (nBlock >= GetNumBlocks() || !m_blocks.IsBlockCompleteState(nBlock)) return;
  // Answered from what the film knows: a block checked when it arrived (or on its first use)
  // is good. Re-reading it is costly, so a block is read back for this at most once per
  // period, and the film reads at most one block per spacing for all its peers.
  const uint32_t now = GetTickCount();
  if (m_dwLastRecheck != 0 && now - m_dwLastRecheck < kRecheckSpacingMs) return;
  if (!m_blocks.TakeRecheck(nBlock, now, kRecheckPeriodMs)) return;
  m_dwLastRecheck = now ? now : 1;
  if (m_blocks.IsUnverified(nBlock)) {
    CheckResumedBlock(nBlock);
    return;
  }
  if (IsBlockComplete(nBlock)) return;
  if (!(m_bFileComplete && m_blocks.IsHashTableOK())) {
    SetBlockAndPieceState(nBlock, kBlockMissing);
    ReleaseBadBlockBuffers(nBlock);
  }
  HaveBadBlock(nBlock);
}

void CFileSession::OnBlockDiscard(uint32_t nFirstBlock, uint32_t nCount) {
  CPeerSet* set = m_pSet.load();
  for (uint64_t b = nFirstBlock; b < uint64_t(nFirstBlock) + nCount; ++b) {
    if (b >= GetNumBlocks()) break;
    SetBlockAndPieceState(uint32_t(b), kBlockMissing);
    if (set) set->SendUnHaveAll(uint32_t(b));
  }
}

bool CFileSession::IsFinish() {
  if (m_bFileComplete) return true;
  if (!m_blocks.AllBlocksComplete()) return false;
  // Blocks that came before the block-hash list were taken unchecked: without the list (one that
  // hashes to the film's id) the copy may be another film's, or a longer film's first blocks.
  if (!m_blocks.IsHashTableOK() && !CFileSessionEnv::GetSettings(&m_ctx).bNotVerifyHashBlock) {
    if (!MayFinishWithoutHashList()) return false;
    // None of its sources can give one (HTTP sources hold none): the film is taken as it came,
    // its blocks unchecked, and that is said.
    fprintf(stderr,
            "film %s: complete without a block-hash list: none of its sources holds one, so its blocks were not "
            "checked against the film's id\n",
            m_strHashText.c_str());
    for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b) m_blocks.ClearUnverified(b);
    m_bFileComplete = true;
    return true;
  }
  // Blocks taken from the progress file are checked before the film counts as complete.
  if (m_blocks.GetUnverifiedCount() > 0 && !VerifyResumedBlocks()) return false;
  m_bFileComplete = true;
  return true;
}

bool CFileSession::MayFinishWithoutHashList() const {
  // Only bytes from HTTP sources without a list are taken so: a block with a piece from a peer
  // of the swarm (or kept by an earlier run that did not name its sources) could be another
  // film's.
  return m_blocks.GetSwarmTakenCount() == 0 && NoSourceMayGiveList();
}

bool CFileSession::NoSourceMayGiveList() const {
  // A list that did not match shows one exists (a short link's, say): the film waits for its
  // own. So does a film that has no source yet (blocks from the progress file of an earlier
  // run): its sources have yet to say.
  if (m_bHashListFailed) return false;
  CPeerSet* set = m_pSet.load();
  if (!set) return false;
  // Only HTTP sources hold none for good: a peer of the swarm without the list is fetching the
  // film too and will have it, and one still linking, or one that holds the list, may give it.
  // A peer asked for the list that sent none of it in time holds none as far as the film can
  // tell (a peer that claims the list and answers nothing must not hold the film back).
  bool httpSource = false;
  for (CPerson* p : set->Persons()) {
    const uint32_t st = p->GetState();
    if (st > CPerson::kStateConnected || m_setListSilent.count(p->GetUID())) continue;
    if (st < CPerson::kStateConnected || (!p->IsHandshaken() && !p->IsHttpPeer())) {
      if (!p->IsHttpSource()) return false;
      continue;
    }
    if (!p->IsHttpPeer() || p->IsHoldHashList()) return false;
    httpSource = true;
  }
  return httpSource;
}

void CFileSession::FetchUnnamedKeptBlocksAgain() {
  if (CFileSessionEnv::GetSettings(&m_ctx).bNotVerifyHashBlock || !NoSourceMayGiveList()) return;
  // Only when they alone hold the film back: a block a peer of the swarm sent in this run
  // keeps it from completing unchecked all the same.
  std::vector<uint32_t> unnamed;
  for (uint32_t b = 0; b < m_blocks.GetNumBlocks(); ++b) {
    if (!m_blocks.IsSwarmTaken(b)) continue;
    if (!m_blocks.IsUnverified(b)) return;
    unnamed.push_back(b);
  }
  if (unnamed.empty()) return;
  fprintf(stderr,
          "film %s: %zu blocks kept by an earlier run that did not name their sources cannot be checked without a "
          "block-hash list: they are fetched again from its HTTP sources\n",
          m_strHashText.c_str(), unnamed.size());
  CPeerSet* set = m_pSet.load();
  for (const uint32_t b : unnamed) {
    SetBlockAndPieceState(b, kBlockMissing);
    ReleaseBadBlockBuffers(b);
    if (set) set->SendUnHaveAll(b);
  }
  RecheckCompleteBlockNumFromBaseIndex(true);
}

void CFileSession::NoteSilentListHolders() {
  CPeerSet* set = m_pSet.load();
  if (!set) return;
  const uint64_t now = GetTickCount64();
  for (CPerson* p : set->Persons()) {
    if (p->GetState() != CPerson::kStateConnected || p->IsHttpPeer() || !p->IsHoldHashList()) continue;
    const uint32_t uid = p->GetUID();
    if (uid == 0 || m_setListSilent.count(uid) || m_setListSilent.size() >= kMaxListWatch) continue;
    // The oldest request for a piece of the list: due once the requests before it were served.
    const std::vector<REQ_CACHE>& reqs = p->GetOutstanding();
    for (size_t i = 0; i < reqs.size(); ++i) {
      if (!m_blocks.IsHashBlock(reqs[i].nBlock)) continue;
      const uint64_t due = reqs[i].u64Tick + kListDueStaggerMs * i;
      auto it = m_mapListPieceTick.find(uid);
      const bool answeredSince = it != m_mapListPieceTick.end() && it->second >= reqs[i].u64Tick;
      if (now > due + kListAnswerMs && !answeredSince) {
        m_setListSilent.insert(uid);
        static const bool s_trace = std::getenv("VEXO_PEER_TRACE") != nullptr;
        if (s_trace)
          fprintf(stderr, "film %s: peer %u sent no piece of the block-hash list it was asked for\n",
                  m_strHashText.c_str(), uid);
      }
      break;
    }
  }
}

void CFileSession::CheckIsFileHeadDowned() {
  if (m_bHeaderComplete) return;
  const uint32_t blocks = GetNumBlocks();
  if (m_bFileComplete || IsFinish()) {
    m_bHeaderComplete = true;
    if (blocks > 2) GetFileIndexOffsetAndRate(nullptr);
    return;
  }
  if (blocks == 0) {
    m_bHeaderComplete = true;
    return;
  }
  const uint32_t n = std::min<uint32_t>(2, blocks);
  for (uint32_t b = 0; b < n; ++b)
    if (!m_blocks.IsBlockCompleteState(b)) return;
  m_bHeaderComplete = true;
  if (blocks > 2) GetFileIndexOffsetAndRate(nullptr);
}

// ---- storage ----------------------------------------------------------------------------------

bool CFileSession::SavePieces(bool bForce) {
  // A progress file names only blocks that reached the system. Forced: every waiting byte is
  // written first and the progress file follows; else the writes are queued and the progress
  // file is rewritten when due.
  if (m_storage.WritePendingPieces(bForce)) m_storage.SaveProgress(bForce, m_bFileComplete);
  if (m_storage.HasWriteFailed()) {
    KeepProgressAfterFailedWrite();
    StopOnWriteFailure();
    return false;
  }
  if (!m_bHeaderComplete) CheckIsFileHeadDowned();
  return true;
}

void CFileSession::KeepProgressAfterFailedWrite() {
  // The film stops here and writes nothing more: every block whose bytes reached its file is
  // named now, as the end of a run names them, so that the next run fetches only what the
  // system refused (each refused block is missing again by now).
  if (m_bWriteStopped || !m_blocks.HasTables()) return;
  m_storage.FinishWrites();
  m_storage.SaveProgress(true, false);
}

void CFileSession::FlushPieceBuffers(uint32_t nBlock, uint32_t) {
  m_reader.UpdateBufferingPercent(nBlock);
  if (m_bFileComplete || (nBlock < GetNumBlocks() && nBlock + 3 >= GetNumBlocks())) {
    SavePieces(true);
    return;
  }
  if (!m_bHeaderComplete) CheckIsFileHeadDowned();
  if (m_storage.IsFlushDue(nBlock, m_nPlayBlock, m_nCompleteFromPlay)) SavePieces(false);
}

bool CFileSession::SerializeProgress(CMyFileDataIO& io) {
  uint64_t offset = UINT64_MAX;
  const bool ok = m_storage.SerializeProgress(io, m_bFileComplete, offset);
  if (ok && offset != UINT64_MAX) SetIndexOffset(offset, false);
  return ok;
}

bool CFileSession::LoadProgress() {
  uint64_t offset = UINT64_MAX;
  const bool ok = m_storage.LoadProgress(m_bFileComplete, offset);
  if (ok && offset != UINT64_MAX) SetIndexOffset(offset, false);
  return ok;
}

// ---- playing position, index area, byte rate --------------------------------------------------

void CFileSession::RecheckCompleteBlockNumFromBaseIndex(bool bReset) {
  if (bReset) m_nCompleteFromPlay = 0;
  while (m_blocks.HasTables() && uint64_t(m_nPlayBlock) + m_nCompleteFromPlay < GetNumBlocks() &&
         m_blocks.IsBlockCompleteState(m_nPlayBlock + m_nCompleteFromPlay))
    ++m_nCompleteFromPlay;
}

void CFileSession::SetPlayingPosition() {
  if (!m_blocks.HasTables()) return;
  const bool crc2player = CFileSessionEnv::GetSettings(&m_ctx).bCrc2Player;
  const uint64_t pos = m_reader.GetReadPos();
  const uint32_t blocks = GetNumBlocks();
  uint32_t block = uint32_t(std::min<uint64_t>(pos / kBlockSize, blocks ? blocks - 1 : 0));
  uint32_t piece = crc2player ? 0 : uint32_t((pos % kBlockSize) / kPieceSize);
  while (m_nByteRate == 102400 && m_nByteRateLookups < 20) {
    ++m_nByteRateLookups;
    GetFileIndexOffsetAndRate(nullptr);
  }
  const uint32_t oldBlock = m_nPlayBlock, oldPiece = m_nPlayPiece;
  const uint64_t indexOffset = GetIndexOffset();
  const bool seek = IsSeek(oldBlock, oldPiece, block, piece, indexOffset);
  if (!seek && indexOffset && PieceEnd(block, piece) >= indexOffset &&
      (m_bIndexBlocksComplete || (m_bIndexComplete && !crc2player))) {
    // The reader is at the index: the blocks it needs are there, so the play position goes back
    // to the film's start.
    block = 0;
    piece = 0;
  }
  m_nPlayBlock = block;
  m_nPlayPiece = piece;
  if (seek) {
    static const bool s_trace = std::getenv("VEXO_PEER_TRACE") != nullptr;
    if (s_trace) fprintf(stderr, "film %s: playing position moves to block %u\n", m_strHashText.c_str(), block);
  }
  RecheckCompleteBlockNumFromBaseIndex(true);
  CVODFile& file = m_storage.DataFile();
  if (file.IsMemMode() && (!indexOffset || m_nPlayBlock < m_nIndexBlock) && !file.IsPlayingBlock(m_nPlayBlock))
    file.SetPlayingPos(uint64_t(m_nPlayBlock) * kBlockSize, m_nPlayBlock);
  if (seek && SeekNeedsReplan(oldBlock, block, piece)) ReCheckInterest(true);
}

uint64_t CFileSession::PieceEnd(uint32_t nBlock, uint32_t nPiece) {
  // Block numbers stay below 2^14 (films below 4 GiB): the products fit in 64 bits by far.
  return uint64_t(nBlock) * kBlockSize + uint64_t(nPiece + 1) * kPieceSize;
}

bool CFileSession::IsSeek(uint32_t nOldBlock, uint32_t nOldPiece, uint32_t nBlock, uint32_t nPiece,
                          uint64_t u64IndexOffset) {
  // Reading on, a few blocks ahead, or moving about in the film's first blocks.
  if ((nBlock >= nOldBlock && nBlock - nOldBlock <= 4) || (nOldBlock <= 10 && nBlock <= 10)) return false;
  if (!u64IndexOffset) return true;
  // At or past the index: the reader looks at the index. Before it: a seek, unless the reader
  // comes back from the index.
  if (PieceEnd(nBlock, nPiece) >= u64IndexOffset) return false;
  return PieceEnd(nOldBlock, nOldPiece) < u64IndexOffset;
}

bool CFileSession::SeekNeedsReplan(uint32_t nOldBlock, uint32_t nBlock, uint32_t nPiece) const {
  if (nBlock > nOldBlock) {
    for (uint32_t b = nOldBlock; b < nBlock; ++b)
      if (!m_blocks.IsBlockCompleteState(b)) return true;
    return false;
  }
  for (uint32_t p = nPiece; p < GetNumPieces(nBlock); ++p)
    if (!m_blocks.IsPiecePresent(nBlock, p)) return true;
  for (uint32_t b = nBlock + 1; b < nOldBlock; ++b)
    if (!m_blocks.IsBlockCompleteState(b)) return true;
  return false;
}

void CFileSession::ReCheckInterest(bool bReset) {
  if (m_bFileComplete) return;
  if (bReset) {
    // The blocks asked for around the old position are planned again from the new one.
    for (uint32_t b : m_blocks.CachedBlocks())
      if (!m_blocks.IsBlockCompleteState(b)) m_blocks.SetBlockState(b, kBlockMissing);
    m_blocks.ClearCachedBlocks();
  }
  if (CPeerSet* set = m_pSet.load()) set->ReCheckInterest(bReset);
}

bool CFileSession::CheckIsIndexDataComplete(uint32_t& nIndexBlock, uint32_t& nIndexPiece, bool& bBlocksComplete) const {
  const uint64_t indexOffset = GetIndexOffset();
  if (!indexOffset || indexOffset >= GetFileSize() || !m_blocks.HasTables()) {
    nIndexBlock = 0;
    nIndexPiece = 0;
    bBlocksComplete = true;
    return true;
  }
  nIndexBlock = uint32_t(indexOffset / kBlockSize);
  nIndexPiece = uint32_t((indexOffset % kBlockSize) / kPieceSize);
  const uint32_t last = std::min<uint32_t>(nIndexBlock + 10, GetNumBlocks());
  bool all = true;
  for (uint32_t b = nIndexBlock; b < last && all; ++b) all = m_blocks.IsBlockCompleteState(b);
  if (all) {
    bBlocksComplete = true;
    return true;
  }
  bBlocksComplete = false;
  for (uint32_t b = nIndexBlock; b < last; ++b) {
    if (m_blocks.IsBlockCompleteState(b)) continue;
    const uint32_t n = GetNumPieces(b);
    for (uint32_t p = b == nIndexBlock ? nIndexPiece : 0; p < n; ++p)
      if (!m_blocks.IsPiecePresent(b, p)) return false;
  }
  return true;
}

void CFileSession::SetIndexOffset(uint64_t u64Offset, bool bMoveStored) {
  m_storage.SetIndexOffset(u64Offset, bMoveStored);
  UpdateIndexArea();
}

void CFileSession::GetFileIndexOffsetAndRate(const uint8_t*) {
  uint8_t* buf = m_storage.WorkBuffer();
  if (!m_blocks.HasTables() || !buf) return;
  if (!m_bHeaderComplete && !m_blocks.IsBlockCompleteState(0)) return;
  if (!ReadCompleteBlock2Buffer(0, buf)) return;
  const uint32_t len = GetBlockSize(0);
  const uint64_t size = GetFileSize();
  std::string path = GetSaveFilePath();
  for (char& c : path) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto has = [&](const char* s) { return path.find(s) != std::string::npos; };
  uint32_t rate = m_nByteRate, duration = 0;
  uint64_t offset = 0;
  bool indexed = false;
  if (has(".rm")) {
    offset = CMediaInfo::GetRmIndexOffsetAndRate(buf, len, rate, duration);
    indexed = true;
  } else if (has(".avi")) {
    rate = 153600;
  } else if (has(".wmv") || has(".wma") || has(".asf") || has(".asx")) {
    offset = CMediaInfo::GetAsfIndexOffsetAndRate(buf, len, size, rate, duration);
    indexed = true;
  } else if (has(".mp3")) {
    CMediaInfo::GetMp3Rate(buf, len, size, rate);
  } else if (has(".mkv")) {
    offset = CMediaInfo::GetMkvIndexOffsetAndRate(buf, len, size, rate);
    indexed = true;
  } else if (has(".mp4")) {
    CMediaInfo::GetMp4IndexOffsetAndRate(buf, len, size, rate, duration);
  } else if (has(".flv") || has(".f4v")) {
    uint32_t scriptEnd = 0;
    bool video = false, audio = false;
    CMediaInfo::GetFlvIndexOffsetAndRate(buf, len, size, rate, duration, scriptEnd, video, audio);
  } else {
    rate = size > 10240000 ? 102400 : 30720;
  }
  m_nByteRate = rate;
  if (indexed && offset != GetIndexOffset()) SetIndexOffset(offset);
}
