// CTrackerSession: logon, keep-alives, announces, messages, reports, acknowledgements,
// resends and the TCP fallback.
#include "engine/tracker/TrackerSession.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/ZrIdea.h"
#include "engine/core/EngineTime.h"
#include "engine/tracker/ITrackerHost.h"
#include "engine/tracker/TrackerTcpClient.h"
#include "engine/wire/ZrsEnvelope.h"
#include "engine/wire/ZrsUdpPacket.h"
#include "port/PortLog.h"
#include "port/PortSocket.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {

// Private bits of a record's flags: the packet is already enveloped.
constexpr uint32_t kRecSealed = 0x80000000u;
// A sealed record whose first sending is the work thread's, when it takes the record from the
// waiting list: a record sent by the caller before it joined the resend queue could have its
// answer come back first, find nothing to match and be sent again and again.
constexpr uint32_t kRecSendOnTake = 0x40000000u;
// Shares dwFlags with the announce flags, where bit 0 means something else, so a test of this bit
// must also check that nType is ZRS_ACT_LOGON, as ResendOrGiveUp does.
constexpr uint32_t kLogonByLogin = 1u;
// A logon that neither UDP nor TCP answered within this long is given up.
constexpr long kLogonGiveUpSec = 180;


// Session addresses such as m_dwLogonTrackerIp are kept in host order while sockaddr_in holds
// network order, so comparisons between the two go through here.
uint32_t AddrIp(const sockaddr_in& a) { return ntohl(a.sin_addr.s_addr); }

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Dotted text or host name to a host-order IPv4; 0 when it does not resolve.
uint32_t ResolveIp(const std::string& text) {
  // Dotted text is converted without the resolver. Other names go through getaddrinfo, which can
  // block the calling thread, so no lock should be held around this call.
  if (text.empty()) return 0;
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) return ntohl(a.s_addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
  // The AF_INET hint makes the cast valid. The first address in the list is taken and the others
  // are ignored.
  const uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return ip;
}

bool IsSealed(const stZRS_UDP_PACKET* rec) { return (rec->dwFlags & kRecSealed) != 0; }

}  // namespace

// The timers start from the creation time rather than zero, so the first tick does not see an
// offline timeout or an overdue keep-alive.
CTrackerSession::CTrackerSession(ITrackerHost* host) : m_pHost(host) {
  m_nCreateTime = EngineNow();
  m_nNow = m_nCreateTime;
  m_nLastReply = m_nCreateTime;
  m_nLastKeepAlive = m_nCreateTime;
  m_nLastPacket2Tracker.store(m_nCreateTime);
  m_u64Tick = GetTickCount64();
  m_u64DupFilterPurge = m_u64Tick + kDupFilterPurgeMs;
  m_nAckedAnnouncePurge = m_nCreateTime + kAckedAnnouncePurgeSec;
  m_nCustomListPurge = m_nCreateTime + kCustomListPurgeSec;
}

// Links are closed and released before any record is deleted. The resend queue and the
// acknowledged announces take no lock because they belong to the work thread, which must have
// stopped using the session by now. Received records are the host's and go back to it instead of
// being deleted.
CTrackerSession::~CTrackerSession() {
  for (CTrackerTcpClient* c : m_vecTcpClients) {
    c->Close();
    c->Release();
  }
  m_vecTcpClients.clear();
  for (auto* r : m_queResend) delete r;
  for (auto* r : m_vecAckedAnnounce) delete r;
  {
    CAutoPortLock_PTR lock(&m_csWaiting);
    for (auto* r : m_vecWaiting) delete r;
    m_vecWaiting.clear();
  }
  {
    CAutoPortLock_PTR lock(&m_csRecv);
    for (auto* r : m_vecRecv) m_pHost->ReturnRecvRecord(r);
    m_vecRecv.clear();
  }
  CAutoPortLock_PTR lock(&m_csPool);
  for (auto* r : m_vecPool) delete r;
  m_vecPool.clear();
}

// ---------------------------------------------------------------------------------------------
// Records and transaction ids

stZRS_UDP_PACKET* CTrackerSession::GetMemPool() {
  stZRS_UDP_PACKET* rec = nullptr;
  {
    CAutoPortLock_PTR lock(&m_csPool);
    if (!m_vecPool.empty()) {
      rec = m_vecPool.back();
      m_vecPool.pop_back();
    }
  }
  // Allocation happens outside the lock. New and reused records both pass through the initialiser,
  // because callers set only some fields and rely on a clear address and a clear sealed bit.
  if (!rec) rec = new stZRS_UDP_PACKET;
  Init_ZRS_UDP_PACKET(rec, 2);
  return rec;
}

// Takes ownership: the caller must not touch the record afterwards. Once kPoolKeep records are
// held, further ones are deleted, which bounds the pool after a burst.
void CTrackerSession::AddMemPool(stZRS_UDP_PACKET* rec) {
  if (!rec) return;
  {
    CAutoPortLock_PTR lock(&m_csPool);
    if (static_cast<int>(m_vecPool.size()) < kPoolKeep) {
      m_vecPool.push_back(rec);
      return;
    }
  }
  delete rec;
}

void CTrackerSession::AddMemPool(std::vector<stZRS_UDP_PACKET*>& recs) {
  for (auto* r : recs) AddMemPool(r);
  recs.clear();
}

// Hands out the first of `advance` consecutive ids and reserves the rest: with the counter at
// 1000, advance 8 returns 1000 and the next caller gets 1008. The lock keeps ranges taken by
// different threads apart. The counter simply wraps at 32 bits.
uint32_t CTrackerSession::NextTransId(int advance) {
  CAutoPortLock_PTR lock(&m_csCounter);
  if (!m_bTransIdSeeded) {
    const uint32_t local = m_pHost->GetLocalAddr().ip;
    // The seed is a random number from 0 to 32766 plus the low eight bits of the local address in
    // bits 17 to 24. An address ending in 5 adds 5 << 17, or 0xA0000.
    m_dwTransId = static_cast<uint32_t>(rand() % 32767) + ((local << 17) & 0x1FE0000u);
    m_bTransIdSeeded = true;
  }
  const uint32_t id = m_dwTransId;
  m_dwTransId += static_cast<uint32_t>(advance);
  return id;
}

void CTrackerSession::Add2WaitingSendPacketList(stZRS_UDP_PACKET* rec) {
  if (!rec) return;
  // Records without a due tick get one here. Unsealed announces are stamped again in
  // ProcessWaitingList, sealed messages keep this one.
  if (rec->u64Tick == 0) rec->u64Tick = GetTickCount64() + kResendMs;
  CAutoPortLock_PTR lock(&m_csWaiting);
  m_vecWaiting.push_back(rec);
  // Set under the same lock that ProcessWaitingList holds while it swaps the list and clears the
  // flag. A record pushed just after the swap therefore leaves the flag set and is picked up next
  // time.
  m_bWaitingChanged.store(true);
  m_pHost->WakeSessionThread();
}

// Replaces any earlier list for this hash and restarts its age. Zero addresses are skipped without
// using up a place, and the list stops at kMaxCustomTrackers. It is built before the lock is
// taken; m_csCounter guards these lists as well as the transaction ids.
void CTrackerSession::AddCustomTrackerList(const uint8_t hash20[20], const std::vector<uint32_t>& ips) {
  std::array<uint8_t, 20> key;
  std::memcpy(key.data(), hash20, 20);
  CustomList l;
  l.time = EngineNow();
  for (uint32_t ip : ips) {
    if (static_cast<int>(l.ips.size()) >= kMaxCustomTrackers) break;
    if (ip) l.ips.push_back(ip);
  }
  CAutoPortLock_PTR lock(&m_csCounter);
  m_mapCustomLists[key] = std::move(l);
}

// Copies the list out, so the caller can walk it without the lock. With no entry for the hash, ips
// is left as it was.
bool CTrackerSession::GetCustomTrackerList(const uint8_t hash20[20], std::vector<uint32_t>& ips) {
  std::array<uint8_t, 20> key;
  std::memcpy(key.data(), hash20, 20);
  CAutoPortLock_PTR lock(&m_csCounter);
  auto it = m_mapCustomLists.find(key);
  if (it == m_mapCustomLists.end()) return false;
  ips = it->second.ips;
  return !ips.empty();
}

bool CTrackerSession::IsLiveSession(const uint8_t hash20[20]) {
  // A live session is recognised by the last four of the hash's 20 bytes being zero.
  // ProcessAnnounceReply uses this to choose between the live and the film path.
  return hash20 && hash20[16] == 0 && hash20[17] == 0 && hash20[18] == 0 && hash20[19] == 0;
}

CTrackerTcpClient* CTrackerSession::GetTrackerTcpClient(const char* ipText) {
  if (!ipText) return nullptr;
  for (CTrackerTcpClient* c : m_vecTcpClients) {
    // The peer address is compared as text, so ipText must be in the dotted form inet_ntop writes.
    if (c->IsPort80Allowed() && !c->IsClosed() && c->GetPeerAddr() == ipText) return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sending

void CTrackerSession::SendRecord(stZRS_UDP_PACKET* rec) {
  // A record without address, port or envelope is passed over silently. The resend path relies on
  // this: an announce that has found no tracker stays queued and costs nothing on the wire.
  if (rec->addr.sin_addr.s_addr == 0 || rec->addr.sin_port == 0 || !IsSealed(rec)) return;
  m_pHost->SendUdp(rec->pData, rec->nLen, rec->addr);
}

// Envelopes the packet in place, using the gap of ZRS_HEADER_LEN bytes that builders leave before
// the body. nLen changes here from the body's length to the whole packet's. The sealed bit makes a
// second call harmless; without it a resend would envelope the envelope.
bool CTrackerSession::SealForTracker(stZRS_UDP_PACKET* rec) {
  if (IsSealed(rec)) return true;
  uint8_t header[ZRS_HEADER_LEN];
  m_pHost->GetPacketHeader(header);
  rec->nLen = ZrsSealWithHeader(rec->pData, rec->nLen, header);
  rec->dwFlags |= kRecSealed;
  return rec->nLen > 0;
}

// Fills in what is missing: the tracker is looked up by the record's hash, and a zero port becomes
// kTrackerPort. On false the address is still zero, so a later round can try again. An address set
// by the caller, such as a custom tracker's, is kept.
bool CTrackerSession::AddressRecord(stZRS_UDP_PACKET* rec) {
  if (rec->addr.sin_addr.s_addr == 0) {
    std::string t;
    if (!m_pHost->GetAnnounceTrackerAddr(rec->hash, t)) return false;
    const uint32_t ip = ResolveIp(t);
    if (!ip) return false;
    rec->addr.sin_addr.s_addr = htonl(ip);
  }
  rec->addr.sin_family = AF_INET;
  if (rec->addr.sin_port == 0) rec->addr.sin_port = htons(kTrackerPort);
  return true;
}

// Returns a record even when nothing was built: bodyLen is then zero or less and the caller must
// give the record back to the pool. The body is still unsealed and lies behind the header gap.
stZRS_UDP_PACKET* CTrackerSession::MakeTrackerRecord(uint32_t action, int& bodyLen) {
  stZRS_UDP_PACKET* rec = GetMemPool();
  uint8_t* body = rec->pData + ZRS_HEADER_LEN;
  const uint32_t tid = NextTransId();
  uint8_t peerId[20];
  m_pHost->GetPeerId(peerId);
  bodyLen = 0;
  switch (action) {
    case ZRS_ACT_LOGON: {
      ZrsLogonBody b;
      std::memcpy(b.peerId, peerId, 20);
      b.external = m_pHost->GetExternalAddr();
      b.local = m_pHost->GetLocalAddr();
      b.operChap = m_pHost->GetOperChap();
      b.subOperChap = m_pHost->GetSubOperChap();
      b.installDays = m_pHost->GetInstallDays();
      bodyLen = ZrsBuildLogon(b, tid, body, kMaxBody);
      break;
    }
    case ZRS_ACT_LOGOUT:
      bodyLen = ZrsBuildLogout(peerId, static_cast<uint16_t>(m_pHost->GetNatType()), tid, body, kMaxBody);
      break;
    case ZRS_ACT_KEEPALIVE: {
      ZrsKeepAliveBody b;
      std::memcpy(b.peerId, peerId, 20);
      b.natType = static_cast<uint16_t>(m_pHost->GetNatType());
      b.external = m_pHost->GetExternalAddr();
      b.local = m_pHost->GetLocalAddr();
      b.uptimeSeconds = static_cast<uint32_t>(m_nNow - m_nCreateTime);
      b.installDays = m_pHost->GetInstallDays();
      m_pHost->GetFlowFigures(b);
      ZrsKeepAliveDetails d;
      // The body keeps a pointer to this local, so the packet has to be built inside this block,
      // before d goes out of scope.
      if (m_pHost->GetKeepAliveDetails(d)) b.details = &d;
      bodyLen = ZrsBuildKeepAlive(b, tid, body, kMaxBody);
      break;
    }
    case ZRS_ACT_MINI_KEEPALIVE:
      bodyLen = ZrsBuildMiniKeepAlive(peerId, m_pHost->GetExternalAddr(), tid, body, kMaxBody);
      break;
    default: break;
  }
  rec->nLen = bodyLen;
  rec->nType = static_cast<int32_t>(action);
  rec->dwTransID = tid;
  return rec;
}

// Takes ownership of rec. A kept record goes straight into m_queResend without a lock, so this
// must run on the thread that owns the queue. One that is not kept returns to the pool at once: a
// lost keep-alive is made good by the next one, not by a resend.
void CTrackerSession::SendToLogonTracker(stZRS_UDP_PACKET* rec, bool keepForResend) {
  rec->addr = PortMakeAddr(m_dwLogonTrackerIp, kTrackerPort);
  SealForTracker(rec);
  SendRecord(rec);
  m_nLastPacket2Tracker.store(m_nNow);
  if (keepForResend) {
    // Counts the sending just made; ProcessResendQueue adds one for each later round.
    rec->nSendCount = 1;
    rec->u64Tick = m_u64Tick + kResendMs;
    m_queResend.push_back(rec);
  } else {
    AddMemPool(rec);
  }
}

// The tracker is chosen by the engine's own peer id. If it cannot be found or resolved, state and
// m_nLastLogon stay as they were, so the logon gap does not start and the next tick can try again.
void CTrackerSession::SendLogon(bool byLogin) {
  uint8_t peerId[20];
  m_pHost->GetPeerId(peerId);
  std::string tracker;
  if (!m_pHost->GetLogonTrackerAddr(peerId, tracker)) return;
  const uint32_t ip = ResolveIp(tracker);
  if (!ip) return;
  m_dwLogonTrackerIp = ip;
  m_strLogonTracker = tracker;
  int len = 0;
  stZRS_UDP_PACKET* rec = MakeTrackerRecord(ZRS_ACT_LOGON, len);
  if (len <= 0) {
    AddMemPool(rec);
    return;
  }
  // Marks the logon so that ResendOrGiveUp returns the session to logged off when both UDP and TCP
  // fail to carry it.
  if (byLogin) rec->dwFlags |= kLogonByLogin;
  SendToLogonTracker(rec, true);
  m_nState.store(TRACKER_STATE_LOGON_SENT);
  m_nLastLogon = m_nNow;
}

// Returns 0 when a logon was attempted, -1 when the session is online or offline, -2 without a
// tracker list and -3 when the last logon is less than kLogonGapSec old. An offline session is
// refused for good.
int CTrackerSession::Login() {
  // Calls can come between ticks. Taking the maximum lets the session's clocks move forward but
  // never back, which the unsigned tick differences elsewhere depend on.
  m_nNow = std::max(m_nNow, EngineNow());
  m_u64Tick = std::max(m_u64Tick, GetTickCount64());
  const int st = m_nState.load();
  if (st == TRACKER_STATE_ONLINE || st == TRACKER_STATE_OFFLINE) return -1;
  if (!m_pHost->HasTrackerList()) return -2;
  if (m_nLastLogon != 0 && m_nNow - m_nLastLogon < kLogonGapSec) return -3;
  SendLogon(true);
  return 0;
}

// The state stays online here. It turns offline when the tracker's logout reply reaches
// ProcessUdpPacket, and until then the request is resent like a logon.
void CTrackerSession::Logout() {
  if (m_nState.load() != TRACKER_STATE_ONLINE) return;
  m_nNow = std::max(m_nNow, EngineNow());
  m_u64Tick = std::max(m_u64Tick, GetTickCount64());
  int len = 0;
  stZRS_UDP_PACKET* rec = MakeTrackerRecord(ZRS_ACT_LOGOUT, len);
  if (len <= 0) {
    AddMemPool(rec);
    return;
  }
  SendToLogonTracker(rec, true);
}

void CTrackerSession::SendKeepAlive() {
  int len = 0;
  stZRS_UDP_PACKET* rec = MakeTrackerRecord(ZRS_ACT_KEEPALIVE, len);
  // Moved on before the length check, so a body that cannot be built is tried again after a full
  // interval and not on every tick.
  m_nLastKeepAlive = m_nNow;
  if (len <= 0) {
    AddMemPool(rec);
    return;
  }
  SendToLogonTracker(rec, false);
}

// Leaves m_nLastKeepAlive alone, so mini keep-alives do not put off the full one. The send does
// renew m_nLastPacket2Tracker, which times the next mini.
void CTrackerSession::SendMiniKeepAlive() {
  int len = 0;
  stZRS_UDP_PACKET* rec = MakeTrackerRecord(ZRS_ACT_MINI_KEEPALIVE, len);
  if (len <= 0) {
    AddMemPool(rec);
    return;
  }
  SendToLogonTracker(rec, false);
}

// Carries the id of the datagram being acknowledged and takes none of its own. It is built on the
// stack and not queued: if it is lost, the sender's repeat is acknowledged again by
// ProcessUdpPacket.
void CTrackerSession::SendAck(uint32_t tid, const sockaddr_in& to) {
  uint8_t pkt[ZRS_HEADER_LEN + ZRS_ACK_LEN];
  const int n = ZrsBuildAck(tid, pkt + ZRS_HEADER_LEN, ZRS_ACK_LEN);
  uint8_t header[ZRS_HEADER_LEN];
  m_pHost->GetPacketHeader(header);
  const int len = ZrsSealWithHeader(pkt, n, header);
  m_pHost->SendUdp(pkt, len, to);
}

// Queues one announce for each custom tracker of the hash, or a single one whose tracker is looked
// up later. Three custom trackers give three records with separate ids. It touches only locked or
// atomic session state and leaves addressing and sealing to the work thread. The result is 1 in
// every case, so it says nothing about success.
int CTrackerSession::SendAnnounce2Tracker(const char* hash20, uint64_t first, uint64_t second, uint64_t third,
                                          int event, int, bool b0, bool b1, bool b2, bool b3, bool b4, bool b5,
                                          unsigned value, int extraLen, const unsigned char* extra) {
  if (!hash20) return 1;
  const auto* hash = reinterpret_cast<const uint8_t*>(hash20);
  std::vector<uint32_t> custom;
  GetCustomTrackerList(hash, custom);
  const size_t n = std::max<size_t>(1, custom.size());
  uint8_t peerId[20];
  m_pHost->GetPeerId(peerId);
  const bool neverHeard = m_nUdpPacketsReceived.load() == 0;
  for (size_t i = 0; i < n; ++i) {
    stZRS_UDP_PACKET* rec = GetMemPool();
    ZrsAnnounceBody b;
    std::memcpy(b.hash, hash, 20);
    std::memcpy(b.peerId, peerId, 20);
    b.first = first;
    b.second = second;
    b.third = third;
    b.event = static_cast<uint32_t>(event);
    b.natType = static_cast<uint16_t>(m_pHost->GetNatType());
    b.external = m_pHost->GetExternalAddr();
    b.local = m_pHost->GetLocalAddr();
    const bool flags[6] = {b0, b1, b2, b3, b4, b5};
    uint32_t bits = 0;
    // Packs the flags so that flag k becomes bit k: b0, b1 and b5 give 1 + 2 + 32 = 35. The record
    // keeps them so that ResendLiveAnnounce can repeat the announce with the same flags.
    for (int k = 0; k < 6; ++k) {
      b.flags[k] = flags[k];
      if (flags[k]) bits |= 1u << k;
    }
    b.value = value;
    b.extra = extra;
    b.extraLen = extra ? extraLen : 0;
    // Event 2 reserves the 8 ids its reply packets may carry.
    const uint32_t tid = NextTransId(event == 2 ? 8 : 1);
    const int len = ZrsBuildAnnounce(b, tid, rec->pData + ZRS_HEADER_LEN, kMaxBody);
    if (len <= 0) {
      std::fprintf(stderr, "CTrackerSession: announce with %d bytes of block map does not fit\n", extraLen);
      AddMemPool(rec);
      continue;
    }
    rec->nLen = len;
    rec->nType = ZRS_ACT_ANNOUNCE;
    rec->nEvent = event;
    std::memcpy(rec->hash, hash, 20);
    rec->dwTransID = tid;
    rec->dwFlags = bits;
    // When no UDP packet has ever come in, the count starts at 5. That still passes the "below 6"
    // test for the first sending, but leaves fewer repeats before the TCP fallback is tried.
    rec->nSendCount = neverHeard ? 5 : 0;
    if (i < custom.size()) rec->addr = PortMakeAddr(custom[i], kTrackerPort);
    Add2WaitingSendPacketList(rec);
  }
  return 1;
}

// Sends directly to targets of NAT type 1 or 6 and relays to the rest through the target's logon
// tracker. True means the message was queued, not that it arrived.
bool CTrackerSession::SendMsg2Peer(int kind, const char* target20, unsigned, int targetNatType, unsigned targetIp,
                                   unsigned short targetPort, const char* payload, int len) {
  if (!target20 || len < 0 || (len > 0 && !payload)) return false;
  const auto* target = reinterpret_cast<const uint8_t*>(target20);
  const bool direct = targetNatType == 1 || targetNatType == 6;
  if (direct && (targetIp == 0 || targetPort == 0)) return false;  // no address to send it to
  if (!direct) {
    const int mode = m_pHost->GetRelayMode();
    // Modes 1 and 2 relay every message. Above 2 the mode sets a share: with mode 5, draws 0 to 5
    // pass and 6 to 9 are refused, so six in ten go through. A refused message returns before the
    // probe below.
    if (mode <= 0 || (mode > 2 && rand() % 10 > mode)) return false;
    const int own = m_pHost->GetNatType();
    if (own == 3 || own > 6) m_pHost->SendProbe(targetIp, targetPort);
  }
  stZRS_UDP_PACKET* rec = GetMemPool();
  uint8_t peerId[20];
  m_pHost->GetPeerId(peerId);
  const uint32_t tid = NextTransId();
  const uint32_t action = direct ? ZRS_ACT_PEER_MSG : ZRS_ACT_RELAY_MSG;
  const int n = ZrsBuildPeerMsg(action, tid, peerId, target, static_cast<uint32_t>(kind),
                                reinterpret_cast<const uint8_t*>(payload), len, rec->pData + ZRS_HEADER_LEN, kMaxBody);
  if (n <= 0) {
    AddMemPool(rec);
    return false;
  }
  // A direct message also needs bit 0x20 in byte 15 of the target's id, whereas a relayed one
  // depends on the engine's setting alone.
  const bool header = m_pHost->IsHeaderCryptOn() && (!direct || (target[15] & 0x20) != 0);
  if (header) {
    rec->nLen = ZrsSealWithFreshHeader(rec->pData, n);
  } else {
    // The plain form has no header in front, so the body moves down to the start of the buffer.
    // The ranges overlap, hence memmove.
    std::memmove(rec->pData, rec->pData + ZRS_HEADER_LEN, static_cast<size_t>(n));
    rec->nLen = ZrsSealPlain(rec->pData, n, m_pHost->GetDefaultCipher());
  }
  rec->dwFlags |= kRecSealed;
  rec->nType = static_cast<int32_t>(action);
  // Starts part of the way to kMaxUdpSendings, so an unanswered message reaches the relay or TCP
  // step after fewer repeats.
  rec->nSendCount = 3;
  rec->dwTransID = tid;
  // Here the hash field holds the target's peer id. ProcessWaitingList and RelayUnansweredMessage
  // use it to find the target's logon tracker.
  std::memcpy(rec->hash, target, 20);
  if (direct) {
    rec->addr = PortMakeAddr(targetIp, targetPort);
    // A relayed record gets neither address nor this bit. Its zero address is what tells
    // ProcessWaitingList to look up the tracker and send it.
    rec->dwFlags |= kRecSendOnTake;
  }
  // The work thread sends it when it takes it from the waiting list: a direct message to the
  // target, a relayed one to the target's logon tracker, which only the work thread may look up.
  Add2WaitingSendPacketList(rec);
  return true;
}

// Returns 0 for bad arguments or a body that cannot be built, and 1 otherwise, even when the
// report is dropped because the server does not resolve. The name is resolved on the caller's
// thread, which may have to wait for it.
int CTrackerSession::SendMsg2StatServer(unsigned short reportType, const char* payload, int len) {
  if (len < 0 || (len > 0 && !payload)) return 0;
  // Longer payloads are cut to what one record carries.
  len = std::min(len, kMaxBody - ZRS_STAT_REPORT_LEN);
  uint16_t port = 0;
  const std::string host = m_pHost->GetStatServer(port);
  const uint32_t ip = ResolveIp(host);
  if (!ip || !port) {
    port::Logf(port::kLogInfo, "CTrackerSession: statistics server '%s' does not resolve, report %u dropped\n",
               host.c_str(), reportType);
    return 1;
  }
  stZRS_UDP_PACKET* rec = GetMemPool();
  uint8_t peerId[20];
  m_pHost->GetPeerId(peerId);
  const uint32_t tid = NextTransId();
  const int n = ZrsBuildStatReport(tid, peerId, reportType, reinterpret_cast<const uint8_t*>(payload), len,
                                   rec->pData + ZRS_HEADER_LEN, kMaxBody);
  if (n <= 0) {
    AddMemPool(rec);
    return 0;
  }
  if (m_pHost->IsHeaderCryptOn()) {
    rec->nLen = ZrsSealWithFreshHeader(rec->pData, n);
  } else {
    std::memmove(rec->pData, rec->pData + ZRS_HEADER_LEN, static_cast<size_t>(n));
    rec->nLen = ZrsSealPlain(rec->pData, n, m_pHost->GetDefaultCipher());
  }
  rec->dwFlags |= kRecSealed;
  rec->nType = ZRS_ACT_STAT_REPORT;
  rec->dwTransID = tid;
  rec->addr = PortMakeAddr(ip, port);
  rec->dwFlags |= kRecSendOnTake;
  Add2WaitingSendPacketList(rec);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// The tick

void CTrackerSession::RunCallBack(long now) {
  // Both clocks are read once and then stand for the whole tick, so steps that compare or stamp
  // times agree with each other.
  m_nNow = now;
  m_u64Tick = GetTickCount64();
  // Requests handed over by other threads join the resend queue first, so that an answer that
  // came back at once still finds the request it answers.
  ProcessWaitingList();
  ProcessUdpPackets();
  const int st = m_nState.load();
  if (st == TRACKER_STATE_LOGGED_OFF) {
    // Called on every tick while logged off; the tracker list and gap tests inside Login hold it
    // back.
    Login();
  } else if (st == TRACKER_STATE_ONLINE || st == TRACKER_STATE_OFFLINE) {
    CheckOnlineStatus();
  } else if (st == TRACKER_STATE_LOGON_SENT && m_nNow - m_nLastLogon > kLogonGiveUpSec) {
    // Neither UDP nor a TCP link brought an answer (a TCP link that failed does not say so).
    OnLogonGivenUp();
  }
  ProcessResendQueue();
  PurgeDupFilter();
  PurgeAckedAnnounces();
  PurgeTcpClients();
  PurgeCustomLists();
}

// Returns the earliest tick at which RunCallBack has something to do, or `now` when another thread
// has handed over work. A timer added to RunCallBack must be added here too, or it may run late.
uint64_t CTrackerSession::GetNextDueTick(uint64_t now) {
  if (m_bWaitingChanged.load() || m_bNewRecv.load()) return now;
  // TCP links to trackers are sockets of the work thread, which turns on short slices while it
  // has any. The rest is timed: the oldest resend, the duplicate filter's purge, and the
  // second-based timers of RunCallBack, each at the first second its test in RunCallBack passes.
  uint64_t due = m_u64DupFilterPurge;
  // Looking at the front is enough, because ProcessResendQueue also stops at the first record that
  // is not yet due.
  if (!m_queResend.empty()) due = std::min(due, m_queResend.front()->u64Tick);
  if (!m_vecTcpClients.empty()) due = std::min(due, now + kPortShortTurnMs);
  long sec = std::min(m_nAckedAnnouncePurge, m_nCustomListPurge);
  switch (m_nState.load()) {
    // Login passes as soon as the gap is reached, so no extra second is added here. The timers
    // below are tested with "greater than" and need one: a keep-alive at second 100 with an
    // interval of 60 is due at 161. Zero means no logon has been tried yet, which is due at once.
    case TRACKER_STATE_LOGGED_OFF:
      // Without a tracker list Login waits for it; its arrival logs on at once.
      if (m_pHost->HasTrackerList()) sec = std::min(sec, m_nLastLogon != 0 ? m_nLastLogon + kLogonGapSec : 0L);
      break;
    case TRACKER_STATE_LOGON_SENT:
      sec = std::min(sec, m_nLastLogon + kLogonGiveUpSec + 1);
      break;
    case TRACKER_STATE_ONLINE:
      sec = std::min(sec, m_nLastKeepAlive + static_cast<long>(m_nKeepAliveInterval) + 1);
      sec = std::min(sec, m_nLastPacket2Tracker.load() + static_cast<long>(m_nMiniInterval) + 1);
      // An online session is also subject to the offline timeout.
      [[fallthrough]];
    case TRACKER_STATE_OFFLINE:
      sec = std::min(sec, m_nLastReply + static_cast<long>(m_nOfflineTimeout) + 1);
      break;
    default:
      break;
  }
  return std::min(due, EngineSecondTick(sec));
}

void CTrackerSession::CheckOnlineStatus() {
  if (m_nNow - m_nLastReply > static_cast<long>(m_nOfflineTimeout)) {
    // Restarted even when already offline. Otherwise GetNextDueTick would keep returning a moment
    // in the past and the work thread would get no rest.
    m_nLastReply = m_nNow;
    if (m_nState.load() == TRACKER_STATE_ONLINE) {
      std::fprintf(stderr, "CTrackerSession: no reply from the tracker for %u s, offline\n", m_nOfflineTimeout);
      ++m_nLogonFailures;
    }
    m_nState.store(TRACKER_STATE_OFFLINE);
  } else if (m_nState.load() == TRACKER_STATE_ONLINE) {
    // The order matters: a full keep-alive renews m_nLastPacket2Tracker, so the mini test below
    // fails and the two do not go out together.
    if (m_nNow - m_nLastKeepAlive > static_cast<long>(m_nKeepAliveInterval)) SendKeepAlive();
    if (m_nNow - m_nLastPacket2Tracker.load() > static_cast<long>(m_nMiniInterval)) SendMiniKeepAlive();
  }
  // Offline is final: no logon, keep-alive or mini keep-alive goes out any more (announces,
  // messages and reports still do).
}

// Back in the logged-off state, the next tick calls Login again, which still waits until
// kLogonGapSec has passed since the last logon.
void CTrackerSession::OnLogonGivenUp() {
  m_nState.store(TRACKER_STATE_LOGGED_OFF);
  ++m_nLogonFailures;
}

void CTrackerSession::OnTcpLogonLost() {
  // A link can be lost after a UDP answer has already put the session online. The state test keeps
  // that from undoing the logon.
  if (m_nState.load() == TRACKER_STATE_LOGON_SENT) OnLogonGivenUp();
}

void CTrackerSession::ProcessWaitingList() {
  if (!m_bWaitingChanged.load()) return;
  std::vector<stZRS_UDP_PACKET*> recs;
  {
    CAutoPortLock_PTR lock(&m_csWaiting);
    // The list is swapped out so that the name lookups and sendings below run without the lock and
    // do not hold up threads that queue requests.
    recs.swap(m_vecWaiting);
    m_bWaitingChanged.store(false);
  }
  for (stZRS_UDP_PACKET* rec : recs) {
    if (rec->dwFlags & kRecSendOnTake) {
      // Cleared before the first sending; later ones are counted and timed by the resend queue.
      rec->dwFlags &= ~kRecSendOnTake;
      SendRecord(rec);
    }
    // A relayed message not yet addressed. Unlike an announce, it is dropped at once when no
    // tracker is found.
    if (IsSealed(rec) && rec->nType == ZRS_ACT_RELAY_MSG && rec->addr.sin_addr.s_addr == 0) {
      std::string tracker;
      const uint32_t ip = m_pHost->GetLogonTrackerAddr(rec->hash, tracker) ? ResolveIp(tracker) : 0;
      if (!ip) {
        AddMemPool(rec);  // no tracker to relay through
        continue;
      }
      rec->addr = PortMakeAddr(ip, kTrackerPort);
      SendRecord(rec);
      // Any packet to the logon tracker keeps the link alive, so it puts off the next mini
      // keep-alive.
      if (ip == m_dwLogonTrackerIp) m_nLastPacket2Tracker.store(m_nNow);
    }
    if (!IsSealed(rec)) {
      // Announces: addressed to the announce tracker (or their custom tracker), enveloped with
      // the engine's header and sent unless they are down to their last sendings.
      rec->u64Tick = m_u64Tick + kResendMs;
      // The order matters: address first, then seal, then send. If no address is found the record
      // stays unsealed but still joins the queue below, where ProcessResendQueue tries again.
      if (AddressRecord(rec) && SealForTracker(rec) && rec->nSendCount < 6) SendRecord(rec);
    }
    m_queResend.push_back(rec);
  }
}

void CTrackerSession::ProcessResendQueue() {
  // Runs a second time in the tick to take in announces that handling the received packets has
  // just queued.
  ProcessWaitingList();
  while (!m_queResend.empty()) {
    stZRS_UDP_PACKET* rec = m_queResend.front();
    // Ends the loop: a record sent again gets a due tick kResendMs ahead and goes to the back, so
    // it is not handled twice in one pass.
    if (rec->u64Tick > m_u64Tick) break;
    m_queResend.pop_front();
    ++rec->nSendCount;
    // The count rises before the test, so a record leaves UDP in the round in which it reaches
    // kMaxUdpSendings.
    if (rec->nSendCount < kMaxUdpSendings) {
      // A record that found no tracker yet is addressed now, or waits unsent.
      if (!IsSealed(rec) && AddressRecord(rec)) SealForTracker(rec);
      SendRecord(rec);
      if (IsSealed(rec) && AddrIp(rec->addr) == m_dwLogonTrackerIp && ntohs(rec->addr.sin_port) == kTrackerPort)
        m_nLastPacket2Tracker.store(m_nNow);
      rec->u64Tick = m_u64Tick + kResendMs;
      m_queResend.push_back(rec);
      continue;
    }
    ResendOrGiveUp(rec);
  }
}

// Tries the last resorts in order: relaying a direct message (in relay mode 2), then TCP. Each
// takes the record over when it returns true, so only a record refused by both goes back to the
// pool. A logon handed to TCP is not given up here; OnTcpLogonLost or the time limit in
// RunCallBack deals with it.
void CTrackerSession::ResendOrGiveUp(stZRS_UDP_PACKET* rec) {
  if (rec->nType == ZRS_ACT_PEER_MSG && m_pHost->GetRelayMode() == 2 && RelayUnansweredMessage(rec)) return;
  if (ResendTcpPacket(rec)) return;
  if (rec->nType == ZRS_ACT_LOGON && (rec->dwFlags & kLogonByLogin)) OnLogonGivenUp();
  AddMemPool(rec);
}

bool CTrackerSession::RelayUnansweredMessage(stZRS_UDP_PACKET* rec) {
  std::string tracker;
  if (!m_pHost->GetLogonTrackerAddr(rec->hash, tracker)) return false;
  const uint32_t ip = ResolveIp(tracker);
  if (!ip) return false;
  int off = 0;
  // The plain body was not kept, so it is recovered from the sealed packet. The length limits that
  // follow make sure that the action field exists and that the body fits behind the header gap.
  const int len = ZrsRecoverBody(rec->pData, rec->nLen, m_pHost->GetDefaultCipher(), off);
  if (len < ZRS_PEER_MSG_LEN || len > kMaxBody) return false;
  uint8_t* body = rec->pData + ZRS_HEADER_LEN;
  // The recovered body may start at another offset. Both ways of sealing below expect it right
  // after the header gap.
  if (off != ZRS_HEADER_LEN) std::memmove(body, rec->pData + off, static_cast<size_t>(len));
  // Rewrites just the action, the four bytes at offset 8. The transaction id stays, so an answer
  // can still be matched by dwTransID.
  PutBE32(body + 8, ZRS_ACT_RELAY_MSG);
  if (m_pHost->IsHeaderCryptOn()) {
    uint8_t header[ZRS_HEADER_LEN];
    m_pHost->GetPacketHeader(header);
    rec->nLen = ZrsSealWithHeader(rec->pData, len, header);
  } else {
    std::memmove(rec->pData, body, static_cast<size_t>(len));
    rec->nLen = ZrsSealPlain(rec->pData, len, m_pHost->GetDefaultCipher());
  }
  // The new type keeps the message from being relayed a second time: when its repeats run out,
  // ResendOrGiveUp goes on to TCP. The sealed bit is still set from before, which is right for the
  // packet just sealed.
  rec->nType = ZRS_ACT_RELAY_MSG;
  rec->nSendCount = 4;
  rec->addr = PortMakeAddr(ip, kTrackerPort);
  SendRecord(rec);
  rec->u64Tick = m_u64Tick + kResendMs;
  m_queResend.push_back(rec);
  return true;
}

// True means that a TCP client now has the record; on false it is still the caller's to free.
// Packets that were not sealed or addressed cannot be sent this way.
bool CTrackerSession::ResendTcpPacket(stZRS_UDP_PACKET* rec) {
  if (!IsSealed(rec) || rec->addr.sin_addr.s_addr == 0 || !m_pHost->CanUseTcp()) return false;
  char ipText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &rec->addr.sin_addr, ipText, sizeof ipText);
  const bool toLogon = AddrIp(rec->addr) == m_dwLogonTrackerIp;
  auto anyTrackerClient = [this]() -> CTrackerTcpClient* {
    for (CTrackerTcpClient* c : m_vecTcpClients)
      if (c->IsPort80Allowed() && !c->IsClosed()) return c;
    return nullptr;
  };
  auto connectNew = [&](bool port80, unsigned short port) {
    auto* c = new CTrackerTcpClient(this, port80);
    if (rec->nType == ZRS_ACT_STAT_REPORT) c->SetReportsOnly();
    // A failed connection must leave the record untouched, since ResendOrGiveUp then returns it to
    // the pool. The client joins the list only once Connect2Tracker has succeeded.
    if (!c->Connect2Tracker(rec, false, toLogon, port)) {
      c->Release();
      return false;
    }
    m_vecTcpClients.push_back(c);
    return true;
  };
  CTrackerTcpClient* c = nullptr;
  switch (rec->nType) {
    case ZRS_ACT_STAT_REPORT: return connectNew(false, ntohs(rec->addr.sin_port));
    case ZRS_ACT_ANNOUNCE:
      // Other events want no reply data: ProcessUdpPacket passes on announce replies for event 2
      // alone.
      if (rec->nEvent != 2) return false;
      c = GetTrackerTcpClient(ipText);
      return c ? c->AddTrackerSendNode(rec) : connectNew(true, kTrackerPort);
    case ZRS_ACT_LOGON:
    case ZRS_ACT_KEEPALIVE:
      // A link to the record's own tracker is preferred, then any open tracker link, and a new
      // connection comes last.
      c = GetTrackerTcpClient(ipText);
      if (!c) c = anyTrackerClient();
      return c ? c->AddTrackerSendNode(rec) : connectNew(true, kTrackerPort);
    case ZRS_ACT_LOGOUT:
      c = GetTrackerTcpClient(ipText);
      if (!c) c = anyTrackerClient();
      // A logout uses a link that exists but does not open one, as is the case for relayed
      // messages below.
      return c && c->AddTrackerSendNode(rec);
    case ZRS_ACT_RELAY_MSG: c = GetTrackerTcpClient(ipText); return c && c->AddTrackerSendNode(rec);
    default: return false;
  }
}

void CTrackerSession::PurgeDupFilter() {
  // Runs when the timer is due or when the filter has reached kMaxDupEntries, whichever comes
  // first.
  if (m_u64Tick < m_u64DupFilterPurge && m_mapDupFilter.size() < kMaxDupEntries) return;
  m_u64DupFilterPurge = m_u64Tick + kDupFilterPurgeMs;
  for (auto it = m_mapDupFilter.begin(); it != m_mapDupFilter.end();) {
    if (m_u64Tick - it->second > kDupFilterKeepMs) it = m_mapDupFilter.erase(it);
    else ++it;
  }
  // A flood of distinct ids within the keep time: the filter's memory goes, never the process's.
  if (m_mapDupFilter.size() >= kMaxDupEntries) m_mapDupFilter.clear();
}

// Also records the id, so a second call with the same arguments returns true. The address fills
// the upper half of the key: 0x0A000001 with id 0x2A gives 0x0A0000010000002A. An existing entry
// keeps its first time, so repeats do not extend its life.
bool CTrackerSession::IsDuplicate(uint32_t ip, uint32_t tid) {
  if (m_mapDupFilter.size() >= kMaxDupEntries) PurgeDupFilter();
  const uint64_t key = static_cast<uint64_t>(ip) << 32 | tid;
  return !m_mapDupFilter.try_emplace(key, m_u64Tick).second;
}

void CTrackerSession::PurgeAckedAnnounces() {
  if (m_nNow < m_nAckedAnnouncePurge) return;
  m_nAckedAnnouncePurge = m_nNow + kAckedAnnouncePurgeSec;
  // Compacts the vector in place. The write position never passes the read position, so no record
  // is overwritten before it has been looked at.
  auto keep = m_vecAckedAnnounce.begin();
  for (auto* rec : m_vecAckedAnnounce) {
    if (m_u64Tick - rec->u64Tick > kDupFilterKeepMs) AddMemPool(rec);
    else *keep++ = rec;
  }
  m_vecAckedAnnounce.erase(keep, m_vecAckedAnnounce.end());
}

void CTrackerSession::PurgeTcpClients() {
  const uint32_t now = GetTickCount();
  for (auto it = m_vecTcpClients.begin(); it != m_vecTcpClients.end();) {
    CTrackerTcpClient* c = *it;
    // Unsigned subtraction stays correct when the 32-bit tick wraps: created at 0xFFFFFF00 and
    // checked at 0x100, the link is 0x200 ms old.
    if (c->IsClosed() || now - c->GetCreateTick() >= kTcpClientLifeMs) {
      // Asked before Release, after which the object may be gone.
      const bool lostLogon = c->CarriesLogon();
      it = m_vecTcpClients.erase(it);
      c->Close();
      c->Release();
      if (lostLogon) OnTcpLogonLost();
    } else {
      ++it;
    }
  }
}

void CTrackerSession::PurgeCustomLists() {
  if (m_nNow < m_nCustomListPurge) return;
  m_nCustomListPurge = m_nNow + kCustomListPurgeSec;
  // Other threads read and replace these lists while announcing, hence the lock. Age counts from
  // the last AddCustomTrackerList for the hash.
  CAutoPortLock_PTR lock(&m_csCounter);
  for (auto it = m_mapCustomLists.begin(); it != m_mapCustomLists.end();) {
    if (m_nNow - it->second.time > kCustomListKeepSec) it = m_mapCustomLists.erase(it);
    else ++it;
  }
}

// ---------------------------------------------------------------------------------------------
// Receiving

void CTrackerSession::AddZrsUdpRecvPackets(stZRS_UDP_PACKET* rec) {
  // Queues without waking the work thread. The receiver hands over a batch and then calls
  // AddZrsUdpRecvPacketsEnd once, without which the records wait unnoticed.
  if (!rec) return;
  CAutoPortLock_PTR lock(&m_csRecv);
  m_vecRecv.push_back(rec);
}

void CTrackerSession::AddZrsUdpRecvPacketsEnd() {
  m_bNewRecv.store(true);
  m_pHost->WakeSessionThread();
}

void CTrackerSession::ProcessUdpPackets() {
  if (!m_bNewRecv.load()) return;
  std::vector<stZRS_UDP_PACKET*> recs;
  {
    CAutoPortLock_PTR lock(&m_csRecv);
    recs.swap(m_vecRecv);
    // If the batch is taken before AddZrsUdpRecvPacketsEnd sets the flag, the flag causes one pass
    // over an empty list and nothing is lost.
    m_bNewRecv.store(false);
  }
  m_nUdpPacketsReceived.fetch_add(static_cast<int>(recs.size()));
  for (stZRS_UDP_PACKET* rec : recs) {
    // True means that a host delivery call has taken the record, so it must not be returned here
    // as well.
    if (!ProcessUdpPacket(rec)) m_pHost->ReturnRecvRecord(rec);
  }
}

bool CTrackerSession::IsFromLogonTracker(const sockaddr_in& from) const {
  // Before the first logon the address is zero. The first test keeps a zero source address from
  // matching it.
  return m_dwLogonTrackerIp != 0 && AddrIp(from) == m_dwLogonTrackerIp && ntohs(from.sin_port) == kTrackerPort;
}

bool CTrackerSession::IsFromTracker(const sockaddr_in& from) const {
  if (ntohs(from.sin_port) != kTrackerPort) return false;
  return IsFromLogonTracker(from) || m_pHost->IsTrackerAddr(AddrIp(from));
}

// Acknowledges the datagram, matches it to a request and acts on it. Matching retires the request
// from the resend queue, which is what stops its repeats. The result is true only when an announce
// reply was handed to the host.
bool CTrackerSession::ProcessUdpPacket(stZRS_UDP_PACKET* rec) {
  const uint8_t* body = rec->pData;
  const int len = rec->nLen;
  ZrsHead h;
  if (!ZrsParseHead(body, len, h)) return false;
  const sockaddr_in from = rec->addr;
  if (h.action == ZRS_ACT_RELAY_MSG || h.action == ZRS_ACT_PEER_MSG) {
    ZrsPeerMsg m;
    if (!ZrsParsePeerMsg(body, len, m)) return false;  // shorter than its own header
    // Relayed messages come through a tracker; anyone else's are forged.
    if (h.action == ZRS_ACT_RELAY_MSG && !IsFromTracker(from)) return false;
  }
  // Acknowledgements are not acknowledged themselves, or two ends would answer each other without
  // end.
  if (h.action != ZRS_ACT_ACK) {
    // Comes before the duplicate test because a repeat suggests that the earlier acknowledgement
    // was lost. Without a new one the sender would go on repeating.
    SendAck(h.tid, from);
    if (IsFromLogonTracker(from)) m_nLastPacket2Tracker.store(m_nNow);
    if (h.action == ZRS_ACT_RELAY_MSG || h.action == ZRS_ACT_PEER_MSG) m_pHost->OnPeerMessage(body, len, from);
    // Duplicates were acknowledged again; nothing more.
    if (IsDuplicate(AddrIp(from), h.tid)) return false;
  }

  // Match it to a request.
  bool matched = false;
  int event = 0;
  uint32_t flags = 0;
  uint8_t hash[20] = {};
  for (auto it = m_queResend.begin(); it != m_queResend.end(); ++it) {
    stZRS_UDP_PACKET* r = *it;
    if (!SameEndpoint(r->addr, from)) continue;
    // A reply must come from the endpoint the request went to. Announce replies may use any of the
    // eight reserved ids: for request 1000, 1000 to 1007 match, while 999 wraps to a huge unsigned
    // difference and does not.
    const bool idMatch = r->dwTransID == h.tid ||
                         (h.action == ZRS_ACT_ANNOUNCE && r->nType == ZRS_ACT_ANNOUNCE && h.tid - r->dwTransID < 8);
    if (!idMatch) continue;
    m_queResend.erase(it);
    matched = true;
    event = r->nEvent;
    flags = r->dwFlags & ~kRecSealed;
    std::memcpy(hash, r->hash, 20);
    // A bare acknowledgement also matches, and the reply may come in several datagrams, so an
    // event 2 announce is kept to be found again. From here on u64Tick holds the time of the
    // match, from which PurgeAckedAnnounces counts.
    if (r->nType == ZRS_ACT_ANNOUNCE && r->nEvent == 2) {
      r->u64Tick = m_u64Tick;
      m_vecAckedAnnounce.push_back(r);
    } else {
      AddMemPool(r);
    }
    break;
  }
  if (!matched && h.action == ZRS_ACT_ANNOUNCE) {
    // The record stays in the list after a match, because further parts of the same reply may
    // follow.
    for (stZRS_UDP_PACKET* r : m_vecAckedAnnounce) {
      if (SameEndpoint(r->addr, from) && h.tid - r->dwTransID < 8) {
        matched = true;
        event = r->nEvent;
        flags = r->dwFlags & ~kRecSealed;
        std::memcpy(hash, r->hash, 20);
        break;
      }
    }
  }

  switch (h.action) {
    case ZRS_ACT_ANNOUNCE:
      if (matched && event == 2) return ProcessAnnounceReply(rec, hash, event, flags);
      return false;
    case ZRS_ACT_LOGON: {
      // An earlier acknowledgement may already have removed the logon from the queue, so its reply
      // is also accepted unmatched from the logon tracker.
      if (!matched && !IsFromLogonTracker(from)) return false;
      ZrsLogonReply reply;
      if (ZrsParseLogonReply(body, len, reply)) ProcessLogonReply(reply, false);
      return false;
    }
    case ZRS_ACT_LOGOUT:
      // Login refuses an offline session, so a logout reply ends the session's logons.
      if (matched || IsFromLogonTracker(from)) m_nState.store(TRACKER_STATE_OFFLINE);
      return false;
    case ZRS_ACT_KEEPALIVE:
      if (matched || IsFromLogonTracker(from)) ProcessKeepAliveReply(body, len);
      return false;
    default: return false;
  }
}

void CTrackerSession::ProcessLogonReply(const ZrsLogonReply& in, bool viaTcp) {
  ZrsLogonReply reply = in;
  if (viaTcp) {
    // Over TCP the tracker is reached less often: three times the intervals, and mini
    // keep-alives at six times the keep-alive interval.
    reply.miniInterval = in.keepAliveInterval * 6;
    // A tracker answer of 60 s keep-alive and 180 s offline timeout becomes 180 s and 540 s over
    // TCP, with mini keep-alives every 360 s. The factors apply to `in`, so the order of these
    // lines does not matter.
    reply.keepAliveInterval = in.keepAliveInterval * 3;
    reply.offlineTimeout = in.offlineTimeout * 3;
  }
  m_nKeepAliveInterval = reply.keepAliveInterval;
  m_nOfflineTimeout = reply.offlineTimeout;
  // A floor of 5 s keeps a zero or tiny interval from causing a mini keep-alive on nearly every
  // tick. The result is written back so that the host sees the interval in use.
  m_nMiniInterval = std::max<uint32_t>(5, reply.miniInterval);
  reply.miniInterval = m_nMiniInterval;
  m_nLastReply = m_nNow;
  m_nLastKeepAlive = m_nNow;
  m_pHost->SetExternalAddr(reply.external.ip, reply.external.port, !viaTcp);
  // Set before OnLogonReply, so the host already finds the session online when it is told.
  m_nState.store(TRACKER_STATE_ONLINE);
  m_nLogonFailures = 0;
  m_pHost->OnLogonReply(reply, viaTcp);
}

void CTrackerSession::OnTcpLogonReply(const ZrsLogonReply& reply) {
  m_nNow = std::max(m_nNow, EngineNow());
  ProcessLogonReply(reply, true);
}

void CTrackerSession::OnTcpKeepAliveReply(uint32_t externalIp) {
  m_nNow = std::max(m_nNow, EngineNow());
  m_nLastReply = m_nNow;
  const ZrsAddr ext = m_pHost->GetExternalAddr();
  // The TCP reply brings an address but no port, so the known port is kept.
  if (externalIp != ext.ip) m_pHost->SetExternalAddr(externalIp, ext.port, false);
}

void CTrackerSession::ProcessKeepAliveReply(const uint8_t* body, int len) {
  ZrsKeepAliveReply r;
  // A reply that does not parse does not count as a sign of life, so the offline timeout keeps
  // running.
  if (!ZrsParseKeepAliveReply(body, len, r)) return;
  m_nLastReply = m_nNow;
  const ZrsAddr ext = m_pHost->GetExternalAddr();
  m_pHost->SetExternalAddr(ext.ip, r.external.port, true);
  if (r.external.ip != ext.ip) {
    m_pHost->SetExternalAddr(r.external.ip, r.external.port, true);
    m_pHost->OnExternalIpChanged(r.external.ip, r.external.port);
  }
  if (r.pops.empty() || !m_pHost->HasAppSink()) return;
  for (const ZrsPopRecord& pop : r.pops) {
    m_pHost->OnPopSysMsgReceive(pop.msgId);
    // Each message is reported to the host, but showing is limited to one per kPopUpGapSec. Of two
    // messages in one reply the second finds a gap of zero and is not shown, nor is it kept for
    // later.
    if (m_nNow - m_nLastPopUp > kPopUpGapSec) {
      m_pHost->ShowPopSysMsg(pop);
      m_nLastPopUp = m_nNow;
    }
  }
}

bool CTrackerSession::ProcessAnnounceReply(stZRS_UDP_PACKET* rec, const uint8_t hash[20], int event, uint32_t flags) {
  ZrsAnnounceReply r;
  if (!ZrsParseAnnounceReply(rec->pData, rec->nLen, r)) return false;
  if (IsLiveSession(hash)) {
    // This reply names other trackers instead of peers. Their addresses become the custom list and
    // the announce goes out again to them, so the record itself is not delivered.
    if (r.offsetForm && (r.flags & ZRS_ANNOUNCE_FLAG_LIVE_TRACKERS)) {
      std::vector<uint32_t> ips;
      ZrsPeerRecord p;
      for (int i = 0; i < r.recordCount && static_cast<int>(ips.size()) < kMaxCustomTrackers; ++i)
        if (ZrsGetPeerRecord(rec->pData, rec->nLen, r, i, p) && p.external.ip) ips.push_back(p.external.ip);
      ResendLiveAnnounce(hash, event, flags, ips);
      return false;
    }
    // The live layer finds the channel by the record's hash: the announce's, not the datagram's.
    std::memcpy(rec->hash, hash, 20);
    return m_pHost->DeliverLiveReply(rec);
  }
  return m_pHost->DeliverFilmReply(hash, rec);
}

void CTrackerSession::ResendLiveAnnounce(const uint8_t hash[20], int event, uint32_t flags,
                                         const std::vector<uint32_t>& ips) {
  if (ips.empty()) return;
  // Must come before the announce, which looks the list up by hash to decide where to go. With no
  // usable address nothing is sent and the old list stays.
  AddCustomTrackerList(hash, ips);
  // Undoes the packing in SendAnnounce2Tracker: each masked bit turns into a bool, so flags of 5
  // set the first and the third.
  SendAnnounce2Tracker(reinterpret_cast<const char*>(hash), 0, 0, 0, event, -1, flags & 1, flags & 2, flags & 4,
                       flags & 8, flags & 16, flags & 32, 0, 0, nullptr);
}

void CTrackerSession::OnTcpLiveTrackerList(const uint8_t hash20[20], const uint8_t* data, int len, uint32_t) {
  ZrsAnnounceReply r;
  if (!ZrsParseAnnounceReply(data, len, r)) return;
  std::vector<uint32_t> ips;
  ZrsPeerRecord p;
  for (int i = 0; i < r.recordCount && static_cast<int>(ips.size()) < kMaxCustomTrackers; ++i)
    if (ZrsGetPeerRecord(data, len, r, i, p) && p.external.ip) ips.push_back(p.external.ip);
  // An empty result returns before the stored list is replaced, so a custom list already held for
  // this hash survives.
  if (ips.empty()) return;
  AddCustomTrackerList(hash20, ips);
  // Event 2 with the first two flags set and flags 2 to 5 from the reply's flag byte.
  const uint8_t f = r.flags;
  SendAnnounce2Tracker(reinterpret_cast<const char*>(hash20), 0, 0, 0, 2, -1, true, true, f & 4, f & 8, f & 16, f & 32,
                       0, 0, nullptr);
}
