#include "udx/MultSocketServer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "port/PortTick.h"
#include "udx/IZrUdxMgr.h"
#include "udx/MultSocket.h"
#include "udx/UdxAssert.h"
#include "udx/UdxGlobals.h"

CMultSocketServer::CMultSocketServer() : m_addrMap(this, &m_streamControl) {
  m_reciever.SetDataWaker(&m_dataWaker);
  m_reciever.SetDeferredSignal(true);
  m_dataBatch.reserve(kDataBatch);
  // The socket and data threads hand work to each other and to the engine's threads in
  // quick succession while a stream runs: a short spin before each sleep saves both the
  // sleeper's and the waker's system calls.
  // VEXO_UDX_SPIN_US sets the transport's own spin apart from the other peer-data threads'
  // (benchmarks compare).
  const char* own = std::getenv("VEXO_UDX_SPIN_US");
  const int spin = own != nullptr && *own != 0 ? std::clamp(std::atoi(own), 0, 1000) : PortSpinMicros(kSpinUs);
  m_ioWaker.SetSpin(spin);
  m_dataWaker.SetSpin(spin);
}

CMultSocketServer::~CMultSocketServer() { Close(); }

// ---------------------------------------------------------------- life

bool CMultSocketServer::Start() {
  if (m_pOut == &m_local) {
    socklen_t l = sizeof(m_addrLocal);
    if (getsockname(m_local.GetFd(), reinterpret_cast<sockaddr*>(&m_addrLocal), &l) != 0)
      std::memset(&m_addrLocal, 0, sizeof(m_addrLocal));
  }
  m_dwLastTimer = GetTickCount();
  m_bClosed.store(false, std::memory_order_release);
  m_bStarted.store(true, std::memory_order_release);
  m_socketThread.StartEx(this, &CMultSocketServer::SocketThread);
  m_dataThread.StartEx(this, &CMultSocketServer::DataThread);
  m_connectMgr.Start();
  return true;
}

bool CMultSocketServer::Create(short port) {
  if (m_bStarted.load(std::memory_order_acquire) || m_bManual) return false;
  if (!m_local.Create(static_cast<uint16_t>(port))) return false;
  m_pOut = &m_local;
  return Start();
}

bool CMultSocketServer::Attach(int fd, bool bRead) {
  if (fd < 0 || m_bManual) return false;
  if (m_bStarted.load(std::memory_order_acquire)) {
    // A later attach only replaces the descriptor the links send through; a manager that
    // sends through the caller's port has none.
    if (m_pOut != &m_local) return false;
    return m_local.Attach(fd, bRead);
  }
  if (!m_local.Attach(fd, bRead)) return false;
  m_pOut = &m_local;
  return Start();
}

bool CMultSocketServer::AttachSender(IRowUdp* out, const sockaddr_in& local) {
  if (out == nullptr || m_bManual || m_bStarted.load(std::memory_order_acquire)) return false;
  m_pOut = out;
  m_addrLocal = local;
  return Start();
}

int CMultSocketServer::Dettach() { return m_local.Dettach(); }

void CMultSocketServer::AttachManual(IRowUdp* out, const sockaddr_in& local) {
  UDX_ASSERT(!m_bStarted.load(std::memory_order_acquire));
  m_bManual = true;
  m_pOut = out;
  m_addrLocal = local;
  m_dwLastTimer = GetTickCount();
  m_bClosed.store(false, std::memory_order_release);
}

void CMultSocketServer::Close() {
  if (m_bClosed.exchange(true, std::memory_order_acq_rel)) return;
  // The threads end first, so nothing walks the links while they go.
  m_connectMgr.Stop();
  m_ioWaker.Signal();
  m_dataWaker.Signal();
  m_socketThread.Wait();
  m_dataThread.Wait();
  m_bStarted.store(false, std::memory_order_release);
  OnServerClosing();
  ForgetCachedLink();
  if (m_pScratchIn) m_pScratchIn->Release();
  m_pScratchIn = nullptr;
  for (CMultSocket* l : m_links) l->Release();
  m_links.clear();
  m_u64LinksGen = ~0ull;
  // Peers hear of the end (close datagrams leave at once, not batched), then the links go.
  m_addrMap.CloseAll();
  m_local.Close();
  m_reciever.Clear();
  m_recvQueue.Clear();
  m_streamControl.Reset();
}

int CMultSocketServer::GetLocalAddr(sockaddr& addr) {
  if (m_bClosed.load(std::memory_order_acquire)) return 0;
  std::memcpy(&addr, &m_addrLocal, sizeof(m_addrLocal));
  return 1;
}

CMultSocket* CMultSocketServer::GetSocket(const sockaddr_in& addr) { return m_addrMap.GetSocket(addr); }

void CMultSocketServer::SetTimerTimeout(int connectSeconds, int idleSeconds) {
  m_nConnectTimeout.store(connectSeconds, std::memory_order_relaxed);
  m_nIdleTimeout.store(idleSeconds, std::memory_order_relaxed);
}

CMultSocket* CMultSocketServer::NewConnect(const sockaddr_in& to, const uint8_t* data, int len, bool encrypt) {
  if (m_bClosed.load(std::memory_order_acquire)) return nullptr;
  bool created = false;
  CMultSocket* link = m_addrMap.Push(to, &created);
  link->Close();
  CUdxSocket* s = link->GetUdxSocket();
  // A link the peer refused, or one that timed out, starts over for a new request.
  if (s->GetState() == CUdxSocket::UDX_REFUSED || s->GetState() == CUdxSocket::UDX_BROKEN) s->Reset();
  if (s->GetState() != CUdxSocket::UDX_INIT || !link->PutData(data, len)) {
    link->Release();
    return nullptr;
  }
  // Our own request: the link no longer waits to be proven by its peer.
  if (link->EndUnproven()) m_nUnproven.fetch_sub(1, std::memory_order_relaxed);
  link->SetTarget(to);
  if (encrypt) {
    CAutoPortFlexLock_PTR guard(s->GetLogicLock());
    s->SetVer(1);
  }
  m_connectMgr.AddNewConnect(link, link->GetKey());
  // The link's timer (its connect time-out among others) runs on the socket thread, which may
  // sleep without one while no link exists.
  WakeTimer();
  return link;
}

// ---------------------------------------------------------------- socket thread

void CMultSocketServer::PostIORequst(bool on, bool write) {
  if (!on) return;
  if (write) m_bWritePending.store(true, std::memory_order_release);
  else m_bReadPending.store(true, std::memory_order_release);
  m_ioWaker.Signal();
}

bool CMultSocketServer::HasPendingIO() const {
  return m_bReadPending.load(std::memory_order_acquire) || m_bWritePending.load(std::memory_order_acquire);
}

int CMultSocketServer::__SendUdxBuff(sockaddr* to, uint8_t* data, int len) {
  return m_pOut->__SendUdxBuff(to, data, len);
}

void CMultSocketServer::SocketThread() {
  m_local.SetBatchThread(true);
  while (!m_bClosed.load(std::memory_order_acquire)) {
    if (SocketTurn() > 0) continue;
    const int fd = m_local.IsReadMode() ? m_local.GetFd() : -1;
    const auto ready = [&] { return m_bClosed.load(std::memory_order_acquire) || HasPendingIO(); };
    if (TimerIdle()) {
      // No link and nothing timed: sleep until a datagram, a request or a new link's first send
      // comes. The timer starts afresh then (its first call one period after the wake-up).
      m_ioWaker.Wait(-1, fd, ready);
      m_dwLastTimer = GetTickCount();
      continue;
    }
    const uint32_t since = GetTickCount() - m_dwLastTimer;
    const int wait = since >= kTimerMs ? 0 : std::min<int>(kIdleWaitMs, static_cast<int>(kTimerMs - since));
    if (wait == 0) continue;
    m_ioWaker.Wait(wait, fd, ready);
  }
  m_local.Flush();
  m_local.SetBatchThread(false);
}

int CMultSocketServer::WritePasses() {
  if (!m_bWritePending.exchange(false, std::memory_order_acq_rel)) return 0;
  int work = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const int n = SendBuffs();
    work += n;
    if (n == 0) return work;
  }
  m_bWritePending.store(true, std::memory_order_release);  // more to send: the next turn goes on
  return work;
}

int CMultSocketServer::SocketTurn() {
  int work = 0;
  // Reading and sending alternate in small batches: acknowledgements that arrive free the window
  // at once, and what this side sends in answer leaves without waiting for a long read.
  for (int round = 0; round < kMaxPick / 32; ++round) {
    int got = 0;
    if (!m_bManual && m_local.IsReadMode()) got += m_local.ReadDatagrams(this);
    if (m_bReadPending.exchange(false, std::memory_order_acq_rel)) {
      const int n = PickData();
      got += n;
      if (n >= kMaxPick) m_bReadPending.store(true, std::memory_order_release);
    }
    // What this batch delivered or got acknowledged goes to the data thread now.
    m_reciever.FlushSignal();
    const int sent = WritePasses();
    if (!m_bManual) m_local.Flush();
    work += got + sent;
    if (got == 0) break;
  }
  const uint32_t now = GetTickCount();
  if (now - m_dwLastTimer >= kTimerMs) {
    m_dwLastTimer = now;
    OnTimer();
    WritePasses();
  }
  if (!m_bManual) m_local.Flush();
  m_reciever.FlushSignal();
  return work;
}

bool CMultSocketServer::TimerIdle() {
  RefreshLinks();
  return m_links.empty() && !HasServerTimerWork();
}

void CMultSocketServer::RefreshLinks() {
  const uint64_t gen = m_addrMap.GetGeneration();
  if (gen == m_u64LinksGen) return;
  std::vector<CMultSocket*> fresh;
  m_addrMap.Snapshot(fresh);
  for (CMultSocket* l : m_links) l->Release();
  m_links.swap(fresh);
  m_u64LinksGen = gen;
}

int CMultSocketServer::SendBuffs() {
  RefreshLinks();
  int n = 0;
  for (CMultSocket* l : m_links) n += l->SendBuffs();
  return n;
}

bool CMultSocketServer::IsLinkOpening(CUdxBuff* buff) {
  return buff->GetLen() >= UDX_CONNECT_MIN && buff->GetType() == UDX_CONNECT && buff->GetSeq() == UDX_CONNECT_REQUEST;
}

void CMultSocketServer::_OnRead(sockaddr* from, uint8_t* data, int len) {
  if (len < UDX_HEAD_LEN || len > UDX_MAX_DATAGRAM) return;
  // A plain datagram that nothing keeps after its dispatch (an acknowledgement or another
  // control packet) is read from one reused buffer; data, messages and ticks, which the link
  // keeps, and enciphered ones get a pooled buffer of their own.
  const int type = UdxCtrlType(UdxRd16(data + 10));
  const bool kept = type == UDX_DATA || type == UDX_DATA8 || type == UDX_DATA9 || type == UDX_MSG || type == UDX_TICK;
  if (!kept && UdxCheckSumOk(data)) {
    if (m_pScratchIn == nullptr) m_pScratchIn = GetEmptyUdxBuff();
    CUdxBuff* b = m_pScratchIn;
    if (b->Attatch(data, len)) {
      std::memcpy(&b->m_addrFrom, from, sizeof(sockaddr_in));
      b->AddRef();  // the dispatch's own, which it drops
      _OnRead(b);
      if (b->GetRefCount() != 1) {
        // Someone kept it after all: it is theirs now.
        b->Release();
        m_pScratchIn = nullptr;
      }
    }
    return;
  }
  CUdxBuff* b = GetEmptyUdxBuff();
  if (!b->Attatch(data, len)) {
    b->Release();
    return;
  }
  std::memcpy(&b->m_addrFrom, from, sizeof(sockaddr_in));
  _OnRead(b);
}

CMultSocket* CMultSocketServer::FindLink(const sockaddr_in& from) {
  const uint64_t key = Addr2Int64(&from);
  const uint64_t gen = m_addrMap.GetGeneration();
  if (m_pCacheLink && key == m_u64CacheKey && gen == m_u64CacheGen) {
    m_pCacheLink->AddRef();
    return m_pCacheLink;
  }
  CMultSocket* link = m_addrMap.GetSocket(from);
  if (link) {
    ForgetCachedLink();
    link->AddRef();
    m_pCacheLink = link;
    m_u64CacheKey = key;
    m_u64CacheGen = gen;
  }
  return link;
}

void CMultSocketServer::ForgetCachedLink() {
  if (m_pCacheLink) m_pCacheLink->Release();
  m_pCacheLink = nullptr;
}

void CMultSocketServer::_OnRead(CUdxBuff* buff) {
  const sockaddr_in& from = *reinterpret_cast<const sockaddr_in*>(&buff->m_addrFrom);
  CMultSocket* link = FindLink(from);
  if (link == nullptr) {
    // Only a connect request opens a link for an address we do not know, and only while few
    // such links wait for their peers to prove they hear us (a flood from forged addresses
    // cannot grow the table without bound).
    if (!IsLinkOpening(buff) || m_nUnproven.load(std::memory_order_relaxed) >= kMaxUnprovenLinks ||
        m_bClosed.load(std::memory_order_acquire)) {
      buff->Release();
      return;
    }
    bool created = false;
    link = m_addrMap.Push(from, &created);
    if (created) {
      link->SetInboundUnproven();
      m_nUnproven.fetch_add(1, std::memory_order_relaxed);
    }
  } else if (link->IsUnproven() && buff->GetType() != UDX_CONNECT && link->IsConnected()) {
    if (link->EndUnproven()) m_nUnproven.fetch_sub(1, std::memory_order_relaxed);
  }
  link->GetUdxSocket()->_OnRead(buff);
  link->Release();
}

int CMultSocketServer::PickData() {
  std::vector<CUdxBuff*> v;
  m_recvQueue.GetBuff(v, kMaxPick);
  for (CUdxBuff* b : v) {
    if (b->GetLen() >= UDX_HEAD_LEN) _OnRead(b);
    else b->Release();
  }
  return static_cast<int>(v.size());
}

namespace {

// A pooled copy of one received datagram, or null when it cannot be one of ours.
CUdxBuff* CopyDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  if (data == nullptr || len < UDX_HEAD_LEN || len > UDX_MAX_DATAGRAM) return nullptr;
  CUdxBuff* b = GetEmptyUdxBuff();
  if (!b->Attatch(data, len)) {
    b->Release();
    return nullptr;
  }
  std::memcpy(&b->m_addrFrom, &from, sizeof(from));
  return b;
}

}  // namespace

void CMultSocketServer::QueueDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  if (m_bClosed.load(std::memory_order_acquire)) return;
  CUdxBuff* b = CopyDatagram(from, data, len);
  if (b == nullptr) return;
  m_recvQueue.AddBuff(b);
  b->Release();
}

void CMultSocketServer::QueueDatagrams(const UdxRecvDatagram* datagrams, int count) {
  if (datagrams == nullptr || count <= 0 || m_bClosed.load(std::memory_order_acquire)) return;
  std::vector<CUdxBuff*> batch;
  batch.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    if (CUdxBuff* b = CopyDatagram(datagrams[i].from, datagrams[i].data, datagrams[i].len)) batch.push_back(b);
  m_recvQueue.AddBuffs(batch);
  for (CUdxBuff* b : batch) b->Release();
}

void CMultSocketServer::OnTimer() {
  const uint32_t calls = m_nTimerCalls++;
  if (calls % CStreamControl::kTimerCalls == 0) m_streamControl.SpeedContorl();
  RefreshLinks();
  for (CMultSocket* l : m_links) l->OnTimer();
  // Every idle time-out's worth of calls (400 with 10 s).
  const uint32_t every = static_cast<uint32_t>(std::max(1, GetIdleTimeoutSec() * 1000 / 25));
  if (calls % every == 0) RemoveUnused();
  OnServerTimer(calls);
}

void CMultSocketServer::RemoveUnused() {
  std::vector<CMultSocket*> gone;
  m_addrMap.RemoveUnused(kLinkRemoveTicks, gone);
  if (!gone.empty()) ForgetCachedLink();
  for (CMultSocket* l : gone) {
    if (l->EndUnproven()) m_nUnproven.fetch_sub(1, std::memory_order_relaxed);
    l->Release();
  }
  if (!gone.empty()) RefreshLinks();
}

// ---------------------------------------------------------------- data thread

void CMultSocketServer::DataThread() {
  while (!m_bClosed.load(std::memory_order_acquire)) {
    if (DataTurn() > 0) continue;
    // Every delivery and acknowledgement is signalled (once per socket-thread batch), and Close
    // signals too: no wait needs a bound.
    m_dataWaker.Wait(-1, -1, [&] {
      return m_bClosed.load(std::memory_order_acquire) || m_reciever.GetCount(true) > 0 ||
             m_reciever.GetCount(false) > 0;
    });
  }
}

int CMultSocketServer::DataTurn() {
  int n = 0;
  for (bool read : {true, false}) {
    m_dataBatch.clear();
    m_reciever.GetBuff(m_dataBatch, kDataBatch, read);
    for (CUdxBuff* b : m_dataBatch) {
      IMultSocket* owner = b->m_pOwner;
      CUdxSocket* pSocket = owner ? owner->GetUdxSocket() : nullptr;
      UDX_ASSERT(pSocket);
      pSocket->ProcessBuff(b, read);
      b->Release();
    }
    n += static_cast<int>(m_dataBatch.size());
    if (read && m_bClosed.load(std::memory_order_acquire)) break;
  }
  return n;
}
