// CEngine: one engine, the object that owns everything it runs with: its context (identity,
// settings, flow figures), its facade, film table, peer admission, negotiation, stream-encryption
// handshakes, transport sink, hash library, tracker host, query, statistics, NAT-test and live
// services. Several can live in one process, each with its own configuration folder, cache,
// ports and peer id; the process-wide entry points (EngineStart and the others in
// EngineAssembly.h) act on the default one.
#pragma once

#include <memory>
#include <string>

#include "engine/EngineAssembly.h"
#include "engine/core/EngineContext.h"

class CFileSessionFactory;
class CFilmRouting;
class CEngineTrackerHost;
class IEngineHashLibrary;
class IEngineNatTest;
class IEngineQueryService;
class IEngineStatReports;
class IEngineWorkServices;

class CEngine {
 public:
  // A new engine, not started.
  static CEngine* Create();
  // Stops the engine and lets go of the caller's reference: the object goes at once, or when
  // the last film the application still holds goes.
  static void Destroy(CEngine* pEngine);
  CEngine(const CEngine&) = delete;
  CEngine& operator=(const CEngine&) = delete;

  CEngineContext& Context() { return m_ctx; }
  CTransmitLayerApp& App() { return *m_pApp; }
  ITransmitLayerBase* Facade();

  // Records pSink as the application's callbacks, registers the services and the options'
  // settings, opens the hash library in the configuration folder and starts the engine's
  // threads. Returns the facade (also when the engine refused to start: IsRunning tells); a call
  // while the engine runs starts nothing more.
  ITransmitLayerBase* Start(ITransmitLayerSink* pSink, const ENGINE_START_OPTIONS& options);
  bool IsRunning() const;
  // Ends the engine's threads (every film saved and torn down) and forgets the sink.
  void Stop();

  // The engine's own parts, for tests that drive one of them directly.
  ILiveEngineServices* OwnLiveServices() { return m_pLiveServices.get(); }
  void WithdrawLiveServices();
  IEngineFileSessionFactory* FileSessionFactory();
  CFilmRouting* FilmRouting() { return m_pRouting.get(); }
  IEngineQueryService* QueryService() { return m_pQuery.get(); }
  IEngineStatReports* StatReports() { return m_pStats.get(); }

  bool SeedLocalFile(const char* pLocalPath, const char* pCacheDir, IFileSessionSink* pSink, ENGINE_SEEDED_FILM& out,
                     std::string& strError, const std::atomic<bool>* pCancel = nullptr);
  int GetConnectedPeers(const char* pHashText);
  int GetFilmPeers(const char* pHashText);
  bool GetFilmTrouble(const char* pHashText, ENGINE_FILM_TROUBLE& out);

 private:
  CEngine();
  ~CEngine();  // stops the engine first when it runs
  void RegisterServices(const ENGINE_START_OPTIONS& o);

  CEngineContext m_ctx;
  std::unique_ptr<HASHDB2> m_pHashDb;
  std::unique_ptr<CFileSessionTable> m_pFilms;
  std::unique_ptr<CPeerAdmission> m_pAdmission;
  std::unique_ptr<CNegotiationMgrEx> m_pNegotiation;
  std::unique_ptr<CMSEHandshakeMgr> m_pMseHandshakes;
  std::unique_ptr<CZrUdxMgrSink> m_pUdxSink;
  std::unique_ptr<CFilmRouting> m_pRouting;
  std::unique_ptr<CEngineTrackerHost> m_pTrackerHost;
  std::unique_ptr<IEngineQueryService> m_pQuery;
  std::unique_ptr<IEngineStatReports> m_pStats;
  std::unique_ptr<IEngineWorkServices> m_pWork;
  std::unique_ptr<IEngineNatTest> m_pNatTest;
  std::unique_ptr<IEngineNatTest> m_pPresetNatTest;  // a NAT type given at start
  std::unique_ptr<IEngineHashLibrary> m_pHashLibrary;
  std::unique_ptr<CFileSessionFactory> m_pFactory;
  std::unique_ptr<ILiveEngineServices> m_pLiveServices;
  std::unique_ptr<CTransmitLayerApp> m_pApp;
};

// The default engine, made on first use (EngineStart and the other process-wide entry points
// use it); EngineStop destroys it, and the next use makes a fresh one.
CEngine& DefaultEngine();
// The default engine when one exists, else null (makes none).
CEngine* DefaultEngineIfAny();
