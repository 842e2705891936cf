// CRtmpServer: the built-in RTMP server's listener on the loopback address: it accepts local
// players and serves their connections on the engine's work thread until "play".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "port/PortSocket.h"

class CPortThread;
class CRtmpSerClient;
class ILiveChannelRegistry;
class ILivePlayerChannel;

// Lives on the engine's work thread: StartListen, RunCallBack, StopListen and the socket
// callbacks run there. Each served connection is held with one reference; a connection
// that names a channel leaves the list with that reference (message 2425).
class CRtmpServer : public CPortSocket {
 public:
  static constexpr const char* kListenAddress = "127.0.0.1";
  static constexpr int kListenBacklog = 128;

  explicit CRtmpServer(ILiveChannelRegistry* pRegistry = nullptr);
  ~CRtmpServer() override;

  void SetChannelRegistry(ILiveChannelRegistry* pRegistry) { m_pRegistry = pRegistry; }

  // Listens on 127.0.0.1:port, else on a port the system chooses; 1, or 0 when no
  // listener can be made. The calling thread serves the listener and its connections.
  int StartListen(uint16_t nPort);
  void StopListen();
  // Closes the listener and every served connection (last to first).
  void Reset();

  int OnAccept(int nErrorCode) override;
  // Once per turn of the serving thread: pumps every served connection's sends, then
  // destroys the connections closed since the last turn.
  void RunCallBack(uint32_t nTime, uint32_t nTick);

  // 1 when the connection was served (it no longer is), else 0.
  int RemoveRtmpSerClient(CRtmpSerClient* pClient);
  // A served connection is queued for destruction at the next RunCallBack.
  void DestroyRtmpSerClient(CRtmpSerClient* pClient);
  // The registry's lookups: a channel with a reference for the caller, or null.
  ILivePlayerChannel* FindLiveSession(const std::string& name);
  ILivePlayerChannel* CreateLiveSession(const std::string& name);

  uint16_t GetListenPort() { return GetLocalPort(); }
  // True on the thread that serves the listener.
  bool IsServerThread() const;
  size_t GetServedCount() const { return m_vecServed.size(); }
  bool HasDestroyed() const { return !m_vecToDelete.empty(); }
  // The connections served now, in accept order (on the serving thread only).
  const std::vector<CRtmpSerClient*>& GetServed() const { return m_vecServed; }

 private:
  std::vector<CRtmpSerClient*> m_vecServed;  // in accept order
  std::vector<CRtmpSerClient*> m_vecToDelete;
  ILiveChannelRegistry* m_pRegistry;
  CPortThread* m_pThread;
};
