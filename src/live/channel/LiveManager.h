// CLiveManager: the live channels' registry and threads, the built-in RTMP server, and the
// entry points through which the engine starts channels and hands them what arrives. One
// manager serves one engine: whoever starts the engine owns it and passes it in the start
// options; its channels, threads, peers and sockets reach that engine's services through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ILiveManager.h"
#include "live/ILiveChannelRegistry.h"
#include "live/rtmp/RtmpServer.h"
#include "port/PortLock.h"

class CLiveSession;
class CLiveThread;
class ILiveEngineServices;
class ITransmitLayerSink;

class CLiveManager : public ILiveManager, public ILiveChannelRegistry {
 public:
  static constexpr int kDeinitStepMs = 100;
  static constexpr int kDeinitMaxSteps = 200;
  static constexpr int kListenTries = 64;

  CLiveManager();
  virtual ~CLiveManager();
  CLiveManager(const CLiveManager&) = delete;
  CLiveManager& operator=(const CLiveManager&) = delete;

  // ---- ILiveManager (the engine's calls) ----
  int init(unsigned short& wPort, bool bServerMode, uint32_t dwBindAddr) override;
  void deinit() override;
  void RunCallBack(long nNow, uint64_t u64Tick) override;
  uint64_t GetNextDueTick(uint64_t now) override;
  IFileSessionBase* StartLiveSession(const char* pPath, const char* pHash, long long llSize,
                                     IFileSessionSink* pSink) override;
  CLiveSession* FindLiveSession(const char* pHash) override;
  bool PostLiveSessionMessage(CLiveSession* pSession, unsigned nId, long wParam, long lParam) override;
  bool OnAcceptLiveConn(int nSocket, const char* pData, int nLength, IZrUdxConnect* pStream, bool bFlag) override;
  int OnAnnounceFromUdpTracker(stZRS_UDP_PACKET* pRecord) override;
  void OnAnnounceFromTcpTracker(const char* pHashText, const char* pPacket, int nLength) override;
  bool GetLiveSessionMinRTTAndConn(int& nMinRtt, int& nConnected, int& nRelays, int& nResServers) override;
  int GetListenPort() override;
  void SetEngineServices(ILiveEngineServices* pServices) override;

  // The services of this manager's engine (any thread): those set, or the default engine's
  // while none are. Never null.
  ILiveEngineServices* GetEngineServices() const;

  // ---- ILiveChannelRegistry (the RTMP server's lookups, each with a reference) ----
  ILivePlayerChannel* FindLiveSession(const std::string& name) override;
  ILivePlayerChannel* CreateLiveSession(const std::string& name) override;

  // A channel for a local player's stream name: null when one exists or the application's sink
  // gives it no IFileSessionSink. No reference beyond the thread's.
  CLiveSession* CreateLiveSession(const char* pName);

  // ---- Registry and threads (under the manager's lock) ----
  void AddLiveSession(const std::string& hashText, CLiveSession* pSession);
  void RemoveLiveSessionObj(CLiveSession* pSession);
  void AddLiveThread(CLiveThread* pThread);
  void RemoveLiveThread(CLiveThread* pThread);
  // A thread with no channel and none on its way asks to end: true (and it leaves the list)
  // when it may.
  bool TryRetireLiveThread(CLiveThread* pThread);
  size_t GetLiveThreadCount();
  // Waits until at most n live threads exist (each one leaving wakes the wait); false after
  // the timeout.
  bool WaitForLiveThreads(size_t nAtMost, int nTimeoutMs);
  size_t GetLiveSessionCount();

  bool IsQuitting() const { return m_bQuitting.load(std::memory_order_acquire); }
  bool IsServerMode() const { return m_bServerMode.load(std::memory_order_acquire); }
  CRtmpServer& GetRtmpServer() { return m_rtmpServer; }

  // The application's callbacks that CreateLiveSession asks (the engine's by default).
  using SinkGetter = ITransmitLayerSink* (*)();
  void SetTransmitLayerSinkGetter(SinkGetter fn) { m_fnSink.store(fn, std::memory_order_release); }

 protected:
  // The thread a new channel runs on (a derived manager may make its own kind).
  virtual CLiveThread* NewLiveThread();

 private:
  CLiveThread* ChooseThread();
  // Registers the channel, gives it a thread and posts its start; false (nothing registered)
  // when the hash text is taken.
  bool RegisterAndStart(CLiveSession* pSession);
  void RetireThreadLocked(CLiveThread* pThread);

  // A live thread, from its construction to its destructor; a retired one takes no channel.
  struct ThreadEntry {
    CLiveThread* pThread;
    bool bRetired;
  };

  CRtmpServer m_rtmpServer;  // first: made first, gone last
  std::atomic<bool> m_bQuitting{false};
  std::atomic<bool> m_bServerMode{false};
  std::atomic<SinkGetter> m_fnSink;
  std::atomic<ILiveEngineServices*> m_pServices{nullptr};
  CPortLock m_csLock;
  std::map<std::string, CLiveSession*> m_mapSessions;
  std::vector<ThreadEntry> m_vecThreads;
  bool m_bThreadsStarted = false;  // a live thread was ever added (under m_csLock)
  std::atomic<uint16_t> m_wListenPort{0};
  // deinit waits here for the threads to leave the list.
  std::mutex m_waitLock;
  std::condition_variable m_waitCv;
};
