/*
 * Runs one peer link over either a TCP socket or a reliable-UDP stream; a non-null m_pUdx selects
 * the stream. Incoming bytes are deciphered into one receive buffer, from which the owner takes
 * messages in OnConnReceive, and outgoing bytes are enciphered as they enter the send buffer,
 * which SendPending drains. Stream callbacks only queue packets and post messages to the owner;
 * the queue, the stream pointer and the owner change under m_lockUdx, while the two buffers are
 * used without it. SendData accepts bytes only once the link is connected, and OnClose shuts the
 * transport before telling the owner.
 */
#include "engine/peer/Connection.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "engine/core/EngineContext.h"
#include "engine/core/EngineMessages.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/ARC4Context.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "port/HostInfo.h"

// A buffer that cannot be allocated starts as null with capacity 0, so EnsureRecvRoom or
// EnsureSendRoom tries again at the first use.
CConnection::CConnection(CEngineContext& ctx, IConnectionOwner* pOwner, CPortLock* pPacketLock,
                         CPortLock* pSecondLock)
    : m_ctx(ctx),
      m_pOwner(pOwner),
      m_pEncryptor(nullptr),
      m_pDecryptor(nullptr),
      m_pPacketLock(pPacketLock),
      m_pSecondLock(pSecondLock),
      m_pRecvBuf(new (std::nothrow) uint8_t[kInitialBufLen]),
      m_dwRecvLen(0),
      m_dwReadOffset(0),
      m_dwRecvCapacity(m_pRecvBuf ? kInitialBufLen : 0),
      m_pSendBuf(new (std::nothrow) uint8_t[kInitialBufLen]),
      m_dwSendLen(0),
      m_dwSendCapacity(m_pSendBuf ? kInitialBufLen : 0),
      m_dwRecvPeriod(0),
      m_dwSendPeriod(0),
      m_dwRecvBps(0),
      m_dwSendBps(0),
      m_u64TotalRecv(0),
      m_nState(kStateClosed),
      m_lEventMask(57),
      m_bRecvBacklog(false),
      m_bPrivatePeer(false),
      m_dwRemoteIP(0),
      m_wRemotePort(0) {}

CConnection::~CConnection() {
  CPortSocket::Close();
  IZrUdxConnect* stream = nullptr;
  std::vector<IUdxPacket*> pending;
  {
    // Stream and packets are detached under the lock but handed to the sink after it is released,
    // so the sink is not called with m_lockUdx held.
    CAutoPortLock_PTR g(&m_lockUdx);
    stream = m_pUdx;
    m_pUdx = nullptr;
    pending.swap(m_vecPending);
  }
  if (!pending.empty()) m_ctx.UdxSink().AddUdxPacketPool(pending);
  if (stream) m_ctx.UdxSink().AddDelayDestroyUdxConn(stream, nullptr);
  delete m_pEncryptor;
  delete m_pDecryptor;
}

// The stream callbacks test and use m_pOwner under this lock, so an owner cannot be swapped while
// one of them is posting to it.
void CConnection::SetOwner(IConnectionOwner* pOwner) {
  CAutoPortLock_PTR g(&m_lockUdx);
  m_pOwner = pOwner;
}

// ---------------------------------------------------------------- reliable-UDP stream

void CConnection::AttachUdx(IZrUdxConnect* pStream) {
  DropUdx();
  CPortSocket::Close();
  if (!pStream) return;
  {
    CAutoPortLock_PTR g(&m_lockUdx);
    m_pUdx = pStream;
    m_bEarlyClose = false;
    m_nUdxCloseError.store(-1);
  }
  // The sink is set after m_pUdx, because OnUdxReceive refuses packets and OnUdxClose ignores a
  // close while that pointer is null.
  pStream->SetSink(this);
  // An accepted stream sends with the same window and congestion method as one this side opens.
  const STRATEGY_INFO st = m_ctx.GetStrategy();
  pStream->SetSendWinSize(st.nDefSndWnd);
  pStream->SetControlMethod(st.nDefCongMethod);
  LearnUdxRemoteAddress();
  m_nState = kStateConnected;
  m_lEventMask = 33;
  m_bWantWrite.store(false);
}

// Returns 1 when the attempt has started, not when the link is up; the outcome arrives through
// OnUdxConnect. Any earlier transport is dropped first, even if the attempt then fails.
int CConnection::UdxConnect(const char* pIP, unsigned short nPort, const uint8_t* pData, int len, bool bEncrypt) {
  DropUdx();
  CPortSocket::Close();
  IZrUdxMgr* mgr = m_ctx.UdxSink().GetMgr();
  if (!mgr || !pIP) return 0;
  IZrUdxConnect* stream = mgr->CreateConnect(this, bEncrypt);
  if (!stream) return 0;
  {
    CAutoPortLock_PTR g(&m_lockUdx);
    // Stored before the attempt starts, since OnUdxConnect discards a result that finds no stream
    // here.
    m_pUdx = stream;
    m_bEarlyClose = false;
    m_nUdxCloseError.store(-1);
  }
  const STRATEGY_INFO st = m_ctx.GetStrategy();
  stream->SetSendWinSize(st.nDefSndWnd);
  m_nState = kStateConnecting;
  m_lEventMask = 57;
  m_bWantWrite.store(false);
  m_bSendNoticePending.store(false);
  // The cast keeps the 16 bits of the port: 50000 is passed as -15536.
  if (!stream->UdxConnect(pIP, static_cast<short>(nPort), reinterpret_cast<const char*>(pData), pData ? len : 0)) {
    DropUdx();
    m_nState = kStateClosed;
    return 0;
  }
  // The method goes to the stream's link, which exists once the attempt started.
  stream->SetControlMethod(st.nDefCongMethod);
  return 1;
}

// Detaches the stream for good: once m_pUdx is null, late callbacks queue and post nothing. With
// no stream it only resets the flags, so it can be called before each new transport. Bytes already
// in the receive and send buffers stay.
void CConnection::DropUdx() {
  IZrUdxConnect* stream = nullptr;
  std::vector<IUdxPacket*> pending;
  {
    CAutoPortLock_PTR g(&m_lockUdx);
    stream = m_pUdx;
    m_pUdx = nullptr;
    pending.swap(m_vecPending);
    // Left raised, this flag would keep the next stream's first packet from posting a notice.
    m_bRecvNoticePending = false;
  }
  m_bWantWrite.store(false);
  m_bSendNoticePending.store(false);
  if (!pending.empty()) m_ctx.UdxSink().AddUdxPacketPool(pending);
  if (stream) m_ctx.UdxSink().AddDelayDestroyUdxConn(stream, this);
}

// Reports a close that came while the connection had no owner to post to. Reading clears the flag,
// so one close is reported once.
bool CConnection::TakeEarlyClose() {
  CAutoPortLock_PTR g(&m_lockUdx);
  const bool b = m_bEarlyClose;
  m_bEarlyClose = false;
  return b;
}

// Callers hold m_lockUdx, which keeps the owner in place during the call. False means nobody was
// told, and the caller has to undo its pending mark or queue entry.
bool CConnection::PostUdx(int32_t nMsgID, intptr_t param) {
  return m_pOwner && m_pOwner->PostConnEvent(this, nMsgID, param) != 0;
}

// A return of 1 means the connection has kept the packet and gives it back to the pool later; 0
// leaves it with the caller.
int CConnection::OnUdxConnect(int error, IUdxPacket* packet) {
  CAutoPortLock_PTR g(&m_lockUdx);
  if (!m_pUdx || !m_pOwner) return 0;
  // Reply bytes that came with the opening are read first.
  const bool keep = error == 0 && packet && packet->GetPacketLen() > 0;
  // Queued before the post so that the handler of the connect message finds the bytes. If the post
  // fails the packet is taken out again, matching the 0 returned.
  if (keep) m_vecPending.push_back(packet);
  if (PostUdx(FSM_MSG_UDX_CONNECT, error)) return keep ? 1 : 0;
  if (keep) m_vecPending.pop_back();
  return 0;
}

int CConnection::OnUdxReceive(IUdxPacket* packet) {
  CAutoPortLock_PTR g(&m_lockUdx);
  if (!m_pUdx || !packet) return 0;
  m_vecPending.push_back(packet);
  // One notice until the session thread has taken the packets; an owner-less connection (an
  // accepted stream on its way to its film) only queues.
  if (!m_bRecvNoticePending && m_pOwner) m_bRecvNoticePending = PostUdx(FSM_MSG_UDX_RECEIVE, 0);
  return 1;
}

void CConnection::OnUdxSend(int) {
  // The exchange lets one notice be under way at a time, and a link that does not want to write
  // leaves without taking the lock.
  if (!m_bWantWrite.load() || m_bSendNoticePending.exchange(true)) return;
  CAutoPortLock_PTR g(&m_lockUdx);
  // A notice that was not posted must not count as pending, or later room would go unreported.
  if (!m_pUdx || !PostUdx(FSM_MSG_UDX_SEND, 0)) m_bSendNoticePending.store(false);
}

void CConnection::OnUdxClose(int error) {
  CAutoPortLock_PTR g(&m_lockUdx);
  if (!m_pUdx) return;
  m_nUdxCloseError.store(error);
  if (!m_pOwner) {
    m_bEarlyClose = true;
    return;
  }
  PostUdx(FSM_MSG_UDX_CLOSE, error);
}

// Moves the queued packets into the receive buffer and adds the bytes stored to got. False means
// the peer sent more than the owner would take, on which OnReceive closes the link.
bool CConnection::TakeUdxPackets(uint32_t& got) {
  std::vector<IUdxPacket*> packets;
  {
    CAutoPortLock_PTR g(&m_lockUdx);
    packets.swap(m_vecPending);
    // Lowered under the same lock as the swap: a packet that arrives just after it posts a new
    // notice instead of waiting unseen.
    m_bRecvNoticePending = false;
  }
  bool flood = false;
  for (IUdxPacket* pk : packets) {
    const int n = pk->GetPacketLen();
    // Packets after a flood are skipped, not left out of the loop's list: the whole batch still
    // goes back to the pool below.
    if (n <= 0 || flood) continue;
    const uint32_t len = static_cast<uint32_t>(n);
    if (m_dwRecvLen + len > kMaxRecvBuffered) {
      // Let the owner take whole messages first; a peer whose bytes still do not fit floods.
      while (m_pOwner && m_dwRecvLen > 0 && m_pOwner->OnConnReceive(this)) {
      }
      if (m_dwRecvLen + len > kMaxRecvBuffered) {
        flood = true;
        continue;
      }
    }
    const uint32_t before = m_dwRecvLen;
    AppendRecv(pk->GetPacketPoint(), len, true);
    if (m_dwRecvLen == before) continue;  // allocation failed: this packet is lost with the link
    got += len;
    m_dwRecvPeriod += len;
    m_u64TotalRecv += len;
  }
  m_ctx.UdxSink().AddUdxPacketPool(packets);
  return !flood;
}

void CConnection::LearnUdxRemoteAddress() {
  sockaddr sa{};
  if (!m_pUdx || m_pUdx->GetRemoteAddr(sa) == 0 || sa.sa_family != AF_INET) return;
  sockaddr_in sin{};
  std::memcpy(&sin, &sa, sizeof sin);
  m_dwRemoteIP = ntohl(sin.sin_addr.s_addr);
  m_wRemotePort = ntohs(sin.sin_port);
  m_bPrivatePeer = IsPrivateNetworkIPAddress(sin) != 0;
}

int CConnection::GetUdxConnRTT(int& a, int& b) const {
  a = b = 0;
  // Peers on a private network give no round-trip time: both values stay 0 and so does the result.
  if (!m_pUdx || m_bPrivatePeer) return 0;
  return m_pUdx->GetRTTValue(a, b);
}

// Makes room after the unread bytes, first by using the free end, then by moving them to the
// front, then by a larger buffer. With capacity 1000, offset 600, 300 unread and 200 extra, 1100
// does not fit, but after the move 500 does. Pointers into the buffer are invalid after a call
// that moves it.
bool CConnection::EnsureRecvRoom(uint32_t extra) {
  // Callers keep m_dwRecvLen + extra under kMaxRecvBuffered, far below 4 GiB.
  const uint32_t need = m_dwReadOffset + m_dwRecvLen + extra;
  if (need <= m_dwRecvCapacity) return true;
  if (m_dwReadOffset > 0) {
    std::memmove(m_pRecvBuf.get(), m_pRecvBuf.get() + m_dwReadOffset, m_dwRecvLen);
    m_dwReadOffset = 0;
    if (m_dwRecvLen + extra <= m_dwRecvCapacity) return true;
  }
  // At least double (up to the limit), so a run of reads does not reallocate each time.
  uint32_t cap = m_dwRecvLen + extra;
  if (cap < 2 * m_dwRecvCapacity)
    cap = 2 * m_dwRecvCapacity < kMaxRecvBuffered ? 2 * m_dwRecvCapacity : kMaxRecvBuffered;
  // Clipping the doubled size to the limit must not leave less than was asked for.
  if (cap < m_dwRecvLen + extra) cap = m_dwRecvLen + extra;
  std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[cap]);
  if (!p) return false;
  // The unread bytes start at the front here, as a non-zero offset was removed above. A failed
  // allocation has left the old buffer in use.
  if (m_dwRecvLen) std::memcpy(p.get(), m_pRecvBuf.get(), m_dwRecvLen);
  m_pRecvBuf = std::move(p);
  m_dwRecvCapacity = cap;
  return true;
}

bool CConnection::EnsureSendRoom(uint32_t extra) {
  // Widened to 64 bits so that a huge extra cannot wrap round and pass the test.
  if (static_cast<uint64_t>(m_dwSendLen) + extra > kMaxSendBuffered) return false;
  // All three terms are at most kMaxSendBuffered (4 MiB): no overflow.
  if (m_dwSendOffset + m_dwSendLen + extra <= m_dwSendCapacity) return true;
  if (m_dwSendOffset > 0) {
    std::memmove(m_pSendBuf.get(), m_pSendBuf.get() + m_dwSendOffset, m_dwSendLen);
    m_dwSendOffset = 0;
  }
  const uint32_t need = m_dwSendLen + extra;
  if (need <= m_dwSendCapacity) return true;
  // Doubling keeps a run of appends linear; the cap bounds the buffer.
  uint32_t cap = m_dwSendCapacity < kInitialBufLen ? kInitialBufLen : m_dwSendCapacity;
  while (cap < need) cap *= 2;
  // The clip cannot fall below need, which the first test holds to kMaxSendBuffered.
  if (cap > kMaxSendBuffered) cap = kMaxSendBuffered;
  std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[cap]);
  if (!p) return false;
  if (m_dwSendLen) std::memcpy(p.get(), m_pSendBuf.get(), m_dwSendLen);
  m_pSendBuf = std::move(p);
  m_dwSendCapacity = cap;
  return true;
}

// Returns nothing when there is no room; a caller that must know compares m_dwRecvLen before and
// after. Deciphering happens on arrival, because the RC4 state advances with each byte and every
// byte has to pass it once and in order.
void CConnection::AppendRecv(const uint8_t* pData, uint32_t len, bool bDecipher) {
  if (len == 0 || !EnsureRecvRoom(len)) return;
  uint8_t* dst = m_pRecvBuf.get() + m_dwReadOffset + m_dwRecvLen;
  std::memcpy(dst, pData, len);
  if (bDecipher && m_pDecryptor) m_pDecryptor->Decrypt(dst, len);
  m_dwRecvLen += len;
}

void CConnection::DiscardRecvBuf(uint32_t n) {
  if (n == 0) return;
  if (n >= m_dwRecvLen) {
    m_dwRecvLen = 0;
    m_dwReadOffset = 0;
    return;
  }
  // Only the offset moves, so taking a message costs no copy: 100 unread bytes less 30 leave
  // offset 30 and length 70. Taking the other 70 resets both to 0.
  m_dwReadOffset += n;
  m_dwRecvLen -= n;
}

void CConnection::DiscardSendBuf(uint32_t n) {
  if (n == 0) return;
  if (n >= m_dwSendLen) {
    m_dwSendLen = 0;
    m_dwSendOffset = 0;
    return;
  }
  m_dwSendOffset += n;
  m_dwSendLen -= n;
}

// The socket is given the write bit alone, while the full mask is kept in m_lEventMask.
int CConnection::AsyncSelect(long lMask) {
  m_lEventMask = lMask;
  if (!m_pUdx) {
    CPortSocket::AsyncSelect(lMask & kEvWrite);
    return 1;
  }
  const bool want = (lMask & kEvWrite) != 0;
  m_bWantWrite.store(want);
  int queued = 0;
  // A stream that already has room gets its notice here at once instead of waiting for the next
  // OnUdxSend. Both use the same pending flag, so they do not post twice.
  if (want && m_pOwner && !m_pUdx->IsFullSendBuf(queued) && !m_bSendNoticePending.exchange(true)) {
    CAutoPortLock_PTR g(&m_lockUdx);
    if (!PostUdx(FSM_MSG_UDX_SEND, 0)) m_bSendNoticePending.store(false);
  }
  return 1;
}

// Returns 1 when the buffer is empty, 0 when bytes are left for a later send turn, and -1 when the
// socket failed and the link was closed.
int CConnection::SendPending() {
  if (m_dwSendLen == 0) return 1;
  ssize_t n = 0;
  if (m_pUdx) {
    // The stream takes what its window allows; the rest goes after the next room notice.
    n = m_pUdx->SendBuff(reinterpret_cast<const char*>(m_pSendBuf.get() + m_dwSendOffset),
                         static_cast<int>(m_dwSendLen));
    // A refusal by the stream counts as nothing sent and keeps the bytes; the end of a stream is
    // reported by OnUdxClose.
    if (n < 0) n = 0;
  } else {
    n = Send(m_pSendBuf.get() + m_dwSendOffset, m_dwSendLen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        AsyncSelect(35);
        return 0;
      }
      // The owner may let go of the connection in OnConnClose; this reference keeps the object
      // alive until the function returns.
      CAutoRefBase_PTR hold(this);
      OnClose(0);
      return -1;
    }
  }
  m_dwSendPeriod += static_cast<uint32_t>(n);
  if (static_cast<uint32_t>(n) == m_dwSendLen) {
    m_dwSendLen = 0;
    m_dwSendOffset = 0;
    return 1;
  }
  DiscardSendBuf(static_cast<uint32_t>(n));
  AsyncSelect(35);
  return 0;
}

// A 0 does not always mean the bytes were refused: it also comes back when they were buffered but
// could not all be sent now. Sending them again would duplicate them.
int CConnection::SendData(const uint8_t* pData, uint32_t len, bool bFlush) {
  if (m_nState != kStateConnected || len == 0 || !pData) return 0;
  if (static_cast<uint64_t>(m_dwSendLen) + len > kMaxSendBuffered) {
    // The peer leaves what we send unread: the link ends as an error.
    CAutoRefBase_PTR hold(this);
    OnClose(0);
    return 0;
  }
  if (!EnsureSendRoom(len)) return 0;
  uint8_t* dst = m_pSendBuf.get() + m_dwSendOffset + m_dwSendLen;
  std::memcpy(dst, pData, len);
  // Enciphered once, on entry to the buffer. What a partial send leaves behind is already
  // ciphertext and goes out later as it is.
  if (m_pEncryptor) m_pEncryptor->Encrypt(dst, len);
  m_dwSendLen += len;
  // Small messages gather here until kCoalesceLimit is reached; without bFlush they leave with a
  // later send, FlushSendData or send turn.
  if (!bFlush && m_dwSendLen < kCoalesceLimit) return 1;
  return SendPending() == 1 ? 1 : 0;
}

// Lets a caller build a message in place. The pointer holds only until the buffer is next used for
// sending or growing, so the bytes must be written and passed to CommitSend, with no more than
// len, before any other send call.
uint8_t* CConnection::ReserveSend(uint32_t len) {
  if (m_nState != kStateConnected || len == 0) return nullptr;
  if (static_cast<uint64_t>(m_dwSendLen) + len > kMaxSendBuffered) {
    CAutoRefBase_PTR hold(this);
    OnClose(0);
    return nullptr;
  }
  if (!EnsureSendRoom(len)) return nullptr;
  return m_pSendBuf.get() + m_dwSendOffset + m_dwSendLen;
}

// Enciphers the plain bytes the caller wrote and counts them as pending. It sends nothing itself.
void CConnection::CommitSend(uint32_t len) {
  assert(m_dwSendOffset + m_dwSendLen + len <= m_dwSendCapacity && "CommitSend within ReserveSend's room");
  if (m_pEncryptor) m_pEncryptor->Encrypt(m_pSendBuf.get() + m_dwSendOffset + m_dwSendLen, len);
  m_dwSendLen += len;
}

int CConnection::FlushSendData() {
  // The 1 below says that a send was tried, not that the buffer was emptied.
  if (m_dwSendLen == 0 || m_nState != kStateConnected) return 0;
  SendPending();
  return 1;
}

// Takes only the bytes read in this turn, so a backlog handed over across several turns is charged
// to the flow counters once.
void CConnection::AfterReceive(uint32_t nNewBytes) {
  if (m_dwRecvLen == 0 || nNewBytes == 0) return;
  m_ctx.Flow().m_lMaxLimInBytes.fetch_sub(static_cast<int32_t>(nNewBytes));
  m_ctx.Flow().m_nInBytesStat.fetch_add(static_cast<int32_t>(nNewBytes));
  if (m_pOwner && m_pOwner->IsResServerOwner()) m_ctx.Flow().m_nInBytesResStat.fetch_add(static_cast<int32_t>(nNewBytes));
  if (m_pOwner) m_pOwner->AddFileSessionInFlow(nNewBytes);
}

// Passes messages on until the owner takes no more, the bytes run out or the turn's budget is
// spent. True means only the last: bytes remain, and OnSend goes on with them. The owner is tested
// on each pass because a message may detach it.
bool CConnection::HandBufferedToOwner() {
  m_bRecvBacklog = false;
  for (uint32_t n = 0; m_pOwner && m_dwRecvLen > 0; ++n) {
    if (n == kMaxMessagesPerTurn) {
      m_bRecvBacklog = true;
      return true;
    }
    if (!m_pOwner->OnConnReceive(this)) break;
  }
  return false;
}

int CConnection::OnReceive(int) {
  if (m_cRef.load() < 1) return 0;
  // Unread bytes move to the front only when a read needs the room (EnsureRecvRoom): a link
  // whose buffer is held at the limit by a backlog costs no copy per turn.
  CAutoRefBase_PTR hold(this);
  uint32_t got = 0;
  bool closed = false;
  if (m_pUdx) {
    if (!TakeUdxPackets(got)) {
      OnClose(0);
      return 0;
    }
  }
  for (;;) {
    // A stream's bytes were already taken by TakeUdxPackets, so the loop below is for the socket
    // alone.
    if (m_pUdx) break;
    if (m_dwRecvLen + kReadChunk > kMaxRecvBuffered) break;  // the rest waits in the kernel
    if (!EnsureRecvRoom(kReadChunk)) break;                  // allocation failed: stop this receive
    // Read straight into the buffer's free end and decipher there.
    uint8_t* dst = m_pRecvBuf.get() + m_dwReadOffset + m_dwRecvLen;
    const ssize_t n = Receive(dst, kReadChunk);
    if (n > 0) {
      if (m_pDecryptor) m_pDecryptor->Decrypt(dst, static_cast<uint32_t>(n));
      m_dwRecvLen += static_cast<uint32_t>(n);
      got += static_cast<uint32_t>(n);
      m_dwRecvPeriod += static_cast<uint32_t>(n);
      m_u64TotalRecv += static_cast<uint64_t>(n);
      // A short read means the socket is empty for now, which saves a call that would only give
      // EAGAIN.
      if (static_cast<uint32_t>(n) < kReadChunk) break;  // drained for now
      continue;
    }
    if (n == 0) {
      // An end of stream that follows data in the same turn is not acted on yet: a later read
      // returns 0 again with nothing before it and closes the link.
      if (got == 0) closed = true;
      break;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno == EINTR) continue;
    closed = true;
    break;
  }
  if (closed) {
    AfterReceive(got);
    // The last messages of a closing peer get one turn's budget; the rest goes with the link.
    if (m_dwRecvLen > 4 && m_pOwner) HandBufferedToOwner();
    m_bRecvBacklog = false;
    OnClose(0);
    return 0;
  }
  if (m_dwRecvLen > 0) {
    AfterReceive(got);
    const bool backlog = HandBufferedToOwner();
    // A spent budget is no sign of flooding, as the owner was still taking messages. Only a full
    // buffer it declines to read counts.
    if (!backlog && m_pOwner && m_nState == kStateConnected && m_dwRecvLen + kReadChunk > kMaxRecvBuffered) {
      // Unread bytes at the limit that the peer object cannot take: a flooding peer.
      OnClose(0);
      return 0;
    }
    // Replies written while handling the messages leave in the same turn.
    if (m_pOwner) SendTurn();
    AsyncSelect(m_lEventMask);
  }
  return 0;
}

int CConnection::OnSend(int) {
  if (m_nState != kStateConnected || !m_pOwner) return 0;
  CAutoRefBase_PTR hold(this);
  // A receive turn that ran out of budget armed this callback to go on with its messages.
  if (m_bRecvBacklog) {
    HandBufferedToOwner();
    // Handling the backlog may have closed the link or detached the owner.
    if (m_nState != kStateConnected || !m_pOwner) return 0;
  }
  return SendTurn();
}

// Sends what is buffered first and asks the owner for more only once that has gone, so a slow peer
// does not make the owner pile up data.
int CConnection::SendTurn() {
  if (m_nState != kStateConnected || !m_pOwner) return 0;
  CAutoRefBase_PTR hold(this);
  if (m_dwSendLen > 0) {
    if (SendPending() != 1) return 0;
    if (m_pOwner) m_pOwner->OnConnSend(this);
  } else {
    m_pOwner->OnConnSend(this);
  }
  if (m_nState != kStateConnected) return 0;
  // Interest in writing ends only when nothing is buffered and no messages wait: with a backlog,
  // the send callback is what resumes them.
  if (m_dwSendLen == 0 && !m_bRecvBacklog) {
    m_lEventMask = 33;
    m_bWantWrite.store(false);
    if (!m_pUdx) CPortSocket::AsyncSelect(0);
  } else {
    AsyncSelect(35);
  }
  return 0;
}

void CConnection::LearnRemoteAddress() {
  int one = 1;
  // Nagle's delay is turned off, since SendData already gathers small messages and a flushed one
  // should leave at once.
  SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (GetPeerName(reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET) {
    m_dwRemoteIP = ntohl(sa.sin_addr.s_addr);
    m_wRemotePort = ntohs(sa.sin_port);
    m_bPrivatePeer = IsPrivateNetworkIPAddress(sa) != 0;
  }
}

int CConnection::OnConnect(int nErrorCode) {
  CAutoRefBase_PTR hold(this);
  if (nErrorCode == 0 && m_pUdx) {
    LearnUdxRemoteAddress();
    m_nState = kStateConnected;
    m_lEventMask = 33;
    m_bWantWrite.store(false);
  } else if (nErrorCode == 0) {
    LearnRemoteAddress();
    m_nState = kStateConnected;
    m_lEventMask = 33;
    CPortSocket::AsyncSelect(0);
  } else if (m_pUdx) {
    DropUdx();
  }
  // Told last, so on success the owner finds the address known and can send from within this call,
  // which SendData allows only in the connected state.
  if (m_pOwner) m_pOwner->OnConnConnect(this, nErrorCode);
  return 0;
}

int CConnection::OnClose(int) {
  CAutoRefBase_PTR hold(this);
  // Closed before the owner is told, so anything it tries to send from OnConnClose is refused.
  Close();
  if (m_pOwner) m_pOwner->OnConnClose(this);
  return 0;
}

int CConnection::ConnectTcp(const char* pIP, unsigned short nPort) {
  DropUdx();
  CPortSocket::Close();
  // Links leave from the configured bind address, as the listeners take them there.
  std::string from;
  if (const uint32_t bindIp = m_ctx.m_dwBindIP.load(); bindIp != 0) {
    in_addr a{};
    a.s_addr = htonl(bindIp);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a, text, sizeof text)) from = text;
  }
  // An engine on an engine network opens no socket of the host.
  if (m_ctx.OnDatagramNet()) return -1;
  if (Create(0, SOCK_STREAM, from.empty() ? nullptr : from.c_str()) != 0) return -1;
  m_nState = kStateConnecting;
  m_lEventMask = 57;
  return Connect(pIP, nPort);
}

// An accepted socket is connected from the start, so the state is set here and OnConnConnect is
// not called.
int CConnection::AttachTcp(int fd) {
  DropUdx();
  if (Attach(fd, false) != 0) return -1;
  LearnRemoteAddress();
  m_nState = kStateConnected;
  m_lEventMask = 33;
  CPortSocket::AsyncSelect(0);
  return 0;
}

void CConnection::AttachInitData(const uint8_t* pData, uint32_t len) {
  if (!pData || len == 0) return;
  if (len > kMaxRecvBuffered) len = kMaxRecvBuffered;
  // A BitTorrent handshake opens with the length byte 19 and the protocol name, so " protocol"
  // stands at 1 + 10 = 11. Such a handshake is plain and must bypass the decryptor, or the
  // keystream would be out of step for what follows. Of 100 bytes with a 68-byte handshake, the
  // last 32 are deciphered.
  if (m_pDecryptor && len > 67 && pData[0] == 19 && std::memcmp(pData + 11, " protocol", 9) == 0) {
    AppendRecv(pData, kPeerHandshakeLen, false);
    AppendRecv(pData + kPeerHandshakeLen, len - kPeerHandshakeLen, true);
    m_dwRecvPeriod += len - kPeerHandshakeLen;
  } else {
    AppendRecv(pData, len, true);
    m_dwRecvPeriod += len;
  }
}

// Returns 0, with both flags untouched, until a full handshake is buffered. bEnciphered is only
// ever raised and bStdProtocol is written only after a first byte of 19, so the caller sets both
// beforehand.
int CConnection::CheckBTProtocol(uint32_t, bool& bEnciphered, bool& bStdProtocol) {
  if (m_dwRecvLen < kPeerHandshakeLen) return 0;
  uint8_t* p = GetMutableData();
  const int kind = ClassifyPeerHandshake(p, m_dwRecvLen, m_ctx.m_ideaUID);
  if (kind == 2) bEnciphered = true;
  if (p[0] == 19) bStdProtocol = std::memcmp(p + 1, kStdProtocol, 19) == 0;
  return 1;
}

// Takes ownership of both objects; passing a current one again keeps it. Unread bytes are
// deciphered in place, so the plain handshake must be discarded first and the same decryptor must
// not be set again over bytes it has already handled. Bytes already waiting to be sent stay as
// they are.
void CConnection::SetARC4Cryptor(ARC4Encryptor* pEnc, ARC4Decryptor* pDec) {
  if (pEnc != m_pEncryptor) delete m_pEncryptor;
  if (pDec != m_pDecryptor) delete m_pDecryptor;
  m_pEncryptor = pEnc;
  m_pDecryptor = pDec;
  if (!m_pDecryptor) return;
  uint8_t* p = GetMutableData();
  uint32_t left = m_dwRecvLen;
  while (left > 0) {
    // The cipher state runs on across the pieces, so 10000 bytes go as 4096, 4096 and 1808 with
    // the same result as one call.
    const uint32_t n = left > 4096 ? 4096 : left;
    m_pDecryptor->Decrypt(p, n);
    p += n;
    left -= n;
  }
}

// The figures are the bytes since the last call, and so are per second only if it is called once a
// second.
void CConnection::UpdateBps() {
  m_dwRecvBps = m_dwRecvPeriod;
  m_dwSendBps = m_dwSendPeriod;
  m_dwRecvPeriod = 0;
  m_dwSendPeriod = 0;
}

// Shuts either transport without telling the owner, which OnClose does.
void CConnection::Close() {
  m_nState = kStateClosed;
  DropUdx();
  CPortSocket::Close();
}

void CConnection::CloseAndRelease() {
  DropUdx();
  CPortSocket::Close();
}
