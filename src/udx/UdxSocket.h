// The protocol engine of one link to one peer address: handshake, dispatch of received datagrams,
// keep-alive, idle and connect time-outs, closing, and the sending pass.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "udx/Bew.h"
#include "udx/Channel.h"
#include "udx/FifoArray.h"
#include "udx/IRowUdp.h"
#include "udx/IUdxSink.h"
#include "udx/PortFlexLock.h"
#include "udx/Rtt.h"
#include "udx/UdxBuff.h"
#include "udx/UdxCfg.h"
#include "udx/UdxInfo.h"
#include "udx/UdxMsgList.h"

class CUdxBuffReciever;
class IMultSocket;

// Threads: dispatch, sending passes and timer ticks run on the socket thread; TryConnect on
// the connect thread; ProcessBuff on the data thread; SendBuff and Close on application threads.
// One enabled recursive lock (m_lockLogic) keeps the socket and connect threads apart; the data
// queue and the message send list carry their own locks.
//
// The sink is never called with m_lockLogic held: handshake results, link ends and the
// emptied-channel notice are noted under the lock and delivered once the entry point (_OnRead,
// OnTimer, TryConnect) has released it, on the same thread and in the order they happened; the
// accept question (TryAcceptConnect) is asked between two holds of the lock. A sink may
// therefore call back into this socket, its link or the manager from any callback.
class CUdxSocket : public IRowUdpSink, public ISocketTimer {
 public:
  enum { UDX_INIT = 0, UDX_CONNECTED = 1, UDX_REFUSED = 2, UDX_BROKEN = 3 };

  static constexpr int kTickMs = 25;           // each timer tick counts as 25 ms
  static constexpr int kSendsPerPass = 2;      // datagrams per sending pass
  static constexpr int kResendTicks = 6;       // SendOldBuffs every 6th tick
  static constexpr int kKeepAliveTicks = 140;  // keep-alive check every 140th tick
  static constexpr uint64_t kKeepAliveIdleMs = 3501;
  static constexpr int kDefaultBuffWindow = 100;  // data-queue packets before the link is full
  static constexpr int kDefaultTimeoutMs = 10000;
  static constexpr int kMinTimeoutMs = 6000;
  static constexpr float kMaxReportedRttMs = 10000.0f;

  CUdxSocket();
  ~CUdxSocket() override;
  CUdxSocket(const CUdxSocket&) = delete;
  CUdxSocket& operator=(const CUdxSocket&) = delete;

  // Wiring, set once by the link before use.
  void SetBuffReciever(CUdxBuffReciever* r) { m_pBuffReciever = r; }
  void SetSender(IRowUdp* sender) { m_pSender = sender; }
  void SetSink(IUdxSink* sink) { m_pSink = sink; }
  void SetUdx(IMultSocket* udx) { m_pUdx = udx; }

  // Back-pointers of channels, lists and filters; default configuration; empty channels.
  void InitPoint();
  // Seconds; a value under 6 becomes 6000 ms.
  void SetTimerTimeout(int connectSeconds, int idleSeconds);
  // One connect attempt (the connect thread calls it every 200 ms while the link is pending):
  // 1 when a request went out, 0 after the connect time-out (sink told with error 3).
  int TryConnect(sockaddr_in* peer);

  // IRowUdpSink
  void _OnRead(sockaddr* from, uint8_t* data, int len) override;
  void _OnRead(CUdxBuff* buff) override;  // releases the caller's reference
  int SendBuffs() override;
  int PickData() override { return 0; }
  // ISocketTimer
  void OnTimer() override;

  // Application data: cut into packets of 1268 bytes (type 7) or one message (type 10). 0 when
  // not connected.
  int SendBuff(uint8_t* data, int len, int type);
  // A data packet already laid out as a datagram (header room and body, at most 1268 bytes of
  // body): queued as it is, without a copy. The queue takes its own reference. 0 when not
  // connected.
  int SendPacket(CUdxBuff* buff);
  // The same for several packets, queued under one hold of the data queue's lock.
  int SendPackets(const std::vector<CUdxBuff*>& packets);
  int InternalSendBuff(uint8_t* data, int len, int type);
  bool IsFullBuffs() const { return m_dataQueue.GetCount() > m_nBuffWindow; }
  int GetBuffWindow() const { return m_nBuffWindow; }
  void SetBuffWindow(int packets) { m_nBuffWindow = packets; }
  void ClearBuffWindow() { m_dataQueue.Clear(); }
  void ClearBuffs();

  bool IsConnected() const { return m_nState.load(std::memory_order_acquire) == UDX_CONNECTED; }
  int GetState() const { return m_nState.load(std::memory_order_acquire); }
  bool IsTimeOut() const { return m_bConnectTimeOut.load(std::memory_order_acquire) != 0; }
  // Safe from any thread.
  bool IsDataEmpty() const;
  CRtt* GetRtt() { return &m_rtt; }
  CBew* GetBew() { return &m_bew; }
  UdxCfg* GetUdxCfg() { return &m_cfg; }
  CUdxInfo* GetUdxInfo() { return &m_info; }
  int GetVer() const { return m_nVer.load(std::memory_order_relaxed); }
  void SetVer(int v) { m_nVer.store(v, std::memory_order_relaxed); }

  void Close();
  void BrokenClose();
  void Reset();

  // The lock that guards the handshake fields; the link takes it while it changes its connect
  // data, which the handshake reads under it.
  CPortFlexLock* GetLogicLock() { return &m_lockLogic; }

  // Every datagram leaves here: checksum, encipherment for version 1, then the sender. Returns
  // the sender's result (1 sent, 0 not sent).
  int RowSendBuff(sockaddr* to, uint8_t* data, int len);

  // Data thread: an in-order packet (read true) or an acknowledged one of this side.
  void ProcessBuff(CUdxBuff* buff, bool read);

  void InternalSendUdxBuff(CUdxBuff* buff);     // onto the immediate queue, write pass asked
  void InternalArrivedUdxBuff(CUdxBuff* buff);  // to the data thread as a delivery
  void InternalSendedUdxBuff(CUdxBuff* buff);   // to the data thread as an acknowledgement
  void OnDataEmpty();

  // Used by the channels.
  void MoveDataToChannel();  // fills the sending channel from the data queue while it has room
  bool IsDataQueueEmpty() const { return m_dataQueue.GetCount() == 0; }
  sockaddr* GetPeerAddr() { return &m_addrPeer; }
  void SetDebugStr(const char* text);

  // Inspection (statistics, tests).
  CChannel& GetSendChannel() { return m_sendChannel; }
  CChannel& GetReadChannel() { return m_readChannel; }
  CUdxSendMsgList& GetSendMsgList() { return m_sendMsgs; }
  CUdxReadMsgList& GetReadMsgList() { return m_readMsgs; }
  int GetDataQueueCount() const { return m_dataQueue.GetCount(); }
  int GetImmediateCount() const { return m_immediateQueue.GetCount(); }
  int GetConnectTimeout() const { return m_nConnectTimeout; }
  int GetIdleTimeout() const { return m_nIdleTimeout; }
  int GetIdleTicks() const { return m_nIdleTicks; }
  uint32_t GetTickSeq() const { return m_dwTickSeq; }
  bool HasSentData() const { return m_bHasSendData.load() != 0; }
  bool SendsKeepAlive() const { return m_bKeepAlive.load() != 0; }

 private:
  struct SinkEvent {
    enum Kind : uint8_t { kConnected, kEnject, kBroken, kAcceptEnd, kDataEmpty } kind;
    int error = 0;
    sockaddr addr{};
    std::vector<uint8_t> data;
  };
  // Under m_lockLogic: notes a sink call for FlushEvents.
  void NoteEvent(SinkEvent::Kind kind, int error, const sockaddr* addr, const uint8_t* data, int len);
  // Without any transport lock held: delivers the noted calls in order.
  void FlushEvents();

  enum ConnectStep { kConnectDone, kConnectAskSink };
  ConnectStep OnUdxConnect(CUdxBuff* buff);
  // The second half of an accepted or refused request, once the sink has answered.
  void FinishAccept(CUdxBuff* buff, bool accepted);
  void ConnectDataOf(CUdxBuff* buff, uint8_t*& data, int& len);
  void TimerTick();  // OnTimer's work, under m_lockLogic
  void SendConnectReply(sockaddr* to, uint32_t timeCode, const uint8_t* data, int n);
  void SendSmall(sockaddr* to, const uint8_t* data, int len, int times);
  bool BeforeSeq(uint32_t a, uint32_t b) const { return m_sendChannel.Before(a, b); }

  CUdxBuffReciever* m_pBuffReciever = nullptr;
  IRowUdp* m_pSender = nullptr;
  IUdxSink* m_pSink = nullptr;
  IMultSocket* m_pUdx = nullptr;
  CBew m_bew;
  CRtt m_rtt;
  CChannel m_sendChannel;
  CChannel m_readChannel;
  CUdxSendMsgList m_sendMsgs;
  CUdxReadMsgList m_readMsgs;
  CFifoArray m_dataQueue{true};
  CFifoArray m_immediateQueue{false};
  UdxCfg m_cfg;
  CUdxInfo m_info;
  std::atomic<int> m_nState{UDX_INIT};
  sockaddr m_addrPeer{};
  int m_nBuffWindow = kDefaultBuffWindow;
  int m_nIdleTicks = 0;
  uint32_t m_nTimerTicks = 0;
  uint32_t m_dwTickSeq = 1;
  uint32_t m_dwCreateTick = 0;
  uint32_t m_dwLastCycleTick = 0;
  uint32_t m_dwConnectStartTick = 0;
  uint32_t m_dwMaxSendSeq = 0;
  std::atomic<uint8_t> m_bHasSendData{0};
  std::atomic<uint8_t> m_bConnecting{0};
  std::atomic<uint8_t> m_bClosedBySelf{0};
  std::atomic<uint8_t> m_bConnectTimeOut{0};
  std::atomic<uint8_t> m_bKeepAlive{0};
  uint64_t m_u64LastSendTime = 0;
  int m_nConnectTimeout = kDefaultTimeoutMs;
  int m_nIdleTimeout = kDefaultTimeoutMs;
  CUdxBuff m_scratch;               // outgoing datagram being patched; used under m_lockLogic
  std::atomic<int> m_nVer{0};       // read by other threads (an accepted stream's "encrypted")
  sockaddr m_addrTarget{};          // the address TryConnect asks; only it may answer the request
  std::vector<SinkEvent> m_events;  // under m_lockLogic
  std::vector<CUdxBuff*> m_moving;  // MoveDataToChannel's scratch, under m_lockLogic
  std::atomic<bool> m_bHasEvents{false};
  mutable CPortFlexLock m_lockLogic;
};
