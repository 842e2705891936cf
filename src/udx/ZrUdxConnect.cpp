/*
 * Carries an application's calls on one stream down to the link that transports it, and hands the
 * link's events back to the application's sink. Stream data passes from SendBuff through
 * InternalSendBuff into the link's per-stream queue, while SendMsg gives its message straight to
 * the link. Methods that use the link borrow it through GetLink and must release that reference on
 * each path, so m_lockLink is not held during link calls. UdxConnect and SendBuff return 0 until
 * SetServer has supplied a manager.
 */
#include "udx/ZrUdxConnect.h"

#include <algorithm>
#include <cstring>

#include "udx/UdxAddress.h"
#include "udx/UdxAssert.h"
#include "udx/UdxGlobals.h"
#include "udx/ZrUdxLink.h"
#include "udx/ZrUdxMgr.h"

CZrUdxConnect::CZrUdxConnect() {
  m_lockLink.EnableLock(true);
  m_lockSend.EnableLock(true);
}

CZrUdxConnect::~CZrUdxConnect() {
  if (m_pLink) m_pLink->Release();
}

void CZrUdxConnect::SetServer(CZrUdxMgr* mgr, bool encrypt) {
  m_pServer.store(mgr, std::memory_order_release);
  m_bEncrypt.store(encrypt, std::memory_order_relaxed);
}

CZrUdxLink* CZrUdxConnect::GetLink() {
  CAutoPortFlexLock_PTR guard(&m_lockLink);
  // The reference is taken under the lock; otherwise SetLink on another thread could drop the last
  // one between reading the pointer and AddRef.
  if (m_pLink) m_pLink->AddRef();
  return m_pLink;
}

void CZrUdxConnect::SetLink(CZrUdxLink* link) {
  CZrUdxLink* old;
  {
    CAutoPortFlexLock_PTR guard(&m_lockLink);
    if (link == m_pLink) return;
    if (link) {
      link->AddRef();
      // The key outlives the link: clearing the link with null leaves it, so ForgetConnect can
      // still find the stream's table entry afterwards.
      m_u64Key = link->GetKey();
    }
    old = m_pLink;
    m_pLink = link;
  }
  // Released outside m_lockLink, because a last release can run the link's teardown, which in turn
  // releases streams waiting on it.
  if (old) old->Release();
}

uint64_t CZrUdxConnect::GetKey() {
  CAutoPortFlexLock_PTR guard(&m_lockLink);
  return m_u64Key;
}

void CZrUdxConnect::SetKey(uint64_t key) {
  CAutoPortFlexLock_PTR guard(&m_lockLink);
  m_u64Key = key;
}

void CZrUdxConnect::SetAcceptData(const char* data, int len) {
  CAutoPortFlexLock_PTR guard(&m_lockLink);
  // A negative length stores an empty vector.
  m_acceptData.assign(data, data + std::max(0, len));
}

std::vector<uint8_t> CZrUdxConnect::GetAcceptData() {
  CAutoPortFlexLock_PTR guard(&m_lockLink);
  return m_acceptData;
}

// ---------------------------------------------------------------- IZrUdxConnect

void CZrUdxConnect::SetSink(IZrUdxConnectSink* sink) {
  if (sink) {
    // The sink is stored before the enabled flag, so a thread that sees the flag set in ActiveSink
    // also sees this sink.
    m_pSink.store(sink, std::memory_order_release);
    // A destroyed stream never calls back again, whatever its owner sets.
    if (!m_bDestroyed.load(std::memory_order_acquire)) m_bEnabled.store(true, std::memory_order_release);
  } else {
    // Null only disables callbacks; the old pointer stays stored but ActiveSink no longer returns
    // it.
    m_bEnabled.store(false, std::memory_order_release);
  }
}

void CZrUdxConnect::SetSendWinSize(int packets) { m_nSendWin.store(packets, std::memory_order_relaxed); }

void CZrUdxConnect::UdxClose() {
  // Cleared before the queue is emptied, so a SendBuff in progress stops at the next piece that
  // sees the flag.
  m_bConnected.store(false, std::memory_order_release);
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return;
  if (link->IsConnected()) {
    const int id = GetStreamId();
    // Data still queued for the stream is dropped, not flushed, before the peer is told of the
    // close.
    link->ClearUnCheckBuffs(id);
    link->SendConnectStreamMsg(id, UDX_STREAM_CLOSED);
  }
  link->Release();
}

void CZrUdxConnect::UdxDestroy() {
  // Effective once, whatever the sink state: the caller's reference goes exactly once.
  if (m_bDestroyed.exchange(true, std::memory_order_acq_rel) || GetRefCount() <= 0) return;
  m_bEnabled.store(false, std::memory_order_release);
  UdxClose();
  // Drops the table's reference if the stream is still filed. It must come before Release, which
  // may end this object's life.
  if (CZrUdxMgr* mgr = GetServer()) mgr->ForgetConnect(this);
  Release();
}

int CZrUdxConnect::UdxConnect(const char* host, short port, const char* data, int len) {
  CZrUdxMgr* mgr = GetServer();
  if (mgr == nullptr || m_bDestroyed.load(std::memory_order_acquire)) return 0;
  if (len < 0 || (len > 0 && data == nullptr) || len > UDX_STREAM_MAX_DATA) return 0;
  sockaddr_in to{};
  if (!UdxResolveHost(host, port, to)) return 0;
  sockaddr_in local{};
  if (mgr->GetLocalAddr(reinterpret_cast<sockaddr&>(local)) && UdxIsOwnAddress(to, local)) return 0;
  // A return of 1 means only that the opening is under way; the outcome arrives later through
  // OnUdxConnect.
  return mgr->OpenStream(this, to, reinterpret_cast<const uint8_t*>(data), len);
}

bool CZrUdxConnect::IsUdxConnected() {
  // A stream without an enabled sink reports false even when its link is up.
  if (!m_bEnabled.load(std::memory_order_acquire) || m_pSink.load(std::memory_order_acquire) == nullptr ||
      GetRefCount() <= 0 || !m_bConnected.load(std::memory_order_acquire))
    return false;
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return false;
  const bool up = link->IsConnected();
  link->Release();
  return up;
}

int CZrUdxConnect::GetSendingBufferSize() {
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return 0;
  const int n = link->GetStreamBuffSize(GetStreamId());
  link->Release();
  return n;
}

bool CZrUdxConnect::IsFullSendBuf(int& queued) {
  CZrUdxLink* link = GetLink();
  if (link) {
    queued = link->GetStreamBuffSize(GetStreamId());
    link->Release();
  }
  // The window counts packets, not bytes: with the default of 8, 7 queued packets leave room and 8
  // are full.
  return queued >= GetSendWinSize();
}

int CZrUdxConnect::GetLocalAddr(sockaddr& addr) {
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return 0;
  const int r = link->GetLocalAddr(addr);
  link->Release();
  return r;
}

int CZrUdxConnect::GetRemoteAddr(sockaddr& addr) {
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return 0;
  const int r = link->GetRemoteAddr(addr);
  link->Release();
  return r;
}

int CZrUdxConnect::InternalSendBuff(CZrUdxLink* link, const char* data, int n) {
  UDX_ASSERT_MSG(n <= (UDX_MAX_DATALEN - streamdidlen), "nLen <= (UDX_MAX_DATALEN - streamdidlen)");
  // Checked again for each piece, since the stream or link can go down while SendBuff is looping.
  if (!m_bConnected.load(std::memory_order_acquire) || !link->IsConnected()) return 0;
  CUdxBuff* b = GetEmptyUdxBuff();
  // Laid out as the datagram it becomes: header room, sub-header, payload.
  uint8_t* p = b->ChangeDataPoint(streamdidlen + n);
  std::memset(p, 0, UDX_HEAD_LEN);
  // The sub-header carries the stream id and command by which the receiving link finds the stream
  // and chooses the callback.
  UdxWr16(p + UDX_HEAD_LEN, UdxMakeStreamHead(GetStreamId(), UDX_STREAM_DATA));
  std::memcpy(p + UDX_HEAD_LEN + streamdidlen, data, static_cast<size_t>(n));
  link->AddStreamData(GetStreamId(), b);
  b->Release();
  return n;
}

int CZrUdxConnect::SendBuff(const char* data, int len) {
  // Held for the whole call, so pieces from two callers' buffers do not interleave in the stream.
  CAutoPortFlexLock_PTR guard(&m_lockSend);
  CZrUdxMgr* mgr = GetServer();
  if (mgr == nullptr || data == nullptr || len <= 0) return 0;
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return 0;
  int total = 0;
  if (m_bConnected.load(std::memory_order_acquire) && link->IsConnected()) {
    // A window lowered below what is queued leaves no room rather than a negative one.
    const int leftcount = std::max(0, GetSendWinSize() - link->GetStreamBuffSize(GetStreamId()));
    // leftcount < 2^31 / 1266 in any sane window; the product is taken in 64 bits regardless.
    const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(leftcount) * UDX_STREAM_MAX_DATA, len));
    // With a window of 8, 6 packets queued and len 5000, leftcount is 2 and n is 2 * 1266 = 2532:
    // two pieces are queued and 2532 is returned. The caller has to offer the remaining 2468 bytes
    // again.
    while (total < n) {
      const int piece = std::min(UDX_STREAM_MAX_DATA, n - total);
      if (InternalSendBuff(link, data + total, piece) == 0) break;
      total += piece;
    }
    UDX_ASSERT_MSG(total <= len, "total <= nLen");
    // One request covers all the pieces, and none is posted when nothing was queued.
    if (total > 0) mgr->PostIORequst(true, true);
  }
  link->Release();
  return total;
}

int CZrUdxConnect::SendMsg(const char* data, int len) {
  if (len > UDX_STREAM_MAX_MSG || len < 0 || (len > 0 && data == nullptr)) return 0;
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return 0;
  int r = 0;
  // Messages bypass the stream's send window and queue; only the link's state and its own buffers
  // limit them.
  if (link->IsConnected() && !link->IsFullBuffs()) {
    uint8_t msg[UDX_MAX_DATALEN];
    UdxWr16(msg, UdxMakeStreamHead(GetStreamId(), UDX_STREAM_MSG));
    if (len > 0) std::memcpy(msg + streamdidlen, data, static_cast<size_t>(len));
    // An empty message is allowed, but its result is 0 whether or not the link took it.
    if (link->SendMsg(msg, len + streamdidlen)) r = len;
  }
  link->Release();
  return r;
}

void CZrUdxConnect::SetControlMethod(int method) {
  CZrUdxMgr* mgr = GetServer();
  if (mgr == nullptr) return;
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return;
  const int global = mgr->GetGlobalControlMethod();
  // A global method other than -1 overrides the stream's. With global 1 and method 2, the link
  // gets 1 while m_nMethod keeps 2, which RestoreControlMethod writes once the global is set back
  // to -1.
  int use = global == -1 ? method : global;
  if (use > 2) use = 0;
  {
    CAutoPortFlexLock_PTR guard(link->GetUdxSocket()->GetLogicLock());
    // The setting belongs to the link, so it affects every stream sharing it and the last writer
    // wins.
    link->GetUdxCfg()->nControlMethod = use;
  }
  m_nMethod.store(method, std::memory_order_relaxed);
  link->Release();
}

void CZrUdxConnect::RestoreControlMethod() {
  int m = m_nMethod.load(std::memory_order_relaxed);
  // -1 means this stream has no method of its own, so the link's current one is left alone.
  if (m == -1) return;
  if (m > 2) m = 0;
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return;
  {
    CAutoPortFlexLock_PTR guard(link->GetUdxSocket()->GetLogicLock());
    link->GetUdxCfg()->nControlMethod = m;
  }
  link->Release();
}

int CZrUdxConnect::GetRTTValue(int& minRtt, int& rtt) {
  CZrUdxLink* link = GetLink();
  if (link == nullptr) return 0;
  int r = 0;
  if (link->IsConnected()) {
    CUdxSocket* s = link->GetUdxSocket();
    // Both values are read under one hold of the logic lock. When the method returns 0, the
    // caller's variables are untouched.
    CAutoPortFlexLock_PTR guard(s->GetLogicLock());
    minRtt = static_cast<int>(s->GetRtt()->GetMinTTL());
    rtt = static_cast<int>(s->GetRtt()->GetRTT());
    r = 1;
  }
  link->Release();
  return r;
}

void CZrUdxConnect::Orphan() {
  // A SendBuff under way holds the manager it read: the manager goes only once that call ended,
  // and later ones find no manager.
  CAutoPortFlexLock_PTR guard(&m_lockSend);
  m_bEnabled.store(false, std::memory_order_release);
  m_bConnected.store(false, std::memory_order_release);
  m_pServer.store(nullptr, std::memory_order_release);
  // Takes m_lockLink inside m_lockSend, the same order as SendBuff calling GetLink; reversing it
  // anywhere would risk a deadlock.
  SetLink(nullptr);
}

// ---------------------------------------------------------------- callbacks

IZrUdxConnectSink* CZrUdxConnect::ActiveSink() const {
  if (!m_bEnabled.load(std::memory_order_acquire)) return nullptr;
  return m_pSink.load(std::memory_order_acquire);
}

int CZrUdxConnect::OnUdxConnect(int error, IUdxPacket* packet) {
  IZrUdxConnectSink* sink = ActiveSink();
  // 0 tells the link that the packet was not kept, so the link releases it.
  return sink ? sink->OnUdxConnect(error, packet) : 0;
}

int CZrUdxConnect::OnUdxReadEvent(IUdxPacket* packet) {
  IZrUdxConnectSink* sink = ActiveSink();
  return sink ? sink->OnUdxReceive(packet) : 0;
}

int CZrUdxConnect::OnUdxReadMsgEvent(IUdxPacket* packet) {
  IZrUdxConnectSink* sink = ActiveSink();
  return sink ? sink->OnUdxReceiveMsg(packet) : 0;
}

void CZrUdxConnect::OnUdxSend(int room) {
  if (IZrUdxConnectSink* sink = ActiveSink()) sink->OnUdxSend(room);
}

void CZrUdxConnect::OnUdxClose(int error) {
  if (IZrUdxConnectSink* sink = ActiveSink()) sink->OnUdxClose(error);
}

void CZrUdxConnect::Reset() {
  m_bEnabled.store(false, std::memory_order_relaxed);
  m_pSink.store(nullptr, std::memory_order_relaxed);
  m_pServer.store(nullptr, std::memory_order_relaxed);
  // Gives back the link reference but leaves the key, which is why the key is cleared separately
  // below.
  SetLink(nullptr);
  {
    CAutoPortFlexLock_PTR guard(&m_lockLink);
    m_u64Key = 0;
    m_acceptData.clear();
  }
  // A negative id makes ForgetConnect skip the table lookup for a stream that was never filed.
  m_nStreamId.store(-1, std::memory_order_relaxed);
  m_nMethod.store(-1, std::memory_order_relaxed);
  m_nSendWin.store(kDefaultSendWin, std::memory_order_relaxed);
  m_bConnected.store(false, std::memory_order_relaxed);
  m_bEncrypt.store(false, std::memory_order_relaxed);
  // Must be cleared for reuse: while it is set, SetSink cannot enable callbacks, and UdxConnect
  // and UdxDestroy return at once.
  m_bDestroyed.store(false, std::memory_order_relaxed);
  m_bSpoken.store(false, std::memory_order_relaxed);
  m_bAccepted.store(false, std::memory_order_relaxed);
}
