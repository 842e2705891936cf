// The engine inside vexo-peer: start-up with the server addresses and configuration folder,
// the application's callbacks, one sink per film, and exit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IFileSessionSink.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/ITransmitLayerSink.h"
#include "port/PortFolderLock.h"

struct PEER_APP_OPTIONS {
  std::string strConfigDir;
  std::string strCacheDir;
  std::string strQuery, strReg, strStun, strStat;
  uint32_t dwUID = 0;             // preset user id (0: register one)
  int nPort = 0;                  // listening port (0: random)
  std::string strBindIP;          // bind address ("" any)
  int nTrackerFallbackPort = -1;  // -1 keeps the default
  int nQueryFallbackPort = -1;
  bool bStreamEncryption = false;  // encipher the TCP links this engine opens
  bool bUdxLinks = false;          // reliable-UDP peer links (off: TCP only, not advertised)
  bool bQuiet = false;
};

// Wakes the command's main loop when a film completes (it otherwise renews its progress line
// on a bound).
struct FILM_DONE_SIGNAL {
  std::mutex mx;
  std::condition_variable cv;
  unsigned uGeneration = 0;
  void Raise() {
    {
      std::lock_guard<std::mutex> g(mx);
      ++uGeneration;
    }
    cv.notify_all();
  }
};

class CLiveManager;

class CFilmSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char* pStatus) override;
  void OnFileComplete() override {
    m_bComplete.store(true);
    if (m_pDone) m_pDone->Raise();
    m_data.Raise();
  }
  void OnDestroy() override { m_bDestroyed.store(true); }
  // Wakes the film's reader, then runs m_fnArrived (on the film's thread) when set.
  void OnDataArrived() override {
    m_data.Raise();
    if (m_fnArrived) m_fnArrived();
  }
  void OnFilmMismatch() override { m_bMismatch.store(true); }
  // Peers hold this hash with another size: the link does not match their film.
  std::atomic<bool> m_bMismatch{false};
  FILM_DONE_SIGNAL m_data;  // raised when bytes of the film became readable
  std::atomic<bool> m_bComplete{false};
  std::atomic<bool> m_bDestroyed{false};
  // The film said it is paused: it fetches nothing more and its progress file is written.
  std::atomic<bool> m_bPaused{false};
  // The film cannot be kept as asked (its files do not open, too little space, a write
  // failed): the status text, which ends a fetch.
  std::atomic<const char*> m_pFailure{nullptr};
  bool m_bQuiet = false;
  FILM_DONE_SIGNAL* m_pDone = nullptr;  // raised on completion when set
  // Set before the film starts, never changed while it runs.
  std::function<void()> m_fnArrived;
};

class CPeerApp : public ITransmitLayerSink {
 public:
  explicit CPeerApp(const PEER_APP_OPTIONS& o);
  // Stops the engine when Stop was not called: it holds this app's live manager.
  ~CPeerApp();
  CPeerApp(const CPeerApp&) = delete;
  CPeerApp& operator=(const CPeerApp&) = delete;
  // Starts the engine with the options (the user id written into profile.cfg; the address and
  // port for this run only). False with a message when it cannot start.
  bool Start();
  // Creates the configuration and cache folders and locks them for this process. False with a
  // message (a folder cannot be made, or another vexo-peer or the vexo client holds one of
  // them), everything this call made removed again.
  bool PrepareDirs();
  // Removes what PrepareDirs made (its lock files, then its folders, deepest first), for a run
  // refused after it; what was there before stays.
  void RemoveMadeDirs();
  void Stop();
  ITransmitLayerBase* Engine() { return m_pEngine; }
  // Waits until the engine is online (its tracker answered the logon), at most nSeconds or
  // until *pStop; pWake is the signal a stop raises, and the logon answer raises it too.
  // False when the engine did not come online.
  bool WaitOnline(int nSeconds, const std::atomic<bool>* pStop, FILM_DONE_SIGNAL* pWake);
  const PEER_APP_OPTIONS& Options() const { return m_opt; }
  // True once the engine's tracker answered its logon.
  bool Online() const { return m_bOnline.load(); }

  // ITransmitLayerSink
  void GetAppVersion(char* pPlatform, char* pVersion) override;
  void OnP2PSysReady(int) override;
  bool GetProxyInfo(char*, char*, unsigned short&, char*, char*) override { return false; }
  void log_status(const char* pText) override;
  void OnTranslateFileName(const char*, const char*, unsigned, unsigned, unsigned, const char*) override {}
  void OnTranslateNextFileUrl(const char*, const char*, unsigned, unsigned, unsigned, const char*) override {}
  void OnTranslateBackFileUrl(const char*, const char*, unsigned, unsigned, unsigned, const char*) override {}
  void* OnCreateLiveSession(const char*, IFileSessionBase*) override { return nullptr; }
  bool GetKeepAliveInfo(bool&, bool&, bool&, bool&, bool&, int&, int&, int&, int&, int&, int&, int&, int&) override {
    return false;
  }
  bool OnPopSysMsg(const char*, const char*, const char*, unsigned, unsigned, unsigned, unsigned short, unsigned short,
                   bool) override {
    return false;
  }
  void OnAllInOnePopUrl(const char*, int, int, int) override {}

 private:
  PEER_APP_OPTIONS m_opt;
  ITransmitLayerBase* m_pEngine = nullptr;
  std::atomic<bool> m_bOnline{false};
  std::atomic<FILM_DONE_SIGNAL*> m_pOnlineWake{nullptr};  // raised by the logon answer
  std::unique_ptr<CLiveManager> m_pLiveMgr;               // the engine's live channels (and RTMP listener)
  std::unique_ptr<CPortFolderLock> m_pFolderLock;         // the folders, held until the app ends
  std::vector<std::string> m_vecMadeDirs;                 // folders PrepareDirs made, in order
  std::vector<std::string> m_vecMadeLockFiles;            // lock files PrepareDirs made
};

// 0 when a new file can be made in folder dir, else the error that refused it (EROFS, EACCES...).
int CacheWriteError(const std::string& dir);

// The peer id a vexo-peer with this user id announces (hex), as tests give it to the tracker;
// bServerMode: it listens on a bind address of its own (--bind), as a seed server.
std::string PeerIdHexForUid(uint32_t uid, bool bUdx, bool bServerMode);
