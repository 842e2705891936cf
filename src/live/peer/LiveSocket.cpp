// CLiveSocket: receive and send buffering of one live peer connection over TCP or a
// reliable-UDP stream, the transport callbacks turned into live-thread messages.
#include "live/peer/LiveSocket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/ILiveEngineServices.h"
#include "live/LiveThreadMsg.h"
#include "live/peer/LivePeer.h"
#include "port/HostInfo.h"
#include "port/PortLock.h"
#include "port/PortTick.h"

namespace {

// Moves bytes between one peer and its connection through two flat buffers, whichever transport is
// in use. Stream callbacks enter through a gate, and under the packet lock they queue packets and
// post a message; the live thread later swaps the queue out, appends it to the receive buffer and
// lets the peer consume it. TCP reads fill the same buffer directly. Outgoing bytes gather in the
// send buffer, and what the transport does not take waits for a write event or room notice. Each
// connect or attach first releases the former connection, and giving up a stream ends with parking
// its gate.
bool IsWouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS || e == EINTR; }

// A buffer of exactly nNeed bytes holding the first nKeep bytes of pOld; false without memory.
bool Regrow(std::unique_ptr<uint8_t[]>& pBuf, uint32_t& nCapacity, uint32_t nKeep, uint32_t nNeed) {
  // Capacity only grows, and a failed allocation leaves the old buffer and its contents as they
  // were.
  if (nNeed <= nCapacity) return true;
  std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[nNeed]);
  if (!p) return false;
  if (nKeep) std::memcpy(p.get(), pBuf.get(), nKeep);
  pBuf = std::move(p);
  nCapacity = nNeed;
  return true;
}

}  // namespace

// The sink a stream calls: it forwards to its socket while the socket holds the stream. The
// transport may still run a callback it began before the stream was given up, so a gate
// outlives its socket: let go, it is parked and handed to another stream only after
// kReuseAfterMs; gates are never freed (their number follows the most streams at once).
class CLiveUdxGate final : public IZrUdxConnectSink {
 public:
  static constexpr uint64_t kReuseAfterMs = 10000;

  // Binds a rested gate from the pool, or a new one, to the socket. The pool lock is released
  // before the gate's own lock is taken, so the two are never nested.
  static CLiveUdxGate* Take(CLiveSocket* pSocket) {
    CLiveUdxGate* gate = nullptr;
    {
      std::lock_guard<std::mutex> g(PoolLock());
      auto& pool = Pool();
      const uint64_t now = GetTickCount64();
      for (auto it = pool.begin(); it != pool.end(); ++it) {
        // With the clock at 25000, a gate parked at 14000 has rested 11000 ms and is taken; one
        // parked at 16000 has rested 9000 ms and stays.
        if (now - (*it)->m_llParkedTick >= kReuseAfterMs) {
          gate = *it;
          pool.erase(it);
          break;
        }
      }
    }
    if (!gate) gate = new CLiveUdxGate;
    std::lock_guard<std::mutex> g(gate->m_lock);
    gate->m_pSocket = pSocket;
    return gate;
  }

  // The socket lets go: no callback reaches it once this returns.
  static void Park(CLiveUdxGate* gate) {
    {
      // Each callback holds this lock while it runs in the socket, so Park waits here for one in
      // progress. The caller must therefore not hold the packet lock, which those callbacks take
      // after the gate's lock.
      std::lock_guard<std::mutex> g(gate->m_lock);
      gate->m_pSocket = nullptr;
    }
    std::lock_guard<std::mutex> g(PoolLock());
    gate->m_llParkedTick = GetTickCount64();
    Pool().push_back(gate);
  }

  // Once the gate is empty the answer is 0, the same value the socket gives for a packet it does
  // not keep.
  int OnUdxConnect(int error, IUdxPacket* packet) override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pSocket ? m_pSocket->OnUdxConnect(error, packet) : 0;
  }
  int OnUdxReceive(IUdxPacket* packet) override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pSocket ? m_pSocket->OnUdxReceive(packet) : 0;
  }
  int OnUdxReceiveMsg(IUdxPacket* packet) override {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pSocket ? m_pSocket->OnUdxReceiveMsg(packet) : 0;
  }
  void OnUdxSend(int room) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_pSocket) m_pSocket->OnUdxSend(room);
  }
  void OnUdxClose(int error) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_pSocket) m_pSocket->OnUdxClose(error);
  }

 private:
  CLiveUdxGate() = default;
  ~CLiveUdxGate() = default;
  static std::mutex& PoolLock() {
    static std::mutex m;
    return m;
  }
  static std::vector<CLiveUdxGate*>& Pool() {
    // Allocated once and never destroyed, so the pool stays usable even while other static objects
    // are torn down at exit.
    static std::vector<CLiveUdxGate*>* p = new std::vector<CLiveUdxGate*>;
    return *p;
  }

  // Guards m_pSocket and is held across each forwarded call.
  std::mutex m_lock;
  CLiveSocket* m_pSocket = nullptr;
  // Written and read under the pool lock, not under m_lock.
  uint64_t m_llParkedTick = 0;
};

CLiveSocket::CLiveSocket(CLivePeer* pPeer, ILiveEngineServices* pServices, CPortLock* pPacketLock,
                         CPortLock* pSecondLock)
    : m_pPeer(pPeer),
      m_pSvc(pServices),
      m_pPacketLock(pPacketLock),
      m_pSecondLock(pSecondLock),
      m_pRecvBuf(new uint8_t[kInitialBufLen]),
      m_dwRecvCapacity(kInitialBufLen),
      m_pSendBuf(new uint8_t[kInitialBufLen]),
      m_dwSendCapacity(kInitialBufLen) {
  assert(pPacketLock != nullptr && "pPacketLock != nullptr");
  assert(pServices != nullptr && "pServices != nullptr");
}

CLiveSocket::~CLiveSocket() { DropUdx(); }

void CLiveSocket::DetachPeer() {
  // PostLocked reads the peer pointer under this lock on the transport's thread, so a post in
  // progress finishes before the pointer is cleared.
  CAutoPortLock_PTR g(m_pPacketLock);
  m_pPeer = nullptr;
}

// ------------------------------------------------------------------ buffers

bool CLiveSocket::GrowRecv(uint32_t nExtra) {
  // Subtracting from the maximum avoids a sum that wraps round and would make a huge request look
  // small.
  if (nExtra > UINT32_MAX - m_dwRecvOffset - m_dwRecvLen) return false;
  const uint32_t need = m_dwRecvOffset + m_dwRecvLen + nExtra;
  if (need <= m_dwRecvCapacity) return true;
  // Reclaiming the consumed front may already be enough. With capacity 4096, offset 3000, 1000
  // unread bytes and 500 more, the need is 4500; after compaction it is 1500 and Regrow allocates
  // nothing.
  CompactRecv();
  return Regrow(m_pRecvBuf, m_dwRecvCapacity, m_dwRecvLen, m_dwRecvLen + nExtra);
}

bool CLiveSocket::GrowSend(uint32_t nExtra) {
  // The pending length never exceeds kMaxSendBuffered because of this very check, so the
  // subtraction cannot wrap.
  if (nExtra > kMaxSendBuffered - m_dwSendLen) return false;
  return Regrow(m_pSendBuf, m_dwSendCapacity, m_dwSendLen, m_dwSendLen + nExtra);
}

void CLiveSocket::CompactRecv() {
  if (m_dwRecvOffset == 0) return;
  // Source and target may overlap, hence memmove.
  if (m_dwRecvLen) std::memmove(m_pRecvBuf.get(), m_pRecvBuf.get() + m_dwRecvOffset, m_dwRecvLen);
  m_dwRecvOffset = 0;
}

// Consuming only advances the offset; the bytes are moved later by CompactRecv. Discarding 30 of
// 100 unread bytes leaves 70, starting 30 further on.
void CLiveSocket::DiscardRecvBuf(uint32_t n) {
  if (n >= m_dwRecvLen) {
    m_dwRecvLen = 0;
    m_dwRecvOffset = 0;
    return;
  }
  m_dwRecvOffset += n;
  m_dwRecvLen -= n;
}

void CLiveSocket::AttachInitData(const uint8_t* pData, uint32_t nLen) {
  if (!pData || nLen == 0 || !GrowRecv(nLen)) return;
  // GrowRecv may have replaced the buffer or reset the offset, so the append position is computed
  // only after it.
  std::memcpy(m_pRecvBuf.get() + m_dwRecvOffset + m_dwRecvLen, pData, nLen);
  m_dwRecvLen += nLen;
  m_dwRecvPeriod += nLen;
}

// ------------------------------------------------------------------ connections

void CLiveSocket::LearnRemote(const sockaddr_in& addr) {
  // Any other address family leaves the previously learnt address untouched.
  if (addr.sin_family != AF_INET) return;
  m_dwRemoteIP = ntohl(addr.sin_addr.s_addr);
  m_wRemotePort = ntohs(addr.sin_port);
  m_bPrivateAddr = IsPrivateNetworkIPAddress(addr) != 0;
}

int CLiveSocket::ConnectTcp(const char* pIP, uint16_t nPort) {
  CloseAndRelease();
  if (CPortSocket::Create(0, SOCK_STREAM) != 0) return 0;
  m_nState = kStateConnecting;
  const int r = CPortSocket::Connect(pIP, nPort);
  // EINPROGRESS is the normal result for a non-blocking connect; any other error ends the attempt
  // here.
  if (r != 0 && errno != EINPROGRESS) {
    CPortSocket::Close();
    m_nState = kStateClosed;
    return 0;
  }
  return 1;
}

int CLiveSocket::AttachTcp(int fd) {
  CloseAndRelease();
  if (CPortSocket::Attach(fd, false) != 0) return -1;
  m_nState = kStateConnected;
  sockaddr_in addr{};
  socklen_t n = sizeof addr;
  if (GetPeerName(reinterpret_cast<sockaddr*>(&addr), &n) == 0) LearnRemote(addr);
  return 0;
}

void CLiveSocket::AttachUdx(IZrUdxConnect* pStream) {
  CloseAndRelease();
  if (!pStream) return;
  {
    CAutoPortLock_PTR g(m_pPacketLock);
    // Set before the sink is installed, because the callbacks ignore events while m_pUdx is null
    // and early packets would be refused.
    m_pUdx = pStream;
  }
  m_pGate = CLiveUdxGate::Take(this);
  ILiveEngineServices* svc = m_pSvc;
  if (svc->GetUdxSendWindow() > 0) pStream->SetSendWinSize(svc->GetUdxSendWindow());
  pStream->SetControlMethod(svc->GetUdxControlMethod());
  pStream->SetSink(m_pGate);
  m_nState = kStateConnected;
  sockaddr_in addr{};
  if (pStream->GetRemoteAddr(reinterpret_cast<sockaddr&>(addr))) LearnRemote(addr);
}

int CLiveSocket::UdxConnect(const char* pHost, uint16_t nPort, const uint8_t* pData, int nLen, bool bEncrypted) {
  CloseAndRelease();
  ILiveEngineServices* svc = m_pSvc;
  // The gate is needed before the stream exists, since it is passed in as the sink at creation. If
  // creation fails, it goes straight back to the pool.
  CLiveUdxGate* gate = CLiveUdxGate::Take(this);
  IZrUdxConnect* stream = svc->CreateUdxConnect(gate, bEncrypted);
  if (!stream) {
    CLiveUdxGate::Park(gate);
    return 0;
  }
  m_pGate = gate;
  if (svc->GetUdxSendWindow() > 0) stream->SetSendWinSize(svc->GetUdxSendWindow());
  stream->SetControlMethod(svc->GetUdxControlMethod());
  {
    CAutoPortLock_PTR g(m_pPacketLock);
    // Published before the attempt starts, so that a connect callback arriving at once finds the
    // stream set.
    m_pUdx = stream;
  }
  m_nState = kStateConnecting;
  if (!stream->UdxConnect(pHost, static_cast<short>(nPort), reinterpret_cast<const char*>(pData), nLen)) {
    DropUdx();
    m_nState = kStateClosed;
    return 0;
  }
  return 1;
}

// Gives up the stream in a fixed order: pointer and queue under the lock, then the sink, the
// stream and last the gate. Without a stream or gate it does nothing harmful, so the destructor
// and each new connection can call it unconditionally.
void CLiveSocket::DropUdx() {
  IZrUdxConnect* stream = nullptr;
  std::vector<IUdxPacket*> pending;
  {
    CAutoPortLock_PTR g(m_pPacketLock);
    stream = m_pUdx;
    // Cleared in the same locked section as the queue swap, so no callback can add a packet
    // afterwards that nobody would return to the pool.
    m_pUdx = nullptr;
    pending.swap(m_vecPackets);
    m_bDataPending = false;
  }
  m_bSendNoticePending.store(false, std::memory_order_release);
  if (!pending.empty()) m_pSvc->AddUdxPacketPool(pending);
  if (stream) {
    stream->SetSink(nullptr);
    stream->UdxDestroy();
  }
  if (m_pGate) {
    CLiveUdxGate::Park(m_pGate);
    m_pGate = nullptr;
  }
}

void CLiveSocket::Close() {
  m_nState = kStateClosed;
  CloseAndRelease();
}

void CLiveSocket::CloseAndRelease() {
  DropUdx();
  CPortSocket::Close();
}

int CLiveSocket::AsyncSelect(long lMask) {
  // Stored before the room check: if the window is full now and opens a moment later, OnUdxSend
  // already sees the write bit and posts the notice.
  m_lMask.store(lMask, std::memory_order_release);
  if (m_pUdx) {
    if ((lMask & kEvWrite) == 0) return 1;
    int queued = 0;
    if (m_pUdx->IsFullSendBuf(queued)) return 1;
    // The exchange lets one caller through, here or in OnUdxSend, so at most one notice is claimed
    // until the flag is cleared.
    if (m_bSendNoticePending.exchange(true, std::memory_order_acq_rel)) return 1;
    CAutoPortLock_PTR g(m_pPacketLock);
    // A failed post must lower the flag again, or later room notices would be held back.
    if (!PostLocked(kLiveMsgUdxSend, reinterpret_cast<intptr_t>(this), true))
      m_bSendNoticePending.store(false, std::memory_order_release);
    return 1;
  }
  return CPortSocket::AsyncSelect(lMask);
}

int CLiveSocket::GetUdxConnRTT(int& nRtt1, int& nRtt2) const {
  nRtt1 = nRtt2 = 0;
  if (!m_pUdx || m_bPrivateAddr) return 0;
  return m_pUdx->GetRTTValue(nRtt1, nRtt2);
}

// Turns the period's byte totals into whole bytes per second and starts a new period: 10000 bytes
// over 4 seconds give 2500. Zero seconds count as one to avoid dividing by zero.
void CLiveSocket::UpdateBps(uint32_t nSeconds) {
  if (nSeconds == 0) nSeconds = 1;
  m_dwRecvBps = m_dwRecvPeriod / nSeconds;
  m_dwSendBps = m_dwSendPeriod / nSeconds;
  m_dwRecvPeriod = m_dwSendPeriod = 0;
}

// ------------------------------------------------------------------ event handlers

int CLiveSocket::OnConnect(int nErrorCode) {
  // The peer may drop its reference inside its handler; this one keeps the object alive until the
  // method returns.
  CAutoRefBase_PTR hold(this);
  if (m_pPeer) m_pPeer->RefreshChannelClock();
  if (nErrorCode == 0) {
    sockaddr_in addr{};
    if (m_pUdx) {
      if (m_pUdx->GetRemoteAddr(reinterpret_cast<sockaddr&>(addr))) LearnRemote(addr);
    } else if (m_hSocket >= 0) {
      const int on = 1;
      // Small writes are already gathered in the send buffer, so the kernel's own delay for small
      // segments is switched off.
      SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      socklen_t n = sizeof addr;
      if (GetPeerName(reinterpret_cast<sockaddr*>(&addr), &n) == 0) LearnRemote(addr);
    }
    m_nState = kStateConnected;
    AsyncSelect(kMaskIdle);
  } else if (m_pUdx) {
    DropUdx();
  }
  // Tested again, since the calls above may have led the peer to detach.
  if (m_pPeer) m_pPeer->OnConnect(this, nErrorCode);
  return 0;
}

void CLiveSocket::CountReceived(uint32_t nBytes) {
  if (nBytes == 0) return;
  ILiveEngineServices* svc = m_pSvc;
  svc->MaxLimInBytes().fetch_sub(static_cast<int32_t>(nBytes), std::memory_order_relaxed);
  svc->InBytesStat().fetch_add(static_cast<int32_t>(nBytes), std::memory_order_relaxed);
  if (m_pPeer && m_pPeer->IsResServer())
    svc->InBytesResStat().fetch_add(static_cast<int32_t>(nBytes), std::memory_order_relaxed);
}

bool CLiveSocket::HandToPeer() {
  // Both conditions are read afresh each round because the peer consumes bytes, and may detach,
  // inside the call. A result of 1 asks for another round, so it must come with progress or the
  // loop would not end.
  while (m_pPeer && m_dwRecvLen > 0 && m_pPeer->OnReceive(this) == 1) {
  }
  return m_pPeer != nullptr;
}

uint32_t CLiveSocket::TakeUdxPackets() {
  std::vector<IUdxPacket*> taken;
  {
    CAutoPortLock_PTR g(m_pPacketLock);
    // Taking the queue and lowering the flag under one lock means a packet arriving later posts a
    // new message. The copying then runs without blocking the transport's thread.
    taken.swap(m_vecPackets);
    m_bDataPending = false;
  }
  uint32_t got = 0;
  for (IUdxPacket* p : taken) {
    const int n = p->GetPacketLen();
    if (n <= 0) continue;
    if (!GrowRecv(static_cast<uint32_t>(n))) continue;
    std::memcpy(m_pRecvBuf.get() + m_dwRecvOffset + m_dwRecvLen, p->GetPacketPoint(), static_cast<size_t>(n));
    m_dwRecvLen += static_cast<uint32_t>(n);
    got += static_cast<uint32_t>(n);
  }
  // Returned only after their bytes were copied out.
  if (!taken.empty()) m_pSvc->AddUdxPacketPool(taken);
  return got;
}

// Runs one receive pass: gather bytes, count them, let the peer consume them, then send any
// replies and renew the event mask.
int CLiveSocket::OnReceive(int) {
  CAutoRefBase_PTR hold(this);
  if (!m_pPeer) return 0;
  m_pPeer->RefreshChannelClock();
  CompactRecv();
  uint32_t got = 0;
  bool bClose = false;
  if (m_pUdx) {
    got = TakeUdxPackets();
  } else if (m_hSocket >= 0) {
    uint8_t chunk[kReadChunk];
    bool bFirst = true;
    for (;;) {
      const ssize_t n = Receive(chunk, sizeof chunk);
      if (n > 0) {
        bFirst = false;
        if (GrowRecv(static_cast<uint32_t>(n))) {
          std::memcpy(m_pRecvBuf.get() + m_dwRecvOffset + m_dwRecvLen, chunk, static_cast<size_t>(n));
          m_dwRecvLen += static_cast<uint32_t>(n);
          got += static_cast<uint32_t>(n);
        }
        // Starting empty with full reads of 5120 bytes, twelve give 61440 and the thirteenth
        // reaches 66560, which triggers the hand-over.
        if (m_dwRecvLen >= kRecvBatch) {
          // A long burst: let the peer take what is complete before reading on.
          m_dwRecvPeriod += got;
          CountReceived(got);
          // These bytes are already counted; without the reset they would be counted again after
          // the loop.
          got = 0;
          if (!HandToPeer() || m_hSocket < 0) return 0;
          CompactRecv();
        }
        continue;
      }
      if (n == 0) {
        // End of stream after data in the same pass is not yet a close: the data is handled first,
        // and a later pass whose first read returns 0 closes.
        bClose = bFirst;
        break;
      }
      if (IsWouldBlock(errno)) break;
      bClose = true;
      break;
    }
  }
  m_dwRecvPeriod += got;
  if (bClose) {
    // Bytes left when the connection ends get one last turn with the peer before OnClose releases
    // the socket.
    if (m_dwRecvLen > 4 && m_pPeer) {
      CountReceived(got);
      m_pPeer->OnReceive(this);
    }
    OnClose(0);
    return 0;
  }
  if (m_dwRecvLen > 0) {
    CountReceived(got);
    if (!HandToPeer()) return 0;
    OnSend(0);
    // The mask is loaded only now, because OnSend may just have changed it.
    if (m_pPeer) AsyncSelect(m_lMask.load(std::memory_order_acquire));
  }
  return 0;
}

int CLiveSocket::SendPending() {
  if (m_dwSendLen == 0) return 1;
  long n;
  if (m_pUdx) {
    n = m_pUdx->SendBuff(reinterpret_cast<const char*>(m_pSendBuf.get()), static_cast<int>(m_dwSendLen));
    if (n <= 0) {
      // A stream not yet open, or with a full window, reports itself (connect result or an
      // acknowledgement): the mask is kept without a notice of our own.
      m_lMask.store(kMaskWantSend, std::memory_order_release);
      return 0;
    }
  } else {
    n = static_cast<long>(Send(m_pSendBuf.get(), m_dwSendLen));
    if (n < 0) {
      if (IsWouldBlock(errno)) {
        AsyncSelect(kMaskWantSend);
        return 0;
      }
      OnClose(0);
      return -1;
    }
  }
  const uint32_t taken = static_cast<uint32_t>(n);
  m_dwSendPeriod += taken;
  if (taken < m_dwSendLen) {
    // After a partial send the rest moves to the front: with 1500 pending and 600 taken, 900
    // remain and wait for room.
    if (taken) std::memmove(m_pSendBuf.get(), m_pSendBuf.get() + taken, m_dwSendLen - taken);
    m_dwSendLen -= taken;
    AsyncSelect(kMaskWantSend);
    return 0;
  }
  m_dwSendLen = 0;
  return 1;
}

void CLiveSocket::PeerFill() {
  const int added = m_pPeer ? m_pPeer->OnSend(this) : 0;
  // The peer's handler may have detached or closed the socket, in which case no events may be
  // requested for it.
  if (!m_pPeer || m_nState != kStateConnected) return;
  if (added || m_dwSendLen > 0) {
    AsyncSelect(kMaskWantSend);
  } else {
    AsyncSelect(kMaskIdle);
  }
}

int CLiveSocket::OnSend(int) {
  CAutoRefBase_PTR hold(this);
  if (m_nState != kStateConnected || !m_pPeer) return 0;
  m_pPeer->RefreshChannelClock();
  // The peer is asked for more only when the buffer is empty, so a slow connection holds back its
  // source.
  if (m_dwSendLen == 0) {
    PeerFill();
    return 0;
  }
  if (SendPending() != 1) return 0;
  PeerFill();
  return 0;
}

int CLiveSocket::SendData(const uint8_t* pData, uint32_t nLen, bool bFlush) {
  if (m_nState != kStateConnected || nLen == 0 || !pData) return 0;
  if (!GrowSend(nLen)) {
    // GrowSend fails for two reasons: passing the limit closes the connection, while a lack of
    // memory only refuses this write.
    if (nLen > kMaxSendBuffered - m_dwSendLen) OnClose(0);
    return 0;
  }
  std::memcpy(m_pSendBuf.get() + m_dwSendLen, pData, nLen);
  m_dwSendLen += nLen;
  // Gathered bytes request no event themselves. Writes of 300 and then 800 bytes without a flush
  // wait after the first and go out at 1100.
  if (!bFlush && m_dwSendLen < kGatherLimit) return 1;
  // A 0 from here after a partial send means the rest is still queued; passing the same data again
  // would send it twice.
  return SendPending() == 1 ? 1 : 0;
}

int CLiveSocket::SendBuffered() {
  if (m_nState != kStateConnected) return 0;
  return SendPending() == 1 ? 1 : 0;
}

int CLiveSocket::FlushSendData() {
  if (m_dwSendLen == 0) return 0;
  OnSend(0);
  return 1;
}

int CLiveSocket::OnClose(int) {
  CAutoRefBase_PTR hold(this);
  // Closed before the peer is told, so its handler already sees state 0.
  Close();
  if (m_pPeer) m_pPeer->RefreshChannelClock();
  if (m_pPeer) m_pPeer->OnClose(this);
  return 0;
}

// ------------------------------------------------------------------ transport callbacks

bool CLiveSocket::PostLocked(uint32_t nMsgId, intptr_t lParam, bool bWithSocket) {
  if (!m_pPeer) return false;
  // Taken before posting because the live thread may handle the message before the post returns.
  // On success the reference travels with the message; on failure it is released here.
  if (bWithSocket) AddRef();
  if (m_pPeer->PostLiveSessionThreadMessage(nMsgId, reinterpret_cast<intptr_t>(m_pPeer), lParam)) return true;
  if (bWithSocket) Release();
  return false;
}

int CLiveSocket::OnUdxConnect(int error, IUdxPacket* packet) {
  CAutoPortLock_PTR g(m_pPacketLock);
  if (!m_pPeer || !m_pUdx) return 0;
  bool bKept = false;
  if (packet && packet->GetPacketLen() > 0) {
    m_vecPackets.push_back(packet);
    // Raised without a data message, so OnUdxReceive posts none for further packets until the
    // queue is taken or dropped.
    m_bDataPending = true;
    bKept = true;
  }
  PostLocked(kLiveMsgUdxConnect, error, false);
  return bKept ? 1 : 0;
}

int CLiveSocket::OnUdxReceive(IUdxPacket* packet) {
  if (!packet) return 0;
  CAutoPortLock_PTR g(m_pPacketLock);
  if (!m_pPeer || !m_pUdx) return 0;
  m_vecPackets.push_back(packet);
  const bool bWasPending = m_bDataPending;
  m_bDataPending = true;
  // One message covers the whole queue: packets arriving while the flag is up are only appended.
  if (!bWasPending && !PostLocked(kLiveMsgUdxData, reinterpret_cast<intptr_t>(this), true)) {
    // Nobody will take the queue now: hand the packet back to the transport at once.
    m_vecPackets.pop_back();
    m_bDataPending = false;
    return 0;
  }
  return 1;
}

int CLiveSocket::OnUdxReceiveMsg(IUdxPacket* packet) { return OnUdxReceive(packet); }

void CLiveSocket::OnUdxSend(int) {
  if ((m_lMask.load(std::memory_order_acquire) & kEvWrite) == 0) return;
  // Claimed before the lock, so repeated acknowledgements return cheaply while a notice is
  // outstanding.
  if (m_bSendNoticePending.exchange(true, std::memory_order_acq_rel)) return;
  CAutoPortLock_PTR g(m_pPacketLock);
  if (!m_pUdx || !PostLocked(kLiveMsgUdxSend, reinterpret_cast<intptr_t>(this), true))
    m_bSendNoticePending.store(false, std::memory_order_release);
}

void CLiveSocket::OnUdxClose(int) {
  CAutoPortLock_PTR g(m_pPacketLock);
  // A stream already given up on the live thread needs no close message.
  if (!m_pUdx) return;
  PostLocked(kLiveMsgUdxClose, reinterpret_cast<intptr_t>(this), true);
}
