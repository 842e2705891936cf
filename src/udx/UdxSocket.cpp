/*
 * Runs one link over datagrams: handshake, dispatch of received packets, sending passes, timer
 * work and teardown. Outgoing data waits in m_dataQueue, moves into the send channel as its window
 * allows, and leaves through m_immediateQueue in SendBuffs; messages use their own list. Incoming
 * packets enter _OnRead, which routes them by type. m_lockLogic guards the link state and is taken
 * again by nested calls, so it must be recursive. Handshake, break and data-empty notices are
 * noted under that lock and reach the sink from FlushEvents once it is released.
 */
#include "udx/UdxSocket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "port/PortTick.h"
#include "udx/IMultSocket.h"
#include "udx/UdxAssert.h"
#include "udx/UdxBuffReciever.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxStats.h"

namespace {

// Whole milliseconds of a float that may be large; never undefined on conversion.
int64_t WholeMs(float v) {
  // The negated test also catches NaN, for which the comparison is false, and turns it into 0.
  if (!(v > 0.0f)) return 0;
  if (v > 1e9f) return 1000000000;
  return static_cast<int64_t>(v);
}

}  // namespace

CUdxSocket::CUdxSocket() {
  m_lockLogic.EnableLock(true);
  m_dwCreateTick = GetTickCount();
  m_dwLastCycleTick = m_dwCreateTick;
}

CUdxSocket::~CUdxSocket() = default;

// Ties the channels and message lists to this socket, then restores the default configuration with
// its window of 128. The channels are reset last, once their owner and the configuration are in
// place.
void CUdxSocket::InitPoint() {
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  m_sendChannel.SetOwner(this, true);
  m_readChannel.SetOwner(this, false);
  m_sendMsgs.SetOwner(this);
  m_readMsgs.SetOwner(this);
  m_bew.SetRtt(&m_rtt);
  m_cfg = UdxCfg();
  m_readMsgs.SetWindow(m_cfg.nWndSize);
  m_sendChannel.Reset();
  m_readChannel.Reset();
}

// Stores both limits in milliseconds. Values under 6 seconds, zero and negatives included, become
// kMinTimeoutMs; 10 gives 10000.
void CUdxSocket::SetTimerTimeout(int connectSeconds, int idleSeconds) {
  m_nConnectTimeout = connectSeconds < 6 ? kMinTimeoutMs : connectSeconds * 1000;
  m_nIdleTimeout = idleSeconds < 6 ? kMinTimeoutMs : idleSeconds * 1000;
}

void CUdxSocket::SetDebugStr(const char* text) {
  if (m_pUdx) m_pUdx->SetDebugStr(text);
}

// ---------------------------------------------------------------- handshake

int CUdxSocket::TryConnect(sockaddr_in* peer) {
  // Each call sends one request, so the caller repeats it while waiting for an answer. The result
  // turns 0 when the attempt has timed out.
  int result = 1;
  {
    CAutoPortFlexLock_PTR guard(&m_lockLogic);
    const uint32_t now = GetTickCount();
    // Only the first call of an attempt starts the clock, so the time-out spans all its repeats.
    // Reset clears m_bConnecting, and the next call then begins a new attempt.
    if (!m_bConnecting) {
      m_bConnectTimeOut = 0;
      m_bConnecting = 1;
      m_dwConnectStartTick = now;
    }
    std::memcpy(&m_addrTarget, peer, sizeof(sockaddr_in));
    if (now - m_dwConnectStartTick > static_cast<uint32_t>(m_nConnectTimeout)) {
      m_bConnectTimeOut = 1;
      m_nState = UDX_BROKEN;
      // Reset leaves m_events alone, so this failure still reaches the sink from FlushEvents
      // below.
      NoteEvent(SinkEvent::kConnected, 3, reinterpret_cast<sockaddr*>(peer), nullptr, 0);
      Reset();
      // Set again because Reset has just cleared it.
      m_bConnectTimeOut = 1;
      result = 0;
    } else {
      const uint8_t* cd = nullptr;
      int n = 0;
      if (m_pUdx && m_pUdx->GetIConnectData()) {
        cd = m_pUdx->GetIConnectData()->GetByte();
        n = m_pUdx->GetIConnectData()->GetLen();
      }
      n = std::clamp(n, 0, UDX_MAX_DATALEN);
      uint8_t req[UDX_CONNECT_MIN + UDX_MAX_DATALEN];
      const int len = UdxBuildConnect(req, UDX_CONNECT_REQUEST, now, GetVer() == 1 ? 1 : 0,
                                      static_cast<uint16_t>(m_cfg.nWndSize), 0, cd, n);
      m_bKeepAlive = 1;
      RowSendBuff(reinterpret_cast<sockaddr*>(peer), req, len);
    }
  }
  FlushEvents();
  return result;
}

// The bytes are copied because _OnRead releases the packet before it flushes the events. The
// atomic flag lets FlushEvents skip the lock when nothing waits.
void CUdxSocket::NoteEvent(SinkEvent::Kind kind, int error, const sockaddr* addr, const uint8_t* data, int len) {
  SinkEvent e;
  e.kind = kind;
  e.error = error;
  if (addr) std::memcpy(&e.addr, addr, sizeof(e.addr));
  if (data && len > 0) e.data.assign(data, data + len);
  m_events.push_back(std::move(e));
  m_bHasEvents.store(true, std::memory_order_release);
}

void CUdxSocket::FlushEvents() {
  if (!m_bHasEvents.load(std::memory_order_acquire)) return;
  std::vector<SinkEvent> events;
  {
    CAutoPortFlexLock_PTR guard(&m_lockLogic);
    // The swap takes the whole batch in order and leaves an empty list, so events noted during a
    // callback cannot disturb the loop below. Without a sink the batch is dropped.
    events.swap(m_events);
    m_bHasEvents.store(false, std::memory_order_release);
  }
  // The lock order of the transport: no sink is called while its caller holds a transport lock.
  UDX_ASSERT_MSG(CPortFlexLock::HeldByThisThread() == 0, "no transport lock held at a sink call");
  IUdxSink* sink = m_pSink;
  if (!sink) return;
  for (SinkEvent& e : events) {
    uint8_t* d = e.data.empty() ? nullptr : e.data.data();
    const int n = static_cast<int>(e.data.size());
    switch (e.kind) {
      case SinkEvent::kConnected: sink->OnConnected(&e.addr, e.error, d, n); break;
      case SinkEvent::kEnject: sink->OnRemoteEnject(&e.addr, d, n); break;
      case SinkEvent::kBroken: sink->OnRemoteBroken(e.error); break;
      case SinkEvent::kAcceptEnd: sink->TryAcceptEnd(&e.addr, d, n); break;
      case SinkEvent::kDataEmpty: sink->OnSendDataEmpty(); break;
    }
  }
}

// The accept byte comes from the current state, so a caller must settle the state first. The
// request's time code goes back unchanged, which lets the requester measure the round trip.
void CUdxSocket::SendConnectReply(sockaddr* to, uint32_t timeCode, const uint8_t* data, int n) {
  n = std::clamp(n, 0, UDX_MAX_DATALEN);
  uint8_t rep[UDX_CONNECT_MIN + UDX_MAX_DATALEN];
  const uint8_t accept = GetState() == UDX_REFUSED ? 0 : 1;
  const int len = UdxBuildConnect(rep, UDX_CONNECT_REPLY, timeCode, GetVer(), 0, accept, data, n);
  RowSendBuff(to, rep, len);
}

// The repeats make up for lost datagrams, since these packets are not kept for resending.
void CUdxSocket::SendSmall(sockaddr* to, const uint8_t* data, int len, int times) {
  for (int i = 0; i < times; ++i) RowSendBuff(to, const_cast<uint8_t*>(data), len);
}

// Does no range check of its own: OnUdxConnect must have passed the packet first, because it
// compares the length at byte 19 with the datagram's size.
void CUdxSocket::ConnectDataOf(CUdxBuff* buff, uint8_t*& data, int& len) {
  data = buff->GetBuff() + UDX_CONNECT_DATA;
  len = static_cast<int>(UdxRd32(buff->GetBuff() + 19));
}

// Settles what it can under the lock and returns kConnectAskSink only for a new request that the
// sink must decide. On a connected link the packet is a repeat, a rendezvous answer or a sign of a
// restart; otherwise it answers our request or makes a new one.
CUdxSocket::ConnectStep CUdxSocket::OnUdxConnect(CUdxBuff* buff) {
  uint8_t* p = buff->GetBuff();
  const int len = buff->GetLen();
  if (len < UDX_CONNECT_MIN) return kConnectDone;
  const uint32_t n = UdxRd32(p + 19);
  // Compared unsigned, so a huge n cannot turn negative. A 30-byte packet may carry at most 30 -
  // 24 = 6 data bytes.
  if (n > static_cast<uint32_t>(len - UDX_CONNECT_MIN)) return kConnectDone;
  const int dataLen = static_cast<int>(n);
  uint8_t* data = p + UDX_CONNECT_DATA;
  // In connect packets the length bits hold the version. Version 1 switches a version 0 socket
  // over; the mask then keeps only the flag and type bits.
  if (UdxCtrlLen(buff->GetCtrl()) == 1) {
    if (GetVer() == 0) SetVer(1);
    buff->SetCtrl(static_cast<uint16_t>(buff->GetCtrl() & 0x1F));
  }
  const uint32_t kind = buff->GetSeq();
  const uint32_t timeCode = buff->GetTimeCode();
  sockaddr* from = &buff->m_addrFrom;
  const int state = GetState();

  if (state == UDX_CONNECTED) {
    if (Addr2Int64(from) != Addr2Int64(&m_addrPeer)) return kConnectDone;
    if (kind == UDX_CONNECT_REPLY) {
      // Both sides asked at once (a rendezvous): this side took the peer's request first, and now
      // the peer's answer to ours names (in its first 2 bytes) the stream ours opened. The link
      // stays as it is; an answer naming nothing changes nothing.
      if (p[18] == 1 && dataLen >= 2 && Addr2Int64(from) == Addr2Int64(&m_addrTarget))
        NoteEvent(SinkEvent::kConnected, 0, from, data, 2);
      return kConnectDone;
    }
    if (kind != UDX_CONNECT_REQUEST) return kConnectDone;
    if (m_bHasSendData) {
      // This side already sent data on the link, so the peer starts over: it restarted.
      NoteEvent(SinkEvent::kBroken, 5, nullptr, nullptr, 0);
      Reset();
      return kConnectDone;
    }
    // The reply was lost: answer again.
    const uint8_t* cd = nullptr;
    int cdLen = 0;
    if (m_pUdx && m_pUdx->GetIConnectData()) {
      cd = m_pUdx->GetIConnectData()->GetByte();
      cdLen = m_pUdx->GetIConnectData()->GetLen();
    }
    if (cdLen < 2 && dataLen > 1) {
      cd = data;
      cdLen = 2;
    }
    SendConnectReply(from, timeCode, cd, cdLen);
    return kConnectDone;
  }

  if (kind == UDX_CONNECT_REPLY) {
    // Only an answer to a request of ours, from the address we asked, opens the link: anything
    // else could be forged by a third party to take the address over.
    if (!m_bConnecting || Addr2Int64(from) != Addr2Int64(&m_addrTarget)) return kConnectDone;
    // Must come before the state is set, since it puts m_nState back to UDX_INIT. It also clears
    // m_bConnecting, so a repeated refusal is ignored.
    Reset();
    if (p[18] == 1) {
      m_bClosedBySelf = 0;
      m_nState = UDX_CONNECTED;
      UdxCount(UdxStats().linksConnected);
      std::memcpy(&m_addrPeer, from, sizeof(m_addrPeer));
      // A reply names our own request's time code; one from the future or older than any
      // sample we would take counts as the largest sample.
      const float r = std::clamp(static_cast<float>(GetTickCount() - timeCode), 1.0f, CRtt::kMaxSampleMs);
      // Starts the estimator from this one sample: 80 ms gives a minimum of 80, a smoothed round
      // trip of 120 and a time-out of 160.
      m_rtt.SetMinRtt(r);
      m_rtt.SetRtt(1.5f * r);
      m_rtt.SetRto(2.0f * r);
      uint8_t rep[UDX_HEAD_LEN];
      const int rl = UdxBuildMinRtt(rep, r);
      // Gives the accepting side, which gets no sample from the handshake, its own starting
      // figures.
      SendSmall(&m_addrPeer, rep, rl, 3);
      NoteEvent(SinkEvent::kConnected, 0, &m_addrPeer, data, dataLen);
    } else {
      m_nState = UDX_REFUSED;
      NoteEvent(SinkEvent::kEnject, 0, from, data, dataLen);
      uint8_t cl[UDX_HEAD_LEN];
      const int cll = UdxBuildClose(cl);
      SendSmall(from, cl, cll, 3);
    }
    return kConnectDone;
  }

  if (kind != UDX_CONNECT_REQUEST) return kConnectDone;
  // The refusal stands until a reset: a repeated request gets accept byte 0 and no data, and the
  // sink is not asked again.
  if (state == UDX_REFUSED) {
    SendConnectReply(from, timeCode, nullptr, 0);
    return kConnectDone;
  }
  if (!m_pSink) {
    uint8_t rep[UDX_CONNECT_MIN];
    const int rl = UdxBuildConnect(rep, UDX_CONNECT_REPLY, timeCode, GetVer(), 0, 1, nullptr, 0);
    RowSendBuff(from, rep, rl);
    return kConnectDone;
  }
  return kConnectAskSink;
}

// Applies the sink's answer, with m_lockLogic held again. The state is set before the reply goes
// out because SendConnectReply reads it.
void CUdxSocket::FinishAccept(CUdxBuff* buff, bool accepted) {
  uint8_t* p = buff->GetBuff();
  uint8_t* data = nullptr;
  int dataLen = 0;
  ConnectDataOf(buff, data, dataLen);
  sockaddr* from = &buff->m_addrFrom;
  if (accepted) {
    Reset();
    m_nState = UDX_CONNECTED;
    UdxCount(UdxStats().linksConnected);
    std::memcpy(&m_addrPeer, from, sizeof(m_addrPeer));
    m_bClosedBySelf = 0;
    // The requester's window, kept within what our bitmaps and maps are sized for.
    m_cfg.nWndSize = std::clamp(static_cast<int>(UdxRd16(p + 12)), UDX_MIN_WINDOW, UDX_MAX_WINDOW);
    m_readMsgs.SetWindow(m_cfg.nWndSize);
    m_sendChannel.Reset();
    m_readChannel.Reset();
    NoteEvent(SinkEvent::kConnected, 0, from, data, dataLen);
  } else {
    m_nState = UDX_REFUSED;
  }
  const uint8_t* cd = nullptr;
  int cdLen = 0;
  if (m_pUdx && m_pUdx->GetIConnectData()) {
    cd = m_pUdx->GetIConnectData()->GetByte();
    cdLen = m_pUdx->GetIConnectData()->GetLen();
  }
  SendConnectReply(from, buff->GetTimeCode(), cd, cdLen);
  // Noted after kConnected, so an accepting sink sees OnConnected before TryAcceptEnd; a refusing
  // one gets only TryAcceptEnd.
  NoteEvent(SinkEvent::kAcceptEnd, 0, from, data, dataLen);
}

// ---------------------------------------------------------------- receiving

void CUdxSocket::_OnRead(sockaddr* from, uint8_t* data, int len) {
  if (len < UDX_HEAD_LEN || len > UDX_MAX_DATAGRAM) return;
  CUdxBuff* b = GetEmptyUdxBuff();
  // A packet that Attatch refuses is released here. Otherwise its reference passes to the other
  // _OnRead, which releases it.
  if (!b->Attatch(data, len)) {
    b->Release();
    return;
  }
  std::memcpy(&b->m_addrFrom, from, sizeof(b->m_addrFrom));
  _OnRead(b);
}

// Takes over the caller's reference and drops it at the end, so anything that keeps the packet
// longer needs a reference of its own.
void CUdxSocket::_OnRead(CUdxBuff* buff) {
  bool askSink = false;
  {
    CAutoPortFlexLock_PTR guard(&m_lockLogic);
    buff->m_pOwner = m_pUdx;
    m_nIdleTicks = 0;  // any valid datagram keeps the link alive
    switch (buff->GetType()) {
      case UDX_TICK:
        // Only a connected socket runs sending passes: an echo queued in any other state would
        // never leave, and a stream of ticks would pile up in the queue.
        if (IsConnected()) {
          // 0x1E masks the type bits, so the flag and length stay while the type becomes 2. The
          // time code is left as received for the peer to time the round trip.
          buff->SetCtrl(static_cast<uint16_t>((buff->GetCtrl() & ~0x1Eu) | (UDX_TICK_REPLY << 1)));
          InternalSendUdxBuff(buff);
        }
        break;
      case UDX_TICK_REPLY:
        // m_dwTickSeq is one past the last tick sent, so only the latest echo counts: after tick 4
        // it is 5, and an echo of 3 is ignored.
        if (buff->GetSeq() + 1 == m_dwTickSeq) m_rtt.CaculateRto(buff->GetTimeCode());
        break;
      case UDX_CONNECT: askSink = OnUdxConnect(buff) == kConnectAskSink; break;
      case UDX_ACK: {
        const int len = buff->GetLen();
        // Byte 17 holds the bitmap's length, so the header test must come before it is read. A
        // value of 16 needs 18 + 16 = 34 bytes.
        if (len >= UDX_ACK_HEAD && len >= UDX_ACK_HEAD + buff->GetBuff()[17]) {
          m_sendChannel.CheckAcks(buff);
          ++m_info.m_nAckCount;
          UdxCount(UdxStats().acksReceived);
        }
        break;
      }
      case UDX_CLOSE:
        // A close arrives several times. The first resets the link, so the repeats find it
        // unconnected and raise no further event.
        if (IsConnected()) {
          m_info.m_dwCloseTick = GetTickCount();
          UdxCount(UdxStats().linksPeerClosed);
          NoteEvent(SinkEvent::kBroken, 0, nullptr, nullptr, 0);
        }
        Reset();
        break;
      case UDX_MINRTT: {
        const float x = UdxRdFloat(buff->GetBuff() + 2);
        // A report that is not a finite, non-negative number is refused; others are kept within
        // the range our own samples can take.
        if (std::isfinite(x) && x >= 0.0f) {
          const float v = std::clamp(x, 1.0f, kMaxReportedRttMs);
          // A report of 40 ms gives a minimum of 40, a smoothed round trip of 80 and a time-out of
          // 120.
          m_rtt.SetMinRtt(v);
          m_rtt.SetRtt(2.0f * v);
          m_rtt.SetRto(3.0f * v);
        }
        break;
      }
      case UDX_DATA:
      case UDX_DATA8:
      case UDX_DATA9:
        if (IsConnected()) m_readChannel.AddReadBuff(buff);
        break;
      case UDX_MSG:
        m_readMsgs.AddBuff(buff);
        if (IsConnected()) {
          UDX_ASSERT(m_pSender);
          uint8_t ack[UDX_HEAD_LEN];
          // Built after AddBuff, so it names the base past everything just delivered. A repeated
          // message is answered too, which makes up for a lost acknowledgement.
          const int al = UdxBuildMsgAck(ack, m_readMsgs.GetBase());
          RowSendBuff(&m_addrPeer, ack, al);
        }
        break;
      case UDX_MSG_ACK: m_sendMsgs.CheckMsgBuff(buff->GetSeq()); break;
      default: break;  // types 0 and 12-15
    }
  }
  if (askSink) {
    // The sink decides without our lock held; only this thread dispatches, so the request is
    // still the latest event of the handshake when the answer comes back.
    uint8_t* data = nullptr;
    int dataLen = 0;
    ConnectDataOf(buff, data, dataLen);
    UDX_ASSERT_MSG(CPortFlexLock::HeldByThisThread() == 0, "no transport lock held at a sink call");
    const bool accepted = m_pSink->TryAcceptConnect(&buff->m_addrFrom, data, dataLen);
    CAutoPortFlexLock_PTR guard(&m_lockLogic);
    FinishAccept(buff, accepted);
  }
  buff->Release();
  FlushEvents();
}

// ---------------------------------------------------------------- sending

int CUdxSocket::SendBuff(uint8_t* data, int len, int type) {
  if (!IsConnected()) return 0;
  // OnUdxConnect reads this later to tell a restarted peer from one that missed our reply.
  m_bHasSendData = 1;
  // 3000 bytes become packets of 1268, 1268 and 464. A length of 0 queues nothing and still
  // returns 1.
  for (int off = 0; off < len; off += UDX_MAX_DATALEN)
    InternalSendBuff(data + off, std::min(UDX_MAX_DATALEN, len - off), type);
  return 1;
}

int CUdxSocket::InternalSendBuff(uint8_t* data, int len, int type) {
  UDX_ASSERT(len <= UDX_MAX_DATALEN);
  if (!IsConnected()) return 0;
  CUdxBuff* b = GetEmptyUdxBuff();
  uint8_t* p = b->ChangeDataPoint(len);
  std::memset(p, 0, UDX_HEAD_LEN);
  if (len > 0) std::memcpy(p + UDX_HEAD_LEN, data, static_cast<size_t>(len));
  b->m_nType = static_cast<uint8_t>(type);
  b->m_pOwner = m_pUdx;
  if (type == UDX_MSG) {
    UDX_ASSERT(len < UDX_MAX_DATALEN);
    m_sendMsgs.AddBuff(b);
  } else {
    m_dataQueue.AddBuff(b);
  }
  b->Release();
  // When the immediate queue is not empty, InternalSendUdxBuff or the timer asks for the write
  // pass, so no further request is made here.
  if (m_immediateQueue.GetCount() == 0 && m_pSender) m_pSender->PostIORequst(true, true);
  return len;
}

// Queues the caller's packet itself, not a copy, so its body must stay unchanged while it waits.
// The caller's own reference is not released here.
int CUdxSocket::SendPacket(CUdxBuff* buff) {
  UDX_ASSERT(buff->GetDataLen() <= UDX_MAX_DATALEN);
  if (!IsConnected()) return 0;
  m_bHasSendData = 1;
  buff->m_nType = UDX_DATA;
  buff->m_pOwner = m_pUdx;
  m_dataQueue.AddBuff(buff);
  if (m_immediateQueue.GetCount() == 0 && m_pSender) m_pSender->PostIORequst(true, true);
  return 1;
}

bool CUdxSocket::IsDataEmpty() const {
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  return m_sendChannel.IsDataEmpty() && m_dataQueue.GetCount() == 0;
}

void CUdxSocket::MoveDataToChannel() {
  // Moves no more packets than the channel has room for; the rest wait in m_dataQueue. m_moving is
  // a member, so its storage is reused between passes.
  const int room = m_sendChannel.SendRoom();
  if (room <= 0 || m_dataQueue.GetCount() == 0) return;
  m_moving.clear();
  m_dataQueue.GetBuff(m_moving, room);
  for (CUdxBuff* b : m_moving) {
    m_sendChannel.AddSendBuff(b, b->m_nType);
    b->Release();
  }
}

int CUdxSocket::SendPackets(const std::vector<CUdxBuff*>& packets) {
  if (packets.empty() || !IsConnected()) return 0;
  m_bHasSendData = 1;
  for (CUdxBuff* b : packets) {
    UDX_ASSERT(b->GetDataLen() <= UDX_MAX_DATALEN);
    b->m_nType = UDX_DATA;
    b->m_pOwner = m_pUdx;
  }
  // The whole batch is queued in one call and followed by at most one write request.
  m_dataQueue.AddBuffs(packets);
  if (m_immediateQueue.GetCount() == 0 && m_pSender) m_pSender->PostIORequst(true, true);
  return static_cast<int>(packets.size());
}

int CUdxSocket::SendBuffs() {
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  // Close leaves the state connected, so its flag is what stops further passes.
  if (!IsConnected() || m_bClosedBySelf) return 0;
  MoveDataToChannel();

  int sent = 0;
  const uint32_t now = GetTickCount();
  // Sending cycle: due messages, at most once per smoothed round trip - 1 ms.
  if (!m_sendMsgs.IsEmpty() && static_cast<int64_t>(now - m_dwLastCycleTick) >= WholeMs(m_rtt.GetRTT()) - 1) {
    m_dwLastCycleTick = now;
    for (int i = 0; i < m_sendMsgs.GetQuickSendSize(); ++i) {
      CUdxBuff* msg = m_sendMsgs.GetSendBuff(i);
      if (!msg) continue;
      msg->SetTimeCode(now);
      msg->m_nState = CUdxBuff::STATE_SENT;
      if (msg->m_nSendCount < 255) ++msg->m_nSendCount;
      msg->m_dwTick = now;
      if (RowSendBuff(&m_addrPeer, msg->GetBuff(), msg->GetLen())) ++sent;
      msg->Release();
    }
  }

  m_sendChannel.SendBuffs();
  if (m_u64LastSendTime == 0) m_u64LastSendTime = GetTickCount64();

  // Messages sent above count towards the same quota, which bounds the whole pass.
  while (sent < kSendsPerPass) {
    CUdxBuff* b = m_immediateQueue.GetBuff();
    if (!b) return sent;
    const int type = b->GetType();
    const bool data = type == UDX_DATA || type == UDX_DATA8;
    if (data) {
      const uint32_t seq = b->GetSeq();
      // Only first sends raise the highest sequence, but every data transmission records it: after
      // 10, 11 and 12, a resend of 10 carries 12.
      if (b->m_nSendCount == 0 && BeforeSeq(m_dwMaxSendSeq, seq)) m_dwMaxSendSeq = seq;
      b->m_dwMaxSendSeq = m_dwMaxSendSeq;
    }
    if (!RowSendBuff(&m_addrPeer, b->GetBuff(), b->GetLen())) {
      // Not sent (the socket's buffer is full): keep it first in line for the next pass.
      m_immediateQueue.AddBuffFront(b);
      b->Release();
      break;
    }
    if (data) {
      ++m_info.m_nSendPackets;
      UdxCount(UdxStats().sent);
      // Counted before GetTimeOutTime, so a first transmission passes 1. Stopping at 255 keeps the
      // count from returning to 0, which above means a first send.
      if (b->m_nSendCount < 255) ++b->m_nSendCount;
      b->m_dwRto = m_sendChannel.GetTimeOutTime(b->m_nSendCount);
      b->m_dwQuickSend = m_sendChannel.GetQuickSendTime();
      b->m_dwTick = GetTickCount();
      b->m_nState = CUdxBuff::STATE_SENT;
    }
    b->Release();
    ++sent;
  }
  // A pass that uses up its quota renews this time, which puts off the keep-alive tick in
  // TimerTick.
  if (sent >= kSendsPerPass) m_u64LastSendTime = GetTickCount64();
  return sent;
}

int CUdxSocket::RowSendBuff(sockaddr* to, uint8_t* data, int len) {
  // SendBuffs takes a result of 0 as not sent and puts the packet back at the front of its queue.
  if (!m_pSender || len <= static_cast<int>(sizeof(_UdpHead))) return 0;
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  if (GetVer() == 0) {
    // Plain datagrams are patched where they lie (time code and checksum are renewed at every
    // transmission anyway); the sender copies them out.
    UdxPatchTimeCode(data, len);
    return m_pSender->__SendUdxBuff(to, data, len);
  }
  // Enciphering works on a copy, so a packet kept for retransmission stays plain.
  uint8_t* p = m_scratch.ChangePoint(len);
  std::memcpy(p, data, static_cast<size_t>(len));
  m_scratch.PatchTimeCode(true);
  return m_pSender->__SendUdxBuff(to, p, len);
}

// Puts a packet straight into the queue that SendBuffs drains, past m_dataQueue. The queue holds
// its own reference; TimerTick releases its own right after this call.
void CUdxSocket::InternalSendUdxBuff(CUdxBuff* buff) {
  buff->m_nState = CUdxBuff::STATE_QUEUED;
  m_immediateQueue.AddBuff(buff);
  if (m_pSender) m_pSender->PostIORequst(true, true);
}

// Reached from CheckReadBuff with m_lockLogic held, so the packet goes to the receiver object and
// not straight to the sink. The list drops its reference afterwards.
void CUdxSocket::InternalArrivedUdxBuff(CUdxBuff* buff) {
  UDX_ASSERT(m_pBuffReciever);
  m_pBuffReciever->OnReadBuffArrived(buff);
}

void CUdxSocket::InternalSendedUdxBuff(CUdxBuff* buff) {
  UDX_ASSERT(m_pBuffReciever);
  m_pBuffReciever->OnWriteBuffArrived(buff);
}

void CUdxSocket::OnDataEmpty() { NoteEvent(SinkEvent::kDataEmpty, 0, nullptr, nullptr, 0); }

// Packets of types other than UDX_DATA and UDX_MSG end here without a call. Read events hand over
// the packet, write events just its body and length.
void CUdxSocket::ProcessBuff(CUdxBuff* buff, bool read) {
  if (!IsConnected() || !m_pSink) return;
  const int type = buff->GetType();
  if (read) {
    if (type == UDX_DATA) m_pSink->OnUdxReadEvent(buff);
    else if (type == UDX_MSG) m_pSink->OnUdxReadMsgEvent(buff);
  } else {
    if (type == UDX_DATA) m_pSink->OnUdxWriteEvent(buff->GetDataPoint(), buff->GetDataLen());
    else if (type == UDX_MSG) m_pSink->OnUdxWriteMsgEvent(buff->GetDataPoint(), buff->GetDataLen());
  }
}

// ---------------------------------------------------------------- timer, close, reset

void CUdxSocket::OnTimer() {
  {
    CAutoPortFlexLock_PTR guard(&m_lockLogic);
    TimerTick();
  }
  FlushEvents();
}

void CUdxSocket::TimerTick() {
  const int state = GetState();
  // A socket still asking for a connection is in UDX_INIT, so TryConnect has to time the attempt
  // itself.
  if (state == UDX_INIT || state == UDX_BROKEN) return;
  ++m_nTimerTicks;
  ++m_nIdleTicks;
  m_sendChannel.OnTimer();
  m_readChannel.OnTimer();
  if (m_nTimerTicks % kResendTicks == 0) m_sendChannel.SendOldBuffs();

  // The limit is compared in ticks, and a datagram handled by _OnRead sets the count back to 0. A
  // refused link also ends here, without an event, and returns to UDX_INIT.
  if (m_nIdleTicks > m_nIdleTimeout / kTickMs) {
    if (state == UDX_CONNECTED) {
      m_nState = UDX_BROKEN;
      m_info.m_dwBreakTick = GetTickCount();
      UdxCount(UdxStats().linksIdleBroken);
      NoteEvent(SinkEvent::kBroken, 3, nullptr, nullptr, 0);
    }
    Reset();
    return;
  }

  if (m_nTimerTicks % kKeepAliveTicks == 0 && m_bKeepAlive &&
      GetTickCount64() - m_u64LastSendTime >= kKeepAliveIdleMs) {
    CUdxBuff* t = GetEmptyUdxBuff();
    uint8_t* p = t->ChangePoint(UDX_TICK_LEN);
    // This time code survives sending, since only data packets are restamped, and the echo brings
    // it back to CaculateRto. The number is raised afterwards, as the UDX_TICK_REPLY case expects.
    UdxBuildTick(p, GetTickCount(), m_dwTickSeq);
    ++m_dwTickSeq;
    t->m_pOwner = m_pUdx;
    InternalSendUdxBuff(t);
    t->Release();
  }

  m_info.UpDateCurrentSpeed();
  m_info.m_fCwnd = m_sendChannel.m_fCwnd;
  m_info.m_fRto = m_rtt.GetRto();
  m_info.m_fSrtt = m_rtt.GetRTT();
  m_info.m_fMinRtt = m_rtt.GetMinTTL();
  m_info.m_fRttVar = m_rtt.GetD();
  UdxStatsMax(UdxStats().srttMaxMs, static_cast<uint32_t>(WholeMs(m_info.m_fSrtt)));
  UdxStatsMax(UdxStats().rtoMaxMs, static_cast<uint32_t>(WholeMs(m_info.m_fRto)));
  m_info.m_dwSendBase = m_sendChannel.m_dwBase;
  m_info.m_dwSendEdge = m_sendChannel.m_dwRightEdge;
  m_info.m_dwRecvBase = m_readChannel.m_dwBase;
  m_info.m_dwRecvEdge = m_readChannel.m_dwRightEdge;
  m_info.m_nInFlight = m_sendChannel.m_nInFlight;
  m_info.m_nAcked = m_sendChannel.m_nAckedCount;

  // Packets that could not be sent earlier (a full socket buffer) and unacknowledged messages
  // (resent once per round trip by the sending pass) get another write pass.
  if ((m_immediateQueue.GetCount() > 0 || !m_sendMsgs.IsEmpty()) && m_pSender) m_pSender->PostIORequst(true, true);
}

// Drops data that has not reached the channel, stops sending passes and tells the peer. The state
// and the channels stay as they are until Reset.
void CUdxSocket::Close() {
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  m_dataQueue.Clear();
  m_bClosedBySelf = 1;
  BrokenClose();
}

// The close packets bypass the queues, so they leave even though SendBuffs no longer runs a pass
// after Close.
void CUdxSocket::BrokenClose() {
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  if (!IsConnected()) return;
  uint8_t cl[UDX_HEAD_LEN];
  const int len = UdxBuildClose(cl);
  SendSmall(&m_addrPeer, cl, len, 4);
}

// Resetting both message lists restarts identifiers at 0. The message window is taken again from
// m_cfg, which is kept.
void CUdxSocket::ClearBuffs() {
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  m_dataQueue.Clear();
  m_immediateQueue.Clear();
  m_sendMsgs.Reset();
  m_readMsgs.SetWindow(m_cfg.nWndSize);
  m_readMsgs.Reset();
  m_sendChannel.Reset();
  m_readChannel.Reset();
}

// Returns the link to its unconnected start but keeps m_cfg, the version, the addresses and the
// noted events. Callers may therefore note an event before it, but must set a new state or
// round-trip figures after it.
void CUdxSocket::Reset() {
  CAutoPortFlexLock_PTR guard(&m_lockLogic);
  m_nState = UDX_INIT;
  ClearBuffs();
  m_info.Reset();
  m_rtt.Reset();
  m_dwTickSeq = 1;
  m_nTimerTicks = 0;
  m_nIdleTicks = 0;
  m_dwLastCycleTick = GetTickCount();
  m_bHasSendData = 0;
  m_bConnecting = 0;
  m_bClosedBySelf = 0;
  m_bConnectTimeOut = 0;
  m_dwMaxSendSeq = 0;
  m_dwConnectStartTick = 0;
  m_u64LastSendTime = 0;
}
