// CZrUdxMgrSink (one per engine): the engine's side of the reliable-UDP transport. It owns the
// manager on the engine's UDP socket, accepts every stream a peer opens, and on the work thread
// hands each one, with its first bytes, to whoever takes that kind of link.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "engine/core/EngineServices.h"
#include "port/PortLock.h"
#include "port/RefBase.h"
#include "udx/IRowUdp.h"
#include "udx/IZrUdxMgr.h"

class CZrUdxTempConnect;

class CEngineContext;

class CZrUdxMgrSink : public IZrUdxMgrSink, public IEngineTransport {
 public:
  // A stream that stays silent this long after it was accepted is destroyed.
  static constexpr uint64_t kSilentLimitMs = 180000;
  // Streams the engine gave up are destroyed this many seconds later (callbacks under way on the
  // transport's threads still find them); retired temporary connections are freed after 9 s.
  static constexpr uint64_t kDelayDestroyMs = 3000;
  static constexpr uint64_t kRetireMs = 9000;

  // Takes an accepted stream whose first bytes are data[0..len): true when it installed its own
  // sink on the stream and owns it from then on. Runs on the work thread, while no further bytes
  // can reach the temporary connection.
  using Taker = std::function<bool(IZrUdxConnect* conn, const uint8_t* data, int len, bool encrypted)>;

  explicit CZrUdxMgrSink(CEngineContext& ctx);
  CEngineContext& Context() const { return m_ctx; }
  ~CZrUdxMgrSink() override;

  // ---- IEngineTransport (work thread, receive thread) ----
  void LoadUdx() override;
  void AttachSocket(int fd) override;
  void AttachDatagramNet(IEngineDatagramNet* net, const sockaddr_in& local) override;
  int OnUdxRecv(stZRS_UDP_PACKET** ppRecords, int nCount) override;
  void ProcessReqTaskFromMainThread() override;
  uint64_t GetNextDueTick(uint64_t now) override;
  void DestroyUdx() override;

  // ---- IZrUdxMgrSink (transport threads) ----
  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* connection, bool encrypted, sockaddr* from, char* data,
                                     int& len) override;

  IZrUdxMgr* GetMgr();
  // Packets a consumer kept go back to the transport's pool (any thread).
  void AddUdxPacketPool(std::vector<IUdxPacket*>& packets);
  // A stream the engine drops: destroyed a few seconds later on the work thread. pKeep (may be
  // null), the stream's former sink, holds a reference until then, so that a callback still under
  // way on a transport thread finds it alive.
  void AddDelayDestroyUdxConn(IZrUdxConnect* conn, CRefBase* pKeep = nullptr);
  // Called by a taker while it takes a stream: the sink it installed (kept alive by pKeep). Bytes
  // that reach the parked temporary connection in the moment of the switch are passed on to it.
  void NoteTakenSink(IZrUdxConnectSink* pSink, CRefBase* pKeep);

  // Where streams that open with a peer handshake go (null: refused). Streams that open with a
  // live handshake go to the live manager (ILiveManager::OnAcceptLiveConn) unless the live taker
  // is replaced too.
  void SetPeerTaker(Taker taker);
  void SetLiveTaker(Taker taker);

  // Tests: streams waiting for their first bytes, and given-up streams not yet destroyed.
  size_t GetWaitingCount();
  size_t GetDelayDestroyCount();

 private:
  // The transport's datagrams leave through the engine's network (AttachDatagramNet).
  class CNetSender final : public IRowUdp {
   public:
    IEngineDatagramNet* pNet = nullptr;
    sockaddr_in local{};
    int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override;
    void PostIORequst(bool, bool) override {}
    void SetRead(bool) override {}
  };

  CEngineContext& m_ctx;
  CNetSender m_netSender;
  bool Dispatch(IZrUdxConnect* conn, const uint8_t* data, int len, bool encrypted);

  CPortLock m_lock;  // guards every member below
  IZrUdxMgr* m_pMgr = nullptr;
  std::vector<CZrUdxTempConnect*> m_vecWaiting;
  struct DELAY_DESTROY {
    uint64_t tick;    // entered
    CRefBase* pKeep;  // released with the destruction
  };
  std::map<IZrUdxConnect*, DELAY_DESTROY> m_mapDelayDestroy;
  IZrUdxConnectSink* m_pTakenSink = nullptr;  // set by the taker during a hand-over
  CRefBase* m_pTakenKeep = nullptr;
  std::map<CZrUdxTempConnect*, uint64_t> m_mapRetired;  // -> tick retired
  Taker m_peerTaker;
  Taker m_liveTaker;
};

