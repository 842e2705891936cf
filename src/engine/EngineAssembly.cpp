// The engine's assembly: every service registered in one place, then the facade started.
#include "engine/EngineAssembly.h"

#include <cstdio>

#include "engine/EngineLiveServices.h"
#include "engine/IFileSessionBase.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ILiveManager.h"
#include "engine/core/EngineConfig.h"
#include "engine/core/EngineContext.h"
#include "engine/core/EngineServices.h"
#include "engine/core/PeerId.h"
#include "engine/core/STLIniFile.h"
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

// Every service of the engine.
void RegisterServices(const ENGINE_START_OPTIONS& o) {
  ENGINE_SERVICES s;
  s.pfnCreateTrackerSession = CreateEngineTrackerSession;
  s.pQuery = GetEngineQueryService();
  s.pStats = GetEngineStatReports();
  s.pWork = GetPeerWorkServices();
  s.pHashLibrary = GetHashLibraryService();
  s.pFileSessions = GetFileSessionFactory();
  s.pNatTest = GetEngineNatTest();
  s.pTransport = &gZrUdxMgrSink;
  SetEngineServices(s);
  SetTrackerRouting(GetFilmRouting());
  gPeerAdmission.SetDirectory(GetFilmRouting());
  gPeerAdmission.SetNegotiationSender(&gNegotiationMgrEx);
  SetLiveManager(o.pLiveManager);
  SetLiveEngineServices(GetEngineLiveServices());

  if (o.nTrackerFallbackPort >= 0) SetTrackerFallbackPort(static_cast<unsigned short>(o.nTrackerFallbackPort));
  if (o.nQueryFallbackPort >= 0) SetQueryFallbackPort(static_cast<unsigned short>(o.nQueryFallbackPort));
  GetEngineContext().SetHandshakePassword(o.strHandshakePassword.c_str());
  GetEngineContext().m_bMseUse.store(o.bStreamEncryption);
  GetEngineContext().m_nUdxLinks.store(o.nUdxLinks < 0 ? -1 : (o.nUdxLinks == 0 ? 0 : (o.bStreamEncryption ? 2 : 1)));
  gZrUdxMgrSink.SetPeerTaker([](IZrUdxConnect* conn, const uint8_t* data, int len, bool encrypted) {
    return gPeerAdmission.OnAcceptUdxConn(conn, data, len, encrypted);
  });
}

// The preset identity and listening address go into profile.cfg, where the engine reads them.
bool WritePresetProfile(const ENGINE_START_OPTIONS& o) {
  if (o.dwPresetUID == 0 && o.wBindPort == 0 && o.strBindIP.empty()) return true;
  const std::string path = ConfigPath(o.strConfigDir, kProfileCfg);
  CSTLIniFile ini;
  ini.do_open(path.c_str());
  if (o.dwPresetUID != 0) ini.setkey_int64("SYSTEM", "uid", o.dwPresetUID);
  if (o.wBindPort != 0) ini.setkey_int("net", "bindport", o.wBindPort);
  if (!o.strBindIP.empty()) ini.setkey("net", "bindip", o.strBindIP.c_str());
  if (ini.Write2File(path.c_str(), true)) return true;
  std::fprintf(stderr, "engine: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

ITransmitLayerBase* EngineStart(ITransmitLayerSink* pSink, const ENGINE_START_OPTIONS& options) {
  ITransmitLayerBase* engine = TransmitLayerInit(pSink);
  if (theApp.IsInited()) return engine;
  RegisterServices(options);
  if (!options.strConfigDir.empty()) {
    if (!WritePresetProfile(options)) return engine;
    // Open before the engine runs: a film handed over at once finds its block-hash table, and
    // a finished one is not fetched again.
    if (!GetHashLibraryService()->Open(options.strConfigDir))
      std::fprintf(stderr, "engine: cannot open the hash library in %s\n", options.strConfigDir.c_str());
  }
  engine->SetServerAddrs(options.strQuery.c_str(), options.strReg.c_str(), options.strStun.c_str(),
                         options.strStat.c_str());
  if (engine->InitInstance(options.strConfigDir.c_str(), options.wRtmpPort) != 1)
    std::fprintf(stderr,
                 "engine: did not start (no query server, no configuration folder or a bind address "
                 "that does not resolve)\n");
  else EngineNatTestLookUpServer();
  return engine;
}

bool EngineIsRunning() { return theApp.IsInited(); }

void EngineStop() {
  theApp.ExitInstance();
  // The live threads ended with the work thread: their connects leave the TCP throttle.
  WithdrawEngineLiveServices();
  // The engine's threads are gone: the caller's sink may go too, so no pointer to it is kept.
  TransmitLayerInit(nullptr);
}

bool EngineSeedLocalFile(const char* pLocalPath, const char* pCacheDir, IFileSessionSink* pSink,
                         ENGINE_SEEDED_FILM& out, std::string& strError) {
  out = ENGINE_SEEDED_FILM();
  if (!theApp.IsInited()) {
    strError = "the engine is not running";
    return false;
  }
  FILM_SEED_INFO info;
  if (!CFilmSeeder::SeedLocalFile(pLocalPath, pCacheDir, info, strError)) return false;
  IFileSessionBase* session =
      theApp.DownloadFile(info.strSavePath.c_str(), info.strHashText.c_str(), info.u64Size, pSink, false, false);
  if (!session) {
    strError = "the engine refused the film (it may be shared already)";
    return false;
  }
  out.strHashText = info.strHashText;
  out.strSavePath = info.strSavePath;
  out.u64Size = info.u64Size;
  out.pSession = session;
  return true;
}

int EngineGetConnectedPeers(const char* pHashText) {
  IEngineFileSession* film = GetFileSessionTable().FindAndAddRef(pHashText);
  if (!film) return 0;
  int rtt = 2000, peers = 0, n2 = 0, n3 = 0;
  film->GetRTTAndConn(rtt, peers, n2, n3);
  film->Release();
  return peers;
}

int EngineGetFilmPeers(const char* pHashText) {
  IEngineFileSession* film = GetFileSessionTable().FindAndAddRef(pHashText);
  if (!film) return 0;
  const CFileSession* session = dynamic_cast<CFileSession*>(film);
  const int peers = session ? static_cast<int>(session->GetPeerCount()) : 0;
  film->Release();
  return peers;
}

std::string EnginePeerIdHex(uint32_t uid, uint32_t version, bool bUdx) {
  char id[20];
  ZrUID2BtPeerID(uid, version, "vf", '-', false, false, false, false, true, true, false, bUdx, id);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (char c : id) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}
