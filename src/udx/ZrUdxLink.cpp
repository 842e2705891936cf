#include "udx/ZrUdxLink.h"

#include <algorithm>
#include <cstring>

#include "udx/UdxAssert.h"
#include "udx/UdxGlobals.h"
#include "udx/ZrUdxConnect.h"
#include "udx/ZrUdxMgr.h"

CZrUdxLink::CZrUdxLink(CZrUdxMgr* mgr) : CMultSocket(mgr), m_pMgr(mgr) { m_lockNewConnect.EnableLock(true); }

CZrUdxLink::~CZrUdxLink() {
  std::vector<NewConnectInfo> waiting;
  TakeNewConnectInfo(waiting);
  for (NewConnectInfo& w : waiting) w.pConnect->Release();
}

CUdxBuff* CZrUdxLink::MakePacket(const uint8_t* data, int len, bool keepSubHeader) {
  // The packet view starts 2 bytes into the body: keeping the sub-header in the payload means
  // putting 2 spare bytes before it.
  const int pad = keepSubHeader ? streamdidlen : 0;
  CUdxBuff* b = GetEmptyUdxBuff();
  uint8_t* p = b->ChangeDataPoint(pad + len);
  std::memset(p, 0, UDX_HEAD_LEN + static_cast<size_t>(pad));
  if (len > 0) std::memcpy(p + UDX_HEAD_LEN + pad, data, static_cast<size_t>(len));
  return b;
}

void CZrUdxLink::SendConnectStreamMsg(int id, int command) {
  if (!IsConnected()) return;
  CUdxBuff* b = GetEmptyUdxBuff();
  uint8_t* p = b->ChangeDataPoint(streamdidlen);
  std::memset(p, 0, UDX_HEAD_LEN);
  UdxWr16(p + UDX_HEAD_LEN, UdxMakeStreamHead(id, command));
  m_controlQueue.AddBuff(b);
  b->Release();
  m_pServer->PostIORequst(true, true);
}

void CZrUdxLink::AddStreamData(int id, CUdxBuff* packet) { m_streamBuffs.AddBuff(id, packet); }

void CZrUdxLink::ClearUnCheckBuffs(int id) { m_streamBuffs.RemoveStreamBuffs(id); }

int CZrUdxLink::GetStreamBuffSize(int id) { return m_streamBuffs.GetBuffSize(id); }

void CZrUdxLink::AddNewConnectInfo(CZrUdxConnect* connect, int id) {
  connect->AddRef();
  CAutoPortFlexLock_PTR guard(&m_lockNewConnect);
  m_lstNewConnect.push_back({connect, id});
}

void CZrUdxLink::TakeNewConnectInfo(std::vector<NewConnectInfo>& out) {
  CAutoPortFlexLock_PTR guard(&m_lockNewConnect);
  out.swap(m_lstNewConnect);
}

void CZrUdxLink::SetVer(int v) {
  CAutoPortFlexLock_PTR guard(m_tcplogic.GetLogicLock());
  m_tcplogic.SetVer(v);
}

void CZrUdxLink::MoreConnect() {
  std::vector<NewConnectInfo> waiting;
  TakeNewConnectInfo(waiting);
  for (NewConnectInfo& w : waiting) {
    // The stream may have been destroyed while it waited; only one still filed opens.
    CZrUdxConnect* c = m_pMgr->GetVirtualConnect(GetKey(), w.nStreamId);
    if (c == w.pConnect) {
      c->SetLink(this);
      SendConnectStreamMsg(w.nStreamId, UDX_STREAM_OPEN);
    }
    if (c) c->Release();
    w.pConnect->Release();
  }
}

void CZrUdxLink::ConnectCanceled() {
  std::vector<NewConnectInfo> waiting;
  TakeNewConnectInfo(waiting);
  for (NewConnectInfo& w : waiting) w.pConnect->Release();
  m_pMgr->CloseAllSessionOfLinks(GetKey(), 3);
  m_streamBuffs.Clear();
  m_controlQueue.Clear();
}

int CZrUdxLink::SendBuffs() {
  if (IsConnected()) {
    // Commands first, then stream data in round robin, until the protocol engine's data queue is
    // full (more than its buffer window): taken and handed over in one batch each.
    const int room = m_tcplogic.GetBuffWindow() + 1 - m_tcplogic.GetDataQueueCount();
    if (room > 0) {
      m_moving.clear();
      m_controlQueue.GetBuff(m_moving, room);
      if (static_cast<int>(m_moving.size()) < room)
        m_streamBuffs.GetBuffs(m_moving, room - static_cast<int>(m_moving.size()));
      m_tcplogic.SendPackets(m_moving);
      for (CUdxBuff* b : m_moving) b->Release();
    }
  }
  return m_tcplogic.SendBuffs();
}

void CZrUdxLink::Reset() {
  CMultSocket::Reset();
  m_streamBuffs.Clear();
  m_controlQueue.Clear();
  std::vector<NewConnectInfo> waiting;
  TakeNewConnectInfo(waiting);
  for (NewConnectInfo& w : waiting) w.pConnect->Release();
}

// ---------------------------------------------------------------- handshake

bool CZrUdxLink::TryAcceptConnect(sockaddr* from, uint8_t* data, int len) {
  UDX_ASSERT(m_pMgr);
  if (len < streamdidlen) return false;
  const int id = UdxStreamHeadId(UdxRd16(data));
  const uint64_t key = GetKey();
  // The identifier now names the peer's new stream; an old stream of ours under it ends here.
  m_pMgr->ReplaceStream(this, key, id);
  if (m_pMgr->GetAcceptedStreamCount(key) >= CZrUdxMgr::kMaxAcceptedStreams) {
    // The peer has as many streams open here as it may: refused before anyone sees it.
    BeginAcceptReply(data);
    return false;
  }

  CZrUdxConnect* conn = m_pMgr->NewConnect();
  UDX_ASSERT_MSG(conn, "pConnect");
  conn->SetStreamId(id);
  conn->SetAccepted();
  conn->SetLink(this);
  m_pMgr->AddVirtualConnect(key, id, conn);

  char bytes[UDX_MAX_DATALEN];
  int n = std::min(len - streamdidlen, static_cast<int>(sizeof(bytes)));
  if (n > 0) std::memcpy(bytes, data + streamdidlen, static_cast<size_t>(n));
  IZrUdxConnectSink* sink = nullptr;
  if (IZrUdxMgrSink* mgrSink = m_pMgr->GetSink())
    sink = mgrSink->OnAcceptConnect(conn, m_tcplogic.GetVer() != 0, from, bytes, n);
  if (sink) {
    n = std::clamp(n, 0, static_cast<int>(sizeof(bytes)));
    if (n > 0) conn->SetAcceptData(bytes, n);
    conn->SetSink(sink);
    if (len > streamdidlen) conn->SetSpoken();
    m_pMgr->WatchSilentStream(conn);
  }
  // The reply to the handshake names the accepted stream: its sub-header is the reply's data until
  // TryAcceptEnd. Only that: connect data of this side's own (a request of ours still pending,
  // or one long answered) would reach the peer as the first bytes of its stream.
  BeginAcceptReply(data);
  if (!sink) {
    m_pMgr->RemoveVirtualConnect(key, id);
    m_pMgr->ForgetConnect(conn);
    conn->Release();  // nobody took the stream
  }
  return sink != nullptr;
}

void CZrUdxLink::TryAcceptEnd(sockaddr*, uint8_t*, int len) {
  if (len < streamdidlen) return;
  EndAcceptReply();
}

void CZrUdxLink::OnConnected(sockaddr*, int error, uint8_t* data, int len) {
  UDX_ASSERT(m_pMgr);
  m_pMgr->OnLinkConnected();
  if (len <= 1) {
    if (error == 3) {
      std::vector<NewConnectInfo> waiting;
      TakeNewConnectInfo(waiting);
      for (NewConnectInfo& w : waiting) w.pConnect->Release();
      m_pMgr->CloseAllSessionOfLinks(GetKey(), 3);
    }
    return;
  }
  const int id = UdxStreamHeadId(UdxRd16(data));
  CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(GetKey(), id);
  if (conn == nullptr) return;
  if (!conn->GetConnected()) {
    conn->SetConnected(true);
    CUdxBuff* pkt = len > streamdidlen ? MakePacket(data, len, false) : nullptr;
    const int keep = conn->OnUdxConnect(error, pkt);
    if (pkt && !keep) pkt->Release();
  }
  conn->Release();
}

void CZrUdxLink::OnRemoteEnject(sockaddr*, uint8_t* data, int len) {
  if (len < streamdidlen) return;
  const int id = UdxStreamHeadId(UdxRd16(data));
  CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(GetKey(), id);
  if (conn == nullptr) return;
  m_pMgr->RemoveVirtualConnect(GetKey(), id);
  conn->SetLink(nullptr);
  CUdxBuff* pkt = MakePacket(data, len, true);
  const int keep = conn->OnUdxConnect(2, pkt);
  if (!keep) pkt->Release();
  conn->Release();
}

void CZrUdxLink::OnRemoteBroken(int error) {
  UDX_ASSERT(m_pMgr);
  m_pMgr->CloseAllSessionOfLinks(GetKey(), error);
  m_streamBuffs.Clear();
  m_controlQueue.Clear();
}

// ---------------------------------------------------------------- stream packets (data thread)

void CZrUdxLink::OnStreamOpenCommand(CUdxBuff* buff, int id, int& keep) {
  sockaddr peer{};
  GetRemoteAddr(peer);
  uint8_t* data = buff->GetDataPoint();
  const int len = buff->GetDataLen();
  if (TryAcceptConnect(&peer, data, len)) {
    if (CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(GetKey(), id)) {
      conn->SetConnected(true);
      // "Opened" goes out before the application hears of the stream, so anything it sends from
      // the callback reaches the peer after the stream is open there.
      SendConnectStreamMsg(id, UDX_STREAM_OPENED);
      keep = conn->OnUdxConnect(0, buff);
      conn->Release();
    }
  } else {
    // Refused: the opener is told its stream ended rather than left waiting for "opened".
    SendConnectStreamMsg(id, UDX_STREAM_CLOSED);
  }
  TryAcceptEnd(&peer, data, len);
}

int CZrUdxLink::OnUdxReadEvent(CUdxBuff* buff) {
  const int len = buff->GetDataLen();
  if (len < streamdidlen) return 0;
  const uint16_t head = UdxRd16(buff->GetDataPoint());
  const int id = UdxStreamHeadId(head);
  const uint64_t key = GetKey();
  int keep = 0;
  // The application's reference is taken before it sees the packet: it may give the packet back
  // from another thread before this call returns.
  buff->AddRef();
  switch (UdxStreamHeadCmd(head)) {
    case UDX_STREAM_DATA:
    case UDX_STREAM_MSG:
      if (CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(key, id)) {
        conn->SetSpoken();
        keep = UdxStreamHeadCmd(head) == UDX_STREAM_DATA ? conn->OnUdxReadEvent(buff) : conn->OnUdxReadMsgEvent(buff);
        conn->Release();
      }
      break;
    case UDX_STREAM_OPEN: OnStreamOpenCommand(buff, id, keep); break;
    case UDX_STREAM_OPENED:
      if (CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(key, id)) {
        // Only a stream still waiting for its opening hears of it, once.
        if (!conn->GetConnected()) {
          conn->SetConnected(true);
          conn->SetLink(this);
          keep = conn->OnUdxConnect(0, buff);
        }
        conn->Release();
      }
      break;
    case UDX_STREAM_CLOSED:
      if (CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(key, id)) {
        m_pMgr->RemoveVirtualConnect(key, id);
        ClearUnCheckBuffs(id);
        conn->SetConnected(false);
        conn->SetLink(nullptr);
        conn->OnUdxClose(0);
        conn->Release();
      }
      break;
    default: break;
  }
  // A packet the application keeps is its own until it gives it back (AddUdxPacketPool); the
  // data thread drops the transport's reference as usual.
  if (!keep) buff->Release();
  return keep;
}

int CZrUdxLink::OnUdxReadMsgEvent(CUdxBuff* buff) {
  if (buff->GetDataLen() < streamdidlen) return 0;
  const int id = UdxStreamHeadId(UdxRd16(buff->GetDataPoint()));
  CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(GetKey(), id);
  if (conn == nullptr) return 0;
  conn->SetSpoken();
  buff->AddRef();  // the application's, before it sees the packet (as above)
  const int keep = conn->OnUdxReadMsgEvent(buff);
  conn->Release();
  if (!keep) buff->Release();
  return keep;
}

void CZrUdxLink::OnUdxWriteEvent(uint8_t* data, int len) {
  UDX_ASSERT(len >= streamdidlen);
  if (CZrUdxConnect* conn = m_pMgr->GetVirtualConnect(GetKey(), UdxStreamHeadId(UdxRd16(data)))) {
    conn->OnUdxSend(0);
    conn->Release();
  }
}

void CZrUdxLink::OnUdxWriteMsgEvent(uint8_t* data, int len) { OnUdxWriteEvent(data, len); }
