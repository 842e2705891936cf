// Film session life cycle (open, pause, resume, finish, the two-step destroy), the reader
// interface with its one-block cache, the timers, and the hooks of the peer set.
#include "engine/session/FileSession.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "crypto/HashText.h"
#include "engine/core/ThreadPayload.h"
#include "engine/session/FileSessionEnv.h"
#include "engine/session/HashDB2.h"
#include "port/Buffer.h"
#include "port/PortThread.h"
#include "port/PortTick.h"

namespace {
const char* const kStatusPaused = "暂停";
const char* const kStatusDownloading = "正在下载";
const char* const kStatusSeeding = "正在传输";
// A reader gives up a read the session's thread never answered after this long (the
// thread has gone); it returns what it had and may try again.
constexpr uint64_t kReadGiveUpMs = 30000;
}  // namespace

CFileSession::CFileSession()
    : m_InfoHash{},
      m_u64FileSize(0),
      m_nDownloadMode(3),
      m_nMaxConnection(15),
      m_nBlockSize(kBlockSize),
      m_nPiecesPerBlock(kPiecesPerBlock),
      m_nBlockNum(0),
      m_nHashBlockNum(0),
      m_pBlockInfo(nullptr),
      m_pPieceRows(nullptr),
      m_pBlockHashes(nullptr),
      m_pBlockOrder{nullptr, nullptr, nullptr},
      m_nMaxBlockFame(0),
      m_pBlockBuf(nullptr),
      m_nUnsavedBlocks(0),
      m_nFlushThreshold(2),
      m_nBadBlocks(0),
      m_nState(kStateCreated),
      m_bPaused(false),
      m_bFileComplete(false),
      m_bBlockHashOK(false),
      m_bHeaderComplete(false),
      m_bMemFile(false),
      m_bFileWritable(false),
      m_bDeinited(false),
      m_bDeleteFiles(false),
      m_bOpened(false),
      m_bEncFilm(false),
      m_bIsAsf(false),
      m_bUseIndexPart(false),
      m_bEncBlockOnDisk{},
      m_pSink(nullptr),
      m_pMgrThread(nullptr),
      m_u64ReadPos(0),
      m_bSeekPending(false),
      m_pReadCache(nullptr),
      m_u64ReadCachePos(0),
      m_nReadCacheLen(0),
      m_pPendingRead(nullptr),
      m_nBufStartBlock(0),
      m_nBufStartPiece(0),
      m_nBufBlockCount(0),
      m_nBufPieceCount(0),
      m_nBufferingPercent(0),
      m_nPlayBlock(0),
      m_nPlayPiece(0),
      m_nCompleteFromPlay(0),
      m_nByteRate(0),
      m_nByteRateLookups(0),
      m_u64IndexOffset(0),
      m_nIndexBlock(0),
      m_nIndexPiece(0),
      m_bIndexComplete(false),
      m_bIndexBlocksComplete(false),
      m_nHighestStoredBlock(0),
      m_nTimerFirings{},
      m_nIdlePeerChecks(0),
      m_u64LastTick(0),
      m_nAnnounceInterval(1200),
      m_u64LastAnnounceTick(0),
      m_nLastAnnounceEvent(-1),
      m_u64StartTick(0),
      m_u64Uploaded(0),
      m_u64Downloaded(0),
      m_u64DownloadedSameFw(0),
      m_nDownRate(0),
      m_nUpRate(0),
      m_nInBudget(INT32_MAX),
      m_nOutBudget(INT32_MAX),
      m_nMinRTT(100),
      m_u64LastProgressSave(0) {}

CFileSession::~CFileSession() {
    for (CBuffer* b : m_vecPieceBuffers) b->Release();
    m_vecPieceBuffers.clear();
    for (auto& entry : m_mapBlockCache) entry.second.pBuffer->Release();
    m_mapBlockCache.clear();
    FreeBlockInfo();
    delete[] m_pBlockBuf;
    delete[] m_pReadCache;
    m_file.Close();
    m_fileIndexPart.Close();
}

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
    m_strSavePath = pPath ? pPath : "";
    m_u64FileSize.store(u64Size ? u64Size : kBlockSize, std::memory_order_relaxed);
}

int CFileSession::PostFileSessionThreadMessage(int32_t nMsgID, intptr_t wParam, intptr_t lParam) {
    return PostFilmMsg(m_pMgrThread, this, nMsgID, wParam, lParam);
}

int CFileSession::OnSessionThreadMsg(tagPortThreadMsg& msg) {
    return OnSessionThreadMsg(msg.nMsgID, msg.wParam, msg.lParam);
}

void CFileSession::OnTrackerReply(const unsigned char*, int, int) {
    // Announce replies name peers; the peer set takes them up.
}

void CFileSession::GetRTTAndConn(int& nRtt, int&, int&, int&) {
    const int rtt = m_nMinRTT.load(std::memory_order_relaxed);
    if (rtt < nRtt) nRtt = rtt;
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
        case FSM_MSG_READ_FILE: OnReadRequestMsg(wParam); break;
        default: break;  // peer messages (1648, 17xx) belong to the peer set
    }
    return 0;
}

// ---- IFileSessionBase -------------------------------------------------------------------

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
    // One reading of the size serves the whole window: the session's thread may set it
    // (and the block count with it) while the film opens.
    const uint64_t size = GetFileSize();
    if (u64Position >= size || nLength <= 0) return;
    m_nBufferingPercent = 0;
    uint64_t len = uint64_t(nLength);
    if (len > size - u64Position) len = size - u64Position;
    const uint32_t startBlock = uint32_t(u64Position / kBlockSize);
    uint32_t lastBlock = uint32_t((u64Position + len) / kBlockSize);
    const uint32_t finalBlock = uint32_t((size - 1) / kBlockSize);
    if (lastBlock > finalBlock) lastBlock = finalBlock;
    m_nBufStartPiece = uint32_t((u64Position % kBlockSize) / kPieceSize);
    m_nBufPieceCount = uint32_t((len + kPieceSize - 1) / kPieceSize);
    m_nBufBlockCount = lastBlock - startBlock + 1;
    m_nBufStartBlock = startBlock;
}

int CFileSession::GetBufferingPercent() { return m_nBufferingPercent; }

int CFileSession::SetFilePointer(uint64_t u64Position) {
    if (u64Position >= GetFileSize()) return 0;
    m_u64ReadPos = u64Position;
    m_bSeekPending = true;
    return 1;
}

bool CFileSession::IsFileHeaderComplete(int& nPercent) {
    const int state = m_nState;
    if ((state != kStateRunning && state != kStateCompleteAtOpen) || m_bDeinited) return false;
    if (m_bHeaderComplete || m_bFileComplete) {
        nPercent = 100;
        return true;
    }
    const uint32_t n = std::min<uint32_t>(2, m_nBlockNum);
    uint32_t present = 0, total = 0;
    bool allComplete = true;
    for (uint32_t b = 0; b < n; ++b) {
        const uint32_t pieces = GetNumPieces(b);
        total += pieces;
        if (m_pBlockInfo[b].state.load(std::memory_order_relaxed) == kBlockComplete) {
            present += pieces;
            continue;
        }
        allComplete = false;
        for (uint32_t p = 0; p < pieces; ++p)
            if (m_pBlockInfo[b].pieces[p].load(std::memory_order_relaxed) == kPiecePresent) ++present;
    }
    nPercent = total ? int(present * 100 / total) : 100;
    if (nPercent < 100) return false;
    if (allComplete && m_bBlockHashOK) return true;
    nPercent = 99;
    return false;
}

void CFileSession::GetFlowRpt(uint64_t& u64Have, uint64_t& u64Uploaded, uint32_t& dwDownRate,
                              uint32_t& dwUpRate, uint32_t& dwPercent, int&, int&, int&, int&) {
    const int state = m_nState;
    u64Have = 0;
    dwPercent = 0;
    if (state >= kStateRunning && state <= kStateDestroyRequested && !m_bDeinited)
        dwPercent = GetDownloadPercentage(u64Have);
    u64Uploaded = m_u64Uploaded;
    dwDownRate = m_nDownRate;
    dwUpRate = m_nUpRate;
}

int CFileSession::GetAllConnInfo(char* pText, int& nLength) {
    if (pText) pText[0] = 0;
    nLength = 0;
    return 1;
}

// ---- the reader -------------------------------------------------------------------------

bool CFileSession::PieceAvailableForReader(uint64_t u64Pos) const {
    const uint32_t block = uint32_t(u64Pos / kBlockSize);
    if (block >= m_nBlockNum) return false;
    const BLOCK_INFO& info = m_pBlockInfo[block];
    const bool complete = info.state.load(std::memory_order_relaxed) == kBlockComplete;
    if (CFileSessionEnv::GetSettings().bCrc2Player) return complete;
    return complete ||
           info.pieces[(u64Pos % kBlockSize) / kPieceSize].load(std::memory_order_relaxed) == kPiecePresent;
}

int CFileSession::ReadFile(unsigned char* pBuffer, int nLength) {
    if (nLength < 1 || !pBuffer) return 0;
    int percent = 0;
    if (!IsFileHeaderComplete(percent)) return 0;
    uint64_t pos = m_u64ReadPos;
    if (pos >= GetFileSize()) return 0;
    if (!PieceAvailableForReader(pos)) {
        if (m_bSeekPending.exchange(false)) PostFileSessionThreadMessage(FSM_MSG_SET_PLAYING_POS, 0, 0);
        return 0;
    }
    // The one-block cache (never for position 0, which always asks the session).
    int copied = 0;
    if (m_pReadCache && pos != 0 && pos >= m_u64ReadCachePos &&
        pos < m_u64ReadCachePos + m_nReadCacheLen) {
        const uint64_t avail = m_u64ReadCachePos + m_nReadCacheLen - pos;
        copied = int(std::min<uint64_t>(avail, uint64_t(nLength)));
        std::memcpy(pBuffer, m_pReadCache + (pos - m_u64ReadCachePos), size_t(copied));
        m_u64ReadPos = pos + uint64_t(copied);
        if (copied == nLength) return copied;
        m_nReadCacheLen = 0;
    }
    // Post the rest to the session's thread and wait for its answer; give up when the
    // session is being destroyed, was torn down, or the post failed.
    READ_REQUEST req{pBuffer + copied, nLength - copied, false};
    m_evRead.pLock();
    m_pPendingRead = &req;
    if (!PostFileSessionThreadMessage(FSM_MSG_READ_FILE, reinterpret_cast<intptr_t>(&req), 0)) {
        m_pPendingRead = nullptr;
        m_evRead.pUnLock();
        return copied;
    }
    const uint64_t start = GetTickCount64();
    while (!req.bDone) {
        if (m_bDeinited || m_nState >= kStateDestroyRequested || GetTickCount64() - start > kReadGiveUpMs)
            break;
        m_evRead.pWait(50);
    }
    if (m_pPendingRead == &req) m_pPendingRead = nullptr;  // the thread will not touch it now
    const int got = req.bDone ? req.nLength : 0;
    m_evRead.pUnLock();
    return copied + got;
}

void CFileSession::OnReadRequestMsg(intptr_t wParam) {
    m_evRead.pLock();
    READ_REQUEST* req = reinterpret_cast<READ_REQUEST*>(wParam);
    if (req && m_pPendingRead == req) {  // else its reader has gone: nothing is written
        int len = req->nLength;
        if (m_bDeinited)
            len = 0;
        else
            ReadFileInternal(req->pBuffer, len);
        req->nLength = len;
        req->bDone = true;
        m_pPendingRead = nullptr;
        m_evRead.SetEvent();
    }
    m_evRead.pUnLock();
}

void CFileSession::ReadFileInternal(unsigned char* pBuffer, int& nLength) {
    const int wanted = nLength;
    nLength = 0;
    if (m_nState > kStateCompleteAtOpen || !m_pBlockInfo || wanted <= 0) return;
    if (!m_pReadCache) {
        m_pReadCache = new (std::nothrow) uint8_t[kBlockSize + 8];
        if (!m_pReadCache) return;
    }
    SetPlayingPosition();
    const uint64_t pos = m_u64ReadPos;
    if (pos >= m_u64FileSize) return;
    const uint32_t block = uint32_t(pos / kBlockSize);
    const uint32_t piece = uint32_t((pos % kBlockSize) / kPieceSize);
    int got = 0;
    if (!ReadPieceAlign(block, piece, GetNumPieces(block) - piece, m_pReadCache, got)) return;
    m_u64ReadCachePos = uint64_t(block) * kBlockSize + uint64_t(piece) * kPieceSize;
    m_nReadCacheLen = uint32_t(got);
    const uint64_t end = m_u64ReadCachePos + m_nReadCacheLen;
    if (pos >= end) return;
    const int n = int(std::min<uint64_t>(uint64_t(wanted), end - pos));
    std::memcpy(pBuffer, m_pReadCache + (pos - m_u64ReadCachePos), size_t(n));
    m_u64ReadPos = pos + uint64_t(n);
    nLength = n;
    if (pos == 0 && n >= 4 && !(m_pReadCache[0] == 0x1A && m_pReadCache[1] == 0x45 &&
                                m_pReadCache[2] == 0xDF && m_pReadCache[3] == 0xA3))
        fprintf(stderr, "if input file is mkv header error \n");
}

// ---- life cycle -------------------------------------------------------------------------

void CFileSession::StartTimers() {
    const uint64_t now = GetTickCount64();
    const uint32_t intervals[4] = {m_nAnnounceInterval * 1000, 120000, 1000, 30000};
    for (uint16_t i = 0; i < 4; ++i) {
        m_timers[i].nId = i;
        m_timers[i].bEnabled = true;
        m_timers[i].bTick64 = true;
        m_timers[i].dwInterval = intervals[i];
        m_timers[i].u64LastTick = now;
        m_timers[i].bFired = i == 0;  // the announce timer first runs one interval after start
    }
}

void CFileSession::init() {
    for (auto& t : m_timers) t = FILE_SESSION_TIMER();
    m_nState = kStateOpening;
    if (!OpenFile()) {
        fprintf(stderr, "film %s: cannot open its files at %s\n", m_strHashText.c_str(),
                m_strSavePath.c_str());
        m_nState = kStateOpenFailed;
        return;
    }
    if (IsFinish() && m_bBlockHashOK) {
        // Complete when opened: a seed. It keeps its timers (send budgets, block cache,
        // idle peers) and is recorded as finished, its progress file being no longer kept.
        if (!m_bMemFile && !gHashDB2.isFileFinished(m_strSavePath.c_str(), m_strHashText.c_str(), m_u64FileSize)) {
            m_file.Flush();
            gHashDB2.saveFile2Hash(m_strSavePath.c_str(), m_strHashText.c_str());
        }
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
    m_bPaused = true;
    m_evRead.pLock();
    m_bDeinited = true;
    m_pPendingRead = nullptr;
    m_evRead.ResetEvent();  // every waiting reader wakes and sees the session gone
    m_evRead.pUnLock();
    PeersCloseAll();
    for (auto& entry : m_mapBlockCache) entry.second.pBuffer->Release();
    m_mapBlockCache.clear();
    for (CBuffer* b : m_vecPieceBuffers) b->Release();
    m_vecPieceBuffers.clear();
    FreeBlockInfo();
}

void CFileSession::DoPause() {
    const int state = m_nState;
    if (state == kStateOpenFailed || state > kStateCompleteAtOpen || m_bPaused || !m_pSink) return;
    SavePieces(true);
    m_bPaused = true;
    AddTrackerAnnounceTask(true, 0, false);
    PeersCloseAll();
    if (IFileSessionSink* sink = m_pSink) sink->OnStatusRpt(kStatusPaused);
}

void CFileSession::DoResume() {
    const int state = m_nState;
    if (state == kStateOpenFailed || state > kStateCompleteAtOpen || !m_bPaused || !m_pSink) return;
    m_nState = kStateRunning;
    m_bPaused = false;
    if (!m_bFileComplete) m_u64StartTick = 0;
    AddTrackerAnnounceTask(true, 2, false);
    if (IFileSessionSink* sink = m_pSink) sink->OnStatusRpt(kStatusDownloading);
}

int CFileSession::DestroyRequest(bool bDeleteFiles) {
    IFileSessionSink* sink = m_pSink;
    if (!sink || m_nState > kStateCompleteAtOpen) return 0;
    return PostFileSessionThreadMessage(FSM_MSG_DESTROY_REQUEST, reinterpret_cast<intptr_t>(sink),
                                        bDeleteFiles ? 1 : 0)
               ? 1
               : 0;
}

void CFileSession::DoDestroyFileSessionRequest(IFileSessionSink* pSink, bool bDeleteFiles) {
    IFileSessionSink* sink = m_pSink;
    if (!sink || pSink != sink || m_nState > kStateCompleteAtOpen) return;
    m_bDeleteFiles = bDeleteFiles;
    m_nState = kStateDestroyRequested;
    sink->OnDestroy();
    if (!bDeleteFiles && m_nState != kStateOpenFailed && m_pBlockInfo) SavePieces(true);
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
    for (auto& entry : m_mapBlockCache) entry.second.pBuffer->Release();
    m_mapBlockCache.clear();
    CFileSessionEnv::RemoveFileSession(this);
    if (!bDeleteFiles && m_pBlockInfo && !m_strRecPath.empty()) SavePieces(true);
    PeersCloseAll();
    m_file.Close();
    const bool indexPartWasOpen = m_fileIndexPart.IsValid() && !m_fileIndexPart.IsMemMode();
    int64_t indexPartSize = indexPartWasOpen ? m_fileIndexPart.size() : -1;
    m_fileIndexPart.Close();
    if (indexPartWasOpen && indexPartSize == 0) unlink(m_strIndexPartPath.c_str());
    if (m_bFileComplete && !m_strRecPath.empty()) DeleteProgressFiles();
    if (bDeleteFiles && !m_strSavePath.empty()) {
        DeleteProgressFiles();
        unlink(m_strSavePath.c_str());
        unlink(m_strIndexPartPath.c_str());
    }
    // The thread's own step (it holds the film): no film reference travels with it.
    if (m_pMgrThread) m_pMgrThread->PostThreadMsg(FSM_MSG_DESTROY_SESSION, AsMsgTarget(), 0, 0);
}

void CFileSession::OnFinish() {
    if (m_nState == kStateCompleteAtOpen) return;
    SavePieces(true);
    CombineIndexPartFile();
    PostFileSessionThreadMessage(FSM_MSG_FINISH, 0, 0);
}

void CFileSession::DoFinishFileSession() {
    m_bFileComplete = true;
    SavePieces(true);
    CombineIndexPartFile();
    DeleteProgressFiles();
    if (!m_strIndexPartPath.empty() && !m_fileIndexPart.IsMemMode()) {
        m_fileIndexPart.Close();
        unlink(m_strIndexPartPath.c_str());
    }
    m_nMaxConnection = 15;
    const bool retained = PeersRetainAfterFinish();
    if (!m_bMemFile && m_file.IsValid()) {
        // Every byte reaches the file before its size and time are recorded.
        m_file.Close();
        m_file.Open(m_strSavePath.c_str(), false, true, false);
        gHashDB2.saveFile2Hash(m_strSavePath.c_str(), m_strHashText.c_str());
    }
    IFileSessionSink* sink = m_pSink;
    if (sink) sink->OnFileComplete();
    if (retained && sink && !m_bMemFile) {
        m_bFileWritable = false;
        m_file.Close();
        if (m_file.Open(m_strSavePath.c_str(), true, false, false) == 0) sink->OnStatusRpt(kStatusSeeding);
        else PeersCloseAll();
    } else {
        PeersCloseAll();
    }
}

// ---- timers, announce, flow -------------------------------------------------------------

void CFileSession::RunCallBack(long, uint64_t u64Tick) {
    m_u64LastTick = u64Tick;
    const int state = m_nState;
    if (state < 2 || state > 7) return;
    for (FILE_SESSION_TIMER& t : m_timers) {
        if (!t.bEnabled) continue;
        if (t.bFired && u64Tick - t.u64LastTick < t.dwInterval) continue;
        t.bFired = true;
        t.u64LastTick = u64Tick;
        OnTimer(t.nId);
    }
}

void CFileSession::OnTimer(uint16_t nId) {
    if (nId < 4) ++m_nTimerFirings[nId];
    switch (nId) {
        case 0:
            if (!m_bPaused) AddTrackerAnnounceTask(true, 0, false);
            break;
        case 1:
            if (m_nState >= 3 && m_nState <= 7 && !m_bPaused) PeersKeepAlive();
            break;
        case 2: UpdateFlow(); break;
        case 3: PeersUpdatePeerList(); break;
        default: break;
    }
}

int CFileSession::AddTrackerAnnounceTask(bool bForce, int nEvent, bool) {
    const int state = m_nState;
    if (!m_pSink || state == kStateOpenFailed || state > kStateCompleteAtOpen) return 0;
    if (nEvent == 0) {
        if (m_bFileComplete) return 0;
        nEvent = m_bPaused ? 3 : 2;
    }
    const uint64_t now = GetTickCount64();
    if (!bForce && nEvent == m_nLastAnnounceEvent &&
        !(nEvent == 2 && now - m_u64LastAnnounceTick >= 60000))
        return 0;
    m_u64LastAnnounceTick = now;
    m_nLastAnnounceEvent = nEvent;
    // The tracker session sends the announce once it is attached to the engine.
    return 1;
}

void CFileSession::UpdateFlow() {
    m_nInBudget = INT32_MAX;
    m_nOutBudget = INT32_MAX;
    const int state = m_nState;
    if (state >= 2 && state <= 7) {
        if (m_bPaused || !m_pSink) {
            m_nDownRate = 0;
            m_nUpRate = 0;
        } else {
            PeersTimeoutIdle();
            if (PeersCount() == 0) {
                m_nMinRTT.store(2000, std::memory_order_relaxed);
                m_nDownRate = 0;
                m_nUpRate = 0;
            }
        }
    }
    CheckCachedFileBuffer();
}

void CFileSession::AddBytesDownloaded(uint64_t n, bool bSameFirewall) {
    m_u64Downloaded += n;
    if (bSameFirewall) m_u64DownloadedSameFw += n;
}

// ---- hooks of the peer set --------------------------------------------------------------
// The peer code fills these in; with no peer connected each one has nothing to do.

void CFileSession::PeersSendHave(uint32_t) {}
void CFileSession::PeersSendUnHave(uint32_t) {}
void CFileSession::PeersSendCancel(uint32_t, uint32_t, CPerson*) {}
void CFileSession::PeersSendBadBlockNotify(uint32_t) {}
void CFileSession::PeersCloseAll() { m_vecPersons.clear(); }
bool CFileSession::PeersRetainAfterFinish() { return false; }
void CFileSession::PeersTimeoutIdle() { ++m_nIdlePeerChecks; }
void CFileSession::PeersKeepAlive() {}
void CFileSession::PeersUpdatePeerList() {}
void CFileSession::RememberBadSource(CPerson*, uint32_t) {}
