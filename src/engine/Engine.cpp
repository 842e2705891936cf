// One engine: its parts made, wired to each other through its context, started and stopped.
#include "engine/Engine.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "engine/EngineLiveServices.h"
#include "engine/IFileSessionBase.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ILiveManager.h"
#include "engine/core/EngineConfig.h"
#include "engine/core/EngineServices.h"
#include "engine/core/STLIniFile.h"
#include "engine/peer/MseHandshakeMgr.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerWorkServices.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "engine/query/EngineQueryService.h"
#include "engine/query/EngineStatReports.h"
#include "engine/runtime/EngineNatTest.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/TransmitLayerApp.h"
#include "engine/session/FileSession.h"
#include "engine/session/FileSessionFactory.h"
#include "engine/session/FilmRouting.h"
#include "engine/session/FilmSeeder.h"
#include "engine/session/HashDB2.h"
#include "engine/tracker/EngineTrackerHost.h"

namespace {

// The preset identity goes into profile.cfg, where the engine reads it. The listening address
// and port given at start hold for this run only (the context takes them over the file's).
bool WritePresetProfile(const ENGINE_START_OPTIONS& o) {
  // Zero means that no identity was given: the file is left alone and that counts as success.
  if (o.dwPresetUID == 0) return true;
  const std::string path = ConfigPath(o.strConfigDir, kProfileCfg);
  CSTLIniFile ini;
  ini.do_open(path.c_str());
  ini.setkey_int64("SYSTEM", "uid", o.dwPresetUID);
  if (ini.Write2File(path.c_str(), true)) return true;
  std::fprintf(stderr, "engine: cannot write %s\n", path.c_str());
  return false;
}

// The NAT type given at start, taken instead of testing (engines on a simulated network).
class CPresetNatTest final : public IEngineNatTest {
 public:
  explicit CPresetNatTest(int type) : m_nType(type) {}
  // Answers at once with the fixed type, whatever addresses are passed.
  int StartStunCheck(uint32_t, uint16_t, uint32_t) override { return m_nType; }
  void RunCallBack(long) override {}
  // The largest possible tick: nothing here ever falls due.
  uint64_t GetNextDueTick(uint64_t) override { return UINT64_MAX; }
  bool IsCurrentTest(intptr_t) override { return false; }
  void EndTest() override {}

 private:
  const int m_nType;
};

}  // namespace

// Members are initialised in the order of their declaration in the class, not in the order written
// here. The hash library is made from *m_pHashDb, so the database has to be declared before it,
// and m_ctx before the parts that take it. The context receives the part pointers only in the
// body, so a part's constructor cannot reach another part through it.
CEngine::CEngine()
    : m_pHashDb(std::make_unique<HASHDB2>()),
      m_pFilms(std::make_unique<CFileSessionTable>(m_ctx)),
      m_pAdmission(std::make_unique<CPeerAdmission>(m_ctx)),
      m_pNegotiation(std::make_unique<CNegotiationMgrEx>(m_ctx)),
      m_pMseHandshakes(std::make_unique<CMSEHandshakeMgr>(m_ctx)),
      m_pUdxSink(std::make_unique<CZrUdxMgrSink>(m_ctx)),
      m_pRouting(std::make_unique<CFilmRouting>(m_ctx)),
      m_pTrackerHost(std::make_unique<CEngineTrackerHost>(m_ctx)),
      m_pQuery(MakeEngineQueryService(m_ctx)),
      m_pStats(MakeEngineStatReports(m_ctx)),
      m_pWork(MakePeerWorkServices(m_ctx)),
      m_pNatTest(MakeEngineNatTest(m_ctx)),
      m_pHashLibrary(MakeHashLibraryService(*m_pHashDb)),
      m_pFactory(std::make_unique<CFileSessionFactory>()),
      m_pLiveServices(MakeEngineLiveServices(m_ctx)),
      m_pApp(std::make_unique<CTransmitLayerApp>(m_ctx)) {
  // Bare pointers for the context; the unique_ptr members keep the ownership.
  ENGINE_PARTS parts;
  parts.pApp = m_pApp.get();
  parts.pFilms = m_pFilms.get();
  parts.pAdmission = m_pAdmission.get();
  parts.pNegotiation = m_pNegotiation.get();
  parts.pMseHandshakes = m_pMseHandshakes.get();
  parts.pUdxSink = m_pUdxSink.get();
  parts.pHashDb = m_pHashDb.get();
  parts.pRouting = m_pRouting.get();
  parts.pTrackerHost = m_pTrackerHost.get();
  m_ctx.SetParts(parts);
  m_pAdmission->SetDirectory(m_pRouting.get());
  m_pAdmission->SetNegotiationSender(m_pNegotiation.get());
  m_ctx.AddRef();  // the creator's reference
  // The context is a member of the engine, so its end has to be the end of the whole engine. The
  // delete is valid only for an object made with new, as Create does.
  m_ctx.SetDestroyFunction([this] { delete this; });
  CEngineContext& ctx = m_ctx;
  // Admission is looked up through the context at each incoming connection, so the sink holds no
  // pointer of its own to that part.
  m_pUdxSink->SetPeerTaker([&ctx](IZrUdxConnect* conn, const uint8_t* data, int len, bool encrypted) {
    return ctx.Admission().OnAcceptUdxConn(conn, data, len, encrypted);
  });
}

CEngine* CEngine::Create() { return new CEngine(); }

// Stops the engine and then gives up the creator's reference instead of deleting. Deletion goes
// through the function set in the constructor, so another holder of a reference can keep the
// object beyond this call. Null is ignored.
void CEngine::Destroy(CEngine* pEngine) {
  if (!pEngine) return;
  pEngine->Stop();
  pEngine->m_ctx.Release();
}

CEngine::~CEngine() {
  // After Destroy this is the second Stop on the same object, so each step in Stop has to bear
  // repeating.
  Stop();
  m_pHashLibrary->Close();
  // The context is turned to the null services and empty parts before the members are destroyed; a
  // member's destructor that goes through the context then does not meet a part already gone.
  m_ctx.SetServices(NullEngineServices());
  m_ctx.SetParts(ENGINE_PARTS());
}

ITransmitLayerBase* CEngine::Facade() { return m_pApp.get(); }

// Fills the service table with the engine's own parts, lets the options replace some of them, and
// hands the result to the context. Start calls it before InitInstance, so that whatever is started
// there finds its services in place.
void CEngine::RegisterServices(const ENGINE_START_OPTIONS& o) {
  ENGINE_SERVICES s;
  s.pfnCreateTrackerSession = CreateEngineTrackerSession;
  s.pQuery = m_pQuery.get();
  s.pStats = m_pStats.get();
  s.pWork = m_pWork.get();
  s.pHashLibrary = m_pHashLibrary.get();
  s.pFileSessions = m_pFactory.get();
  s.pNatTest = m_pNatTest.get();
  s.pTransport = m_pUdxSink.get();
  // Kept as a bare pointer: the caller still owns its query service and must keep it alive while
  // the engine uses it.
  if (o.pQueryService) s.pQuery = o.pQueryService;
  // Any value from 0 up is a preset type; a negative one leaves the real test in place. The type
  // is also stored in the context right away, so it can be read before a check has run.
  if (o.nPresetNatType >= 0) {
    m_pPresetNatTest = std::make_unique<CPresetNatTest>(o.nPresetNatType);
    s.pNatTest = m_pPresetNatTest.get();
    m_ctx.m_nNatType.store(o.nPresetNatType);
  }
  m_ctx.m_pDatagramNet = o.pDatagramNet;
  m_ctx.m_strRunBindIp = o.strBindIP;
  m_ctx.m_wRunBindPort = o.wBindPort;
  m_ctx.SetServices(s);
  m_ctx.SetLiveManager(o.pLiveManager);
  m_ctx.SetLiveServices(m_pLiveServices.get());
  // The live manager serves this engine: its channels reach this engine's services.
  if (o.pLiveManager) o.pLiveManager->SetEngineServices(m_pLiveServices.get());

  // A negative port keeps the value the context already has, whereas 0 is stored like any other
  // port.
  if (o.nTrackerFallbackPort >= 0) m_ctx.m_wTrackerFallbackPort.store(static_cast<uint16_t>(o.nTrackerFallbackPort));
  if (o.nQueryFallbackPort >= 0) m_ctx.m_wQueryFallbackPort.store(static_cast<uint16_t>(o.nQueryFallbackPort));
  m_ctx.SetHandshakePassword(o.strHandshakePassword.c_str());
  m_ctx.m_bMseUse.store(o.bStreamEncryption);
  // Only the sign of the option counts, not its size: -5 gives -1, 0 gives 0, and 3 gives 2 with
  // stream encryption or 1 without it.
  m_ctx.m_nUdxLinks.store(o.nUdxLinks < 0 ? -1 : (o.nUdxLinks == 0 ? 0 : (o.bStreamEncryption ? 2 : 1)));
}

// Returns the facade whether or not the engine came up, so a caller learns of a failure from
// IsRunning and not from the pointer.
ITransmitLayerBase* CEngine::Start(ITransmitLayerSink* pSink, const ENGINE_START_OPTIONS& options) {
  // Stored before the running check: a second Start on a running engine replaces the sink and
  // ignores the options.
  m_ctx.m_pSink.store(pSink);
  if (m_pApp->IsInited()) return m_pApp.get();
  RegisterServices(options);
  if (!options.strConfigDir.empty()) {
    // An identity that cannot be written ends the start here, since the engine would otherwise run
    // without the one asked for. A hash library that does not open is only reported, and the start
    // goes on.
    if (!WritePresetProfile(options)) return m_pApp.get();
    // Open before the engine runs: a film handed over at once finds its block-hash table, and
    // a finished one is not fetched again.
    if (!m_pHashLibrary->Open(options.strConfigDir))
      std::fprintf(stderr, "engine: cannot open the hash library in %s\n", options.strConfigDir.c_str());
  }
  m_pApp->SetServerAddrs(options.strQuery.c_str(), options.strReg.c_str(), options.strStun.c_str(),
                         options.strStat.c_str());
  // Only the result 1 counts as started. The NAT server is looked up after that, through the
  // service table, so a preset test is asked in place of the real one.
  if (m_pApp->InitInstance(options.strConfigDir.c_str(), options.wRtmpPort) != 1)
    std::fprintf(stderr,
                 "engine: did not start (no query server, no configuration folder or a bind address "
                 "that does not resolve)\n");
  else m_ctx.Services().pNatTest->LookUpServer();
  return m_pApp.get();
}

void CEngine::WithdrawLiveServices() { WithdrawEngineLiveServices(m_ctx, m_pLiveServices.get()); }

IEngineFileSessionFactory* CEngine::FileSessionFactory() { return m_pFactory.get(); }

bool CEngine::IsRunning() const { return m_pApp->IsInited(); }

void CEngine::Stop() {
  // Must come first: it ends the threads that use the pointers withdrawn below.
  m_pApp->ExitInstance();
  // The live threads ended with the work thread: their connects leave the TCP throttle. The
  // application's live manager may outlive this engine: it forgets the engine's services.
  WithdrawEngineLiveServices(m_ctx, m_pLiveServices.get());
  m_ctx.LiveManager()->SetEngineServices(nullptr);
  // The engine's threads are gone: the caller's sink may go too, so no pointer to it is kept.
  m_ctx.m_pSink.store(nullptr);
}

// Prepares the file through CFilmSeeder, which yields the save path, hash text and size, and then
// opens an ordinary film session on them. out is reset at the start, so values of an earlier call
// do not survive a failure.
bool CEngine::SeedLocalFile(const char* pLocalPath, const char* pCacheDir, IFileSessionSink* pSink,
                            ENGINE_SEEDED_FILM& out, std::string& strError, const std::atomic<bool>* pCancel) {
  out = ENGINE_SEEDED_FILM();
  if (!IsRunning()) {
    strError = "the engine is not running";
    return false;
  }
  FILM_SEED_INFO info;
  if (!CFilmSeeder::SeedLocalFile(*m_pHashDb, pLocalPath, pCacheDir, info, strError, pCancel)) {
    // The one field passed on from a failed preparation; it lets the caller tell lack of room from
    // other errors.
    out.bNoRoom = info.bNoRoom;
    return false;
  }
  IFileSessionBase* session =
      m_pApp->DownloadFile(info.strSavePath.c_str(), info.strHashText.c_str(), info.u64Size, pSink, false, false);
  // No session can mean two things, and the film table is asked afterwards which of them to
  // report.
  if (!session) {
    // The film table refuses a hash it holds (the same film from another file); otherwise the
    // engine was ending.
    if (IEngineFileSession* running = m_pFilms->FindAndAddRef(info.strHashText.c_str())) {
      // The reference was taken only to learn that the film exists, so it goes back at once.
      running->Release();
      strError = "the engine runs this film (" + info.strHashText + ") already, from another file or link";
    } else {
      strError = "the engine refused the film: it is stopping";
    }
    return false;
  }
  out.strHashText = info.strHashText;
  out.strSavePath = info.strSavePath;
  out.u64Size = info.u64Size;
  out.pSession = session;
  return true;
}

// An unknown film and a film without connections both give 0. The reference taken by the look-up
// is held across the query, so that the film cannot go away under it, and every path that found a
// film has to release it.
int CEngine::GetConnectedPeers(const char* pHashText) {
  IEngineFileSession* film = m_pFilms->FindAndAddRef(pHashText);
  if (!film) return 0;
  int rtt = 2000, peers = 0, n2 = 0, n3 = 0;
  film->GetRTTAndConn(rtt, peers, n2, n3);
  film->Release();
  return peers;
}

int CEngine::GetFilmPeers(const char* pHashText) {
  IEngineFileSession* film = m_pFilms->FindAndAddRef(pHashText);
  if (!film) return 0;
  // The table hands out the interface, while the peer count belongs to CFileSession; any other
  // implementation gives 0.
  const CFileSession* session = dynamic_cast<CFileSession*>(film);
  const int peers = session ? static_cast<int>(session->GetPeerCount()) : 0;
  film->Release();
  return peers;
}

// The result says whether the film was found, not whether it has trouble: a film in good order
// gives true with the fields saying so. A film that is not a CFileSession also gives true, with
// out left at its defaults.
bool CEngine::GetFilmTrouble(const char* pHashText, ENGINE_FILM_TROUBLE& out) {
  out = ENGINE_FILM_TROUBLE();
  IEngineFileSession* film = m_pFilms->FindAndAddRef(pHashText);
  if (!film) return false;
  if (const CFileSession* session = dynamic_cast<CFileSession*>(film)) {
    out.nUnservedBlocks = static_cast<int>(session->GetUnservedBlockCount());
    out.nPeersDroppedForWrongData = session->GetPeersDroppedForWrongData();
    out.bWholeWithoutHashList = session->IsWholeWithoutHashList();
    out.bSizeMismatch = session->HasSizeMismatch();
    out.bHashListMismatch = session->HasHashListMismatch();
    // One call fills two fields: the file name is the return value and the flag is written through
    // the pointer.
    out.strWriteFailedFile = session->GetWriteFailedFile(&out.bProgressWriteFailed);
  }
  // session is the same object as film, so nothing may be read from it after this.
  film->Release();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The default engine and the process-wide entry points on it

namespace {

// Guards making and destroying the default engine.
std::mutex& DefaultEngineLock() {
  // Made on first use, so the lock is ready even for a caller that runs during static
  // initialisation.
  static std::mutex lock;
  return lock;
}
// The default engine: the process's one engine unless a caller makes more. Read without the lock
// (the live code asks for it on its data path); made and cleared under it.
std::atomic<CEngine*> g_pDefaultEngine{nullptr};

// The facade the application keeps: each call goes to the default engine of the moment, so a
// facade kept across EngineStop and EngineStart reaches the engine that runs.
class CDefaultFacade final : public ITransmitLayerBase {
 public:
  void SetServerAddrs(const char* a, const char* b, const char* c, const char* d) override {
    App().SetServerAddrs(a, b, c, d);
  }
  int InitInstance(const char* pConfigDir, unsigned short wRtmpPort) override {
    return App().InitInstance(pConfigDir, wRtmpPort);
  }
  // Ends the application layer but leaves the default engine object in place; EngineStop is what
  // removes it.
  int ExitInstance() override { return App().ExitInstance(); }
  void SetPeerIDVendor(const char* pCode) override { App().SetPeerIDVendor(pCode); }
  int GetUID(int& a, int& b) override { return App().GetUID(a, b); }
  int GetLocalRtmpPort() override { return App().GetLocalRtmpPort(); }
  IFileSessionBase* DownloadFile(const char* pSavePath, const char* pHash, uint64_t u64Size, IFileSessionSink* pSink,
                                 bool bMemFile, bool bLive) override {
    return App().DownloadFile(pSavePath, pHash, u64Size, pSink, bMemFile, bLive);
  }
  int DeleteFile(const char* pPath) override { return App().DeleteFile(pPath); }
  int SetFlowStrategy(int a, int b) override { return App().SetFlowStrategy(a, b); }
  int GetFlowStrategy(int& n) override { return App().GetFlowStrategy(n); }
  int SetFlowSavingMOD(bool b) override { return App().SetFlowSavingMOD(b); }
  void SetMaxFileSessionThreadNum(int n) override { App().SetMaxFileSessionThreadNum(n); }
  int AsyncTranslateFileName(uint64_t u64Size, const char* pHash) override {
    return App().AsyncTranslateFileName(u64Size, pHash);
  }
  int AsyncTranslateNextFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override {
    return App().AsyncTranslateNextFileUrl(u64Size, pHash, pName);
  }
  int AsyncTranslateBackFileUrl(uint64_t u64Size, const char* pHash, const char* pName) override {
    return App().AsyncTranslateBackFileUrl(u64Size, pHash, pName);
  }
  void iOSNotifySet(const char* pToken, bool bFlag) override { App().iOSNotifySet(pToken, bFlag); }
  void iOSNotifyUnSet(const char* pToken, bool bFlag) override { App().iOSNotifyUnSet(pToken, bFlag); }
  int GetAllInOnePopUrl(int nKind, bool bA, bool bB) override { return App().GetAllInOnePopUrl(nKind, bA, bB); }
  void clickReport2StatServer(const char* p1, const char* p2, unsigned n) override {
    App().clickReport2StatServer(p1, p2, n);
  }
  void playEndReport2StatServer(const char* p, unsigned n1, unsigned n2) override {
    App().playEndReport2StatServer(p, n1, n2);
  }
  void playerSessionReport2StatServer(unsigned n1, unsigned n2) override {
    App().playerSessionReport2StatServer(n1, n2);
  }
  void adshowReport2AppServer(int n1, int n2, int n3, int n4, const char* p1, int n5, const char* p2) override {
    App().adshowReport2AppServer(n1, n2, n3, n4, p1, n5, p2);
  }

 private:
  // DefaultEngine makes an engine when there is none, so any call on the facade after EngineStop
  // creates a new one that has not been started.
  static CTransmitLayerApp& App() { return DefaultEngine().App(); }
};

ITransmitLayerBase* DefaultFacade() {
  // Keeps no state: every call goes to the default engine.
  static CDefaultFacade facade;
  return &facade;
}

}  // namespace

// Returns the default engine, making it on first need. The usual path takes no lock: its acquire
// load pairs with the release store below, so a thread that sees the pointer also sees the
// constructed engine. The reference is not counted and must not be kept across EngineStop.
CEngine& DefaultEngine() {
  if (CEngine* e = g_pDefaultEngine.load(std::memory_order_acquire)) return *e;
  std::lock_guard<std::mutex> g(DefaultEngineLock());
  // Tested again under the lock, because another thread may have made the engine since the first
  // load; without this two engines would be made and one of them lost.
  if (!g_pDefaultEngine.load()) g_pDefaultEngine.store(CEngine::Create(), std::memory_order_release);
  return *g_pDefaultEngine.load();
}

// The look-up for callers that must not bring an engine to life; null before the first use and
// after EngineStop.
CEngine* DefaultEngineIfAny() { return g_pDefaultEngine.load(std::memory_order_acquire); }

CEngineContext& GetEngineContext() { return DefaultEngine().Context(); }

// Sets the sink and makes the engine if needed, but starts nothing; that is left to InitInstance
// on the returned facade or to EngineStart.
ITransmitLayerBase* TransmitLayerInit(ITransmitLayerSink* pSink) {
  DefaultEngine().Context().m_pSink.store(pSink);
  return DefaultFacade();
}

ITransmitLayerSink* TransmitLayerGetSink() {
  CEngine* e = DefaultEngineIfAny();
  return e ? e->Context().m_pSink.load() : nullptr;
}

ILiveManager* GetLiveManager() {
  CEngine* e = DefaultEngineIfAny();
  // The null manager stands in when there is no engine, so asking does not create one.
  return e ? e->Context().LiveManager() : NullLiveManager();
}

// Has to make the engine, since the manager is stored in its context. A later EngineStart that
// really starts replaces it with the manager of its options, even if that is null.
void SetLiveManager(ILiveManager* pManager) { DefaultEngine().Context().SetLiveManager(pManager); }

ILiveEngineServices* GetLiveEngineServices() {
  CEngine* e = DefaultEngineIfAny();
  return e ? e->Context().LiveServices() : NullLiveEngineServices();
}

// Holds until the engine is started: RegisterServices then puts the engine's own live services in
// their place.
void SetLiveEngineServices(ILiveEngineServices* pServices) { DefaultEngine().Context().SetLiveServices(pServices); }

// Hands out the process-wide facade and not the pointer from Start, which belongs to one engine
// and would dangle after EngineStop. Whether the start succeeded is asked with EngineIsRunning.
ITransmitLayerBase* EngineStart(ITransmitLayerSink* pSink, const ENGINE_START_OPTIONS& options) {
  DefaultEngine().Start(pSink, options);
  return DefaultFacade();
}

bool EngineIsRunning() {
  CEngine* e = DefaultEngineIfAny();
  return e && e->IsRunning();
}

bool EngineHasTrackerList() {
  CEngine* e = DefaultEngineIfAny();
  return e && e->Context().m_bHaveTrackerList.load();
}

void EngineStop() {
  CEngine* e = nullptr;
  {
    std::lock_guard<std::mutex> g(DefaultEngineLock());
    // Taken out under the lock but destroyed outside it. Stopping waits for the engine's threads,
    // and one of them could be waiting for this lock in DefaultEngine; holding it would block
    // both. Of two concurrent stops one gets null, which Destroy ignores.
    e = g_pDefaultEngine.exchange(nullptr);
  }
  CEngine::Destroy(e);
}

bool EngineSeedLocalFile(const char* pLocalPath, const char* pCacheDir, IFileSessionSink* pSink,
                         ENGINE_SEEDED_FILM& out, std::string& strError, const std::atomic<bool>* pCancel) {
  CEngine* e = DefaultEngineIfAny();
  if (!e) {
    // Reset here as well, so the caller sees the same cleared result and message as from an engine
    // that is not running.
    out = ENGINE_SEEDED_FILM();
    strError = "the engine is not running";
    return false;
  }
  return e->SeedLocalFile(pLocalPath, pCacheDir, pSink, out, strError, pCancel);
}

// 0 covers three cases: no engine, an unknown film and a film without connections.
int EngineGetConnectedPeers(const char* pHashText) {
  CEngine* e = DefaultEngineIfAny();
  return e ? e->GetConnectedPeers(pHashText) : 0;
}

int EngineGetFilmPeers(const char* pHashText) {
  CEngine* e = DefaultEngineIfAny();
  return e ? e->GetFilmPeers(pHashText) : 0;
}

// False means no engine or no such film, with out at its defaults in both cases.
bool EngineGetFilmTrouble(const char* pHashText, ENGINE_FILM_TROUBLE& out) {
  CEngine* e = DefaultEngineIfAny();
  if (!e) {
    out = ENGINE_FILM_TROUBLE();
    return false;
  }
  return e->GetFilmTrouble(pHashText, out);
}
