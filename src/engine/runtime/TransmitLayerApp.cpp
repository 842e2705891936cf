// The engine facade.
#include "engine/runtime/TransmitLayerApp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "crypto/HashText.h"
#include "engine/IFileSessionBase.h"
#include "engine/ILiveManager.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/PeerId.h"
#include "engine/core/ThreadPayload.h"
#include "engine/runtime/FileSessionMgrThread.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/WorkThread.h"
#include "engine/wire/DynRandomHeader.h"
#include "port/Buffer.h"
#include "port/PortSocket.h"
#include "port/PortTick.h"

namespace {

constexpr int kMaxPoolThreadsSetting = 19;

}  // namespace

CTransmitLayerApp::CTransmitLayerApp(CEngineContext& ctx) : m_ctx(ctx) {}
CTransmitLayerApp::~CTransmitLayerApp() = default;

CEngineContext& CTransmitLayerApp::Context() { return m_ctx; }
CFileSessionTable& CTransmitLayerApp::Films() { return m_ctx.Films(); }

void CTransmitLayerApp::SetServerAddrs(const char* pQuery, const char* pReg, const char* pStun, const char* pStat) {
  m_ctx.SetServerAddrs(pQuery, pReg, pStun, pStat);
}

int CTransmitLayerApp::InitInstance(const char* pConfigDir, unsigned short wRtmpPort) {
  if (m_ctx.m_addrQuery.strHost.empty()) return 0;
  if (!pConfigDir || !*pConfigDir) {
    std::fprintf(stderr, "engine: no configuration folder given\n");
    return 0;
  }
  if (m_ctx.m_pWorkThread.load()) {
    // The engine runs: its threads read the settings, so they are not re-read under them.
    return 1;
  }
  CPortSocket::start_up();
  CBuffer::Init();
  m_ctx.m_strConfigDir = pConfigDir;
  m_ctx.m_wRtmpPort.store(wRtmpPort);
  m_ctx.PrepareCiphers();
  if (!m_ctx.ReadConfiguration()) {
    CPortSocket::clean_up();
    CBuffer::Destroy();
    return 0;
  }
  m_ctx.Flow().Reset();
  m_ctx.Films().ReopenForFilms();
  m_ctx.Flow().m_nOutEmgencyPiecesStat.store(m_ctx.GetStrategy().snd_emg_pnum);
  new CWorkThread(m_ctx);
  m_bInited.store(true);
  return 1;
}

int CTransmitLayerApp::ExitInstance() {
  if (CWorkThread* w = m_ctx.m_pWorkThread.load()) w->quitnotify(true);
  if (m_bInited.exchange(false)) {
    CPortSocket::clean_up();
    CBuffer::Destroy();
  }
  return 0;
}

void CTransmitLayerApp::SetPeerIDVendor(const char* pCode) { m_ctx.SetPeerIDVendorCode(pCode); }

int CTransmitLayerApp::GetUID(int& nOperChap, int& nSubOperChap) {
  nOperChap = m_ctx.m_nOperChap;
  nSubOperChap = m_ctx.m_nSubOperChap;
  return static_cast<int>(m_ctx.m_dwUID.load());
}

int CTransmitLayerApp::GetLocalRtmpPort() { return m_ctx.LiveManager()->GetListenPort(); }

IFileSessionBase* CTransmitLayerApp::DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size,
                                                  IFileSessionSink* pSink, bool bMemFile, bool bLive) {
  if (bLive) return m_ctx.LiveManager()->StartLiveSession(pSavePath, pHash, static_cast<long long>(u64Size), pSink);
  // A film is named by its 32-character hash text; anything else names no film.
  unsigned char raw[20];
  if (!pHash || std::strlen(pHash) != kHashTextLen || !HashFromString(pHash, raw) || !pSavePath) return nullptr;
  if (std::all_of(raw, raw + 20, [](unsigned char c) { return c == 0; })) {
    std::fprintf(stderr, "film %s: the hash is all zeros and names no film; refused\n", pHash);
    return nullptr;
  }
  CFileSessionTable& films = m_ctx.Films();
  if (films.FindFileSession(pHash)) return nullptr;
  if (!m_ctx.m_bHaveTrackerList.load()) {
    // Under the wake lock the work thread cannot go (it unpublishes itself under it).
    std::lock_guard<std::mutex> g(m_ctx.m_wakeLock);
    if (CWorkThread* w = m_ctx.m_pWorkThread.load()) {
      w->LogonTrackerNotify();
      w->Wake();
    }
  }

  CFileSessionMgrThread* thread = films.GetFileSessionMgrThread(true);
  if (!thread) return nullptr;  // the engine ends: no film starts
  IEngineFileSession* session =
      m_ctx.Services().pFileSessions->CreateFileSession(pSavePath, pHash, u64Size, pSink, bMemFile, thread);
  // Two callers with one hash: the second finds it taken and gives its film up.
  if (!session || !films.AddIfAbsent(pHash, session)) {
    // Nothing takes up the reservation: give it back.
    thread->ThreadLock();
    thread->RemovePendingReservation();
    thread->ThreadUnLock();
    if (session) session->Release();
    return nullptr;
  }
  // The engine's reference on the film travels with the message: the film may be gone once it
  // is posted (the engine ending), so nothing of it is read after the post.
  IFileSessionBase* base = session->GetFileSessionBase();
  thread->PostThreadMsg(FSM_MSG_ACCEPT_SESSION, reinterpret_cast<intptr_t>(session), 0, 0);
  return base;
}

int CTransmitLayerApp::DeleteFile(const char*) { return 1; }
int CTransmitLayerApp::SetFlowStrategy(int, int) { return 0; }
int CTransmitLayerApp::GetFlowStrategy(int&) { return 0; }
int CTransmitLayerApp::SetFlowSavingMOD(bool) { return 0; }

void CTransmitLayerApp::SetMaxFileSessionThreadNum(int n) {
  if (n >= 1 && n <= kMaxPoolThreadsSetting) {
    m_ctx.Films().SetMaxThreads(n);
  }
}

namespace {

// A film question for the work thread: 1 when there is no work thread, else 0 (posted when the
// texts are there). Only the low 32 bits of the size travel, in lParam; the texts are copies
// the message owns.
int PostFilmQuestion(CEngineContext& ctx, int32_t nMsgID, uint64_t u64Size, const char* pHash, const char* pName, bool bNeedsName) {
  CWorkThread* w = ctx.m_pWorkThread.load();
  if (!w) return 1;
  if (!pHash || (bNeedsName && !pName)) return 0;
  PostOwnedMsg(w, nMsgID, std::make_unique<QUERY_TEXTS_PAYLOAD>(pHash, pName ? pName : ""),
               static_cast<intptr_t>(static_cast<int32_t>(u64Size & 0xFFFFFFFFu)), 0);
  return 0;
}

}  // namespace

int CTransmitLayerApp::AsyncTranslateFileName(uint64_t u64Size, const char* pHash) {
  return PostFilmQuestion(m_ctx, WORK_MSG_TRANSLATE_NAME, u64Size, pHash, nullptr, false);
}

int CTransmitLayerApp::AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) {
  return PostFilmQuestion(m_ctx, WORK_MSG_TRANSLATE_NEXT, u64Size, pHash, pName, true);
}

int CTransmitLayerApp::AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) {
  return PostFilmQuestion(m_ctx, WORK_MSG_TRANSLATE_BACK, u64Size, pHash, pName, true);
}

void CTransmitLayerApp::iOSNotifySet(const char* pToken, bool bFlag) {
  m_ctx.Services().pStats->iOSNotifySet(pToken, bFlag);
}
void CTransmitLayerApp::iOSNotifyUnSet(const char* pToken, bool bFlag) {
  m_ctx.Services().pStats->iOSNotifyUnSet(pToken, bFlag);
}

int CTransmitLayerApp::GetAllInOnePopUrl(int nKind, bool bA, bool bB) {
  CWorkThread* w = m_ctx.m_pWorkThread.load();
  if (!w) return 0;
  return w->PostThreadMsg(WORK_MSG_POP_URL, nKind, bA ? 1 : 0, bB ? 1 : 0);
}

void CTransmitLayerApp::clickReport2StatServer(const char* p1, const char* p2, unsigned n) {
  m_ctx.Services().pStats->clickReport(p1, p2, n);
}
void CTransmitLayerApp::playEndReport2StatServer(const char* p, unsigned n1, unsigned n2) {
  m_ctx.Services().pStats->playEndReport(p, n1, n2);
}
void CTransmitLayerApp::playerSessionReport2StatServer(unsigned n1, unsigned n2) {
  m_ctx.Services().pStats->playerSessionReport(n1, n2);
}
void CTransmitLayerApp::adshowReport2AppServer(int n1, int n2, int n3, int n4, const char* p1, int n5, const char* p2) {
  m_ctx.Services().pStats->adshowReport(n1, n2, n3, n4, p1, n5, p2);
}

void CTransmitLayerApp::UpdateGlobalFlow() {
  int minRtt = kNoUdxRtt, a = 0, b = 0, c = 0;
  m_ctx.Films().GetFileSessionMinRTTAndConn(minRtt, a, b, c);
  m_ctx.LiveManager()->GetLiveSessionMinRTTAndConn(minRtt, a, b, c);
  // The lowest stream round trip the live threads saw in this period counts too.
  const int seen = m_ctx.Flow().TakeMinUdxRtt();
  if (seen < minRtt) minRtt = seen;
  m_ctx.Flow().Update(minRtt, m_ctx.GetStrategy().snd_emg_pnum);
}
