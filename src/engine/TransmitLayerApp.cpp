// The engine facade.
#include "engine/TransmitLayerApp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crypto/HashText.h"
#include "engine/DynRandomHeader.h"
#include "engine/EngineServices.h"
#include "engine/FileSessionMgrThread.h"
#include "engine/GlobalFlow.h"
#include "engine/ILiveManager.h"
#include "engine/PeerId.h"
#include "engine/WorkThread.h"
#include "engine/session/IFileSessionBase.h"
#include "port/Buffer.h"
#include "port/PortSocket.h"
#include "port/PortTick.h"

// Holds the engine's settings and identity, and routes the application's calls to the threads that
// do the work. SetServerAddrs must supply a query server before InitInstance, which reads the
// configuration and then starts the work thread. DownloadFile picks or creates a pool thread,
// posts the new session to it and lists it by hash text, while name queries go to the work thread
// as messages. m_csLock guards the film map and the pool's thread list; the identity and the
// strategy have locks of their own. m_csLock is taken before a pool thread's own lock and is
// re-entered by nested calls, so it must stay recursive.
CTransmitLayerApp theApp;
ITransmitLayerSink* g_pTransmitLayerSink = nullptr;
const char* gstrRecPostFix = ".zrrec";

namespace {

// The highest pool size SetMaxFileSessionThreadNum accepts.
constexpr int kMaxPoolThreadsSetting = 19;
constexpr int kMaxConnectionsPerFilm = 40;

}  // namespace

ITransmitLayerBase* TransmitLayerInit(ITransmitLayerSink* pSink) {
  g_pTransmitLayerSink = pSink;
  return &theApp;
}

CTransmitLayerApp::CTransmitLayerApp() {
  std::memset(m_szPeerID, 0, sizeof(m_szPeerID));
  std::memset(m_szPacketHeader, 0, sizeof(m_szPacketHeader));
}

CTransmitLayerApp::~CTransmitLayerApp() = default;

// Copies under the identity lock, so a reader cannot get half of an id that RebuildPeerId is
// replacing. The 20 bytes are binary, with no terminating zero.
void CTransmitLayerApp::GetPeerID(char* out20) {
  CAutoPortLock_PTR g(&m_csIdentity);
  std::memcpy(out20, m_szPeerID, sizeof(m_szPeerID));
}

// Returns a copy, so the caller's values stay consistent when ReadStrategyInfo swaps in new ones.
STRATEGY_INFO CTransmitLayerApp::GetStrategy() {
  CAutoPortLock_PTR g(&m_csStrategy);
  return m_stStrategy;
}

// The port constants apply where the text names no port. Addresses found in the profile replace
// these during InitInstance.
void CTransmitLayerApp::SetServerAddrs(const char* pQuery, const char* pReg, const char* pStun, const char* pStat) {
  m_addrQuery = ParseServerAddr(pQuery, kQueryServerPort);
  m_addrReg = ParseServerAddr(pReg, kRegServerPort);
  m_addrStun = ParseServerAddr(pStun, kStunServerPort);
  m_addrStat = ParseServerAddr(pStat, kStatServerPort);
}

void CTransmitLayerApp::ReadStrategyInfo(const char* pSource) {
  // Parsed into a local first: the file is read without the lock, and readers see either the old
  // strategy or the new one, not a mixture.
  STRATEGY_INFO s;
  ::ReadStrategyInfo(pSource, s);
  CAutoPortLock_PTR g(&m_csStrategy);
  m_stStrategy = s;
}

int CTransmitLayerApp::LoadFunctionSupportAndUseFlag(bool& bUdxEncryptSupport, bool& bDynCryptoSupport,
                                                     bool& bUdxProtocolSupport, bool& bUdxEncryptUse,
                                                     bool& bDynCryptoUse, bool& bUdxProtocolUse, bool& bTcpFirstUse) {
  FUNCTION_FLAGS f;
  // Depends on m_strConfigDir and on m_custom.bDebug, so the custom options have to be read before
  // this call.
  LoadFunctionFlags(m_strConfigDir, m_custom.bDebug, f);
  bUdxEncryptSupport = f.bUdxEncryptSupport;
  bDynCryptoSupport = f.bDynCryptoSupport;
  bUdxProtocolSupport = f.bUdxProtocolSupport;
  bUdxEncryptUse = f.bUdxEncryptUse;
  bDynCryptoUse = f.bDynCryptoUse;
  bUdxProtocolUse = f.bUdxProtocolUse;
  bTcpFirstUse = f.bTcpFirstUse;
  return 1;
}

// Writes the file only. The switches of the running engine keep their values until
// ReadConfiguration loads them again.
void CTransmitLayerApp::SaveFunctionSupportAndUseFlag(bool bUdxEncryptSupport, bool bDynCryptoSupport,
                                                      bool bUdxProtocolSupport, bool bUdxEncryptUse,
                                                      bool bDynCryptoUse, bool bUdxProtocolUse, bool bTcpFirstUse) {
  FUNCTION_FLAGS f;
  f.bUdxEncryptSupport = bUdxEncryptSupport;
  f.bDynCryptoSupport = bDynCryptoSupport;
  f.bUdxProtocolSupport = bUdxProtocolSupport;
  f.bUdxEncryptUse = bUdxEncryptUse;
  f.bDynCryptoUse = bDynCryptoUse;
  f.bUdxProtocolUse = bUdxProtocolUse;
  f.bTcpFirstUse = bTcpFirstUse;
  if (!SaveFunctionFlags(m_strConfigDir, f)) std::fprintf(stderr, "engine: cannot write %s\n", kMachineInfoCfg);
}

// Whole days since installation, rounded down: 200000 seconds give 2. An unknown install time
// counts as 3650 days, and a clock set back before the installation gives 0 rather than a negative
// age.
int64_t CTransmitLayerApp::GetInstallDays() {
  const int64_t inst = m_llInstallTime.load();
  if (inst == 0) return 3650;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (now < inst) return 0;
  return (now - inst) / 86400;
}

void CTransmitLayerApp::RebuildPeerId(bool bServerMode) {
  char id[20];
  // Uses the stored UID and reliable-UDP support switches, so those must be set before the call.
  // The id is built outside the lock and copied in whole.
  ZrUID2BtPeerID(m_dwUID.load(), 0, nullptr, '-', false, false, false, false, m_bUdxEncryptSupport.load(), true,
                 bServerMode, m_bUdxProtocolSupport.load(), id);
  CAutoPortLock_PTR g(&m_csIdentity);
  std::memcpy(m_szPeerID, id, sizeof(id));
}

// Loads all settings in dependency order, the peer id last. The one failure is a bind address that
// does not resolve; by then the UID, channel numbers and server addresses have already been
// replaced.
bool CTransmitLayerApp::ReadConfiguration() {
  ReadCustomOptions(m_strConfigDir, m_custom);
  ReadStrategyInfo(ConfigPath(m_strConfigDir, kStrategyCfg).c_str());

  PROFILE_INFO prof;
  ReadProfile(m_strConfigDir, static_cast<int64_t>(time(nullptr)), prof);
  m_dwUID.store(prof.dwUID);
  m_llInstallTime.store(prof.llInstallTime);
  m_nOperChap = prof.nOperChap;
  m_nSubOperChap = prof.nSubOperChap;
  // A profile address overrides the one from SetServerAddrs, and the built-in hosts below fill in
  // only what both left empty. The query server has no built-in host because InitInstance has
  // already refused an empty one.
  if (!prof.strStun.empty()) m_addrStun = ParseServerAddr(prof.strStun.c_str(), kStunServerPort);
  if (!prof.strStat.empty()) m_addrStat = ParseServerAddr(prof.strStat.c_str(), kStatServerPort);
  if (!prof.strReg.empty()) m_addrReg = ParseServerAddr(prof.strReg.c_str(), kRegServerPort);
  if (!prof.strQuery.empty()) m_addrQuery = ParseServerAddr(prof.strQuery.c_str(), kQueryServerPort);
  if (m_addrStun.strHost.empty()) m_addrStun = ParseServerAddr(kDefaultStunHost, kStunServerPort);
  if (m_addrStat.strHost.empty()) m_addrStat = ParseServerAddr(kDefaultStatHost, kStatServerPort);
  if (m_addrReg.strHost.empty()) m_addrReg = ParseServerAddr(kDefaultRegHost, kRegServerPort);
  if (prof.bBindIpUnresolved) {
    // Binding anywhere else than the configured address is not an option.
    std::fprintf(stderr, "engine: bindip %s does not resolve; not starting\n", prof.strBindIp.c_str());
    return false;
  }
  m_dwBindIP.store(prof.dwBindIp);
  // 0 keeps the port in use (none before the first start, which picks one at random).
  if (prof.nBindPort != 0) m_wBindPort.store(static_cast<uint16_t>(prof.nBindPort));

  bool es, ds, ps, eu, du, pu, tf;
  LoadFunctionSupportAndUseFlag(es, ds, ps, eu, du, pu, tf);
  m_bUdxEncryptSupport.store(es);
  m_bUdxProtocolSupport.store(ps);
  m_bUdxEncryptUse.store(eu);
  m_bDynCryptoUse.store(du);
  m_bUdxProtocolUse.store(pu);
  m_bTcpFirst.store(tf);

  // Must follow the stores above, since the id encodes the UID and the support switches. A nonzero
  // bind address marks server mode.
  RebuildPeerId(m_dwBindIP.load() != 0);
  return true;
}

int CTransmitLayerApp::InitInstance(const char* pConfigDir, unsigned short wRtmpPort) {
  // These refusals come before anything is started, so they have nothing to undo.
  if (m_addrQuery.strHost.empty()) return 0;
  if (!pConfigDir || !*pConfigDir) {
    std::fprintf(stderr, "engine: no configuration folder given\n");
    return 0;
  }
  if (g_pWorkThread.load()) {
    // The engine runs: its threads read the settings, so they are not re-read under them.
    return 1;
  }
  // From here on each exit must be matched by clean_up and Destroy: the failure path below does it
  // at once, a successful start leaves it to ExitInstance.
  CPortSocket::start_up();
  CBuffer::Init();
  m_strConfigDir = pConfigDir;
  m_wRtmpPort.store(wRtmpPort);

  m_ideaDefault.SetDefaultKey();
  gBuildZrDynRandomHeader(m_szPacketHeader);
  // The key is derived from the header bytes, so the header has to be generated first.
  m_ideaHeader.SetKeyByData(m_szPacketHeader, sizeof(m_szPacketHeader));

  if (!ReadConfiguration()) {
    CPortSocket::clean_up();
    CBuffer::Destroy();
    return 0;
  }
  // Done before the work thread exists, so the reset cannot wipe figures that a running thread has
  // begun to count.
  ResetGlobalFlowFigures();
  {
    CAutoPortLock_PTR g(&m_csStrategy);
    g_nOutEmgencyPiecesStat.store(m_stStrategy.snd_emg_pnum);
  }
  // Comes after all settings are in place because the thread reads them. The pointer is not kept
  // here; the other methods reach the thread through g_pWorkThread.
  new CWorkThread();
  m_bInited.store(true);
  return 1;
}

int CTransmitLayerApp::ExitInstance() {
  // The thread is told to quit before the sockets and buffers are released.
  if (CWorkThread* w = g_pWorkThread.load()) w->quitnotify(true);
  // The exchange lets one call do the cleanup for each successful start; a repeated exit, or one
  // without a start, skips it.
  if (m_bInited.exchange(false)) {
    CPortSocket::clean_up();
    CBuffer::Destroy();
  }
  return 0;
}

void CTransmitLayerApp::SetPeerIDVendor(const char* pCode) { SetPeerIDVendorCode(pCode); }

// The UID is returned as a signed int, so one above 2147483647 appears negative; converting back
// to uint32_t restores it.
int CTransmitLayerApp::GetUID(int& nOperChap, int& nSubOperChap) {
  nOperChap = m_nOperChap;
  nSubOperChap = m_nSubOperChap;
  return static_cast<int>(m_dwUID.load());
}

int CTransmitLayerApp::GetLocalRtmpPort() { return GetLiveManager()->GetListenPort(); }

// Returns null for a malformed hash, a missing path, a film already listed or a session that could
// not be created. Live requests skip these checks and go straight to the live manager.
IFileSessionBase* CTransmitLayerApp::DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size,
                                                  IFileSessionSink* pSink, bool bMemFile, bool bLive) {
  if (bLive) return GetLiveManager()->StartLiveSession(pSavePath, pHash, static_cast<long long>(u64Size), pSink);
  // A film is named by its 32-character hash text; anything else names no film.
  unsigned char raw[20];
  // The decoded bytes are not used further; decoding only proves that the text is a valid hash.
  if (!pHash || std::strlen(pHash) != kHashTextLen || !HashFromString(pHash, raw) || !pSavePath) return nullptr;
  // An early way out for duplicates, before any tracker logon. The lock is released again on
  // return, so the test is repeated below.
  if (FindFileSession(pHash)) return nullptr;
  CWorkThread* w = g_pWorkThread.load();
  if (w && !w->IsHaveTrackerList()) w->LogonTrackerNotify();

  CAutoPortLock_PTR g(&m_csLock);
  // This test decides: m_csLock is now held until the film is in the map, so two simultaneous
  // requests for one hash cannot both create a session.
  if (m_mapFileSessions.count(pHash)) return nullptr;
  // Re-enters m_csLock, and reserves a place on the thread until the posted session is accepted.
  CFileSessionMgrThread* thread = GetFileSessionMgrThread(true);
  IEngineFileSession* session =
      GetEngineServices().pFileSessions->CreateFileSession(pSavePath, pHash, u64Size, pSink, bMemFile, thread);
  if (!session) {
    // Nothing takes up the reservation: give it back.
    thread->ThreadLock();
    thread->RemovePendingReservation();
    thread->ThreadUnLock();
    return nullptr;
  }
  // The pool thread may handle this before the map entry exists, but RemoveFileSession has to wait
  // for m_csLock and so cannot run ahead of the insertion.
  thread->PostThreadMsg(FSM_MSG_ACCEPT_SESSION, reinterpret_cast<intptr_t>(session), 0,
                        reinterpret_cast<intptr_t>(session));
  m_mapFileSessions[pHash] = session;
  return session->GetFileSessionBase();
}

int CTransmitLayerApp::DeleteFile(const char*) { return 1; }
int CTransmitLayerApp::SetFlowStrategy(int, int) { return 0; }
int CTransmitLayerApp::GetFlowStrategy(int&) { return 0; }
int CTransmitLayerApp::SetFlowSavingMOD(bool) { return 0; }

// Values outside 1 to 19 are ignored without notice. Lowering the limit ends no existing thread;
// it counts at the next choice of a thread.
void CTransmitLayerApp::SetMaxFileSessionThreadNum(int n) {
  if (n >= 1 && n <= kMaxPoolThreadsSetting) {
    CAutoPortLock_PTR g(&m_csLock);
    CFileSessionMgrThread::m_nMaxFileSessionMgrThread = n;
  }
}

// Returns 1 when the engine is not running. 0 means posted, but also a null hash, so it does not
// prove that a query was sent.
int CTransmitLayerApp::AsyncTranslateFileName(uint64_t u64Size, const char* pHash) {
  CWorkThread* w = g_pWorkThread.load();
  if (!w) return 1;
  if (!pHash) return 0;
  // The hash is duplicated because the caller's text may be gone when the message is handled; the
  // copy travels with the message. Only the low 32 bits of the size are sent: 5000000000 goes out
  // as 705032704.
  w->PostThreadMsg(WORK_MSG_TRANSLATE_NAME, reinterpret_cast<intptr_t>(strdup(pHash)),
                   static_cast<intptr_t>(static_cast<int32_t>(u64Size & 0xFFFFFFFFu)), 0);
  return 0;
}

int CTransmitLayerApp::AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) {
  CWorkThread* w = g_pWorkThread.load();
  if (!w) return 1;
  // Both texts are tested before either is duplicated, so a refused call leaves no copy behind.
  if (!pHash || !pName) return 0;
  w->PostThreadMsg(WORK_MSG_TRANSLATE_NEXT, reinterpret_cast<intptr_t>(strdup(pHash)),
                   static_cast<intptr_t>(static_cast<int32_t>(u64Size & 0xFFFFFFFFu)),
                   reinterpret_cast<intptr_t>(strdup(pName)));
  return 0;
}

int CTransmitLayerApp::AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) {
  CWorkThread* w = g_pWorkThread.load();
  if (!w) return 1;
  if (!pHash || !pName) return 0;
  // Differs from the next-file request only in the message id; the same return values and copied
  // texts apply.
  w->PostThreadMsg(WORK_MSG_TRANSLATE_BACK, reinterpret_cast<intptr_t>(strdup(pHash)),
                   static_cast<intptr_t>(static_cast<int32_t>(u64Size & 0xFFFFFFFFu)),
                   reinterpret_cast<intptr_t>(strdup(pName)));
  return 0;
}

// This and the report calls below go directly to the statistics service, without a message or a
// test that the work thread runs.
void CTransmitLayerApp::iOSNotifySet(const char* pToken, bool bFlag) {
  GetEngineServices().pStats->iOSNotifySet(pToken, bFlag);
}
void CTransmitLayerApp::iOSNotifyUnSet(const char* pToken, bool bFlag) {
  GetEngineServices().pStats->iOSNotifyUnSet(pToken, bFlag);
}

int CTransmitLayerApp::GetAllInOnePopUrl(int nKind, bool bA, bool bB) {
  CWorkThread* w = g_pWorkThread.load();
  // 0 means not running here, whereas the translate calls return 1 for that.
  if (!w) return 0;
  return w->PostThreadMsg(WORK_MSG_POP_URL, nKind, bA ? 1 : 0, bB ? 1 : 0);
}

void CTransmitLayerApp::clickReport2StatServer(const char* p1, const char* p2, unsigned n) {
  GetEngineServices().pStats->clickReport(p1, p2, n);
}
void CTransmitLayerApp::playEndReport2StatServer(const char* p, unsigned n1, unsigned n2) {
  GetEngineServices().pStats->playEndReport(p, n1, n2);
}
void CTransmitLayerApp::playerSessionReport2StatServer(unsigned n1, unsigned n2) {
  GetEngineServices().pStats->playerSessionReport(n1, n2);
}
void CTransmitLayerApp::adshowReport2AppServer(int n1, int n2, int n3, int n4, const char* p1, int n5,
                                               const char* p2) {
  GetEngineServices().pStats->adshowReport(n1, n2, n3, n4, p1, n5, p2);
}

// The lock covers the lookup only; the returned pointer does not keep the session alive.
IEngineFileSession* CTransmitLayerApp::FindFileSession(const char* pHashText) {
  if (!pHashText) return nullptr;
  CAutoPortLock_PTR g(&m_csLock);
  auto it = m_mapFileSessions.find(pHashText);
  return it == m_mapFileSessions.end() ? nullptr : it->second;
}

void CTransmitLayerApp::AddFileSession(const char* pHashText, IEngineFileSession* pSession) {
  if (!pHashText || !pSession) return;
  CAutoPortLock_PTR g(&m_csLock);
  // Replaces an existing entry for the same hash, unlike DownloadFile, which refuses a duplicate.
  m_mapFileSessions[pHashText] = pSession;
}

// Searches by pointer, since the map is keyed by hash text. The session itself is not deleted, and
// one that is not listed is ignored.
void CTransmitLayerApp::RemoveFileSession(IEngineFileSession* pSession) {
  CAutoPortLock_PTR g(&m_csLock);
  for (auto it = m_mapFileSessions.begin(); it != m_mapFileSessions.end(); ++it) {
    if (it->second == pSession) {
      m_mapFileSessions.erase(it);
      return;
    }
  }
}

// Takes a snapshot of each thread's load and lets ChooseFileSessionThread pick an index; a
// negative one means a new thread is needed. m_csLock is held throughout, so the index still
// matches m_vecMgrThreads.
CFileSessionMgrThread* CTransmitLayerApp::GetFileSessionMgrThread(bool bReserve) {
  CAutoPortLock_PTR g(&m_csLock);
  std::vector<POOL_THREAD_LOAD> loads;
  loads.reserve(m_vecMgrThreads.size());
  for (CFileSessionMgrThread* t : m_vecMgrThreads) {
    // Facade lock first, thread lock second. Code that holds a thread's lock must not call into
    // the facade, or the two can deadlock.
    t->ThreadLock();
    loads.push_back({t->IsDestroying(), t->GetFileSessionInstances()});
    t->ThreadUnLock();
  }
  const int pick = ChooseFileSessionThread(loads, CFileSessionMgrThread::m_nMaxFileSessionMgrThread);
  CFileSessionMgrThread* chosen;
  if (pick >= 0) {
    chosen = m_vecMgrThreads[static_cast<size_t>(pick)];
  } else {
    chosen = new CFileSessionMgrThread();
    m_vecMgrThreads.push_back(chosen);
  }
  // Reserved before m_csLock is released, so no retirement can slip in between the choice and the
  // reservation.
  if (bReserve) {
    chosen->ThreadLock();
    chosen->AddPendingReservation();
    chosen->ThreadUnLock();
  }
  return chosen;
}

// Only unlists the thread, without deleting it; DestroyAllFileSessionMgrThread waits for the list
// to become empty this way.
void CTransmitLayerApp::RemoveFileSessionMgrThread(CFileSessionMgrThread* pThread) {
  CAutoPortLock_PTR g(&m_csLock);
  for (auto it = m_vecMgrThreads.begin(); it != m_vecMgrThreads.end(); ++it) {
    if (*it == pThread) {
      m_vecMgrThreads.erase(it);
      return;
    }
  }
}

bool CTransmitLayerApp::CanDestroyFileSessionMgrThread(CFileSessionMgrThread*) {
  CAutoPortLock_PTR g(&m_csLock);
  int idle = 0;
  for (CFileSessionMgrThread* t : m_vecMgrThreads) {
    t->ThreadLock();
    if (!t->IsDestroying() && t->GetFileSessionInstances() <= 0) ++idle;
    t->ThreadUnLock();
  }
  // One idle thread is kept in the pool: with two idle the answer is true, with one it is false.
  // The argument plays no part.
  return idle > 1;
}

// The test and the mark happen under one hold of m_csLock. When two idle threads ask together, the
// first is marked as destroying, the second then finds only itself idle and stays.
bool CTransmitLayerApp::RetireFileSessionMgrThreadIfIdle(CFileSessionMgrThread* pThread) {
  CAutoPortLock_PTR g(&m_csLock);
  pThread->ThreadLock();
  const bool empty = pThread->GetFileSessionInstances() <= 0;
  pThread->ThreadUnLock();
  if (!empty || !CanDestroyFileSessionMgrThread(pThread)) return false;
  pThread->ThreadLock();
  pThread->SetDestroying(true);
  pThread->ThreadUnLock();
  return true;
}

// Returns once the thread list is empty. Calling it from a pool thread, or with m_csLock held,
// would wait forever, because the removal it waits for could not happen.
void CTransmitLayerApp::DestroyAllFileSessionMgrThread() {
  {
    CAutoPortLock_PTR g(&m_csLock);
    for (CFileSessionMgrThread* t : m_vecMgrThreads) t->PostThreadMsg(CPortThread::kMsgQuit, 0, 0, 0);
  }
  // Each ending thread takes the facade lock to remove itself, so wait without it.
  while (GetFileSessionMgrThreadCount() > 0) Sleep(10);
}

void CTransmitLayerApp::OnlineNotify2FileSessions() {
  CAutoPortLock_PTR g(&m_csLock);
  for (CFileSessionMgrThread* t : m_vecMgrThreads) t->PostThreadMsg(FSM_MSG_ANNOUNCE_ALL, 0, 0, 0);
}

// The caller must initialise all four figures: nMinRtt is only ever lowered and the counts are
// added to. Starting at 2000, films at 80 and 120 leave 80. With no film downloading it returns
// false and changes nothing.
bool CTransmitLayerApp::GetFileSessionMinRTTAndConn(int& nMinRtt, int& n1, int& n2, int& n3) {
  CAutoPortLock_PTR g(&m_csLock);
  bool any = false;
  for (auto& [hash, session] : m_mapFileSessions) {
    if (!session->IsDownloading()) continue;
    any = true;
    // Starts from the current minimum, so a session that reports no round-trip time leaves it
    // unchanged.
    int rtt = nMinRtt, a = 0, b = 0, c = 0;
    session->GetRTTAndConn(rtt, a, b, c);
    if (rtt < nMinRtt) nMinRtt = rtt;
    n1 += a;
    n2 += b;
    n3 += c;
  }
  return any;
}

size_t CTransmitLayerApp::GetFileSessionMgrThreadCount() {
  CAutoPortLock_PTR g(&m_csLock);
  return m_vecMgrThreads.size();
}

// Returns a copy of the list, so the caller can walk it without the lock; the threads in it may
// retire meanwhile.
std::vector<CFileSessionMgrThread*> CTransmitLayerApp::GetFileSessionMgrThreads() {
  CAutoPortLock_PTR g(&m_csLock);
  return m_vecMgrThreads;
}

void CTransmitLayerApp::UpdateGlobalFlow() {
  // 2000 is the figure used when neither films nor live channels report a lower one. The three
  // counts are needed for the calls but not used afterwards.
  int minRtt = 2000, a = 0, b = 0, c = 0;
  GetFileSessionMinRTTAndConn(minRtt, a, b, c);
  GetLiveManager()->GetLiveSessionMinRTTAndConn(minRtt, a, b, c);
  UpdateGlobalFlowFigures(minRtt, GetStrategy().snd_emg_pnum);
}
