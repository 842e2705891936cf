// CTransmitLayerSink (gTransmitLayerSinker): the application's side of the engine: start and exit,
// one CFileSessionSink per film hash, tasks, figures, queries, callbacks as notifications.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "engine/ITransmitLayerBase.h"
#include "engine/ITransmitLayerSink.h"
#include "port/PortLock.h"

class CFileSessionSink;
class CLiveManager;

// The engine's facade, null until InitInstance and again after the ExitInstance that stops the
// engine InitInstance started.
extern ITransmitLayerBase* gpTransmitLayerBase;

// Default server host names handed to the engine at start-up (settings: the application may
// replace them before InitInstance; "host" or "host:port").
inline constexpr const char* kDefaultQueryServer = "query.vexo.net";
inline constexpr const char* kDefaultRegServer = "reg.vexo.net";
inline constexpr const char* kDefaultStunServer = "stun.vexo.net";
inline constexpr const char* kDefaultStatServer = "stat.vexo.net";

class CTransmitLayerSink : public ITransmitLayerSink {
 public:
  CTransmitLayerSink();
  virtual ~CTransmitLayerSink();
  CTransmitLayerSink(const CTransmitLayerSink&) = delete;
  CTransmitLayerSink& operator=(const CTransmitLayerSink&) = delete;

  // ITransmitLayerSink, in slot order (engine threads).
  void GetAppVersion(char* pPlatform, char* pVersion) override;
  void OnP2PSysReady(int nReady) override;
  bool GetProxyInfo(char* pHost, char* pUser, unsigned short& wPort, char* pPwd, char* pType) override;
  void log_status(const char* pText) override;
  void OnTranslateFileName(const char* pHash, const char* pUrl, unsigned nId, unsigned nSections, unsigned nSequence,
                           const char* pName) override;
  void OnTranslateNextFileUrl(const char* pHash, const char* pUrl, unsigned nId, unsigned nSections, unsigned nSequence,
                              const char* pName) override;
  void OnTranslateBackFileUrl(const char* pHash, const char* pUrl, unsigned nId, unsigned nSections, unsigned nSequence,
                              const char* pName) override;
  void* OnCreateLiveSession(const char* pHash, IFileSessionBase* pSession) override;
  bool GetKeepAliveInfo(bool& b1, bool& b2, bool& b3, bool& b4, bool& b5, int& n1, int& n2, int& n3, int& n4, int& n5,
                        int& n6, int& n7, int& n8) override;
  bool OnPopSysMsg(const char* pTitle, const char* pText, const char* pUrl, unsigned n1, unsigned n2, unsigned n3,
                   unsigned short w1, unsigned short w2, bool bShow) override;
  void OnAllInOnePopUrl(const char* pUrl, int n1, int n2, int n3) override;

  virtual int GetLocalMacAddr(char* pMac, char* pText);
  virtual int GetLocalIPAddr();

  // Server addresses for the next InitInstance (defaults above).
  void SetServerAddrs(const std::string& query, const std::string& reg, const std::string& stun,
                      const std::string& stat);

  // Whether the engine enciphers the TCP links it opens to peers that offer it, for the next
  // InitInstance (off by default).
  void SetStreamEncryption(bool on) { m_bStreamEncryption = on; }

  // Application operations (main thread unless said otherwise). Every hash must be a
  // 32-character Base32 hash text; any other text is refused.
  void InitInstance(const char* pDocDir, const char* pConfDir);
  // Ends every film's sink and stops the engine: once it returns the engine's threads have
  // ended and it holds no pointer to this bridge or to the live services.
  void ExitInstance();
  // The film's sink: a new one (with a new engine session) for a hash not yet known, the
  // existing one (its session resumed) for a running film; null for a refused hash, a film
  // the engine refused (no entry is left behind), or one whose destruction is pending.
  CFileSessionSink* SetDownloadFileInfo(const std::string& link, const std::string& hash, const std::string& path,
                                        unsigned long long size, int nUnused);
  int PauseTask(const std::string& hash);
  int ResumeTask(const std::string& hash);
  // 1 asked, -1 refused.
  int DeleteTask(const std::string& hash, bool bDeleteFiles);
  // Any thread: the sink, valid until OnFileDestroy has run for its film.
  CFileSessionSink* GetCurFileSessionSink(const std::string& hash);
  // Completes a film's destruction (main thread, from the "OnFileDestroy" observer).
  void OnFileDestroy(const std::string& hash);
  // Removes path + ".inpart", path + ".zrrec" and path, when present.
  void DeleteCacheFile(const std::string& path);
  void GetDownloadInfo(const std::string& hash, unsigned long long& u64Have, unsigned long long& u64Uploaded,
                       unsigned& dwDownRate, unsigned& dwUpRate, unsigned& dwPercent, long long& llSize,
                       signed char& bComplete);
  int AsyncTranslateFileName(unsigned long long size, const char* pHash);
  int AsyncTranslateNextFileUrl(unsigned long long size, const char* pHash, const char* pName);
  int AsyncTranslateBackFileUrl(unsigned long long size, const char* pHash, const char* pName);
  int iOSNotifySet(const char* pToken, bool bFlag);
  int iOSNotifyUnSet(const char* pToken, bool bFlag);

  // Tests: use this engine (a double) as if InitInstance had obtained it; null forgets it.
  static void SetEngineForTest(ITransmitLayerBase* pEngine);

  int IsP2PSysReady() const { return m_bP2PSysReady.load(); }
  size_t GetSinkCount();

 private:
  std::string m_pszDocDir;
  std::map<std::string, CFileSessionSink*> m_mapFileSessionSink;
  std::atomic<int> m_bP2PSysReady{0};
  CPortLock m_csSinkMap;
  std::string m_strServers[4];
  bool m_bStreamEncryption = false;
  bool m_bEngineStarted = false;  // InitInstance called EngineStart; ExitInstance stops it
  // The live manager of the engine this bridge starts (its live channels and RTMP listener).
  std::unique_ptr<CLiveManager> m_pLiveMgr;
};

extern CTransmitLayerSink gTransmitLayerSinker;
