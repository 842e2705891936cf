// The manager's machinery under the stream layer: the UDP socket and the socket thread (reading,
// dispatch, sending passes, the timer), the data thread that delivers every stream callback, the
// connect thread, the links by address and the global speed control.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "udx/AddressMap.h"
#include "udx/FifoArray.h"
#include "udx/IRowUdp.h"
#include "udx/LocalUdp.h"
#include "udx/NewConnectMgr.h"
#include "udx/Ref.h"
#include "udx/StreamControl.h"
#include "udx/Thread.h"
#include "udx/UdxBuffReciever.h"
#include "udx/UdxWaker.h"

class CMultSocket;
struct UdxRecvDatagram;

// Threads and what wakes them:
//   socket thread: received datagrams (read mode: the socket itself; else the queue OnUdpReceive
//     fills), sending passes while any link sends (at most 2 datagrams per link per pass), and the
//     timer once 26 ms have passed; woken by read and write requests, sleeps at most 20 ms while
//     any link or timed work exists, else until woken (no link: the timer has nothing to do).
//   data thread: up to 500 delivered and 500 acknowledged packets per turn, every stream callback
//     of data, messages, stream commands and send room; woken once per batch of deliveries (the
//     socket thread's FlushSignal), sleeps until woken.
//   connect thread: requests of pending links (CNewConnectMgr); sleeps until woken while none waits.
// Lock order, outermost first (no thread takes an earlier lock while holding a later one):
//   stream lock (CZrUdxConnect::m_lockSend) > stream table > connect manager > address map >
//   stream control > link logic lock (CUdxSocket) > stream queues, fifos, pools.
// No sink of an application is called with any of them held.
class CMultSocketServer : public IRowUdp, public ICreator, public IRowUdpSink, public ISocketTimer {
 public:
  static constexpr int kMaxPick = 1000;   // received datagrams per read pass
  static constexpr int kMaxPasses = 64;   // sending passes per turn before reading again
  static constexpr int kDataBatch = 500;  // delivered and acknowledged packets per data turn
  static constexpr uint32_t kTimerMs = 26;
  static constexpr int kIdleWaitMs = 20;
  static constexpr int kSpinUs = kPeerDataSpinUs;  // socket and data threads spin this long before sleeping
  static constexpr int kLinkRemoveTicks = 2399;
  // Links made for requests from addresses we did not know, not yet proven to hear our answers.
  static constexpr int kMaxUnprovenLinks = 256;

  CMultSocketServer();
  ~CMultSocketServer() override;
  CMultSocketServer(const CMultSocketServer&) = delete;
  CMultSocketServer& operator=(const CMultSocketServer&) = delete;

  bool Create(short port);
  bool Attach(int fd, bool bRead);
  // Threaded mode on the caller's datagram port: the threads run as with Attach(fd, false),
  // received datagrams come in through QueueDatagram(s), and every datagram leaves through
  // out->__SendUdxBuff, from any of the manager's threads (out must be thread-safe and outlive
  // Close; no descriptor is used). local is the address GetLocalAddr reports. False when out is
  // null or the manager runs already (or is manual).
  bool AttachSender(IRowUdp* out, const sockaddr_in& local);
  int Dettach();
  // Stops the threads, closes and releases every link, empties the delivery queues.
  void Close();
  bool IsClosed() const { return m_bClosed.load(std::memory_order_acquire); }
  // The bound local address into addr; 0 once closed.
  int GetLocalAddr(sockaddr& addr);
  // The link filed under addr with a reference for the caller, or null.
  CMultSocket* GetSocket(const sockaddr_in& addr);
  CStreamControl* GetStreamControl() { return &m_streamControl; }
  CUdxBuffReciever* GetBuffReciever() { return &m_reciever; }
  CNewConnectMgr* GetConnectMgr() { return &m_connectMgr; }
  // The link for a new outgoing handshake to addr, with data as its connect data, handed to the
  // connect thread; with a reference for the caller, or null when the address's link is busy.
  CMultSocket* NewConnect(const sockaddr_in& to, const uint8_t* data, int len, bool encrypt);

  void SetTimerTimeout(int connectSeconds, int idleSeconds);
  int GetConnectTimeoutSec() const { return m_nConnectTimeout.load(std::memory_order_relaxed); }
  int GetIdleTimeoutSec() const { return m_nIdleTimeout.load(std::memory_order_relaxed); }

  // Manual mode (tests on simulated time): no threads; datagrams leave through out, arrive through
  // the received-datagram queue, and the test runs the turns.
  void AttachManual(IRowUdp* out, const sockaddr_in& local);
  int SocketTurn();
  int DataTurn();
  int ConnectTurn() { return m_connectMgr.Round(); }
  bool HasPendingIO() const;

  // Received datagrams the application read from a shared socket: copied, checked, queued for
  // the socket thread.
  void QueueDatagram(const sockaddr_in& from, const uint8_t* data, int len);
  // A batch of them, queued under one hold of the queue's lock.
  void QueueDatagrams(const UdxRecvDatagram* datagrams, int count);

  // Figures for tests and benchmarks.
  int GetLinkCount() { return m_addrMap.GetCount(); }
  int GetUnprovenCount() const { return m_nUnproven.load(std::memory_order_relaxed); }
  CLocalUdp& GetLocalUdp() { return m_local; }

  // --- IRowUdp: what links send through
  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override;
  void PostIORequst(bool on, bool write) override;
  void SetRead(bool) override {}

  // --- IRowUdpSink (socket thread)
  void _OnRead(sockaddr* from, uint8_t* data, int len) override;
  void _OnRead(CUdxBuff* buff) override;
  int SendBuffs() override;
  int PickData() override;

  // --- ISocketTimer (socket thread)
  void OnTimer() override;

 protected:
  // The manager's share of every timer call (calls: the count before this one).
  virtual void OnServerTimer(uint32_t calls) { (void)calls; }
  // Threads and queues stopped; before the links are closed.
  virtual void OnServerClosing() {}
  // Whether the manager's share of the timer has work while no link exists (socket thread).
  virtual bool HasServerTimerWork() { return false; }
  // Any thread: the socket thread runs its timer again if it slept without one.
  void WakeTimer() { m_ioWaker.Signal(); }

 private:
  bool Start();
  void SocketThread();
  // The link for a received datagram's source: the last one looked up when it matches (socket
  // thread), else the address map's; with a reference for the caller.
  CMultSocket* FindLink(const sockaddr_in& from);
  void ForgetCachedLink();
  int WritePasses();
  void DataThread();
  void RefreshLinks();
  // Socket thread: nothing for the timer to do until work arrives (no link, no timed work).
  bool TimerIdle();
  void RemoveUnused();
  bool IsLinkOpening(CUdxBuff* buff);

  CLocalUdp m_local;
  // Where datagrams leave: the socket, or the caller's port (manual mode, AttachSender). Set
  // before the threads start, unchanged while they run.
  IRowUdp* m_pOut = &m_local;
  CStreamControl m_streamControl;
  CAddressMap m_addrMap;
  CNewConnectMgr m_connectMgr;
  CUdxBuffReciever m_reciever;
  CFifoArray m_recvQueue{true};  // datagrams from OnUdpReceive
  CUdxWaker m_ioWaker;
  CUdxWaker m_dataWaker;
  CCustCallThread<CMultSocketServer> m_socketThread;
  CCustCallThread<CMultSocketServer> m_dataThread;
  std::atomic<bool> m_bClosed{true};
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bReadPending{false};
  std::atomic<bool> m_bWritePending{false};
  std::atomic<int> m_nConnectTimeout{10};
  std::atomic<int> m_nIdleTimeout{10};
  std::atomic<int> m_nUnproven{0};
  sockaddr_in m_addrLocal{};
  bool m_bManual = false;

  // Socket thread only.
  uint32_t m_nTimerCalls = 0;
  uint32_t m_dwLastTimer = 0;
  std::vector<CMultSocket*> m_links;  // snapshot with references
  uint64_t m_u64LinksGen = ~0ull;
  CMultSocket* m_pCacheLink = nullptr;  // holds a reference
  uint64_t m_u64CacheKey = 0;
  uint64_t m_u64CacheGen = 0;
  CUdxBuff* m_pScratchIn = nullptr;  // reused for received datagrams nothing keeps

  // Data thread only.
  std::vector<CUdxBuff*> m_dataBatch;
};
