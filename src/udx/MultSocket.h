// The link base: one peer address with its protocol engine (m_tcplogic), its handshake connect
// data, its part in the connect thread's work (CNewConnect) and its debug text.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "udx/IMultSocket.h"
#include "udx/IUdxSink.h"
#include "udx/PortFlexLock.h"
#include "udx/Ref.h"
#include "udx/UdxSocket.h"

class CMultSocketServer;
class CZrUdxConnect;

// What the connect thread does with a pending link: send a request (or time out), open the
// streams that waited for the link once it is up, and decide when the link is no longer pending.
class CNewConnect : public CRef {
 public:
  struct NewConnectInfo {
    CZrUdxConnect* pConnect;  // holds one reference while waiting
    int nStreamId;
  };

  virtual int CheckConnect() = 0;
  virtual bool IsConnected() = 0;
  virtual bool IsCanDrop() = 0;
  virtual void MoreConnect() = 0;
  virtual void ConnectCanceled() = 0;

  void SetTarget(const sockaddr_in& to) { m_addrTarget = to; }
  const sockaddr_in& GetTarget() const { return m_addrTarget; }
  // Connect-thread bookkeeping: when this link last sent a request.
  uint32_t m_dwLastTry = 0;
  bool m_bTried = false;

 protected:
  sockaddr_in m_addrTarget{};
};

class CMultSocket : public IMultSocket, public IUdxSink, public IUdxConnectData, public CNewConnect {
 public:
  static constexpr int kMaxConnectData = UDX_MAX_DATALEN;
  // The window a link asks for in its handshake (the acceptor takes the requester's). Four times
  // the protocol's default: a window no larger than the path's bandwidth-delay product stalls
  // for a round trip at every loss, because a hole at its base holds it.
  static constexpr int kLinkWindow = 512;

  explicit CMultSocket(CMultSocketServer* server);
  ~CMultSocket() override;

  // --- IDebug
  const char* GetDebugStr() override;
  void SetDebugStr(const char* text) override;
  // --- IMultSocket
  bool IsConnected() override { return m_tcplogic.IsConnected(); }
  int GetBuffWindow() override { return m_tcplogic.GetBuffWindow(); }
  void SetBuffWindow(int packets) override { m_tcplogic.SetBuffWindow(packets); }
  void ClearBuffWindow() override { m_tcplogic.ClearBuffWindow(); }
  bool IsFullBuffs() override { return m_tcplogic.IsFullBuffs(); }
  void Close() override { m_tcplogic.Close(); }
  int SendBuff(uint8_t* data, int len) override { return m_tcplogic.SendBuff(data, len, UDX_DATA); }
  int SendMsg(uint8_t* data, int len) override { return m_tcplogic.SendBuff(data, len, UDX_MSG); }
  int GetLocalAddr(sockaddr& addr) override;
  int GetRemoteAddr(sockaddr& addr) override;
  void SetSink(IUdxSink* sink) override;  // a link is its own sink: stops the process
  CUdxInfo* GetUdxInfo() override { return m_tcplogic.GetUdxInfo(); }
  UdxCfg* GetUdxCfg() override { return m_tcplogic.GetUdxCfg(); }
  IUdxConnectData* GetIConnectData() override { return this; }
  uint64_t GetKey() override;
  CUdxSocket* GetUdxSocket() override { return &m_tcplogic; }

  // --- IUdxConnectData (changed and read under the socket's logic lock)
  int PutData(const uint8_t* data, int len) override;  // 0 refuses more than 1268 bytes
  uint8_t* GetByte() override { return m_connectData.data(); }
  int GetLen() override { return static_cast<int>(m_connectData.size()); }
  // While a request is answered, the connect data are just the accepted stream's sub-header (what
  // the reply carries); EndAcceptReply puts this side's own connect data back.
  void BeginAcceptReply(const uint8_t* head);
  void EndAcceptReply();

  // --- CNewConnect
  int CheckConnect() override;
  bool IsCanDrop() override;
  void MoreConnect() override {}
  void ConnectCanceled() override {}

  // --- socket thread
  virtual void OnTimer();
  virtual int SendBuffs() { return m_tcplogic.SendBuffs(); }
  // Back to the state of a fresh link (also when it returns to the pool).
  void Reset() override;

  // Filing under an address (by the address map).
  void SetAddr(const sockaddr_in& addr);
  const sockaddr_in& GetAddr() const { return m_addr; }
  int GetNotConnectedTicks() const { return m_nNotConnectedTicks.load(std::memory_order_relaxed); }
  CMultSocketServer* GetServer() const { return m_pServer; }

  // A link made for a connect request from an address we did not know counts against the
  // manager's cap until the peer proves it receives our answers (another datagram arrives).
  void SetInboundUnproven() { m_bUnproven.store(true, std::memory_order_relaxed); }
  // True once, for the caller that ends the unproven state.
  bool EndUnproven() { return m_bUnproven.exchange(false, std::memory_order_acq_rel); }
  bool IsUnproven() const { return m_bUnproven.load(std::memory_order_relaxed); }

 protected:
  CMultSocketServer* m_pServer;
  CUdxSocket m_tcplogic;

 private:
  std::atomic<int> m_nNotConnectedTicks{0};
  sockaddr_in m_addr{};
  std::vector<uint8_t> m_connectData;
  std::vector<uint8_t> m_savedConnectData;  // this side's own, while a reply is built
  bool m_bReplying = false;
  std::atomic<bool> m_bUnproven{false};
  CPortFlexLock m_lockDebug;
  char m_szDebug[1024] = {0};
};
