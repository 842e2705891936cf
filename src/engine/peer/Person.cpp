// CPerson: identity, connecting, receiving and the peer messages.
#include "engine/peer/Person.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/PeerId.h"
#include "engine/peer/HttpSourceState.h"
#include "engine/peer/MseHandshake.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "port/PortThread.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {
// VEXO_PEER_TRACE=1 in the environment: one line per peer event on standard error.
bool Trace() {
  // The environment is looked up on the first call and the answer is kept for the life of the
  // process. Presence alone counts, so a value of 0 turns the trace on as well.
  static const bool s_on = std::getenv("VEXO_PEER_TRACE") != nullptr;
  return s_on;
}
// inet_ntop reads network byte order, hence the swap: 0x7F000001 gives 127.0.0.1.
std::string IpText(uint32_t hostOrder) {
  in_addr a;
  a.s_addr = htonl(hostOrder);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}
}  // namespace

// The block map is sized here when the set already has a session. Without one it stays empty, and
// MakeConnection2Peer or FinishAttach sizes it later.
CPerson::CPerson(CEngineContext& ctx, CPeerSet* pSet, CPortLock* pLock1, CPortLock* pLock2)
    : m_ctx(ctx),
      m_pConn(new CConnection(ctx, this, pLock1, pLock2)), m_pSet(pSet) {
  const int batch = m_ctx.m_custom.nMinPieceNumPerReq;
  // Clamped to 1..64 before the narrowing cast: a setting of 0 or -5 becomes 1, and 200 becomes
  // 64.
  m_nBatch = static_cast<uint16_t>(batch < 1 ? 1 : (batch > 64 ? 64 : batch));
  if (IPeerSession* s = Session()) m_vecBlockMap.assign(s->GetNumBlocks(), kMapNone);
}

// The owner is cleared before the close, so the connection no longer points at an object that is
// being destroyed. Release then gives up the reference held here.
CPerson::~CPerson() {
  ReleaseChannel();
  if (m_pConn) {
    m_pConn->SetOwner(nullptr);
    m_pConn->Close();
    m_pConn->Release();
    m_pConn = nullptr;
  }
}

// Null for a peer without a set, so code that can run on a detached peer has to test the result.
IPeerSession* CPerson::Session() const { return m_pSet ? m_pSet->Session() : nullptr; }

// ---------------------------------------------------------------- identity

void CPerson::SetPeerId(const uint8_t* peerId20) {
  std::memcpy(m_PeerId, peerId20, 20);
  CheckPeerId();
}

// A peer id that fails the bit check leaves uid, version and capabilities as they were. A uid of 0
// does not overwrite a known one, and the server flag is raised here but not lowered.
void CPerson::CheckPeerId() {
  uint32_t uid = 0, version = 0;
  bool bits[8];
  if (CheckPeerIdBits(m_ctx, m_PeerId, uid, version, bits)) {
    if (uid != 0) m_nUID = uid;
    m_nVersion = version;
    for (int i = 0; i < 8; ++i) m_bCaps[i] = bits[i];
    if (!bits[7]) m_bUdxLink = false;
    if (bits[6]) m_bResServer = true;
  }
  m_strClientName = PeerClientName(m_ctx, m_PeerId, m_strClientName);
  // Seed servers spoken to over HTTP.
  if (std::memcmp(m_PeerId, "sp-", 3) == 0) EnterHttpMode();
}

void CPerson::SetIpPortInfo(uint16_t natType, uint32_t extIP, uint16_t extPort, uint32_t localIP, uint16_t localPort) {
  m_nNatType = natType;
  m_dwExternalIP = extIP;
  m_wExternalPort = extPort;
  m_dwLocalIP = localIP;
  m_wLocalPort = localPort;
}

void CPerson::FillPeerAddr(ZRS_PEER_ADDR_INFO& out) const {
  std::memcpy(out.peerId, m_PeerId, 20);
  out.externalIp = m_dwExternalIP;
  out.localIp = m_dwLocalIP;
  out.externalPort = m_wExternalPort;
  out.localPort = m_wLocalPort;
  out.natType = m_nNatType;
}

// An external address of 0 means it is not known yet and counts as not behind our firewall.
bool CPerson::IsBehindOwnFirewall() const {
  return m_dwExternalIP != 0 && m_ctx.Admission().IsBehindSameFirewall(m_dwExternalIP);
}

// ---------------------------------------------------------------- connecting

int CPerson::MakeConnection2Peer(const char* pTransport, bool bThrottle) {
  // Starting is allowed from the idle state alone; a peer with an attempt in progress gets 0 and
  // is left untouched. Nonzero means that a connect, a wait for a connect slot or a request
  // through the tracker is under way. OnConnectFailed drops the peer when it gets 0 and finds the
  // state idle.
  if (m_nState != kStateIdle || !m_pConn) return 0;
  m_pMse.reset();
  m_bInitiator = true;
  m_nState = kStateConnecting;
  m_dwConnectStart = GetTickCount();
  if (IPeerSession* s = Session())
    if (m_vecBlockMap.empty()) m_vecBlockMap.assign(s->GetNumBlocks(), kMapNone);
  if (m_nMode != kModeHttp && std::memcmp(m_PeerId, "sp-", 3) == 0) EnterHttpMode();

  // Reliable UDP first, where both sides can take it.
  const bool udxAsked = !pTransport || std::strcmp(pTransport, "udx") == 0;
  // A UDX stream needs a running manager, a peer not spoken to over HTTP, a caller that did not
  // name another transport, and a NAT pair that permits it. A link already marked as UDX qualifies
  // without looking at the peer's capability bit 7.
  if (m_ctx.UdxSink().GetMgr() && !IsHttpPeer() && udxAsked &&
      (m_bUdxLink || (m_ctx.UseUdxLinks() && m_bCaps[7])) && CanMakeUdpConnection()) {
    const int r = MakeUdxConnection();
    if (r) return r;
    // The stream could not be started: TCP is tried instead.
    m_bInitiator = true;
    // MakeUdxConnection clears the initiator flag, so both fields are set again before the TCP
    // path goes on.
    m_nState = kStateConnecting;
  }

  // The order of addresses matters: the LAN address once, then the public address for types 1 and
  // 2, then the LAN address behind our own firewall, and last the tracker.
  if (m_bSameFirewall && !m_bLanTried && m_dwLocalIP != 0) return ConnectTcpTo(m_dwLocalIP, m_wLocalPort, bThrottle);
  if (m_nNatType == 1 || m_nNatType == 2) {
    // The first capability bit set among 1, 2 and 3 picks the port. Without them, type 2 prefers
    // its local port: local 0 with external 7000 gives 7000, while local 6000 with external 7000
    // gives 6000.
    uint16_t port;
    if (m_bCaps[1]) port = 443;
    else if (m_bCaps[2]) port = 110;
    else if (m_bCaps[3]) port = 8080;
    else if (m_nNatType == 2) port = m_wLocalPort ? m_wLocalPort : m_wExternalPort;
    else port = m_wExternalPort;
    return ConnectTcpTo(m_dwExternalIP, port, bThrottle);
  }
  if (IsBehindOwnFirewall() && m_dwLocalIP != 0) return ConnectTcpTo(m_dwLocalIP, m_wLocalPort, bThrottle);
  // Nothing to connect to directly: the peer is asked through the tracker.
  const int ours = m_ctx.m_nNatType.load();
  // The NAT pair decides the transport named in the request. With bOnlyRetry set, a peer that did
  // not ask for a retry may get nothing, and the result is then 0.
  return SendRendezvous(CPeerAdmission::IsCanMakeTCPConnPeerNAT(ours, m_nNatType) ? "tcp" : "udp", true);
}

// Decides by the two NAT types whether a UDP path can be opened. A shared firewall is tested
// before the types, so two hosts on one LAN pass even with type 4 or 5. Otherwise 4 or 5 on either
// side refuses, 9 here refuses a peer of 8 or more, and 8 here refuses 9: the pair 8 and 8 passes,
// 8 and 9 does not.
bool CPerson::CanMakeUdpConnection() const {
  if (IsHttpSource() || m_nMode == kModeHttp) return false;
  if (IsBehindOwnFirewall() || m_bSameFirewall) return true;
  const int ours = m_ctx.m_nNatType.load();
  const int peer = m_nNatType;
  if (ours == 4 || ours == 5 || peer == 4 || peer == 5) return false;
  if (ours == 9 && peer > 7) return false;
  if ((ours == 8 || ours == 9) && peer == 9) return false;
  return true;
}

// Returns 1 once a stream is started or a request was handed to SendRendezvous, and 0 when there
// is no usable address or the start failed. The caller takes 0 as the signal to try TCP.
int CPerson::MakeUdxConnection() {
  const bool direct = m_bSameFirewall || IsBehindOwnFirewall() || m_nNatType == 1 || m_nNatType == 2 || m_nNatType == 6;
  m_bInitiator = false;
  // A peer that asked for a retry is dialled directly even if its NAT type alone would send us
  // through the tracker.
  if (direct || m_bRetryAsked) {
    m_nState = kStateConnecting;
    uint32_t ip = m_dwExternalIP;
    uint16_t port = m_wExternalPort;
    if (m_bSameFirewall && !m_bLanTried) {
      m_pConn->Close();
      // Marked before the attempt, so that a further call while the mark stands goes on to another
      // address instead of repeating this one.
      m_bLanTried = true;
      ip = m_dwLocalIP;
      port = m_wLocalPort;
    } else if (IsBehindOwnFirewall() && m_dwLocalIP != 0) {
      ip = m_dwLocalIP;
      port = m_wLocalPort;
    }
    if (ip == 0 || port == 0 || !StartUdxConnect(ip, port)) return 0;
    // Set after the start succeeded; a failed start leaves the flag as it was for the TCP attempt
    // that follows.
    m_bUdxLink = true;
    return 1;
  }
  return SendRendezvous("udx", false);
}

// The first request for a peer we started is a download request; later ones, and those for a peer
// that came to us, are retry connects. With bOnlyRetry false one of the two is chosen and the
// result is 1. With it true, a retry goes out once at most, and only to a peer that asked for it;
// otherwise the result is 0.
int CPerson::SendRendezvous(const char* pTransport, bool bOnlyRetry) {
  int r = 0;
  if (!m_bStartedByUs || m_bRendezvousSent) {
    // A retry connect: over TCP only when the peer asked for a direct connect and none went yet.
    if (!bOnlyRetry || (m_bRetryAsked && !m_bRetrySent)) {
      SendRetryConnect(pTransport);
      r = 1;
    }
  } else {
    SendDownloadReq(pTransport);
    r = 1;
  }
  m_bRendezvousSent = true;
  return r;
}

void CPerson::SendDownloadReq(const char* pTransport) {
  IPeerSession* s = Session();
  if (!s) return;
  NEG_ADDR_INFO peer;
  peer.nNatType = m_nNatType;
  peer.dwExternalIP = m_dwExternalIP;
  peer.wExternalPort = m_wExternalPort;
  peer.dwLocalIP = m_dwLocalIP;
  peer.wLocalPort = m_wLocalPort;
  // The request carries the hash text of the film and the peer's own address record, not ours.
  const std::string payload = NegWriteRequestPayload(s->GetHashText(), peer);
  // State, flag and start time are set here and not left to SendRendezvous, because
  // OnConnectFailed calls this method directly.
  m_nState = kStateRendezvousSent;
  m_bRendezvousSent = true;
  m_dwConnectStart = GetTickCount();
  if (Trace()) std::fprintf(stderr, "peer %u: download-file request through the tracker (%s)\n", m_nUID, pTransport);
  m_ctx.Negotiation().DownloadFileReq(m_PeerId, m_nUID, m_nNatType, m_dwExternalIP, m_wExternalPort, payload.c_str(),
                                    pTransport);
}

// The mark m_bRetrySent set here is what SendRendezvous and OnConnectFailed read to stop after one
// retry.
void CPerson::SendRetryConnect(const char* pTransport) {
  IPeerSession* s = Session();
  if (!s) return;
  m_nState = kStateRetrySent;
  m_bRetrySent = true;
  m_dwConnectStart = GetTickCount();
  if (Trace()) std::fprintf(stderr, "peer %u: retry connect through the tracker (%s)\n", m_nUID, pTransport);
  m_ctx.Negotiation().RetryConnect(m_PeerId, m_nUID, m_nNatType, m_dwExternalIP, m_wExternalPort, 0, s->GetHashText(),
                                 pTransport);
}

// Returns 1 when the connect is under way or waits for a slot, and 0 with the state back at idle
// when the address is incomplete or the connect failed at once.
int CPerson::ConnectTcpTo(uint32_t ip, uint16_t port, bool bThrottle) {
  if (ip == 0 || port == 0) {
    m_nState = kStateIdle;
    return 0;
  }
  // A refused slot is no failure: the state is left alone and 1 is returned, so the caller does
  // not drop a peer that is merely waiting.
  if (bThrottle && !m_ctx.Admission().IsCanMakeTcpConnection(m_pSet, this, 1)) return 1;  // waits for 2084
  // Set for whichever address is dialled, a public one included. While it stands,
  // MakeConnection2Peer skips its first LAN branch.
  m_bLanTried = true;
  m_bUdxLink = false;
  const std::string text = IpText(ip);
  if (Trace()) std::fprintf(stderr, "peer %u: connecting to %s:%u\n", m_nUID, text.c_str(), port);
  const int r = m_pConn->ConnectTcp(text.c_str(), port);
  // A result of -1 alone does not mean failure; it counts as one when the connection is not in its
  // connecting state either. The slot taken from the admission object is then given back, or it
  // would stay occupied.
  if (r == -1 && m_pConn->GetConnState() != CConnection::kStateConnecting) {
    m_ctx.Admission().TcpConnectionFinish(m_pSet, this);
    m_nState = kStateIdle;
    return 0;
  }
  return 1;
}

// Clearing the type makes a second call do nothing, which matters because both ApartConnection and
// the destructor come here.
void CPerson::ReleaseChannel() {
  if (m_nChannelType == 0) return;
  m_ctx.Admission().DelChannel(m_nUID, m_nChannelType);
  m_nChannelType = 0;
}

int CPerson::AttachMainSocket(int fd) {
  if (!m_pConn) return 0;
  // An outbound connect in progress gives way to this link: its slot goes back.
  if (m_nState == kStateConnecting) m_ctx.Admission().TcpConnectionFinish(m_pSet, this);
  m_pConn->CloseAndRelease();
  // Set to 60 seconds from now, as OnConnect does for a link we opened.
  m_u64RateAvgTime = GetTickCount64() + 60000;
  if (m_pConn->AttachTcp(fd) != 0) return 0;
  m_bUdxLink = false;
  FinishAttach();
  return 1;
}

// Takes over a link whose transport is already up: settles the protocol variant, answers with our
// three opening messages and then reads what is already buffered.
void CPerson::FinishAttach() {
  m_nState = kStateConnected;
  if (IPeerSession* s = Session())
    if (m_vecBlockMap.empty()) m_vecBlockMap.assign(s->GetNumBlocks(), kMapNone);
  bool bEnc = false, bStd = m_bStdProtocol;
  // Runs before our handshake goes out, because Send_Handshake builds it with the m_bStdProtocol
  // value found here. The known value is passed in as the starting point.
  m_pConn->CheckBTProtocol(m_ctx.m_dwUID.load(), bEnc, bStd);
  m_bIdeaHandshake = bEnc;
  m_bStdProtocol = bStd;
  // An address learned earlier is kept; the remote end of the link fills the gap alone. This comes
  // before the firewall test, which answers false for an address of 0.
  if (m_dwExternalIP == 0) m_dwExternalIP = m_pConn->GetRemoteIP();
  if (IsBehindOwnFirewall()) m_bSameFirewall = true;
  // Cleared before the handshake is built, since this flag is one of those it carries.
  m_bStartedByUs = false;
  // A message read below can lead to this peer being dropped, so a reference is held until the
  // method returns.
  CAutoRefBase_PTR hold(this);
  OnHandshakeSentTrio();
  CConnection* c = m_pConn;
  if (c) {
    CAutoRefBase_PTR holdConn(c);
    // OnReceive takes one message per call and returns 0 when it needs more bytes or the link is
    // done with. The owner is tested first, as a message may have moved or detached the
    // connection.
    while (c->GetOwner() == this && c->GetDataLength() > 0 && OnReceive(c)) {
    }
  }
}

void CPerson::AttachInitData(const uint8_t* pData, uint32_t len) {
  if (m_pConn) m_pConn->AttachInitData(pData, len);
}

void CPerson::CloseSockets() {
  if (m_pConn) m_pConn->Close();
}

// Has to run before DelConnStat, which clears m_bCounted: in the other order the set would keep
// counting this server. The owner is cleared before the close, as in the destructor.
void CPerson::ApartConnection() {
  m_ctx.Admission().TcpConnectionFinish(m_pSet, this);
  ReleaseChannel();
  if (m_bResServer && m_bCounted && m_pSet) m_pSet->DelResServerCount(m_nUID);
  ResetPiecesState();
  if (m_pConn) {
    m_pConn->SetOwner(nullptr);
    m_pConn->Close();
  }
}

void CPerson::DelConnStat() {
  if (!m_bCounted) return;
  m_bCounted = false;
  // fetch_sub returns the value before the subtraction. An old value of 0 has just become -1, so
  // the counter is put back to 0. m_bCounted lets a peer be subtracted once per count.
  if (m_ctx.Flow().m_nTotalConnCount.fetch_sub(1) <= 0) m_ctx.Flow().m_nTotalConnCount.store(0);
  if (m_bResServer && m_ctx.Flow().m_nTotalResConnCount.fetch_sub(1) <= 0) m_ctx.Flow().m_nTotalResConnCount.store(0);
}

// Position in the peer's message stream, the handshake not included. While the handshake is still
// in the buffer its 68 bytes are taken off: 100 buffered bytes count as 32, and 40 count as 0.
// During a dispatch the current message is still buffered and so is included.
uint64_t CPerson::HeardSoFar() const {
  uint64_t buffered = m_pConn ? m_pConn->GetDataLength() : 0;
  if (!m_bHandshaken) buffered = buffered > kPeerHandshakeLen ? buffered - kPeerHandshakeLen : 0;
  return m_u64MsgBytesRead + buffered;
}

// The handshake must be first on the wire. It and the address record are queued without a flush;
// the flush of the block map then pushes out what was queued.
void CPerson::OnHandshakeSentTrio() {
  if (!m_bAnswered) {
    // What the peer sent before this could not have been sent with our map in view.
    m_bAnswered = true;
    // DispatchMessage compares message positions with this mark to tell whether interest was shown
    // before our answer. It is taken once, on the first answer.
    m_u64HeardAtAnswer = HeardSoFar();
  }
  Send_Handshake(false);
  Send_PeerInfo();
  Send_BitField();
  if (IPeerSession* s = Session())
    if (s->IsRunning() && !s->IsFinished()) s->ReportStatus("正在下载");
}

void CPerson::OnConnect(CConnection* pConn, int nError) {
  // An event from a connection that has since been replaced, or for a peer past the connected
  // state, is ignored.
  if (pConn != m_pConn || m_nState > kStateConnected) return;
  // The connect slot goes back on success and on failure alike, so it comes before the error test.
  m_ctx.Admission().TcpConnectionFinish(m_pSet, this);
  CAutoRefBase_PTR hold(this);
  if (nError != 0) {
    OnConnectFailed();
    return;
  }
  m_u64RateAvgTime = GetTickCount64() + 60000;
  if (Trace()) std::fprintf(stderr, "peer %u: connected\n", m_nUID);
  // A TCP link we opened ourselves: the peer takes direct links at that address, whatever NAT
  // type it reports later (its retries go there).
  if (m_bStartedByUs && !m_bUdxLink && pConn->GetRemoteIP() != 0) {
    // OnClose hands this address to the retry list in place of the reported one.
    m_dwDirectIP = pConn->GetRemoteIP();
    m_wDirectPort = pConn->GetRemotePort();
  }
  if (m_nMode == kModeHttp) {
    OnHttpConnect();
    return;
  }
  // With this handshake the opening messages are not sent here, and the state is not set to
  // connected by this method.
  if (ShouldStartMse()) {
    StartMse();
    return;
  }
  m_nState = kStateConnected;
  OnHandshakeSentTrio();
}

// Picks the next way to reach the peer after a failed attempt, from the transport that failed, who
// started, and both NAT types. Each path ends in another attempt, a request through the tracker or
// a delayed drop.
void CPerson::OnConnectFailed() {
  // Read before the flag may be cleared below, since the later branches depend on which transport
  // failed.
  const bool udx = m_bUdxLink;
  if (Trace()) std::fprintf(stderr, "peer %u: connect failed (%s)\n", m_nUID, udx ? "udx" : "tcp");
  m_bUdxEncrypted = false;
  if (udx && !m_bStartedByUs) m_bUdxLink = false;
  m_pConn->Close();
  m_nState = kStateIdle;
  if (!m_pSet) return;
  const int ours = m_ctx.m_nNatType.load();
  const bool peerOpen = m_nNatType == 1 || m_nNatType == 2;
  // Connects again over TCP; a peer that cannot be reached that way is dropped.
  auto retryTcp = [this] {
    if (!MakeConnection2Peer("tcp", true) && m_nState == kStateIdle && m_pSet) m_pSet->DestroyPersonDelay(this);
  };
  // A failed TCP attempt ends here if the peer came to us or our own type is 3 or more; the
  // tracker is not asked again in that case.
  if (!udx && (!m_bStartedByUs || ours >= 3)) {
    // A peer we went to (a seed that went away, say) is tried again later, as the retry list
    // allows: it may be back by then.
    if (m_bStartedByUs)
      m_pSet->AddRetryPeer(m_PeerId, m_nNatType, m_dwExternalIP, m_wExternalPort, m_dwLocalIP, m_wLocalPort);
    m_pSet->DestroyPersonDelay(this);
    return;
  }
  // Example for a UDX attempt of ours towards a peer of type 7 on another network: with our type 6
  // a new udx request goes to the tracker, with our type 9 the peer is dropped. Towards type 1 or
  // 2, TCP is tried instead.
  if (m_bStartedByUs) {
    if (m_bSameFirewall && m_bLanTried) {
      // The shared-firewall guess did not hold. Dropping it makes the next attempt use the other
      // addresses, and clearing the rendezvous mark lets a first request go out again.
      m_bSameFirewall = false;
      m_bRendezvousSent = false;
      retryTcp();
    } else if (peerOpen) {
      m_bUdxLink = false;
      retryTcp();
    } else if (!udx) {
      SendDownloadReq("tcp");
    } else if (ours != 4 && ours != 5 && ours != 9) {
      SendDownloadReq("udx");
    } else {
      m_pSet->DestroyPersonDelay(this);
    }
    return;
  }
  // A reliable-UDP link the peer asked for.
  if (peerOpen) {
    m_bUdxLink = false;
    retryTcp();
  } else if (!m_bRetryAsked || m_bRetrySent) {
    // Without a request from the peer, or with our one retry spent, nothing is left to try.
    m_pSet->DestroyPersonDelay(this);
  } else {
    SendRetryConnect(CPeerAdmission::IsCanMakeTCPConnPeerNAT(ours, m_nNatType) ? "tcp" : "udp");
  }
}

void CPerson::OnClose(CConnection* pConn) {
  if (pConn != m_pConn || m_nState > kStateConnected || !m_pSet) return;
  CAutoRefBase_PTR hold(this);
  // The set is still needed after the peer has been handed over for destruction, so it is kept in
  // a local instead of being read from the member again.
  CPeerSet* set = m_pSet;
  // Reconnecting is limited by nConnects: at kMaxSilentConnects the source falls through to the
  // ordinary drop below. A stopped or finished film does so too.
  if (IsHttpSource() && m_nState == kStateConnected && set->Session() && set->Session()->IsRunning() &&
      !set->Session()->IsFinished() && m_pHttp->nConnects < HTTP_SOURCE_STATE::kMaxSilentConnects) {
    // An HTTP source is kept and connects again shortly (the flow pass makes the attempt).
    ResetHttpLink();
    m_pHttp->u64ReconnectTick = GetTickCount64() + HTTP_SOURCE_STATE::kReconnectDelayMs;
    return;
  }
  IPeerSession* film = set->Session();
  // A seed ends the link at a request past the end of its film: when it does so while it has our
  // request for the film's last pieces, its film may be shorter. It is asked again at once; a
  // second time settles it.
  bool bRetrySoon = false;
  // Must come before ResetPiecesState, which empties the request list that AskedForFinalPiece
  // searches.
  if (m_bSeed && m_nMode != kModeHttp && film && !film->IsFinished() && AskedForFinalPiece()) {
    if (set->NoteFinalPieceRefusal(m_nUID)) film->ReportFilmMismatch(m_nUID, IPeerSession::kMismatchFinalPiece);
    else bRetrySoon = true;
  }
  ResetPiecesState();
  // Kept from before the drop; the retry decision below is based on what the peer was while
  // connected.
  const bool wasSeed = m_bSeed;
  // The blocks the map showed lose this peer's fame with it (the drop finds the map empty).
  if (film)
    for (uint32_t b = 0; b < m_vecBlockMap.size(); ++b)
      if (m_vecBlockMap[b] == kMapHave) film->RemoveBlockFame(b);
  // The size is kept and the entries are reset, so a later pass over the map finds no block whose
  // fame would be taken off a second time.
  m_vecBlockMap.assign(m_vecBlockMap.size(), kMapNone);
  set->CountClosedPeer();
  set->DestroyPersonDelay(this);
  IPeerSession* s = set->Session();
  if (s && !s->IsFinished()) {
    // The count may still include the peer being dropped, so 1 or less is read as nobody else
    // being left.
    if (set->GetPersonCount() <= 1) set->ConnectMoreResServer();
    // A seed that served us well, or a link we opened that the remote ended before its
    // handshake (it was full), is tried again later. A link that ended before its rate was
    // measured (two flow passes) counts by the bytes it brought.
    const bool servedWell = m_dwHighestAvgIn > 2048 || (m_nFlowTicks < 2 && m_u64BytesRecv > 2048);
    if ((wasSeed && servedWell) || (m_bStartedByUs && !m_bHandshaken) || bRetrySoon) {
      // Type 1 is passed with the proven address because MakeConnection2Peer dials that type
      // directly at its external address, whatever type the peer reported.
      if (m_dwDirectIP != 0)
        set->AddRetryPeer(m_PeerId, 1, m_dwDirectIP, m_wDirectPort, m_dwLocalIP, m_wLocalPort, bRetrySoon);
      else
        set->AddRetryPeer(m_PeerId, m_nNatType, m_dwExternalIP, m_wExternalPort, m_dwLocalIP, m_wLocalPort,
                          bRetrySoon);
    }
  }
}

bool CPerson::AskedForFinalPiece() const {
  IPeerSession* s = m_pSet ? m_pSet->Session() : nullptr;
  if (!s || s->GetNumBlocks() == 0) return false;
  // A piece of the film's last block (a film of another size with as many blocks ends inside
  // it), or the last piece of its block-hash list: where they end follows from the film's size.
  const uint32_t lastBlock = s->GetNumBlocks() - 1;
  const uint32_t lastHashBlock = IPeerSession::kHashBlockBase + s->GetHashBlockNum() - 1;
  // Zero when the film has no such hash block; this turns off the second half of the test below.
  const uint32_t hashPieces = s->IsBlockNumber(lastHashBlock) ? s->GetNumPieces(lastHashBlock) : 0;
  for (const auto& r : m_vecRequests)
    if (r.nBlock == lastBlock || (hashPieces > 0 && r.nBlock == lastHashBlock && r.nPiece == hashPieces - 1))
      return true;
  return false;
}

// The drop is a delayed one and the calling code is still running, so a reader returns at once
// after calling this.
void CPerson::ProtocolError() {
  if (!m_pSet) return;
  if (Trace()) std::fprintf(stderr, "peer %u: protocol error, dropped\n", m_nUID);
  m_pSet->CountProtocolError();
  m_pSet->DestroyPersonDelay(this);
}

// Returns true while the peer is within its allowance. On false the caller must stop working on
// the message: the peer has been dropped, or it has no set. Readers that return right after the
// call ignore the result.
bool CPerson::CountControl() {
  if (m_ctlGuard.CountControl(GetTickCount64())) return true;
  if (!m_pSet) return false;
  if (Trace()) std::fprintf(stderr, "peer %u: control messages far past honest use, dropped\n", m_nUID);
  m_pSet->CountProtocolError();
  m_pSet->DropAbusivePeer(this);
  return false;
}

bool CPerson::IsPastHonestUse() const {
  return m_vecUploads.size() > kHonestUploadQueue || m_ctlGuard.IsPastHonestUse(GetTickCount64());
}

// An answer is due when both flags are equal: interested and choked calls for an unchoke, not
// interested and unchoked calls for a choke. The guard keeps separate allowances for owed and for
// ordinary answers; if the one asked refuses, the choke state stays as it is.
void CPerson::AnswerInterest(bool bOwed) {
  // Only a state that differs from the peer's interest wants an answer.
  if (m_bPeerInterested != m_bChoking) return;
  const uint64_t now = GetTickCount64();
  if (bOwed ? !m_ctlGuard.TakeOwedAnswer(now) : !m_ctlGuard.TakeInterestAnswer(now)) return;
  if (m_bPeerInterested) Send_UnChoke();
  else Send_Choke();
}

// ---------------------------------------------------------------- receiving

int CPerson::OnReceive(CConnection* pConn) {
  // Handles at most one message and returns 1 when the caller may try again at once. The mode, the
  // encryption handshake and the peer handshake are tested in that order, since framed messages
  // can be read only once these are behind us.
  IPeerSession* s = Session();
  if (!s || pConn != m_pConn || m_nState > kStateConnected) return 0;
  if (pConn->GetDataLength() == 0) return 0;
  if (m_nMode == kModeHttp) return OnHttpReceive(pConn);
  if (m_nState == kStateMse && m_pMse) return OnMseReceive(pConn);
  if (!m_bHandshaken) return OnReceiveBeforeHandshake(pConn);
  uint32_t total = 0;
  const PeerFrame f = PeekPeerFrame(pConn->GetData(), pConn->GetDataLength(), &total);
  if (f == PeerFrame::kNeedMore) return 0;
  if (f == PeerFrame::kTooLong) {
    ProtocolError();
    return 0;
  }
  CAutoRefBase_PTR hold(this);
  // The message is read in place, so its bytes are discarded after the dispatch.
  if (f == PeerFrame::kMessage) DispatchMessage(pConn->GetData(), total);
  else if (f == PeerFrame::kKeepAlive) CountControl();
  // Added after the dispatch: while a message is handled, the counter is the position at which
  // that message begins. The interest and request tests rely on this.
  m_u64MsgBytesRead += total;
  pConn->DiscardRecvBuf(total);
  // The handler may have dropped the peer or replaced or detached the connection, so these are
  // tested again before more reading is allowed.
  return (pConn == m_pConn && m_nState <= kStateConnected && pConn->GetOwner() == this) ? 1 : 0;
}

int CPerson::OnReceiveBeforeHandshake(CConnection* pConn) {
  IPeerSession* s = Session();
  // This peer is one of the set: full means the others alone reach the limit + 15.
  if (m_pSet->IsFullConnections(16)) {
    m_pSet->CountRefusedFull();
    m_pSet->DestroyPersonDelay(this);
    return 0;
  }
  uint8_t* p = pConn->GetMutableData();
  const uint32_t len = pConn->GetDataLength();
  if (len >= kPeerHandshakeLen) {
    const int kind = ClassifyPeerHandshake(p, len, m_ctx.m_ideaUID);
    bool bStd = false;
    const uint32_t sentUid = PeerIdUid(p + 48);
    // Bytes 28 to 47 hold the film's hash and 48 to 67 the peer id. The uid in it must be the one
    // we expected and not our own, which rules out a link to ourselves. If a test fails, the bytes
    // are tried below as a framed message.
    if (kind != 0 && IsPeerHandshakeProtocol(p, len, &bStd) && std::memcmp(p + 28, s->GetInfoHash(), 20) == 0 &&
        sentUid == m_nUID && sentUid != m_ctx.m_dwUID.load()) {
      CAutoRefBase_PTR hold(this);
      m_bHandshaken = true;
      m_pSet->ForgetRetryAttempts(sentUid);
      m_bStdProtocol = bStd;
      if (kind == 2) m_bIdeaHandshake = true;
      const PEER_HANDSHAKE_FLAGS fl = ReadPeerHandshakeFlags(p);
      m_bMemberChannel = fl.bMemberChannel;
      // This flag and the server and firewall flags are raised by a handshake but not lowered, so
      // what was learned earlier stays.
      if (fl.bHasHashList) m_bHasHashList = true;
      if (fl.bSeedServer) m_bResServer = true;
      // Bits 2 and 4 are independent: a value of 6 turns on both trailers. A value of 0 ends in a
      // protocol error below.
      m_bMd5Trailer = (fl.nPieceCheck & 2) != 0;
      m_bCrcTrailer = (fl.nPieceCheck & 4) != 0;
      if (fl.bSameFirewall) m_bSameFirewall = true;
      const uint8_t pieceCheck = fl.nPieceCheck;
      if (Trace()) std::fprintf(stderr, "peer %u: handshake taken (%s)\n", sentUid, kind == 2 ? "enciphered" : "plain");
      // Has to come before the discard, as p points into the receive buffer.
      SetPeerId(p + 48);
      pConn->DiscardRecvBuf(kPeerHandshakeLen);
      if (sentUid == 0 || pieceCheck == 0) {
        ProtocolError();
        return 0;
      }
      // Bytes after the handshake stay buffered for the next call, which reads them as framed
      // messages.
      return 1;
    }
  }
  uint32_t total = 0;
  const PeerFrame f = PeekPeerFrame(p, len, &total);
  if (f == PeerFrame::kNeedMore) return 0;
  if (f == PeerFrame::kTooLong) {
    // Before 68 bytes this may still be the start of a handshake: wait for the rest.
    if (len < kPeerHandshakeLen) return 0;
    ProtocolError();
    return 0;
  }
  // A keep-alive counts as an error here, whereas after the handshake it is merely counted as
  // control traffic.
  if (f == PeerFrame::kKeepAlive) {
    ProtocolError();
    return 0;
  }
  // A refusal can arrive in place of a handshake, so this one message is accepted early. Other
  // framed messages are left in the buffer and reported as no progress.
  if (p[4] == PEER_MSG_STATUS) {
    CAutoRefBase_PTR hold(this);
    Read_StatusInfo2(p, total);
    pConn->DiscardRecvBuf(total);
    return (pConn == m_pConn && m_nState <= kStateConnected) ? 1 : 0;
  }
  return 0;
}

// The session is not tested here or in several of the readers, because OnReceive returns early
// without one. The id is byte 4, after the four length bytes.
void CPerson::DispatchMessage(const uint8_t* p, uint32_t total) {
  IPeerSession* s = Session();
  if (Trace()) std::fprintf(stderr, "peer %u: message %u (%u bytes)\n", m_nUID, p[4], total);
  // The tick stays 0 until a block map of the right length was taken, so this notes a peer that
  // sends other messages ahead of its map.
  if (m_u64BlockMapTick == 0 && p[4] != PEER_MSG_BITFIELD && p[4] != PEER_MSG_PEER_INFO && p[4] != PEER_MSG_STATUS)
    m_bSpokeBeforeMap = true;
  uint32_t v = 0;
  switch (p[4]) {
    case PEER_MSG_CHOKE: Read_Choke(); break;
    case PEER_MSG_UNCHOKE: Read_UnChoke(); break;
    case PEER_MSG_INTERESTED:
    case PEER_MSG_NOT_INTERESTED:
      if (!CountControl()) return;
      m_bPeerInterested = p[4] == PEER_MSG_INTERESTED;
      m_bShownInterest = m_bShownInterest || m_bPeerInterested;
      // The counter is where this message starts. If 20 bytes had been heard when we answered,
      // interest at position 10 was sent without sight of our map, and at position 20 or later it
      // is not marked.
      if (m_bPeerInterested && m_u64MsgBytesRead < m_u64HeardAtAnswer) m_bInterestBeforeAnswer = true;
      AnswerInterest(false);
      break;
    case PEER_MSG_HAVE:
      if (!ReadPeerU32Msg(p, total, &v)) return ProtocolError();
      Read_Have(v);
      break;
    case PEER_MSG_BITFIELD: Read_BitField(p, total); break;
    case PEER_MSG_REQUEST:
    case PEER_MSG_EMERGENCY_REQUEST: Read_Request(p, total, p[4] == PEER_MSG_EMERGENCY_REQUEST); break;
    case PEER_MSG_PIECE: Read_Piece(p, total); break;
    case PEER_MSG_CANCEL: Read_Cancel(p, total); break;
    case PEER_MSG_UNHAVE:
      if (!ReadPeerU32Msg(p, total, &v)) return ProtocolError();
      Read_UnHave(v);
      break;
    case PEER_MSG_PEER_INFO: Read_PeerInfo(p, total); break;
    case PEER_MSG_BAD_BLOCK_CHECK:
      // An honest fetcher asks this after a failed block now and then: a flood is abuse.
      if (!CountControl()) return;
      // The session is asked to look at the block again only if the number is in range and we hold
      // the block complete.
      if (ReadPeerU32Msg(p, total, &v) && v < s->GetNumBlocks() && s->GetBlockState(v) == IPeerSession::kBlockComplete)
        s->OnBadBlockCheck(v);
      break;
    case PEER_MSG_BAD_BLOCK_NOTIFY:
      if (ReadPeerU32Msg(p, total, &v)) Read_BadBlockNotify(v);
      break;
    case PEER_MSG_BLOCK_HASHES_READY:
      m_bHasHashList = true;
      // The peer has just become a source for the hash list, which may give us a reason to fetch
      // from it.
      if (!s->IsBlockHashOK()) CheckInterest();
      break;
    case PEER_MSG_LIMIT_SPEED:
      if (ReadPeerU32Msg(p, total, &v)) {
        m_nPeerLimitKBps = v;
        // A value of 0 lifts the limit.
        m_bPeerLimitsUs = v != 0;
      }
      break;
    case PEER_MSG_PEER_LIST_REQ: Read_PeerListReq2(p, total); break;
    case PEER_MSG_PEER_LIST_RSP: Read_PeerListRsp2(p, total); break;
    case PEER_MSG_STATUS: Read_StatusInfo2(p, total); break;
    default: break;  // unknown ids are discarded unread
  }
}

void CPerson::Read_Choke() {
  m_bPeerChoking = true;
  ResetPiecesState();
}

// Gives the outstanding requests back to the session so that other peers can fetch the pieces. A
// piece that has arrived by now keeps its state, and its request count is not lowered here.
void CPerson::ResetPiecesState() {
  IPeerSession* s = Session();
  m_u64WaitingSince = 0;
  if (!s) {
    m_vecRequests.clear();
    return;
  }
  std::vector<uint32_t> touched;
  for (const REQ_CACHE& r : m_vecRequests) {
    if (s->GetPieceState(r.nBlock, r.nPiece) != IPeerSession::kPiecePresent) {
      s->SetPieceState(r.nBlock, r.nPiece, IPeerSession::kPieceMissing);
      s->DelPieceRequestNum(r.nBlock, r.nPiece);
    }
    // Only neighbours are compared: blocks 5, 5, 6, 5 are noted as 5, 6, 5. A block noted twice is
    // simply checked twice.
    if (touched.empty() || touched.back() != r.nBlock) touched.push_back(r.nBlock);
  }
  m_vecRequests.clear();
  // Done after the loop, when the pieces of a block have been reset together and its state can be
  // judged as a whole.
  for (uint32_t b : touched) s->CheckBlockState(b);
}

void CPerson::Read_UnChoke() {
  m_bPeerChoking = false;
  m_u64UnchokeTick = GetTickCount64();
  IPeerSession* s = Session();
  if (!s || !s->IsRunning() || !s->HasSink() || s->IsStopping()) return;
  // Signed on purpose: a depth of 4 with 6 requests gives -2, where unsigned arithmetic would wrap
  // to a huge value. At most 2 is asked for at this point.
  const int room = static_cast<int>(m_nDepth) - static_cast<int>(m_vecRequests.size());
  if (room > 0) {
    RequestPiecesWrapper(static_cast<uint32_t>(room < 2 ? room : 2));
    if (m_pConn) m_pConn->FlushSendData();
  }
}

// Raises the seed flag but does not lower it; the withdrawal readers do that. An empty map does
// not make a seed.
void CPerson::RecheckSeed() {
  if (m_vecBlockMap.empty()) return;
  for (uint8_t e : m_vecBlockMap)
    if (e != kMapHave) return;
  m_bSeed = true;
}

void CPerson::Read_Have(uint32_t nBlock) {
  IPeerSession* s = Session();
  // A fetcher announces the block-hash list it holds (0xFFFFFFF0 and up): nothing to record.
  if (nBlock >= kHashBlockNumberBase) return;
  if (nBlock >= s->GetNumBlocks() || nBlock >= m_vecBlockMap.size()) return ProtocolError();
  // A peer that now has the block no longer needs its pieces from us. The loop runs backwards so
  // that an erase does not shift entries still to be visited, and it stops at index 1: the front
  // entry stays.
  for (size_t i = m_vecUploads.size(); i-- > 1;)
    if (m_vecUploads[i].nBlock == nBlock) m_vecUploads.erase(m_vecUploads.begin() + static_cast<long>(i));
  // Fame is added on the first announcement alone. A repeated one changes nothing and is counted
  // as control traffic.
  if (m_vecBlockMap[nBlock] != kMapHave) {
    m_vecBlockMap[nBlock] = kMapHave;
    s->AddBlockFame(nBlock);
    CheckInterest();
  } else if (!CountControl()) {
    return;
  }
  RecheckSeed();
}

void CPerson::Read_BitField(const uint8_t* p, uint32_t total) {
  IPeerSession* s = Session();
  const uint32_t nBlocks = s->GetNumBlocks();
  // Four length bytes, the id byte and the map itself. The exact match also keeps the bit loop
  // below inside the message.
  if (total != 4 + PeerBitfieldBytes(nBlocks) + 1) {
    // A map for another number of blocks: the peer's film of this hash has another size.
    if (total >= 5) s->ReportFilmMismatch(m_nUID, IPeerSession::kMismatchMapLength);
    return ProtocolError();
  }
  if (m_vecBlockMap.size() != nBlocks) m_vecBlockMap.assign(nBlocks, kMapNone);
  if (m_u64BlockMapTick == 0) m_u64BlockMapTick = GetTickCount64();
  const uint8_t* bits = p + 5;
  for (uint32_t b = 0; b < nBlocks; ++b) {
    // The highest bit of a byte is its lowest block: block 9 is byte 1, mask 0x40. A clear bit
    // does not take away a block the peer showed earlier.
    if (bits[b / 8] & (0x80u >> (b % 8))) {
      if (m_vecBlockMap[b] != kMapHave) {
        m_vecBlockMap[b] = kMapHave;
        s->AddBlockFame(b);
      }
    }
  }
  RecheckSeed();
  // A seed has nothing to get from us. The link ends once we need nothing from it either, or the
  // session is stopping.
  if (m_bSeed && (s->IsStopping() || (m_bHasHashList && s->IsFinished() && s->IsBlockHashOK()))) {
    m_pSet->DestroyPersonDelay(this);
    return;
  }
  if (s->IsRunning() && !s->IsFinished()) s->ReportStatus("正在下载");
  CheckInterest();
  s->ReRankRarity();
  // A peer may send its map more than once, yet it is counted once. DelConnStat uses the same flag
  // to take the count back.
  if (!m_bCounted) {
    m_bCounted = true;
    m_ctx.Flow().m_nTotalConnCount.fetch_add(1);
    if (m_bResServer) m_ctx.Flow().m_nTotalResConnCount.fetch_add(1);
  }
  if (m_bResServer) {
    RES_PEER_INFO rec;
    std::memcpy(rec.peerId, m_PeerId, 20);
    rec.nUID = m_nUID;
    rec.nVersion = m_nVersion;
    rec.nNatType = m_nNatType;
    rec.dwExternalIP = m_dwExternalIP;
    rec.dwLocalIP = m_dwLocalIP;
    rec.wExternalPort = m_wExternalPort;
    rec.wLocalPort = m_wLocalPort;
    for (int i = 0; i < 8; ++i) rec.bBits[i] = m_bCaps[i];
    m_pSet->AddResServerCount(rec, true);
  }
}

void CPerson::Read_Request(const uint8_t* p, uint32_t total, bool bEmergency) {
  PeerBlockRange r;
  if (!ReadPeerRequestMsg(p, total, r)) return ProtocolError();
  IPeerSession* s = Session();
  // This request starts at m_u64MsgBytesRead in the peer's stream: it was sent before our first
  // unchoke could have reached the peer when it was already here as we unchoked.
  m_bAsked = true;
  // Example: 500 bytes were here when we first unchoked. A request starting at 400 was sent
  // without having heard of it, one starting at 500 or later is not marked by this test.
  if (!m_bUnchokedOnce || m_u64MsgBytesRead < m_u64HeardAtFirstUnchoke) m_bAskedBeforeUnchoke = true;
  // A choked peer can have nothing in flight: a request now is a stray after our choke (a few)
  // or a flood, counted as control traffic.
  if (m_bChoking) {
    CountControl();
    return;
  }
  // Ignored without a count against the peer, since the pause is on our side.
  if (s->IsPaused() || !s->HasSink()) return;
  // One piece at most: a longer range would not fit the piece send buffer.
  if (r.length == 0 || r.length > kMaxRequestLen) return ProtocolError();
  // Numbers below the base are film blocks and are checked against block and file size. Those
  // above name parts of the block-hash list and have their own check.
  if (r.block < IPeerSession::kHashBlockBase) {
    if (r.block >= s->GetNumBlocks()) return ProtocolError();
    // offset and length are below 2^32 each; the sum is taken in 64 bits.
    const uint64_t end = static_cast<uint64_t>(r.offset) + r.length;
    if (end > s->GetBlockSize(r.block)) return ProtocolError();
    // Block 3 starts at byte 786432, so 16384 bytes from its start end at 802816. The widening
    // keeps films beyond 4 GB from wrapping.
    const uint64_t fileEnd = static_cast<uint64_t>(r.block) * 262144u + end;
    if (fileEnd > s->GetFileSize()) return ProtocolError();
    // A block we do not hold (withdrawn, or never announced) is not served: a request that
    // crossed our withdrawal (a few) or a flood, counted as control traffic.
    if (s->GetBlockState(r.block) != IPeerSession::kBlockComplete || s->IsBlockMarkedBad(r.block)) {
      CountControl();
      return;
    }
  } else if (!s->IsBlockNumber(r.block) || static_cast<uint64_t>(r.offset) + r.length > s->GetBlockSize(r.block)) {
    return ProtocolError();
  }
  // The queue is bounded: a peer keeps at most this many requests waiting; more, or a piece it
  // already has waiting, or one served to it twice already, is control traffic with no use.
  if (m_vecUploads.size() >= kMaxUploadQueue) {
    CountControl();
    return;
  }
  // Block and offset identify the entry; a request with the same start but another length is still
  // a repeat.
  for (const REQ_CACHE& w : m_vecUploads)
    if (w.nBlock == r.block && w.nOffset == r.offset) {
      CountControl();
      return;
    }
  // Unlike the repeats above, this request is still queued as long as the peer stays within its
  // control allowance.
  if (IsServedTwice(r.block, r.offset / kPeerPieceSize)) {
    if (!CountControl()) return;
  }
  REQ_CACHE q;
  q.nBlock = r.block;
  q.nPiece = r.offset / kPeerPieceSize;
  q.nOffset = r.offset;
  q.nLength = r.length;
  q.u64Tick = GetTickCount64();
  q.bEmergency = bEmergency ? 1 : 0;
  // Emergency requests are appended in the same order as others and differ by their flag.
  m_vecUploads.push_back(q);
}

void CPerson::Read_Cancel(const uint8_t* p, uint32_t total) {
  PeerBlockRange r;
  if (!ReadPeerRequestMsg(p, total, r)) return ProtocolError();
  // The front entry is left out of the search, as in Read_Have, so a cancel for it is counted as a
  // cancel of nothing. Block, offset and length must all match.
  for (size_t i = 1; i < m_vecUploads.size(); ++i) {
    const REQ_CACHE& q = m_vecUploads[i];
    if (q.nBlock == r.block && q.nOffset == r.offset && q.nLength == r.length) {
      m_vecUploads.erase(m_vecUploads.begin() + static_cast<long>(i));
      return;
    }
  }
  CountControl();  // a cancel of nothing
}

void CPerson::Read_UnHave(uint32_t nBlock) {
  IPeerSession* s = Session();
  if (nBlock >= s->GetNumBlocks() || nBlock >= m_vecBlockMap.size()) return ProtocolError();
  // Runs backwards for the erase and leaves the oldest request, index 0, in place even if it
  // belongs to this block.
  for (size_t i = m_vecRequests.size(); i-- > 1;) {
    const REQ_CACHE r = m_vecRequests[i];
    if (r.nBlock != nBlock) continue;
    if (s->GetPieceState(r.nBlock, r.nPiece) != IPeerSession::kPiecePresent) {
      s->SetPieceState(r.nBlock, r.nPiece, IPeerSession::kPieceMissing);
      s->DelPieceRequestNum(r.nBlock, r.nPiece);
    }
    m_vecRequests.erase(m_vecRequests.begin() + static_cast<long>(i));
  }
  s->CheckBlockState(nBlock);
  if (m_vecBlockMap[nBlock] == kMapHave) {
    // Withdrawn is kept apart from a block the peer never had. As the entry is no longer kMapHave,
    // OnClose does not take off its fame again.
    m_vecBlockMap[nBlock] = kMapWithdrawn;
    s->RemoveBlockFame(nBlock);
    s->OnBlockWithdrawn(nBlock);
  }
  m_bSeed = false;
}

void CPerson::Read_PeerInfo(const uint8_t* p, uint32_t total) {
  PeerAddrRecord r;
  if (!ReadPeerInfoMsg(p, total, r)) return;
  m_nNatType = static_cast<uint16_t>(r.natType);
  // Zero means not given for the external address and port, and the known values stay. The local
  // ones are taken as they come, zero included.
  if (r.externalIp) m_dwExternalIP = r.externalIp;
  if (r.externalPort) m_wExternalPort = r.externalPort;
  m_dwLocalIP = r.localIp;
  m_wLocalPort = r.localPort;
  // Tested after the update, since it depends on the external address just stored.
  if (IsBehindOwnFirewall()) m_bSameFirewall = true;
}

void CPerson::Read_BadBlockNotify(uint32_t nBlock) {
  IPeerSession* s = Session();
  if (nBlock >= m_vecBlockMap.size() || nBlock >= s->GetNumBlocks()) return;
  if (m_vecBlockMap[nBlock] == kMapHave) s->RemoveBlockFame(nBlock);
  m_vecBlockMap[nBlock] = kMapWithdrawn;
  m_bSeed = false;
  s->OnBlockWithdrawn(nBlock);
  std::vector<uint32_t> pieces;
  for (const REQ_CACHE& r : m_vecRequests)
    if (r.nBlock == nBlock) pieces.push_back(r.nPiece);
  // The piece numbers were gathered first, so this loop does not walk the request list while
  // cancels may be changing it.
  for (uint32_t pc : pieces) Send_Cancel_Force(nBlock, pc);
  s->CheckBlockState(nBlock);
  // The cancels can leave the peer idle, so new pieces are asked for at once.
  if (m_vecRequests.empty()) {
    RequestBatch();
    if (m_pConn) m_pConn->FlushSendData();
  }
}

void CPerson::Read_PeerListReq2(const uint8_t* p, uint32_t total) {
  PeerListRequest req;
  if (total <= 5 || !ReadPeerListRequestMsg(p, total, req)) return;
  std::vector<ZRS_PEER_ADDR_INFO> recs;
  // The asker's own uid and the uids it listed as known are passed along to be left out. With
  // nothing to tell, no reply is sent.
  m_pSet->FillZrsPeerList(recs, req.seedsOnly, m_nUID, req.excludedUids, 0, 20);
  if (recs.empty()) return;
  std::vector<uint8_t> msg;
  AppendPeerListReplyMsg(msg, recs);
  SendMsg(msg, true);
}

void CPerson::Read_PeerListRsp2(const uint8_t* p, uint32_t total) {
  IPeerSession* s = Session();
  // More addresses are of no use once film and hash list are complete, or while nothing is being
  // fetched.
  if ((s->IsFinished() && s->IsBlockHashOK()) || s->IsPaused() || !s->HasSink()) return;
  if (total < 4 + 37) return;
  std::vector<ZRS_PEER_ADDR_INFO> recs;
  if (!ReadPeerListReplyMsg(p, total, recs)) return;  // a count the length cannot hold
  m_pSet->AcceptZrsPeerList(static_cast<uint32_t>(recs.size()), recs);
}

void CPerson::Read_StatusInfo2(const uint8_t* p, uint32_t total) {
  uint32_t code = 0;
  std::vector<ZRS_PEER_ADDR_INFO> recs;
  if (!ReadPeerStatusMsg(p, total, &code, recs)) return;
  // Printed whether or not the trace is on.
  std::fprintf(stderr, "peer: uid %u refused us: %s\n", m_nUID, TranslateZrsResultCode(code));
  IPeerSession* s = Session();
  if (!s || !s->IsRunning() || s->IsFinished()) return;
  if (m_bResServer) m_pSet->AddResServerBlocked(m_nUID);
  // A refused link is tried again later (bounded by the peer set's retry rules).
  if (code != 0 && m_bStartedByUs)
    m_pSet->AddRetryPeer(m_PeerId, m_nNatType, m_dwExternalIP, m_wExternalPort, m_dwLocalIP, m_wLocalPort);
  // A refusal may carry other peers' addresses, and these are taken as new candidates.
  if (!recs.empty()) m_pSet->AcceptZrsPeerList(static_cast<uint32_t>(recs.size()), recs);
}

// ---------------------------------------------------------------- senders

bool CPerson::CanSendControl() const { return m_nMode != kModeHttp && m_bHandshaken && m_pConn; }

// Without bFlush the bytes are queued, to go out with a later flush.
void CPerson::SendMsg(const std::vector<uint8_t>& msg, bool bFlush) {
  if (!m_pConn || msg.empty()) return;
  m_pConn->SendData(msg.data(), static_cast<uint32_t>(msg.size()), bFlush);
}

int CPerson::SendDataWrapper(const uint8_t* pData, uint32_t len) {
  return m_pConn ? m_pConn->SendData(pData, len, true) : 0;
}

// Goes out before the peer's handshake has been taken, so it tests mode and connection itself and
// does not ask CanSendControl.
int CPerson::Send_Handshake(bool bFlush) {
  IPeerSession* s = Session();
  if (m_nMode == kModeHttp || !s || !m_pConn) return 0;
  PEER_HANDSHAKE_FLAGS f;
  f.bStartedByUs = m_bStartedByUs;
  f.bHasHashList = s->IsBlockHashOK();
  f.bSameFirewall = m_bSameFirewall;
  uint8_t own[20];
  m_ctx.GetPeerID(reinterpret_cast<char*>(own));
  // Changes the local copy of our id, not the id in the context. The top byte of the version
  // decides: 0x02010000 qualifies, 0x03000000 does not.
  if (m_PeerId[2] == '-' && own[2] != '-' && ((m_nVersion >> 24) & 0xFF) <= 2) own[2] = '-';
  uint8_t hs[kPeerHandshakeLen];
  BuildPeerHandshake(hs, m_bStdProtocol, f, s->GetInfoHash(), own);
  // Enciphered here only if the connection has no encryptor of its own.
  if (!m_pConn->HasEncryptor()) EncipherPeerHandshake(m_ctx, hs, m_nUID);
  return m_pConn->SendData(hs, kPeerHandshakeLen, bFlush);
}

void CPerson::Send_KeepAlive() {
  IPeerSession* s = Session();
  if (!s || m_nState != kStateConnected || !m_pConn) return;
  if (!s->IsFinished()) {
    const size_t before = m_vecRequests.size();
    CheckInterest();
    // New requests were sent and do the work of a keep-alive.
    if (m_vecRequests.size() > before) return;
  }
  // Four zero bytes are a message of length 0. They are sent on an idle link alone, as queued data
  // or open requests already keep it in use.
  if (m_vecRequests.empty() && m_vecUploads.empty() && m_pConn->GetSendLength() == 0) {
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    m_pConn->SendData(kZero, 4, true);
  }
}

void CPerson::Send_Choke() {
  if (!CanSendControl() || m_bChoking) return;
  std::vector<uint8_t> m;
  AppendPeerMsg(m, PEER_MSG_CHOKE);
  SendMsg(m, true);
  m_bChoking = true;
  // Requests still waiting are dropped. A peer running this code resets its own requests when it
  // reads the choke.
  m_vecUploads.clear();
}

void CPerson::Send_UnChoke() {
  if (!CanSendControl() || !m_bChoking) return;
  std::vector<uint8_t> m;
  AppendPeerMsg(m, PEER_MSG_UNCHOKE);
  SendMsg(m, true);
  m_bChoking = false;
  m_u64UnchokeTick = GetTickCount64();
  if (!m_bUnchokedOnce) {
    // Whatever of the peer's stream is here now (the message being read included) was sent
    // before the peer could have heard this.
    m_bUnchokedOnce = true;
    m_u64HeardAtFirstUnchoke = HeardSoFar();
  }
}

void CPerson::Send_Interested() {
  if (!CanSendControl()) return;
  if (!m_bInterested) {
    std::vector<uint8_t> m;
    AppendPeerMsg(m, PEER_MSG_INTERESTED);
    SendMsg(m, true);
    m_bInterested = true;
    return;
  }
  // Interest already shown is not repeated; the call is then used to fill free request slots, as
  // in Read_UnChoke.
  if (!m_bPeerChoking) {
    const int room = static_cast<int>(m_nDepth) - static_cast<int>(m_vecRequests.size());
    if (room > 0) {
      RequestPiecesWrapper(static_cast<uint32_t>(room < 2 ? room : 2));
      m_pConn->FlushSendData();
    }
  }
}

void CPerson::Send_NotInterested() {
  if (!CanSendControl() || !m_bInterested) return;
  std::vector<uint8_t> m;
  AppendPeerMsg(m, PEER_MSG_NOT_INTERESTED);
  SendMsg(m, true);
  m_bInterested = false;
}

void CPerson::Send_Have(uint32_t nBlock) {
  if (!CanSendControl() || m_nState != kStateConnected) return;
  std::vector<uint8_t> m;
  AppendPeerU32Msg(m, PEER_MSG_HAVE, nBlock);
  SendMsg(m, true);
  ++m_nHavesSent;
  // The block we just gained may have been what we wanted from this peer, so our interest is
  // judged again.
  CheckInterest();
}

void CPerson::Send_UnHave(uint32_t nBlock) {
  // What the peer asked of the block goes unanswered: we no longer hold it.
  std::erase_if(m_vecUploads, [nBlock](const REQ_CACHE& q) { return q.nBlock == nBlock; });
  // Comes after the removal above, which has to happen even when no message can be sent.
  if (!CanSendControl() || m_nState != kStateConnected) return;
  std::vector<uint8_t> m;
  AppendPeerU32Msg(m, PEER_MSG_UNHAVE, nBlock);
  SendMsg(m, true);
}

// Sent before the peer's handshake is taken, so CanSendControl is not asked. Blocks marked bad are
// shown as missing, in line with Read_Request, which does not serve them.
void CPerson::Send_BitField() {
  IPeerSession* s = Session();
  if (m_nMode == kModeHttp || !s) return;
  const uint32_t n = s->GetNumBlocks();
  std::vector<bool> have(n, false);
  for (uint32_t b = 0; b < n; ++b)
    have[b] = s->GetBlockState(b) == IPeerSession::kBlockComplete && !s->IsBlockMarkedBad(b);
  std::vector<uint8_t> m;
  AppendPeerBitfieldMsg(m, have);
  SendMsg(m, true);
}

void CPerson::Send_PeerInfo() {
  if (m_nMode == kModeHttp) return;
  PeerAddrRecord r;
  r.natType = static_cast<uint32_t>(m_ctx.m_nNatType.load());
  r.externalIp = m_ctx.m_dwExternalIP.load();
  r.externalPort = m_ctx.m_wExternalPort.load();
  r.localIp = m_ctx.m_dwLocalIP.load();
  r.localPort = m_ctx.m_wLocalPort.load();
  std::vector<uint8_t> m;
  AppendPeerInfoMsg(m, r);
  // Left unflushed, as the block map that OnHandshakeSentTrio sends next does the flush.
  SendMsg(m, false);
}

void CPerson::Send_BadBlockNotify(uint32_t nBlock) {
  if (!CanSendControl() || m_nState != kStateConnected) return;
  std::vector<uint8_t> m;
  AppendPeerU32Msg(m, PEER_MSG_BAD_BLOCK_NOTIFY, nBlock);
  SendMsg(m, true);
}

void CPerson::Send_LimitSendSpeed(uint32_t nKBps) {
  if (!CanSendControl() || m_nState != kStateConnected) return;
  std::vector<uint8_t> m;
  AppendPeerU32Msg(m, PEER_MSG_LIMIT_SPEED, nKBps);
  SendMsg(m, true);
  // The limit is sent in either case but remembered only with this strategy setting on.
  if (m_ctx.GetStrategy().bSTimer) m_nLimitPeerKBps = nKBps;
}

void CPerson::Send_PeerListReq2(bool bSeedsOnly) {
  if (!CanSendControl() || !m_pSet) return;
  std::vector<uint32_t> uids;
  // The uids we already have go along, so that the peer can leave them out of its answer, as
  // Read_PeerListReq2 does.
  m_pSet->GetLocalPersonList(uids, m_nUID, 0);
  std::vector<uint8_t> m;
  AppendPeerListRequestMsg(m, bSeedsOnly, uids);
  SendMsg(m, true);
}

void CPerson::Send_StatusInfo2(uint32_t nCode, int fd, const std::vector<ZRS_PEER_ADDR_INFO>& recs,
                               ARC4Encryptor* pEncryptor) {
  // Works on a bare descriptor without a connection object and does not close it; that is left to
  // the caller. A negative descriptor sends nothing.
  if (fd < 0) return;
  std::vector<uint8_t> m;
  AppendPeerStatusMsg(m, nCode, recs);
  if (pEncryptor) pEncryptor->Encrypt(m.data(), m.size());
  // One attempt on a fresh socket; a refused link is closed right after.
  ::send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}
