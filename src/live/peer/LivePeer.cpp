// CLivePeer: connection set-up, the live handshake and the live peer messages of one remote
// peer of a live channel.
#include "live/peer/LivePeer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "engine/ILiveEngineServices.h"
#include "live/LiveThreadMsg.h"
#include "live/RtmpBuffers.h"
#include "live/peer/ILivePeerChannel.h"
#include "live/peer/LiveSocket.h"
#include "port/WireCursor.h"

namespace {

// Carries one remote peer from its connect attempt to its teardown. MakeConnection2Peer or an
// attach call gives it a stream, OnConnect sends the handshake, ReadHandshake settles who the peer
// is, and equal data ids let availability lists and piece requests flow. Incoming bytes pass
// through OnReceive to a handler for their message type; queued pieces leave in OnSend while the
// upload budget lasts. m_bits and m_llPeerBaseIndex mirror what the peer holds, while m_myReqs and
// m_peerReqs keep the open requests of both sides. Sending or calling the channel can end the
// peer, so several methods look at m_pSocket and m_nState again afterwards.
enum : uint8_t {
  kMsgDataID = 1,
  kMsgBitField = 2,
  kMsgHave = 3,
  kMsgUnHave = 4,
  kMsgRequest = 5,
  kMsgCancel = 6,
  kMsgPiece = 7,
  kMsgPeerCancel = 8,
  kMsgBaseIndex = 9,
};

// Fixed lengths (type byte included) of the fixed-size messages.
constexpr uint32_t kLenDataID = 17;
// Type byte, 24 bytes of stLiveBitField and the 4-byte count; the 3-byte entries follow.
constexpr uint32_t kLenBitFieldHead = 29;
constexpr uint32_t kLenHave = 13;
constexpr uint32_t kLenRequest = 11;
// Type byte, 8-byte block id and 4-byte byte offset, then the data.
constexpr uint32_t kLenPieceHead = 13;
constexpr uint32_t kLenBaseIndex = 13;
// Room a fixed-size message may carry beyond its fields.
constexpr uint32_t kFixedSlack = 16;
// Longest piece data a Piece may carry whatever the store's block size.
constexpr uint32_t kMaxPieceData = 4u << 20;
// Messages of a type this side does not know are skipped, up to this length.
constexpr uint32_t kMaxUnknownLen = 4096;

// A connection this young is exempt from the slow-peer check in UpdateFlow.
constexpr uint64_t kGraceMs = 60000;
constexpr uint64_t kStaleRequestMs = 10000;
constexpr uint32_t kEndGameRetryMs = 5000;
// Position in the window where SetBlock puts an id that lies beyond its end, which leaves room
// above it for the ids that follow.
constexpr uint32_t kWindowLandPos = 1638;

void IpText(uint32_t dwIP, char out[INET_ADDRSTRLEN]) {
  in_addr a{};
  a.s_addr = htonl(dwIP);
  if (!inet_ntop(AF_INET, &a, out, INET_ADDRSTRLEN)) out[0] = 0;
}

// Reads up to byte 35, so the caller must have that many. The port at byte 10 must be repeated at
// byte 34, as Send_Handshake writes it.
bool IsLiveHandshakeBytes(const uint8_t* p) {
  return GetLE32(p) == CLivePeer::kHandshakeMagic && GetLE32(p + 4) == CLivePeer::kHandshakeTag &&
         GetLE16(p + 10) == GetLE16(p + 34);
}

}  // namespace

// ================================================================== life

ILiveEngineServices* ILivePeerChannel::GetEngineServices() const { return GetLiveEngineServices(); }

// The services are taken before the socket is made because the socket's constructor needs them.
CLivePeer::CLivePeer(ILivePeerChannel* pChannel, CPortLock* pPacketLock, CPortLock* pSecondLock)
    : m_pChannel(pChannel), m_pSocket(nullptr), m_pPacketLock(pPacketLock), m_pSecondLock(pSecondLock) {
  assert(pChannel != nullptr && "pChannel != nullptr");
  m_pSvc = pChannel->GetEngineServices();
  m_pSocket = new CLiveSocket(this, m_pSvc, pPacketLock, pSecondLock);
}

CLivePeer::~CLivePeer() {
  LeaveThrottle();
  DetachSocket();
}

// m_pSocket is cleared before the socket is closed, so an event raised by the close no longer
// matches this peer's socket and is ignored. The peer's own reference is dropped last. A second
// call finds no socket and does nothing.
void CLivePeer::DetachSocket() {
  CLiveSocket* s = m_pSocket;
  if (!s) return;
  m_pSocket = nullptr;
  s->DetachPeer();
  s->Close();
  s->Release();
}

// Asks the channel to tear the peer down; once the state has reached kLivePeerDestroyPending
// further calls do nothing, so handlers may call it without checking first. The object outlives
// the call, but its socket may be gone on return.
void CLivePeer::Destroy() {
  if (m_nState >= kLivePeerDestroyPending) return;
  m_pChannel->DestroyPeerDelay(this);
}

// ================================================================== identity

void CLivePeer::DecodePeerId(const uint8_t peerId20[20]) {
  std::memcpy(m_peerId, peerId20, 20);
  uint32_t uid = 0, ver = 0;
  bool bits[8] = {};
  if (!m_pSvc->CheckPeerId(peerId20, uid, ver, bits)) return;
  m_nUID = uid;
  m_nVersion = ver;
  std::copy(bits, bits + 8, m_caps);
  // Capability 7 is the one UDX depends on: without it the encryption capability and both UDX
  // settings are switched off, whatever the id says. SetUdxMode applies the same rule.
  if (!m_caps[7]) {
    m_caps[4] = false;
    m_bUdxEncrypted = false;
    m_bUdxMode = false;
  }
}

void CLivePeer::SetPeerId(const uint8_t peerId20[20]) {
  DecodePeerId(peerId20);
  m_bPeerIdSet = true;
}

void CLivePeer::SetIpPortInfo(int nNatType, uint32_t dwExternalIP, uint16_t wExternalPort, uint32_t dwLocalIP,
                              uint16_t wLocalPort) {
  m_nNatType = nNatType;
  m_dwExternalIP = dwExternalIP;
  m_wExternalPort = wExternalPort;
  m_dwLocalIP = dwLocalIP;
  m_wLocalPort = wLocalPort;
}

// Takes a snapshot of the identity and addresses before the first outgoing attempt, since
// ReadHandshake may overwrite the live fields. It is taken once, and not for an accepted peer or
// after a handshake, whose fields came from the remote side.
void CLivePeer::NoteTrackerRecord() {
  if (m_tracker.bListed || m_bAccepted || m_bHandshakeRead) return;
  m_tracker.bListed = true;
  m_tracker.bPeerId = m_bPeerIdSet;
  std::memcpy(m_tracker.peerId, m_peerId, 20);
  m_tracker.nNatType = m_nNatType;
  m_tracker.dwExternalIP = m_dwExternalIP;
  m_tracker.dwLocalIP = m_dwLocalIP;
  m_tracker.wExternalPort = m_wExternalPort;
  m_tracker.wLocalPort = m_wLocalPort;
}

const uint8_t* CLivePeer::GetPeerId() const { return m_peerId; }
uint32_t CLivePeer::GetUID() const { return m_nUID; }
uint32_t CLivePeer::GetVersion() const { return m_nVersion; }
uint8_t CLivePeer::GetRole() const { return m_nRole; }
int CLivePeer::GetNatType() const { return m_nNatType; }
uint32_t CLivePeer::GetExternalIP() const { return m_dwExternalIP; }
uint32_t CLivePeer::GetLocalIP() const { return m_dwLocalIP; }
uint16_t CLivePeer::GetExternalPort() const { return m_wExternalPort; }
uint16_t CLivePeer::GetLocalPort() const { return m_wLocalPort; }
bool CLivePeer::IsResServer() const { return m_caps[6]; }
void CLivePeer::SetMayNegotiate(bool b) { m_bMayNegotiate = b; }
void CLivePeer::SetReconnectAllowed(bool b) { m_bReconnectAllowed = b; }
void CLivePeer::SetNegotiationBarred(bool b) { m_bNegotiationBarred = b; }
// The request is dropped without a word for a peer that lacks capability 7.
void CLivePeer::SetUdxMode(bool bUdx) { m_bUdxMode = bUdx && m_caps[7]; }
void CLivePeer::SetUdxEncrypted(bool b) { m_bUdxEncrypted = b; }
uint8_t CLivePeer::GetState() const { return m_nState; }
void CLivePeer::SetState(uint8_t nState) { m_nState = nState; }
uint64_t CLivePeer::GetAttemptTick() const { return m_llAttemptTick; }
bool CLivePeer::IsSameFirewall() const { return m_bSameFirewall; }
uint64_t CLivePeer::GetPeerBaseIndex() const { return m_llPeerBaseIndex; }
uint64_t CLivePeer::GetPeerDataID() const { return m_llPeerDataID; }
uint32_t CLivePeer::GetLastBpsIn() const { return m_dwBpsIn; }
uint32_t CLivePeer::GetLastBpsOut() const { return m_dwBpsOut; }

// Either a connected state or a handshake already read is enough here; IsReady is the stricter
// test, which wants both and a matching generation.
int CLivePeer::IsAuthenticated() const { return m_nState == kLivePeerConnected ? 1 : (m_bHandshakeRead ? 1 : 0); }
int CLivePeer::IsTcpConnect() const { return m_pSocket && m_pSocket->IsUdx() ? 0 : 1; }
int CLivePeer::IsSourceOrSuperNodePeerType() const {
  return m_nRole == kLiveRoleSource || m_nRole == kLiveRoleRelay ? 1 : 0;
}
int CLivePeer::GetUdxConnRTT(int& nRtt1, int& nRtt2) const {
  nRtt1 = nRtt2 = 0;
  return m_pSocket ? m_pSocket->GetUdxConnRTT(nRtt1, nRtt2) : 0;
}

// Fixed layout: id at 0, external and local address at 20 and 24, their ports at 28 and 30, NAT
// type at 32. Integers are little-endian and the last three bytes stay zero.
void CLivePeer::FillPeerAddr(uint8_t out36[36]) const {
  std::memset(out36, 0, 36);
  std::memcpy(out36, m_peerId, 20);
  PutLE32(out36 + 20, m_dwExternalIP);
  PutLE32(out36 + 24, m_dwLocalIP);
  PutLE16(out36 + 28, m_wExternalPort);
  PutLE16(out36 + 30, m_wLocalPort);
  out36[32] = static_cast<uint8_t>(m_nNatType);
}

int CLivePeer::HasBlock(uint64_t id) const {
  if (m_nState != kLivePeerConnected || !m_bHandshakeRead) return 0;
  // The lower bound is tested first, because the unsigned subtraction would wrap for an id below
  // the base. With base 1000 and 200 entries, ids 1000 to 1199 pass on to the bit test.
  if (id < m_llPeerBaseIndex || id - m_llPeerBaseIndex >= m_nPeerEntries) return 0;
  const uint64_t pos = id - m_llPeerBaseIndex;
  return pos < kLiveBitFieldPositions && m_bits.test(static_cast<size_t>(pos)) ? 1 : 0;
}

bool CLivePeer::IsGenerationMatch() const { return m_llPeerDataID == m_pChannel->GetDataID(); }

// The gate for ordinary messages: the Send methods that rely on it also count on it for a non-null
// m_pSocket.
bool CLivePeer::IsReady() const {
  return m_nState == kLivePeerConnected && m_bHandshakeRead && m_pSocket && IsGenerationMatch();
}

// Lengths include the type byte. A Piece for a block size of 65536 may be 13 + 65536 = 65549
// bytes; a block size of 0 counts as 1, and anything above 4 MiB is cut to that.
uint32_t CLivePeer::MaxMessageLength(uint8_t nType, uint32_t nBlockSize) {
  switch (nType) {
    case kMsgDataID: return kLenDataID + kFixedSlack;
    case kMsgBitField: return kLenBitFieldHead + 3 * static_cast<uint32_t>(kLiveBitFieldPositions);
    case kMsgHave:
    case kMsgBaseIndex: return kLenHave + kFixedSlack;
    case kMsgUnHave: return 1 + kFixedSlack;
    case kMsgRequest:
    case kMsgCancel:
    case kMsgPeerCancel: return kLenRequest + kFixedSlack;
    case kMsgPiece: return kLenPieceHead + std::min(std::max(nBlockSize, 1u), kMaxPieceData);
    default: return kMaxUnknownLen;
  }
}

// ================================================================== receiving

void CLivePeer::RefreshChannelClock() {
  if (m_pChannel) m_pChannel->RefreshLiveClock();
}

// Handles at most one message and returns 1 when the caller may try for another; 0 means wait for
// more bytes or stop because the peer is ending. Until the handshake is read, all bytes go to
// ReadHandshake.
int CLivePeer::OnReceive(CLiveSocket* pSocket) {
  if (pSocket != m_pSocket || m_nState >= kLivePeerDestroyPending) return 0;
  if (!m_bHandshakeRead) {
    // Fullness is judged here, before the handshake is read, so that a peer beyond the limit plus
    // 15 costs no further work.
    if (m_pChannel->IsFullConnections(15)) {
      Destroy();
      return 0;
    }
    return ReadHandshake();
  }
  const uint32_t avail = pSocket->GetDataLength();
  if (avail < 4) return 0;
  const uint8_t* p = pSocket->GetData();
  const uint32_t len = GetBE32(p);
  // A zero length carries no type byte; only its four length bytes are consumed.
  if (len == 0) {
    pSocket->DiscardRecvBuf(4);
    return 1;
  }
  if (avail < 5) return 0;
  const uint8_t type = p[4];
  // Tested as soon as the type byte is there, before the whole message has come, so an oversized
  // length never makes the socket buffer gather that much.
  if (len > MaxMessageLength(type, m_pChannel->GetRtmpBuffers().GetBlockSize())) {
    std::fprintf(stderr, "live peer %u: message type %u of %u bytes refused\n", m_nUID, type, len);
    Destroy();
    return 0;
  }
  if (avail - 4 < len) return 0;
  // The socket stays alive while its handler runs; the peer may let go of it meanwhile.
  if (type == kMsgDataID || (m_nState == kLivePeerConnected && IsGenerationMatch()))
    DispatchMessage(type, p + 5, len - 1);
  // A handler may have detached the socket, and its buffer must then be left alone. A message that
  // was not dispatched is still discarded below, which keeps the stream aligned on message starts.
  if (pSocket != m_pSocket) return 0;
  pSocket->DiscardRecvBuf(len + 4);
  return m_nState < kLivePeerDestroyPending ? 1 : 0;
}

// n counts the bytes after the type, while the kLen constants include it, hence n + 1. A message
// too short for its fields is skipped and the connection goes on; longer ones pass, since
// OnReceive has already set the upper limit.
void CLivePeer::DispatchMessage(uint8_t nType, const uint8_t* p, uint32_t n) {
  switch (nType) {
    case kMsgDataID:
      if (n + 1 >= kLenDataID) OnDataID(p);
      break;
    case kMsgBitField:
      if (n + 1 >= kLenBitFieldHead) OnBitField(p, n);
      break;
    case kMsgHave:
      if (n + 1 >= kLenHave) OnHave(p);
      break;
    case kMsgUnHave: OnUnHave(); break;
    case kMsgRequest:
      if (n + 1 >= kLenRequest) OnRequest(p);
      break;
    case kMsgCancel:
      if (n + 1 >= kLenRequest) OnCancel(p);
      break;
    case kMsgPiece:
      if (n + 1 >= kLenPieceHead) OnPiece(p, n);
      break;
    case kMsgPeerCancel:
      if (n + 1 >= kLenRequest) OnPeerCancel(p);
      break;
    case kMsgBaseIndex:
      if (n + 1 >= kLenBaseIndex) OnBaseIndex(p);
      break;
    default: break;
  }
}

int CLivePeer::ReadHandshake() {
  CLiveSocket* s = m_pSocket;
  const uint32_t avail = s->GetDataLength();
  const uint8_t* p = s->GetData();
  if (avail < kHandshakeLen) {
    // A stream may deliver the 80 bytes in parts: wait for the rest, unless what came
    // already cannot begin a handshake of either recognised form.
    return 0;
  }
  // Either the magic form or the channel's hash at byte 40 is enough; bytes 38 and 39 must be zero
  // in both cases.
  const bool bForm = IsLiveHandshakeBytes(p) || m_pChannel->IsMyHashID(p + 40);
  if (!bForm || GetLE16(p + 38) != 0) {
    std::fprintf(stderr, "live peer: handshake refused\n");
    Destroy();
    return 0;
  }
  // The peer id: a tracker's record keeps its own (and its capability bits); a handshake
  // naming another UID is refused.
  uint32_t uid = 0, ver = 0;
  bool bits[8] = {};
  const bool bOwnFamily = m_pSvc->CheckPeerId(p + 60, uid, ver, bits);
  const bool bListed = m_tracker.bListed;
  if (bListed && m_tracker.bPeerId) {
    uint32_t trackerUID = 0, trackerVer = 0;
    bool trackerBits[8] = {};
    const bool bTrackerOwn = m_pSvc->CheckPeerId(m_tracker.peerId, trackerUID, trackerVer, trackerBits);
    // A tracker id with a known UID binds the peer: if the tracker said 5000, a handshake naming
    // 6000, or an id CheckPeerId does not recognise, ends it. A tracker id without a usable UID
    // does not refuse anybody.
    if (bTrackerOwn && trackerUID != 0 && (!bOwnFamily || uid != trackerUID)) {
      std::fprintf(stderr, "live peer %u: handshake names UID %u, refused\n", trackerUID, uid);
      Destroy();
      return 0;
    }
    DecodePeerId(m_tracker.peerId);
  } else {
    DecodePeerId(p + 60);
    // A peer the tracker did not list is a resource server only when the engine knows it.
    if (m_caps[6] && !m_pSvc->IsResServerUID(m_nUID)) m_caps[6] = false;
  }
  if (bListed) {
    // The tracker's addresses stay for every later connect.
    m_nNatType = m_tracker.nNatType;
    m_dwExternalIP = m_tracker.dwExternalIP;
    m_wExternalPort = m_tracker.wExternalPort;
    m_dwLocalIP = m_tracker.dwLocalIP;
    m_wLocalPort = m_tracker.wLocalPort;
  } else {
    // The connection's real source counts, with the port the sender says it listens on.
    const uint32_t declaredExt = GetLE32(p + 20);
    const uint16_t declaredExtPort = GetLE16(p + 28);
    const uint32_t realIP = s->GetRemoteIP();
    // The address seen on the socket wins over the declared one, but the declared port wins over
    // the one seen, because an outgoing connection's source port is usually not its listening
    // port.
    m_dwExternalIP = realIP ? realIP : declaredExt;
    m_wExternalPort = declaredExtPort ? declaredExtPort : s->GetRemotePort();
    const uint32_t ownExt = m_pSvc->GetExternalIP();
    // Local addresses are kept only for a peer on a private address or behind our own external
    // address; elsewhere they could not be reached and are set to 0.
    const bool bLan = s->IsPrivateAddr() || (ownExt != 0 && m_dwExternalIP == ownExt);
    m_dwLocalIP = bLan ? GetLE32(p + 24) : 0;
    m_wLocalPort = bLan ? GetLE16(p + 30) : 0;
    m_nNatType = p[32];
  }
  if (m_bAccepted) {
    const uint32_t ownExt = m_pSvc->GetExternalIP();
    m_bSameFirewall = ownExt != 0 && m_dwExternalIP == ownExt;
  }
  // Values outside 1 to 3 become client, and so does a source or relay role claimed by a peer no
  // tracker listed.
  uint8_t role = p[33];
  if (role < kLiveRoleSource || role > kLiveRoleClient) role = kLiveRoleClient;
  if (role != kLiveRoleClient && !bListed) role = kLiveRoleClient;
  m_nRole = role;
  m_bHandshakeRead = true;
  s->DiscardRecvBuf(kHandshakeLen);
  // Our data id goes out at once, since the peer can accept nothing else until the generations
  // agree. Without a generation of our own nothing is sent.
  Send_DataID(false, true);
  // The send may have ended the peer or replaced its socket, so both are checked before the caller
  // is told to read on.
  return m_pSocket == s && m_nState < kLivePeerDestroyPending ? 1 : 0;
}

// Compares generations: an equal one starts the exchange of availability lists, a newer one is
// followed by a relay channel and ends the peer on a source channel, and an older one is only
// remembered.
void CLivePeer::OnDataID(const uint8_t* p) {
  stLiveDataID rec;
  std::memcpy(&rec, p, sizeof rec);
  const uint64_t id = rec.llDataID;
  // A peer's generation only moves forward; a repeated or lower id is ignored, so it cannot
  // trigger the answers below twice.
  if (m_llPeerDataID != 0 && id <= m_llPeerDataID) return;
  m_llPeerDataID = id;
  if (!m_bHandshakeRead || m_nState != kLivePeerConnected) return;
  const uint64_t mine = m_pChannel->GetDataID();
  if (id == mine) {
    Send_BitField();
  } else if (id > mine) {
    if (m_pChannel->IsSourceChannel()) {
      Destroy();
      return;
    }
    m_pChannel->UpdateDataID(id);
    m_pChannel->GetRtmpBuffers().SetLiveDataIDInfo(&rec);
  }
}

// Replaces the whole picture of what the peer holds, then answers with our own list if it has not
// gone out yet and asks for the first two pieces.
void CLivePeer::OnBitField(const uint8_t* p, uint32_t n) {
  stLiveBitField head;
  std::memcpy(&head, p, sizeof head);
  // The count covers two leading entries, metadata and header, before the data blocks. A count of
  // 102 therefore needs at least 306 entry bytes and describes 100 blocks.
  const int32_t count = static_cast<int32_t>(GetLE32(p + sizeof head));
  const uint32_t entryBytes = n + 1 - kLenBitFieldHead;
  // A count no list can have, or one its bytes cannot hold, is no honest peer's: it goes.
  if (count < 2 || count > static_cast<int32_t>(kLiveBitFieldPositions) || entryBytes / 3 > kLiveBitFieldPositions ||
      static_cast<uint32_t>(count) * 3 > entryBytes) {
    std::fprintf(stderr, "live peer %u: availability list with count %d in %u bytes, dropped\n", m_nUID, count,
                 entryBytes);
    Destroy();
    return;
  }
  // Ids past the top of the number range would wrap in the window arithmetic.
  if (head.llStartID > UINT64_MAX - 2 * kLiveBitFieldPositions) return;
  LiveBitSet have;
  CRtmpBuffers& store = m_pChannel->GetRtmpBuffers();
  const uint8_t* entries = p + sizeof head + 4;
  store.ImportBitField(head, entries, static_cast<uint32_t>(count) * 3, have);
  m_bPeerHasMeta = have.test(0);
  m_bPeerHasHeader = have.test(1);
  // The shift drops the metadata and header entries, so that bit 0 now stands for block llStartID.
  m_bits = have >> 2;
  m_bBitFieldRecv = true;
  m_llPeerBaseIndex = head.llStartID;
  m_nPeerEntries = static_cast<uint32_t>(count) - 2;
  m_llPeerMaxIndex = 0;
  // Searches downwards for the highest block held. If none is set the maximum stays 0, and
  // RequestPiece stops at the first data block above it.
  for (size_t i = kLiveBitFieldPositions; i-- > 0;) {
    if (m_bits.test(i)) {
      m_llPeerMaxIndex = head.llStartID + i;
      break;
    }
  }
  if (!m_bBitFieldSent) Send_BitField();
  RequestPiecesWrapper(2);
}

// Moves the window up when a newly held id lies past its end. Ids below the base are ignored, and
// so is clearing a bit beyond the window, as it is not set there anyway.
void CLivePeer::SetBlock(uint64_t id, bool bHave) {
  if (id < m_llPeerBaseIndex) return;
  uint64_t pos = id - m_llPeerBaseIndex;
  if (pos >= kLiveBitFieldPositions) {
    if (!bHave) return;
    // An id of 5000 beyond the window makes the new base 5000 - 1638 = 3362. The older positions
    // are shifted down by DiscardBlocks and the id is then set at position 1638.
    const uint64_t newBase = id - kWindowLandPos;
    DiscardBlocks(newBase - m_llPeerBaseIndex);
    pos = kWindowLandPos;
  }
  m_bits.set(static_cast<size_t>(pos), bHave);
  if (bHave) {
    if (id > m_llPeerMaxIndex) m_llPeerMaxIndex = id;
    // Keeps the entry count one past the highest position set, since HasBlock refuses positions at
    // or beyond it.
    if (pos + 1 > m_nPeerEntries) m_nPeerEntries = static_cast<uint32_t>(pos + 1);
  }
}

// Moves the base up by d and shifts the bits with it, so each remaining bit keeps its block id.
// With 300 entries, d = 100 leaves 200 and d = 400 leaves 0 rather than wrapping.
void CLivePeer::DiscardBlocks(uint64_t d) {
  if (d == 0) return;
  if (d >= kLiveBitFieldPositions) {
    m_bits.reset();
  } else {
    m_bits >>= static_cast<size_t>(d);
  }
  m_llPeerBaseIndex += d;
  m_nPeerEntries = d >= m_nPeerEntries ? 0 : m_nPeerEntries - static_cast<uint32_t>(d);
}

// The metadata and header blocks have flags of their own and must not reach SetBlock, which would
// treat their ids as window positions.
void CLivePeer::OnHave(const uint8_t* p) {
  const uint64_t id = GetLE64(p);
  const uint32_t v = GetLE32(p + 8);
  if (id == CRtmpBuffers::kMetaDataBlockId) {
    m_bPeerHasMeta = true;
  } else if (id == CRtmpBuffers::kHeaderBlockId) {
    m_bPeerHasHeader = true;
  } else {
    if (id > UINT64_MAX - 2 * kLiveBitFieldPositions) return;
    SetBlock(id, true);
  }
  // The peer has the block now, so its queued requests for it are dropped without a message.
  CancelPeerRequest(id, 0xFFFF, false);
  // The low 24 bits are the length and the top bit marks a key frame: 0x80001000 means 4096 bytes
  // and a key frame. Send_Have packs the value the same way.
  if (m_pChannel->IsRelayChannel()) m_pChannel->GetRtmpBuffers().PeerHaveNotify(id, v & 0xFFFFFF, (v >> 31) != 0);
}

void CLivePeer::OnUnHave() {
  if (m_llPeerBaseIndex == 0) m_bits.reset(0);
  CancelMyRequest(0, 0xFFFF, true, true);
  if (m_pChannel->IsRelayChannel()) m_pChannel->GetRtmpBuffers().PeerUnHaveNotify(0);
}

// Only queues the request; Send_Piece answers it later from OnSend, where the upload budget is
// checked. The queue limit keeps one peer from growing it without end.
void CLivePeer::OnRequest(const uint8_t* p) {
  if (m_peerReqs.size() >= kMaxPeerRequests) {
    std::fprintf(stderr, "live peer %u: more than %zu queued requests, dropped\n", m_nUID, kMaxPeerRequests);
    Destroy();
    return;
  }
  m_peerReqs.push_back({GetLE64(p), GetLE16(p + 8), 0, m_pChannel->GetLiveTick()});
  // A wake-up is asked for only when the socket holds nothing to send; while it does, its own
  // progress leads to the next send event.
  if (m_pSocket && m_pSocket->GetSendLength() == 0) m_pSocket->AsyncSelect(CLiveSocket::kMaskWantSend);
}

// One Cancel removes one queued request, the oldest match; a duplicate stays. A Cancel that
// crossed with its piece finds nothing, which is normal.
void CLivePeer::OnCancel(const uint8_t* p) {
  const uint64_t id = GetLE64(p);
  const uint16_t piece = GetLE16(p + 8);
  for (auto it = m_peerReqs.begin(); it != m_peerReqs.end(); ++it) {
    if (it->id == id && it->nPiece == piece) {
      m_peerReqs.erase(it);
      return;
    }
  }
}

// The peer will not serve this request. Giving the reference back tells the channel that it is no
// longer out, so the piece does not stay tied to this peer.
void CLivePeer::OnPeerCancel(const uint8_t* p) {
  const uint64_t id = GetLE64(p);
  const uint16_t piece = GetLE16(p + 8);
  for (auto it = m_myReqs.begin(); it != m_myReqs.end(); ++it) {
    if (it->id == id && it->nPiece == piece) {
      m_myReqs.erase(it);
      m_pChannel->ReleaseMyRequestRef(id, piece);
      return;
    }
  }
}

// Splits the data into store pieces. With pieces of 16384, an offset of 32768 and 40000 bytes fill
// pieces 2 and 3 and put the last 7232 bytes in piece 4.
void CLivePeer::OnPiece(const uint8_t* p, uint32_t n) {
  const uint64_t id = GetLE64(p);
  const uint32_t offset = GetLE32(p + 8);
  const uint8_t* data = p + 12;
  uint32_t left = n + 1 - kLenPieceHead;
  const uint32_t pieceSize = m_pChannel->GetRtmpBuffers().GetPieceSize();
  // Without a piece size the offset cannot be turned into a piece number, and the division below
  // would be by zero.
  if (pieceSize == 0) return;
  uint32_t piece = offset / pieceSize;
  {
    // Data at an offset no piece of the block being fetched starts at is no honest peer's.
    auto& tasks = m_pChannel->GetReqBlockTasks();
    auto it = tasks.find(id);
    if (it != tasks.end() && (offset % pieceSize != 0 || piece >= it->second.nPieceCount)) {
      std::fprintf(stderr, "live peer %u: piece data at offset %u of block %llu, dropped\n", m_nUID, offset,
                   static_cast<unsigned long long>(id));
      Destroy();
      return;
    }
  }
  while (left > 0 && piece < 0xFFFF) {
    auto& tasks = m_pChannel->GetReqBlockTasks();
    // The task is looked up again on each round, because filing a piece may change the task map
    // and an iterator kept across that call could dangle.
    auto it = tasks.find(id);
    // The message's data past the block's last piece is not filed.
    if (it != tasks.end() && piece >= it->second.nPieceCount) break;
    const uint32_t chunk = std::min(left, pieceSize);
    for (auto r = m_myReqs.begin(); r != m_myReqs.end(); ++r) {
      if (r->id == id && r->nPiece == piece) {
        m_myReqs.erase(r);
        break;
      }
    }
    m_pChannel->WritePieceData(id, static_cast<uint16_t>(piece), data, chunk);
    // Filing a piece may have ended this peer, and data points into the socket's receive buffer,
    // so nothing may be read after that.
    if (!m_pSocket || m_nState >= kLivePeerDestroyPending) return;
    data += chunk;
    left -= chunk;
    ++piece;
  }
  if (m_myReqs.size() <= static_cast<size_t>(m_nReqDepth)) {
    int more = m_nReqDepth - static_cast<int>(m_myReqs.size());
    // Refills by one or two at a time: depth 6 with 2 requests out asks for 2, not 4. With exactly
    // the depth still out the clamp makes it 1, so the number out can reach depth + 1.
    more = std::clamp(more, 1, 2);
    RequestPiecesWrapper(more);
  }
}

// The peer's window start has moved. A start lower by up to 500 is taken as stale and ignored; a
// larger step back, or a jump forward by more than the window, ends the peer.
void CLivePeer::OnBaseIndex(const uint8_t* p) {
  const uint64_t n = GetLE64(p);
  const uint64_t x = GetLE16(p + 8);
  const uint64_t b = m_llPeerBaseIndex;
  if (n == b) return;
  if (n < b) {
    if (b - n > 500) Destroy();
    return;
  }
  if (n - b > kLiveBitFieldPositions) {
    Destroy();
    return;
  }
  bool bHaveMin = false;
  uint64_t m = 0;
  for (const auto& r : m_myReqs) {
    // Metadata and header requests do not slide with the window, so they do not count towards the
    // oldest request.
    if (r.id < CRtmpBuffers::kFirstDataBlockId) continue;
    if (!bHaveMin || r.id < m) m = r.id;
    bHaveMin = true;
  }
  // With n = 1200 and x = 50 low is 1150; the test keeps the subtraction from wrapping when x is
  // the larger.
  const uint64_t low = n > x ? n - x : 0;
  // If the oldest request were 1100 in that case, requests below 1155 would be released and the
  // window left as it is for this message.
  if (bHaveMin && m < low) {
    DiscardMyRequest(low + 5, false);
    return;
  }
  uint64_t d = n - b;
  if (bHaveMin && low - m < d) d = low - m;
  DiscardBlocks(d);
}

// ================================================================== sending

int CLivePeer::SendSmall(uint8_t nType, const uint8_t* p, uint32_t n, bool bFlush) {
  uint8_t buf[64];
  assert(n + 5 <= sizeof buf && "n + 5 <= sizeof buf");
  PutBE32(buf, n + 1);
  buf[4] = nType;
  if (n) std::memcpy(buf + 5, p, n);
  return m_pSocket->SendData(buf, n + 5, bFlush);
}

// Writes the fields at the offsets ReadHandshake reads. Bytes left untouched are zero from the
// initialiser, and the receiver insists on that for bytes 38 and 39.
int CLivePeer::Send_Handshake(bool bFlush) {
  if (!m_pSocket) return 0;
  ILiveEngineServices* svc = m_pSvc;
  uint8_t h[kHandshakeLen] = {};
  PutLE32(h, kHandshakeMagic);
  PutLE32(h + 4, kHandshakeTag);
  h[8] = 1;
  h[9] = m_bMayNegotiate ? 1 : 0;
  PutLE16(h + 10, m_wExternalPort);
  PutLE32(h + 12, m_dwExternalIP);
  PutLE32(h + 20, svc->GetExternalIP());
  PutLE32(h + 24, svc->GetLocalIP());
  PutLE16(h + 28, svc->GetExternalPort());
  PutLE16(h + 30, svc->GetLocalPort());
  h[32] = static_cast<uint8_t>(svc->GetNatType());
  h[33] = m_pChannel->GetOwnRole();
  // Must equal the port at byte 10, or IsLiveHandshakeBytes fails on the other side.
  PutLE16(h + 34, m_wExternalPort);
  std::memcpy(h + 40, m_pChannel->GetHash(), 20);
  svc->GetPeerID(h + 60);
  return m_pSocket->SendData(h, sizeof h, bFlush);
}

// Announces our generation; bForce sends it even when it is still 0. Nothing goes out before the
// peer's handshake has been read.
int CLivePeer::Send_DataID(bool bForce, bool bFlush) {
  if (m_nState != kLivePeerConnected || !m_pSocket || !m_bHandshakeRead) return 0;
  const uint64_t mine = m_pChannel->GetDataID();
  if (!bForce && mine == 0) return 0;
  CRtmpBuffers& store = m_pChannel->GetRtmpBuffers();
  uint8_t b[16] = {};
  PutLE64(b, mine);
  PutLE16(b + 8, static_cast<uint16_t>(store.GetAvgBlockKBSize()));
  PutLE16(b + 10, static_cast<uint16_t>(store.GetPieceKBSize()));
  const int r = SendSmall(kMsgDataID, b, sizeof b, bFlush);
  // Requests on both sides refer to blocks of the older generation by now, so ours are given back
  // to the channel and the peer's queue is emptied.
  if (mine > m_llPeerDataID) {
    ReleaseAllMyRequests();
    m_peerReqs.clear();
  }
  return r;
}

// Sent once for each window: ResetWindow clears the flag that stops a second list. Both sides must
// be on the same nonzero generation, because block ids mean nothing across generations.
int CLivePeer::Send_BitField() {
  if (m_nState != kLivePeerConnected || !m_pSocket || m_bBitFieldSent) return 0;
  const uint64_t mine = m_pChannel->GetDataID();
  if (mine == 0 || mine != m_llPeerDataID) return 0;
  CRtmpBuffers& store = m_pChannel->GetRtmpBuffers();
  const uint32_t maxEntries = std::min<uint32_t>(store.GetBSBlockNum() + 2, kLiveBitFieldPositions);
  std::vector<uint8_t> msg(4 + kLenBitFieldHead + 3 * static_cast<size_t>(maxEntries));
  uint64_t start = 0;
  uint32_t cap = 3 * maxEntries;
  // cap goes in as the room for entries and is then used as the bytes filled. With 102 entries
  // filled, 306 bytes make a length field of 335 and 339 bytes on the wire.
  const int count = store.ExportBitField(start, msg.data() + 4 + kLenBitFieldHead, cap);
  if (count <= 0 || cap == 0) return 0;
  PutBE32(msg.data(), cap + kLenBitFieldHead);
  msg[4] = kMsgBitField;
  uint8_t* h = msg.data() + 5;
  PutLE32(h, 0);
  PutLE32(h + 4, m_pChannel->GetFirstChunkSize());
  PutLE32(h + 8, m_pChannel->GetChunkSize());
  PutLE16(h + 12, static_cast<uint16_t>(std::min<uint32_t>(store.GetAvgBitRateKBSize(), 0xFFFF)));
  PutLE16(h + 14, static_cast<uint16_t>(std::min<uint32_t>(store.GetMaxBufSeconds(), 0xFFFF)));
  PutLE64(h + 16, start);
  PutLE32(h + 24, static_cast<uint32_t>(count));
  const int r = m_pSocket->SendData(msg.data(), 4 + kLenBitFieldHead + cap, true);
  m_bBitFieldSent = true;
  return r;
}

int CLivePeer::Send_Have(uint64_t id, uint32_t nLen, bool bKeyFrame) {
  if (!IsReady()) return 0;
  // Until the list has gone out the peer has no window to place a single block in, so the list is
  // sent in place of the Have.
  if (!m_bBitFieldSent) return Send_BitField();
  uint8_t b[12];
  PutLE64(b, id);
  PutLE32(b + 8, (nLen & 0xFFFFFF) | (bKeyFrame ? 0x80000000u : 0));
  const int r = SendSmall(kMsgHave, b, sizeof b, true);
  // We hold the block ourselves now; requests still out to this peer are forgotten and released,
  // without sending a Cancel.
  CancelMyRequest(id, 0xFFFF, false, true);
  return r;
}

int CLivePeer::Send_BaseIndex(uint64_t id, uint16_t nExcess, uint16_t nKeep) {
  if (!IsReady()) return 0;
  uint8_t b[12];
  PutLE64(b, id);
  // OnBaseIndex on the other side subtracts this value from the id to decide which of its requests
  // are too old.
  PutLE16(b + 8, nExcess);
  PutLE16(b + 10, nKeep);
  return SendSmall(kMsgBaseIndex, b, sizeof b, true);
}

// The message is left unflushed so that several requests can share one flush, done by
// RequestPiecesWrapper. Returns 1 only once the request is on m_myReqs.
int CLivePeer::Send_Request(uint64_t id, uint16_t nPiece) {
  if (!IsReady() || !m_bBitFieldRecv) return 0;
  uint8_t b[10];
  PutLE64(b, id);
  PutLE16(b + 8, nPiece);
  SendSmall(kMsgRequest, b, sizeof b, false);
  // The send itself can cost the peer its socket; a request noted after that would never be
  // answered or released.
  if (!m_pSocket) return 0;
  // Queued behind a busy socket counts as sent: the bytes leave when there is room.
  m_myReqs.push_back({id, nPiece, 0, m_pChannel->GetLiveTick()});
  return 1;
}

int CLivePeer::Send_Cancel(uint64_t id, uint16_t nPiece) {
  if (!IsReady()) return 0;
  uint8_t b[10];
  PutLE64(b, id);
  PutLE16(b + 8, nPiece);
  return SendSmall(kMsgCancel, b, sizeof b, false);
}

int CLivePeer::Send_Peer_Cancel(uint64_t id, uint16_t nPiece) {
  if (!IsReady()) return 0;
  uint8_t b[10];
  PutLE64(b, id);
  PutLE16(b + 8, nPiece);
  return SendSmall(kMsgPeerCancel, b, sizeof b, false);
}

// Serves the oldest queued request, and only onto an empty send buffer, so at most one piece waits
// in the socket. Returns 1 when a request was taken off the queue, even if it was refused.
int CLivePeer::Send_Piece() {
  if (!m_bBitFieldSent || !IsReady() || m_peerReqs.empty() || m_pSocket->GetSendLength() != 0) return 0;
  const LIVE_REQ_CACHE req = m_peerReqs.front();
  m_peerReqs.pop_front();
  CRtmpBuffers& store = m_pChannel->GetRtmpBuffers();
  const uint8_t* data = nullptr;
  const uint32_t n = store.ReadPieceData(data, req.id, req.nPiece);
  // The store no longer has the piece; the peer is told, so that it can ask elsewhere instead of
  // waiting for its own timeout.
  if (n == 0 || !data) {
    Send_Peer_Cancel(req.id, req.nPiece);
    return 1;
  }
  uint8_t head[4 + kLenPieceHead];
  PutBE32(head, kLenPieceHead + n);
  head[4] = kMsgPiece;
  PutLE64(head + 5, req.id);
  // The offset is the piece number times the piece size, which OnPiece divides back.
  PutLE32(head + 13, static_cast<uint32_t>(req.nPiece) * store.GetPieceSize());
  CLiveSocket* s = m_pSocket;
  s->SendData(head, sizeof head, false);
  // The head may have ended the connection. The data must follow on the same socket or not at all.
  if (m_pSocket != s) return 0;
  s->SendData(data, n, true);
  const uint32_t total = n + sizeof head;
  m_llBytesSent += total;
  const uint32_t ownExt = m_pSvc->GetExternalIP();
  const bool bLan = m_bSameFirewall || (ownExt != 0 && m_dwExternalIP == ownExt);
  // Traffic inside the local network is not charged to the engine's upload budget or its
  // statistics, but the channel still counts it.
  if (!bLan) {
    m_pSvc->MaxLimOutBytes().fetch_sub(static_cast<int32_t>(total), std::memory_order_relaxed);
    m_pSvc->OutBytesStat().fetch_add(static_cast<int32_t>(total), std::memory_order_relaxed);
  }
  m_pChannel->AddBytesUploaded(total, bLan);
  return 1;
}

// The budget is tested before each piece, not against its size, so the last one may push it below
// zero; sending then waits until the budget is positive again.
int CLivePeer::OnSend(CLiveSocket* pSocket) {
  if (pSocket != m_pSocket || m_peerReqs.empty()) return 0;
  int added = 0;
  while (m_pSocket == pSocket && m_pSvc->MaxLimOutBytes().load(std::memory_order_relaxed) > 0 && Send_Piece())
    added = 1;
  // What is still buffered goes out now; the socket asks for more when it has room.
  if (m_pSocket == pSocket && added) pSocket->SendBuffered();
  return added;
}

// ================================================================== requesting

bool CLivePeer::IsRequestedByMe(uint64_t id, uint16_t nPiece) const {
  for (const auto& r : m_myReqs)
    if (r.id == id && r.nPiece == nPiece) return true;
  return false;
}

// Asks for the first piece that has not been requested from anybody. The task is changed only
// after Send_Request succeeds, so a failed send leaves the piece free for another peer.
int CLivePeer::RequestIncompleteBlockPiece(uint64_t id, _stREQ_BLOCK_INFO& task) {
  if (!task.pPieceStates) return 0;
  for (uint16_t i = 0; i < task.nPieceCount; ++i) {
    _stPieceState& st = task.pPieceStates[i];
    if (st.nState != kLivePieceNotRequested || IsRequestedByMe(id, i)) continue;
    if (!Send_Request(id, i)) return 0;
    st.nState = kLivePieceRequested;
    st.nMyRequests = 1;
    ++task.nOutstanding;
    st.dwLastRequestTick = static_cast<uint32_t>(m_pChannel->GetLiveTick());
    return 1;
  }
  return 0;
}

int CLivePeer::RequestAppointedBlockPiece(uint64_t id, _stREQ_BLOCK_INFO& task) {
  if (RequestIncompleteBlockPiece(id, task)) return 1;
  // Only a peer with a smoothed rate above 4096 is worth asking for a piece that is already out
  // elsewhere.
  if (m_nSmoothDown <= 4096 || !task.pPieceStates) return 0;
  const uint32_t now = static_cast<uint32_t>(m_pChannel->GetLiveTick());
  for (uint16_t i = 0; i < task.nPieceCount; ++i) {
    _stPieceState& st = task.pPieceStates[i];
    // Skips pieces already here, already asked of this peer, or with three requests out, which
    // caps the duplicates.
    if (st.nState == kLivePieceReceived || IsRequestedByMe(id, i) || st.nMyRequests > 2) continue;
    // The 32-bit difference stays right when the tick wraps: last 0xFFFFFF00 and now 0x1500 give
    // 5632 ms, past the 5000 ms limit.
    if (now - st.dwLastRequestTick <= kEndGameRetryMs) continue;
    if (!Send_Request(id, i)) return 0;
    st.nState = kLivePieceRequested;
    ++st.nMyRequests;
    ++task.nOutstanding;
    st.dwLastRequestTick = now;
    return 1;
  }
  return 0;
}

// Finds one piece this peer can deliver. Metadata and header may be asked for a second time
// through RequestAppointedBlockPiece; data blocks get first requests only.
int CLivePeer::RequestPiece() {
  for (auto& [id, task] : m_pChannel->GetReqBlockTasks()) {
    if (id == CRtmpBuffers::kMetaDataBlockId || id == CRtmpBuffers::kHeaderBlockId) {
      const bool bHeld = id == CRtmpBuffers::kMetaDataBlockId ? m_bPeerHasMeta : m_bPeerHasHeader;
      if (bHeld && RequestAppointedBlockPiece(id, task)) return 1;
      continue;
    }
    // Relies on the tasks being walked in ascending id order: past the peer's highest block
    // nothing later can match. The two special ids are handled above, so they do not end the loop.
    if (id > m_llPeerMaxIndex) break;
    if (!HasBlock(id)) continue;
    if (RequestIncompleteBlockPiece(id, task)) return 1;
  }
  return 0;
}

int CLivePeer::RequestPiecesWrapper(int nCount) {
  if (!IsReady() || m_pChannel->IsSourceChannel() || !m_bBitFieldRecv) return 0;
  // The tasks are topped up before the loop, since RequestPiece chooses only from tasks that
  // already exist.
  m_pChannel->GetReqBlockTask();
  int n = 0;
  while (n < nCount && m_pSocket && RequestPiece()) ++n;
  if (n && m_pSocket) m_pSocket->FlushSendData();
  return n;
}

// 0xFFFF as the piece number stands for the whole block. bRelease hands each reference back to the
// channel; without it the caller has to account for the request.
void CLivePeer::CancelMyRequest(uint64_t id, uint16_t nPiece, bool bSendCancel, bool bRelease) {
  for (auto it = m_myReqs.begin(); it != m_myReqs.end();) {
    if (it->id == id && (nPiece == 0xFFFF || it->nPiece == nPiece)) {
      // Copied first, as the entry no longer exists after the erase but its id and piece are still
      // needed.
      const LIVE_REQ_CACHE r = *it;
      it = m_myReqs.erase(it);
      if (bSendCancel && m_pSocket) Send_Cancel(r.id, r.nPiece);
      if (bRelease) m_pChannel->ReleaseMyRequestRef(r.id, r.nPiece);
    } else {
      ++it;
    }
  }
}

// The same matching for requests the peer made of us. These hold no channel reference, so there is
// nothing to release.
void CLivePeer::CancelPeerRequest(uint64_t id, uint16_t nPiece, bool bSendPeerCancel) {
  for (auto it = m_peerReqs.begin(); it != m_peerReqs.end();) {
    if (it->id == id && (nPiece == 0xFFFF || it->nPiece == nPiece)) {
      const LIVE_REQ_CACHE r = *it;
      it = m_peerReqs.erase(it);
      if (bSendPeerCancel && m_pSocket) Send_Peer_Cancel(r.id, r.nPiece);
    } else {
      ++it;
    }
  }
}

// Drops requests for data blocks below the limit. Metadata and header are spared, since their ids
// say nothing about age.
void CLivePeer::DiscardMyRequest(uint64_t llLimit, bool bSendCancel) {
  for (auto it = m_myReqs.begin(); it != m_myReqs.end();) {
    if (it->id < llLimit && it->id != CRtmpBuffers::kMetaDataBlockId && it->id != CRtmpBuffers::kHeaderBlockId) {
      const LIVE_REQ_CACHE r = *it;
      it = m_myReqs.erase(it);
      if (bSendCancel && m_pSocket) Send_Cancel(r.id, r.nPiece);
      m_pChannel->ReleaseMyRequestRef(r.id, r.nPiece);
    } else {
      ++it;
    }
  }
}

// The list is swapped out first, so that whatever the channel does while a reference is released
// finds m_myReqs empty and cannot disturb the loop.
void CLivePeer::ReleaseAllMyRequests() {
  std::deque<LIVE_REQ_CACHE> mine;
  mine.swap(m_myReqs);
  for (const auto& r : mine) m_pChannel->ReleaseMyRequestRef(r.id, r.nPiece);
}

// Gives up requests unanswered for more than 10 seconds. On a generation mismatch all are released
// without a Cancel, which the peer would not act on anyway. Returns 1 when Cancels were queued,
// and the caller must flush them.
int CLivePeer::CheckMyRequests() {
  if (!IsGenerationMatch()) {
    ReleaseAllMyRequests();
    return 0;
  }
  const uint64_t now = m_pChannel->GetLiveTick();
  int cancelled = 0;
  for (auto it = m_myReqs.begin(); it != m_myReqs.end();) {
    if (now - it->llTick > kStaleRequestMs) {
      const LIVE_REQ_CACHE r = *it;
      it = m_myReqs.erase(it);
      if (m_pSocket) Send_Cancel(r.id, r.nPiece);
      m_pChannel->ReleaseMyRequestRef(r.id, r.nPiece);
      cancelled = 1;
    } else {
      ++it;
    }
  }
  return cancelled;
}

// ================================================================== flow

void CLivePeer::UpdateFlow() {
  ++m_nSeconds;
  if (m_pSocket) {
    m_pSocket->UpdateBps(1);
    m_dwBpsIn = m_pSocket->GetRecvBps();
    m_dwBpsOut = m_pSocket->GetSendBps();
  }
  // Three quarters of the weight goes to the newest second: 8000 followed by 4000 gives 5000. With
  // no request out the value is held, so an idle second does not make the peer look slow.
  if (!m_myReqs.empty()) m_nSmoothDown = (m_nSmoothDown + 3 * m_dwBpsIn) / 4;
  m_ringIn[m_nSeconds % 5] = m_dwBpsIn;
  m_ringOut[m_nSeconds % 5] = m_dwBpsOut;
  ILiveEngineServices* svc = m_pSvc;
  // Uses the averages last worked out by GetAvgBpsIn and GetAvgBpsOut; they are not refreshed
  // here. Below 1024 for both directions together, after the grace period, the peer goes.
  if (svc->IsSlowPeerCheckOn() && m_llGraceTick != 0 && m_pChannel->GetLiveTick() > m_llGraceTick &&
      static_cast<uint64_t>(m_nAvgIn) + m_nAvgOut < 1024) {
    Destroy();
    return;
  }
  m_nReqDepth = RequestDepthFor(m_nSmoothDown, IsResServer());
  // Stale requests were given up, so this second only flushes the Cancels and no new request is
  // made.
  if (CheckMyRequests()) {
    if (m_pSocket) m_pSocket->FlushSendData();
    return;
  }
  if (!m_pSocket || m_nState != kLivePeerConnected) return;
  // Wakes the sender again once there is upload budget, since OnSend stops without asking for
  // another event when the budget runs out.
  if (svc->MaxLimOutBytes().load(std::memory_order_relaxed) > 0 &&
      (m_pSocket->GetSendLength() > 0 || !m_peerReqs.empty()))
    m_pSocket->AsyncSelect(CLiveSocket::kMaskWantSend);
  // Normally OnPiece keeps requests going; with none out there is no piece to trigger the next, so
  // one is started here.
  if (m_myReqs.empty() && m_bBitFieldRecv && !m_pChannel->IsSourceChannel() &&
      svc->MaxLimInBytes().load(std::memory_order_relaxed) > 0 &&
      svc->MaxLimInBytesPreCount().load(std::memory_order_relaxed) > 0)
    RequestPiecesWrapper(1);
}

// Faster peers get more requests in flight: 5000 gives 4 and 4096 exactly gives 3. Below 2048 a
// resource server gets 5 where an ordinary peer gets 2.
int CLivePeer::RequestDepthFor(uint32_t r, bool bResServer) {
  if (r >= 20480) return 6;
  if (r >= 10240) return 5;
  if (r > 4096) return 4;
  if (r >= 2048) return 3;
  return bResServer ? 5 : 2;
}

uint32_t CLivePeer::GetAvgBpsIn() {
  // During the first seconds only the slots already filled are averaged, and never fewer than one,
  // which avoids dividing by zero.
  const uint32_t n = std::clamp<uint32_t>(m_nSeconds, 1, 5);
  uint64_t sum = 0;
  // Walks back from the newest slot: at second 7 it reads slots 2, 1, 0, 4 and 3. Adding 5 keeps
  // the index from going below zero.
  for (uint32_t i = 0; i < n; ++i) sum += m_ringIn[(m_nSeconds + 5 - i) % 5];
  m_nAvgIn = static_cast<uint32_t>(sum / n);
  m_nPeakAvg = std::max(m_nPeakAvg, m_nAvgIn);
  return m_nAvgIn;
}

uint32_t CLivePeer::GetAvgBpsOut() {
  const uint32_t n = std::clamp<uint32_t>(m_nSeconds, 1, 5);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += m_ringOut[(m_nSeconds + 5 - i) % 5];
  m_nAvgOut = static_cast<uint32_t>(sum / n);
  // One peak serves both directions; OnClose uses it to decide whether the peer is worth a later
  // retry.
  m_nPeakAvg = std::max(m_nPeakAvg, m_nAvgOut);
  return m_nAvgOut;
}

// ================================================================== connection set-up

bool CLivePeer::IsSameLan() const {
  const uint32_t ownExt = m_pSvc->GetExternalIP();
  // An own external address of 0 is not known yet and must not match a peer whose address is 0
  // too.
  return m_bSameFirewall || (ownExt != 0 && m_dwExternalIP == ownExt);
}

// The last tests are not symmetric: own type 9 fails with a peer of type 8 or 9, while own type 8
// fails only with type 9. On the same LAN the types do not matter.
bool CLivePeer::CanMakeUdpConnection() const {
  if (IsSameLan()) return true;
  const int own = m_pSvc->GetNatType();
  const int peer = m_nNatType;
  if (own == 4 || own == 5 || peer == 4 || peer == 5) return false;
  if (own == 9 && peer > 7) return false;
  if (own == 8 && peer == 9) return false;
  return true;
}

void CLivePeer::SendNegotiation(const char* pTransport, int nNatArg) {
  char text[160];
  std::snprintf(text, sizeof text, "%s,%d,%d,%d,%d,%d,%d,%d", m_pChannel->GetHashText(), nNatArg,
                static_cast<int>(m_dwExternalIP), static_cast<int>(m_wExternalPort), static_cast<int>(m_dwLocalIP),
                static_cast<int>(m_wLocalPort), 0, 0);
  m_nState = kLivePeerNegotiating;
  m_pSvc->DownloadFileReq(m_peerId, m_nUID, m_nNatType, m_dwExternalIP, m_wExternalPort, text, pTransport);
}

void CLivePeer::AskReconnect(const char* pTransport) {
  m_nState = kLivePeerReconnectAsked;
  m_pSvc->RetryConnect(m_peerId, m_nUID, m_nNatType, m_dwExternalIP, m_wExternalPort, m_pChannel->GetHashText(),
                       pTransport);
}

// May be called from any exit path: the flag makes sure the slot is given back once for each time
// it was taken.
void CLivePeer::LeaveThrottle() {
  if (!m_bInThrottle) return;
  m_bInThrottle = false;
  m_pSvc->TcpConnectionFinish(this);
}

int CLivePeer::StartUdxConnect(uint32_t dwIP, uint16_t wPort) {
  char ip[INET_ADDRSTRLEN];
  IpText(dwIP, ip);
  const bool bEnc = m_caps[4] && m_pSvc->IsUdxEncryptOn();
  m_bUdxEncrypted = bEnc;
  m_bAttemptUdx = true;
  ++m_nConnectAttempts;
  // The state and attempt flags are set before the connect call, so that an early result already
  // finds them in place.
  m_nState = kLivePeerConnecting;
  return m_pSocket->UdxConnect(ip, wPort, nullptr, 0, bEnc);
}

int CLivePeer::StartTcpConnect(uint32_t dwIP, uint16_t wPort, bool bCheckThrottle) {
  if (!m_pSvc->CanUseTcp()) {
    // An engine without TCP: the attempt ends as one to a peer without a port does.
    m_bFirstReqPending = false;
    m_bTcpTried = true;
    m_bAttemptUdx = false;
    m_nState = kLivePeerIdle;
    return 0;
  }
  if (bCheckThrottle) {
    m_bInThrottle = true;
    CLivePeer* self = this;
    // When no slot is free the attempt pauses here, still in kLivePeerConnecting; the callback
    // later posts kLiveMsgTcpSynConnect to the live thread instead of connecting from wherever it
    // runs.
    const bool bNow = m_pSvc->IsCanMakeTcpConnection(this, [self] {
      self->PostLiveSessionThreadMessage(kLiveMsgTcpSynConnect, reinterpret_cast<intptr_t>(self), 0);
    });
    if (!bNow) return 0;
  }
  m_bFirstReqPending = false;
  m_bTcpTried = true;
  m_bAttemptUdx = false;
  // No port to connect to. The slot must go back and the state return to idle, or later attempts
  // would be blocked.
  if (wPort == 0) {
    LeaveThrottle();
    m_nState = kLivePeerIdle;
    return 0;
  }
  ++m_nConnectAttempts;
  char ip[INET_ADDRSTRLEN];
  IpText(dwIP, ip);
  if (!m_pSocket->ConnectTcp(ip, wPort)) {
    LeaveThrottle();
    m_nState = kLivePeerIdle;
    return 0;
  }
  return 1;
}

// Chooses the route for one attempt, from idle only. UDX is tried first when wanted and possible,
// directly or through a negotiation; TCP follows with the local address, the external one, or
// again a negotiation.
int CLivePeer::MakeConnection2Peer(const char* pTransport, bool bCheckThrottle) {
  if (m_nState != kLivePeerIdle || !m_pSocket) return 0;
  NoteTrackerRecord();
  m_nState = kLivePeerConnecting;
  m_llAttemptTick = m_pChannel->GetLiveTick();
  m_bAltPortAttempt = false;
  ILiveEngineServices* svc = m_pSvc;
  const bool bSameLan = IsSameLan();
  const bool bUdxAsked = !pTransport || std::strcmp(pTransport, "udx") == 0;
  // Goes ahead if UDX was already chosen for this peer, or if the engine uses it and the peer has
  // capability 7.
  const bool bUdxGo = bUdxAsked && (m_bUdxMode || (svc->IsUdxUseOn() && m_caps[7]));
  if (bUdxGo) {
    m_bUdxMode = CanMakeUdpConnection();
    if (m_bUdxMode) {
      const int nat = m_nNatType;
      // Types 1, 2 and 6 are connected to directly; other types off the LAN need the far side to
      // take part, unless that is barred for this peer.
      if (!bSameLan && nat != 1 && nat != 2 && nat != 6 && !m_bNegotiationBarred) {
        if (m_bMayNegotiate && m_bFirstReqPending) {
          SendNegotiation("udx", m_nNatType);
          m_bFirstReqPending = false;
        } else {
          AskReconnect("udx");
        }
        return 1;
      }
      // The local address is used on the same LAN, or for a first try behind the same firewall; if
      // it is 0 the external one is taken.
      const bool bLocal = (bSameLan && m_dwLocalIP != 0) || (m_bSameFirewall && !m_bTcpTried);
      const int r = bLocal && m_dwLocalIP != 0 ? StartUdxConnect(m_dwLocalIP, m_wLocalPort)
                                               : StartUdxConnect(m_dwExternalIP, m_wExternalPort);
      if (r) return r;
      // No stream could be opened (the transport is not running): TCP instead.
      m_bUdxMode = false;
    }
  }
  // TCP.
  if (m_bSameFirewall && !m_bTcpTried && m_dwLocalIP != 0)
    return StartTcpConnect(m_dwLocalIP, m_wLocalPort, bCheckThrottle);
  if (m_nNatType == 1 || m_nNatType == 2) {
    uint16_t port = m_wExternalPort;
    // Remembers whether this attempt uses an alternative port, so that OnConnect rules them out
    // only after one of them has failed.
    m_bAltPortAttempt = m_bTryAltPorts && (m_caps[1] || m_caps[2] || m_caps[3]);
    // The first capability that matches wins, so a peer with both 1 and 2 is tried on 443. Without
    // alternatives, type 2 uses its local port if it has one.
    if (m_bTryAltPorts && m_caps[1]) {
      port = 443;
    } else if (m_bTryAltPorts && m_caps[2]) {
      port = 110;
    } else if (m_bTryAltPorts && m_caps[3]) {
      port = 8080;
    } else if (m_nNatType == 2 && m_wLocalPort != 0) {
      port = m_wLocalPort;
    }
    return StartTcpConnect(m_dwExternalIP, port, bCheckThrottle);
  }
  const char* transport = svc->IsCanMakeTCPConnPeerNAT(m_nNatType, svc->GetNatType()) ? "tcp" : "udp";
  if (bSameLan && m_dwLocalIP != 0) return StartTcpConnect(m_dwLocalIP, m_wLocalPort, bCheckThrottle);
  if (m_bMayNegotiate && m_bFirstReqPending) {
    SendNegotiation(transport, m_nNatType);
    return 0;
  }
  // A reconnect is asked for once; the flag stops later attempts from asking again.
  if (m_bReconnectAllowed && !m_bReconnectAsked) {
    AskReconnect(transport);
    m_bReconnectAsked = true;
    return 0;
  }
  return 0;
}

// On success starts the grace period and sends the handshake. On failure it chooses the next
// route: from UDX to TCP, from the local to the external address, or from a direct connect to a
// negotiation, ending the peer when none is left.
void CLivePeer::OnConnect(CLiveSocket* pSocket, int nError) {
  if (pSocket != m_pSocket) return;
  // The attempt is over either way, so the slot is freed before a retry below asks for one.
  LeaveThrottle();
  if (nError == 0) {
    m_llGraceTick = m_pChannel->GetLiveTick() + kGraceMs;
    m_nState = kLivePeerConnected;
    Send_Handshake(true);
    return;
  }
  const bool bWasUdx = m_bAttemptUdx;
  pSocket->Close();
  // MakeConnection2Peer refuses to start from any state but idle.
  m_nState = kLivePeerIdle;
  // An alternative port that refused is not tried again.
  if (!bWasUdx && m_bAltPortAttempt) m_bTryAltPorts = false;
  // The retries below restart the attempt clock: a peer that never answers is given up
  // after a few attempts instead of being retried for ever.
  if (m_nConnectAttempts >= kMaxConnectAttempts) {
    Destroy();
    return;
  }
  ILiveEngineServices* svc = m_pSvc;
  const int own = svc->GetNatType();
  const int nat = m_nNatType;
  if (!bWasUdx && (!m_bMayNegotiate || own > 2)) {
    Destroy();
    return;
  }
  // Only a failed UDX attempt gets this far without the right to negotiate, as the test above has
  // already ended failed TCP ones.
  if (!m_bMayNegotiate) {
    m_bUdxMode = false;
    if (nat == 1 || nat == 2) {
      MakeConnection2Peer("tcp", true);
    } else if (!m_bReconnectAllowed || m_bReconnectAsked) {
      Destroy();
    } else {
      AskReconnect(svc->IsCanMakeTCPConnPeerNAT(nat, own) ? "tcp" : "udp");
      m_bReconnectAsked = true;
      m_llAttemptTick = m_pChannel->GetLiveTick();
    }
    return;
  }
  m_llAttemptTick = m_pChannel->GetLiveTick();
  // The local address did not answer, so the same-firewall mark is dropped, and the first request
  // is made available again for the next route.
  if (m_bSameFirewall && m_bTcpTried) {
    m_bSameFirewall = false;
    m_bFirstReqPending = true;
    m_bUdxMode = false;
    MakeConnection2Peer("tcp", true);
    return;
  }
  // After UDX, types 1 and 2 can still be reached by plain TCP. For others a negotiation follows,
  // except when our own type is 4, 5 or 9.
  if (bWasUdx) {
    if (nat == 1 || nat == 2) {
      m_bUdxMode = false;
      MakeConnection2Peer("tcp", true);
    } else if (own == 4 || own == 5 || own == 9) {
      Destroy();
    } else {
      SendNegotiation("udx", 8);
    }
    return;
  }
  if (nat == 1 || nat == 2) {
    m_bUdxMode = false;
    MakeConnection2Peer("tcp", true);
  } else if (own < 3) {
    SendNegotiation("tcp", 8);
  } else {
    Destroy();
  }
}

// Takes over an accepted TCP connection. The peer counts as connected from the start, so its
// handshake is the next thing expected.
void CLivePeer::AttachMainSocket(int fd) {
  if (!m_pSocket) return;
  m_pSocket->CloseAndRelease();
  m_bAccepted = true;
  m_llGraceTick = m_pChannel->GetLiveTick() + kGraceMs;
  m_llAttemptTick = m_pChannel->GetLiveTick();
  m_nState = kLivePeerConnected;
  m_bUdxMode = false;
  if (m_pSocket->AttachTcp(fd) != 0) {
    Destroy();
    return;
  }
  const uint32_t ownExt = m_pSvc->GetExternalIP();
  // A first answer from the address known so far; ReadHandshake works it out again once the
  // handshake has settled the external address.
  m_bSameFirewall = ownExt != 0 && m_dwExternalIP == ownExt;
  CLiveSocket* s = m_pSocket;
  // Keeps the socket alive through both calls, since either may make the peer let go of its
  // reference.
  CAutoRefBase_PTR hold(s);
  s->OnConnect(0);
  // Bytes that came before the peer took over raise no new event, so they are read here.
  if (m_pSocket == s && s->GetDataLength() > 0) s->OnReceive(0);
}

void CLivePeer::AttachUdxConn(IZrUdxConnect* pConn) {
  if (!m_pSocket || !pConn) return;
  m_pSocket->CloseAndRelease();
  m_bAccepted = true;
  m_llGraceTick = m_pChannel->GetLiveTick() + kGraceMs;
  m_llAttemptTick = m_pChannel->GetLiveTick();
  m_nState = kLivePeerConnected;
  m_bUdxMode = true;
  // Marks the stream as UDX, so that OnConnect would treat a failure as one of UDX and not of TCP.
  m_bAttemptUdx = true;
  m_pSocket->AttachUdx(pConn);
  const uint32_t ownExt = m_pSvc->GetExternalIP();
  m_bSameFirewall = ownExt != 0 && m_dwExternalIP == ownExt;
  CLiveSocket* s = m_pSocket;
  CAutoRefBase_PTR hold(s);
  s->OnConnect(0);
  if (m_pSocket == s) s->OnReceive(0);
}

// Hands the socket bytes that were read before this peer owned the connection. Empty or null input
// is ignored.
void CLivePeer::AttachInitData(const uint8_t* pData, int nLen) {
  if (!m_pSocket || !pData || nLen <= 0) return;
  m_pSocket->AttachInitData(pData, static_cast<uint32_t>(nLen));
  // Bytes that come after the connection was adopted are handled at once.
  if (m_nState == kLivePeerConnected && m_pSocket->GetState() == CLiveSocket::kStateConnected) {
    CLiveSocket* s = m_pSocket;
    CAutoRefBase_PTR hold(s);
    s->OnReceive(0);
  }
}

// ================================================================== stream events

int CLivePeer::PostLiveSessionThreadMessage(uint32_t nMsgId, intptr_t wParam, intptr_t lParam) {
  // The reference belongs to the message and keeps the peer alive until it is handled. It is taken
  // before posting, because the live thread may handle the message before the post returns; a
  // failed post gives it back.
  AddRef();
  if (m_pChannel->PostLiveSessionThreadMessage(nMsgId, wParam, lParam)) return 1;
  Release();
  return 0;
}

// A message may arrive after its socket was replaced or the teardown began; such late events fail
// here and are dropped.
bool CLivePeer::IsSocketEventLive(CLiveSocket* pSocket) {
  return pSocket && pSocket == m_pSocket && m_nState < kLivePeerDestroyPending && m_pChannel->IsRunning();
}

void CLivePeer::UdxOnConnectCallback(int nError) {
  // Drops the reference the message carried. At 0 it was the last one and no member may be touched
  // any more.
  if (Release() == 0) return;
  if (!IsSocketEventLive(m_pSocket)) return;
  CLiveSocket* s = m_pSocket;
  CAutoRefBase_PTR hold(s);
  if (nError == 0 && m_nState == kLivePeerConnected && s->GetState() == CLiveSocket::kStateConnected) {
    // An adopted stream that opens only now: what waited goes out, what came is read.
    s->OnSend(0);
    if (m_pSocket == s && m_nState < kLivePeerDestroyPending) s->OnReceive(0);
    return;
  }
  s->OnConnect(nError);
  if (m_pSocket == s && m_nState < kLivePeerDestroyPending) s->OnReceive(0);
}

void CLivePeer::UdxOnReceiveCallback(CLiveSocket* pSocket) {
  // Held before the message's socket reference is released, as that may be the last one and the
  // socket is still used below.
  CAutoRefBase_PTR hold(pSocket);
  pSocket->Release();
  if (Release() == 0) return;
  if (IsSocketEventLive(pSocket)) pSocket->OnReceive(0);
}

void CLivePeer::UdxOnSendCallback(CLiveSocket* pSocket) {
  CAutoRefBase_PTR hold(pSocket);
  pSocket->Release();
  // Done ahead of the checks, so the notice is cleared even when the event itself turns out to be
  // stale.
  pSocket->ClearSendNotice();
  if (Release() == 0) return;
  if (IsSocketEventLive(pSocket)) pSocket->OnSend(0);
}

void CLivePeer::UdxOnCloseCallback(CLiveSocket* pSocket) {
  CAutoRefBase_PTR hold(pSocket);
  pSocket->Release();
  if (Release() == 0) return;
  if (!IsSocketEventLive(pSocket)) return;
  // A close during the connect is a failed attempt and goes to OnConnect, which can try another
  // route; OnClose would end the peer.
  if (m_nState == kLivePeerConnecting) {
    pSocket->OnConnect(1);
  } else {
    pSocket->OnClose(0);
  }
}

// ================================================================== teardown

void CLivePeer::ResetWindow() {
  m_bits.reset();
  m_llPeerBaseIndex = 0;
  m_llPeerMaxIndex = 0;
  m_nPeerEntries = 0;
  m_bBitFieldRecv = false;
  m_bBitFieldSent = false;
  m_bPeerHasMeta = false;
  m_bPeerHasHeader = false;
}

// The store needs the old window to take back what this peer offered, so the reset comes after. A
// second call finds no entries and withdraws nothing twice.
void CLivePeer::WithdrawBlocks() {
  if (m_bBitFieldRecv && m_nPeerEntries > 0 && m_pChannel->IsRelayChannel())
    m_pChannel->GetRtmpBuffers().CheckUnHaveBitField(m_llPeerBaseIndex, m_nPeerEntries, m_bits);
  ResetWindow();
}

void CLivePeer::OnClose(CLiveSocket* pSocket) {
  if (pSocket != m_pSocket) return;
  ClearRequestingPieces();
  WithdrawBlocks();
  // The peer's removal comes with a later message, so its fields can still be read for the retry
  // below.
  Destroy();
  if (m_nPeakAvg > 2048 && !m_pChannel->IsSourceChannel())
    m_pChannel->AddRetryPeer(m_peerId, m_nNatType, m_dwExternalIP, m_dwLocalIP, m_wExternalPort, m_wLocalPort);
}

void CLivePeer::ClearRequestingPieces() { ReleaseAllMyRequests(); }

// Unlike WithdrawBlocks this does not tell the store; it drops the window and the requests of both
// sides.
void CLivePeer::ResetIndex() {
  ResetWindow();
  ReleaseAllMyRequests();
  m_peerReqs.clear();
}

// The socket object stays for another attempt. With the handshake flag cleared, the next bytes are
// read as a new handshake.
void CLivePeer::CloseSockets() {
  LeaveThrottle();
  if (m_pSocket) m_pSocket->Close();
  m_bHandshakeRead = false;
}

// Releases everything the peer holds in the throttle, the channel and the store, then lets go of
// the socket. It can follow OnClose: the lists are empty by then and the release steps have
// nothing left to do.
void CLivePeer::ApartConnection() {
  LeaveThrottle();
  // The flag makes sure the channel hears of a lost resource server once, however often this runs.
  if (IsResServer() && !m_bResServerCounted) {
    m_bResServerCounted = true;
    m_pChannel->OnResServerPeerGone();
  }
  ReleaseAllMyRequests();
  m_peerReqs.clear();
  WithdrawBlocks();
  DetachSocket();
  m_bHandshakeRead = false;
}
