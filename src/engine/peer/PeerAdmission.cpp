/*
 * Decides which peer links are taken or started. An incoming handshake is matched to a film by its
 * hash and either posted to that film's thread or refused with a code. Outgoing TCP connects share
 * a limited number of places: a connect that finds none free waits in a list, and the matching
 * finish call removes its record and passes the place on, so each connect needs that call. The
 * same object keeps seed servers, channel counts per user, barred addresses and vouched addresses.
 * Each of these, like the throttle, has a lock of its own.
 */
#include "engine/peer/PeerAdmission.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "crypto/HashText.h"
#include "engine/ILiveManager.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/MseHandshakeMgr.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/Person.h"
#include "engine/peer/ZrUdxMgrSink.h"
#include "port/PortTick.h"


CPeerAdmission::CPeerAdmission(CEngineContext& ctx) : m_ctx(ctx) {}

// The locks are taken one after another, each in its own scope, so no two are held together.
void CPeerAdmission::ResetForTest() {
  {
    CAutoPortLock_PTR g(&m_csSyn);
    m_vecSyn.clear();
    // The count stands for the records that are not waiting, so it is reset together with the
    // list.
    m_nInFlight = 0;
  }
  {
    CAutoPortLock_PTR g(&m_csRes);
    m_vecResServers.clear();
  }
  {
    CAutoPortLock_PTR g(&m_csChannel);
    m_mapChannels.clear();
  }
  {
    CAutoPortLock_PTR g(&m_csVouch);
    m_mapVouched.clear();
  }
  {
    CAutoPortLock_PTR g(&m_csBarred);
    m_mapBarred.clear();
  }
}

// ---------------------------------------------------------------- accepted links

bool CPeerAdmission::OnAcceptTcpConn(int fd, const uint8_t* pData, int len) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const char* text = reinterpret_cast<const char*>(pData);
  if (ILiveManager::IsLiveHandshake(text, len) ||
      (len > 0 && LooksLikePlainHandshake(pData, static_cast<uint32_t>(len)))) {
    // DoAcceptTcpConn leaves a refused descriptor open, so this path closes it. A taken one
    // belongs to its new owner and must not be touched here.
    const bool taken = DoAcceptTcpConn(fd, pData, len);
    if (!taken) ::close(fd);
    return taken;
  }
  // Anything else starts a stream-encryption exchange; the manager owns the link from here.
  return m_ctx.MseHandshakes().OnAcceptMSEConnection(fd, pData, len);
}

namespace {
// Carries one handshake through the untyped pointer of WithFilm. AcceptInFilm answers in it:
// posted says whether the film's thread got the link, code why it was refused.
struct ACCEPT_CTX {
  CPeerAdmission* self;
  const uint8_t* data;
  int len;
  int fd;
  uint32_t uid;
  bool initiated;
  bool memberChannel;
  uint32_t code;
  bool posted;
  MSE_CIPHERS* ciphers;
  CConnection* udxConn;  // an accepted stream's connection (moves into the record)
  bool udxEnciphered;
};

// Runs inside WithFilm and does not block on the film's thread: it either sets a refusal code or
// posts a record. The checks go from the film's state to the user's limit, and the first that
// fails gives the code.
void AcceptInFilm(IPeerSetDirectory::FILM_VIEW& film, void* p) {
  ACCEPT_CTX& c = *static_cast<ACCEPT_CTX*>(p);
  if (film.nState < 2 || film.nState > 7) {
    c.code = 8;
    return;
  }
  if (film.bPaused || !film.bHasSink) {
    c.code = 7;
    return;
  }
  // A fetcher of a film complete when it was opened needs one of the engine's channels. When
  // none is free the film decides: 9, unless one of its own holders makes room (links that
  // flood or ask for nothing would otherwise keep every fetcher out).
  const bool channelRule = c.initiated && film.bCompleteAtOpen;
  // The limit per user counts only for a peer that initiated towards a film complete at open;
  // other links pass without it.
  if (channelRule && c.self->IsSingleUserLimit(c.uid)) {
    c.code = 2;
    return;
  }
  if (!film.pPeerSet || !film.pPeerSet->Thread()) {
    c.code = 8;
    return;
  }
  // From here the message owns the descriptor (a post to a running thread is always made).
  auto info = std::make_unique<ACCEPT_CONN_INFO>();
  // Reads 68 bytes unchecked, relying on both callers to have refused anything shorter than
  // kPeerHandshakeLen.
  std::memcpy(info->handshake, c.data, 68);
  // The whole input is kept, handshake included, so bytes that came in right behind the handshake
  // are not lost.
  info->data.assign(c.data, c.data + c.len);
  info->fd = c.fd;
  if (c.ciphers) info->ciphers = std::move(*c.ciphers);
  info->pUdxConn = c.udxConn;
  info->bUdxEnciphered = c.udxEnciphered;
  info->bChannelRule = channelRule;
  // The record has the connection now. The null tells OnAcceptUdxConn not to close or release it,
  // whatever the post returns.
  c.udxConn = nullptr;
  c.posted = film.pPeerSet->PostOwnedFileSessionThreadMessage(FSM_MSG_ACCEPT_CONN, std::move(info), 0) != 0;
}
}  // namespace

// The refusal code when no film matches: 1 for a peer that did not initiate, 2 for a user over the
// limit, else 5 or 9. With all channels in use, a member channel still gets 5 and others get 9.
uint32_t CPeerAdmission::NoFilmCode(uint32_t uid, bool bInitiated, bool bMemberChannel) {
  if (!bInitiated) return 1;
  if (IsSingleUserLimit(uid)) return 2;
  return CheckUserChannelType(uid, bMemberChannel) != 0 ? 5 : 9;
}

bool CPeerAdmission::DoAcceptTcpConn(int fd, const uint8_t* pData, int len, MSE_CIPHERS* pCiphers) {
  // Live handshakes go first, as they have their own form and need not reach the length of a peer
  // handshake.
  if (len > 8 && ILiveManager::IsLiveHandshake(reinterpret_cast<const char*>(pData), len))
    return m_ctx.LiveManager()->OnAcceptLiveConn(fd, reinterpret_cast<const char*>(pData), len, nullptr, false);
  if (len < static_cast<int>(kPeerHandshakeLen)) return false;
  uint32_t uid = 0, version = 0;
  bool bits[8] = {};
  // In the peer handshake the info hash starts at byte 28 and the peer id at byte 48; bytes 20 and
  // 21, used below, are the first two reserved bytes.
  if (!CPerson::CheckPeerId(m_ctx, pData + 48, uid, version, bits)) return false;
  char hashText[kHashTextBufLen];
  HashToString(pData + 28, hashText);
  ACCEPT_CTX c{this, pData, len, fd, uid, pData[21] == 1, pData[20] == 1, 0, false, pCiphers, nullptr, false};
  // Without a directory this counts as not found and NoFilmCode picks the answer.
  bool found = m_pDirectory && m_pDirectory->WithFilm(hashText, &AcceptInFilm, &c);
  if (!found) c.code = NoFilmCode(uid, c.initiated, c.memberChannel);
  if (c.posted) return true;
  // The reason is sent only when bits[5] came back set from the peer id check, and through the
  // outgoing cipher when the link has one. The descriptor stays with the caller.
  if (bits[5]) CPerson::Send_StatusInfo2(c.code, fd, {}, pCiphers ? pCiphers->pEnc.get() : nullptr);
  return false;
}

// Returns false only before the stream is attached to a connection. From then on the result is
// true even for a refusal, because the stream has been dealt with here.
bool CPeerAdmission::OnAcceptUdxConn(IZrUdxConnect* pStream, const uint8_t* pData, int len, bool bEncrypted) {
  if (!pStream || !pData || len < static_cast<int>(kPeerHandshakeLen)) return false;
  if (!IsPeerHandshakeProtocol(pData, kPeerHandshakeLen, nullptr)) return false;
  uint32_t uid = 0, version = 0;
  bool bits[8] = {};
  if (!CPerson::CheckPeerId(m_ctx, pData + 48, uid, version, bits)) return false;
  // The stream gets its connection at once, so that nothing it sends from here on is lost.
  auto* conn = new CConnection(m_ctx, nullptr, nullptr, nullptr);
  conn->AttachUdx(pStream);
  m_ctx.UdxSink().NoteTakenSink(conn, conn);
  char hashText[kHashTextBufLen];
  HashToString(pData + 28, hashText);
  // A stream has no descriptor, hence the -1; the connection travels in udxConn instead.
  ACCEPT_CTX c{this, pData, len, -1, uid, pData[21] == 1, pData[20] == 1, 0, false, nullptr, conn, bEncrypted};
  const bool found = m_pDirectory && m_pDirectory->WithFilm(hashText, &AcceptInFilm, &c);
  if (c.udxConn == nullptr) return true;  // the record took it (and drops it when not delivered)
  if (!found) c.code = NoFilmCode(uid, c.initiated, c.memberChannel);
  // Refused: the stream hears why, then goes.
  CPerson::Send_StatusInfo2(c.code, conn, {});
  // Close must come before Release, since conn may be gone once this reference is given up.
  conn->Close();
  conn->Release();
  return true;
}

// ---------------------------------------------------------------- TCP throttle

bool CPeerAdmission::IsCanMakeTcpConnection(CPeerSet* pSession, CPerson* pPeer, uint8_t value) {
  if (!pSession || !pPeer) return false;
  CAutoPortLock_PTR g(&m_csSyn);
  // Taken once under the lock, so the test and the change of the count below belong together.
  const bool full = m_nInFlight >= kMaxTcpConnectsInFlight;
  for (TCPSYN_INFO& r : m_vecSyn) {
    if (!r.pLiveKey && r.pSession == pSession && r.pPeer == pPeer) {
      // A waiting connect that asks again while a place is free gets it at once and no longer
      // depends on a grant.
      if (r.bWaiting && !full) {
        ++m_nInFlight;
        r.bWaiting = false;
        return true;
      }
      return !full;
    }
  }
  TCPSYN_INFO rec;
  rec.pSession = pSession;
  rec.pPeer = pPeer;
  // The record is added in both cases. With one place left, this call takes it and returns true;
  // the next new one is stored as waiting, returns false and hears later through
  // FSM_MSG_TCP_SYN_CONNECT.
  rec.bWaiting = full;
  rec.value = value;
  m_vecSyn.push_back(std::move(rec));
  if (!full) ++m_nInFlight;
  return !full;
}

// With a peer given, its records go, limited to pSession when that is given too; with a null peer
// all peer records of the session go.
void CPeerAdmission::TcpConnectionFinish(CPeerSet* pSession, CPerson* pPeer) {
  if (!pSession && !pPeer) return;
  std::vector<std::function<void()>> grants;
  {
    CAutoPortLock_PTR g(&m_csSyn);
    // Walks from the end, so an erase does not shift entries still to be looked at.
    for (size_t i = m_vecSyn.size(); i-- > 0;) {
      const TCPSYN_INFO& r = m_vecSyn[i];
      if (r.pLiveKey) continue;
      const bool match = pPeer ? (r.pPeer == pPeer && (!pSession || r.pSession == pSession)) : r.pSession == pSession;
      if (match) m_vecSyn.erase(m_vecSyn.begin() + static_cast<long>(i));
    }
    // Freed places are handed out under the same lock, before another caller can take them ahead
    // of those waiting.
    GrantWaitingLocked(grants);
  }
  RunGrants(grants);
}

// The caller must hold m_csSyn. Places go in list order: with two free and three waiting, the
// first two get them. Peers are told by a thread message, while live grants are collected for the
// caller to run after unlocking.
void CPeerAdmission::GrantWaitingLocked(std::vector<std::function<void()>>& grants) {
  // Counted afresh from the records, so callers may erase any number of them without adjusting the
  // count.
  m_nInFlight = 0;
  for (const TCPSYN_INFO& r : m_vecSyn)
    if (!r.bWaiting) ++m_nInFlight;
  for (TCPSYN_INFO& r : m_vecSyn) {
    if (m_nInFlight >= kMaxTcpConnectsInFlight) break;
    if (!r.bWaiting) continue;
    if (r.pLiveKey) {
      grants.emplace_back();
      // The swap moves the function out and leaves an empty one behind, so nothing is run or
      // destroyed under the lock.
      grants.back().swap(r.fnGrant);
      r.bWaiting = false;
      ++m_nInFlight;
      continue;
    }
    // This reference is for the message, which can still be queued after the record is gone.
    r.pPeer->AddRef();
    if (r.pSession->PostOwnedFileSessionThreadMessage(FSM_MSG_TCP_SYN_CONNECT,
                                                      std::make_unique<TRefPayload<CPerson>>(r.pPeer), r.value)) {
      // Marked only when the post worked; otherwise the record goes on waiting and the place is
      // open to the next one.
      r.bWaiting = false;
      ++m_nInFlight;
    }
  }
}

// Must be called without m_csSyn, since a grant may call back into the throttle. Empty functions
// are skipped, as calling one would throw.
void CPeerAdmission::RunGrants(std::vector<std::function<void()>>& grants) {
  for (std::function<void()>& fn : grants)
    if (fn) fn();
  grants.clear();
}

bool CPeerAdmission::IsCanMakeLiveTcpConnection(const void* pKey, std::function<void()> fnGrant) {
  if (!pKey) return false;
  // A grant that is replaced or no longer needed is destroyed after the lock is let go: what it
  // holds may call back into the throttle as it goes.
  std::function<void()> dropped;
  // Declared after dropped and so destroyed before it: the lock is released first, then the old
  // grant goes.
  CAutoPortLock_PTR g(&m_csSyn);
  const bool full = m_nInFlight >= kMaxTcpConnectsInFlight;
  for (TCPSYN_INFO& r : m_vecSyn) {
    if (r.pLiveKey != pKey) continue;
    if (!r.bWaiting) return true;  // it holds a place already
    if (!full) {
      r.bWaiting = false;
      dropped.swap(r.fnGrant);
      ++m_nInFlight;
      return true;
    }
    dropped.swap(r.fnGrant);
    r.fnGrant = std::move(fnGrant);  // the newest grant replaces the one waiting
    return false;
  }
  TCPSYN_INFO rec;
  rec.pLiveKey = pKey;
  rec.bWaiting = full;
  // The grant is kept only while waiting. When a place is given at once the caller learns it from
  // the result, and fnGrant is not run.
  if (full) rec.fnGrant = std::move(fnGrant);
  m_vecSyn.push_back(std::move(rec));
  if (!full) ++m_nInFlight;
  return !full;
}

void CPeerAdmission::LiveTcpConnectionFinish(const void* pKey) {
  if (!pKey) return;
  std::vector<std::function<void()>> grants;
  std::function<void()> dropped;
  {
    CAutoPortLock_PTR g(&m_csSyn);
    for (size_t i = m_vecSyn.size(); i-- > 0;) {
      if (m_vecSyn[i].pLiveKey != pKey) continue;
      // One variable is enough, because IsCanMakeLiveTcpConnection adds a record only when the key
      // has none.
      dropped = std::move(m_vecSyn[i].fnGrant);
      m_vecSyn.erase(m_vecSyn.begin() + static_cast<long>(i));
    }
    GrantWaitingLocked(grants);
  }
  // The dropped grant is destroyed here, outside the lock, as the grants run.
  dropped = nullptr;
  RunGrants(grants);
}

void CPeerAdmission::DropLiveTcpConnects() {
  std::vector<std::function<void()>> dropped, grants;
  {
    CAutoPortLock_PTR g(&m_csSyn);
    for (size_t i = m_vecSyn.size(); i-- > 0;) {
      if (!m_vecSyn[i].pLiveKey) continue;
      dropped.push_back(std::move(m_vecSyn[i].fnGrant));
      m_vecSyn.erase(m_vecSyn.begin() + static_cast<long>(i));
    }
    // Only peer records are left by now, so the freed places go to waiting peers.
    GrantWaitingLocked(grants);
  }
  dropped.clear();
  RunGrants(grants);
}

int CPeerAdmission::GetTcpConnectsInFlight() {
  CAutoPortLock_PTR g(&m_csSyn);
  return m_nInFlight;
}

// ---------------------------------------------------------------- seed servers

void CPeerAdmission::AddResServer(RES_PEER_INFO& rec) {
  CAutoPortLock_PTR g(&m_csRes);
  for (RES_PEER_INFO& r : m_vecResServers) {
    // The user id is the key: a known server is updated in place and not added again.
    if (r.nUID != rec.nUID) continue;
    r.nNatType = rec.nNatType;
    r.dwExternalIP = rec.dwExternalIP;
    r.dwLocalIP = rec.dwLocalIP;
    r.wExternalPort = rec.wExternalPort;
    r.wLocalPort = rec.wLocalPort;
    r.wThird = rec.wThird;
    for (int i = 0; i < 8; ++i)
      if (i != 5) r.bBits[i] = rec.bBits[i];
    // This copy runs the other way: the caller's record receives the two stored bytes.
    std::memcpy(rec.reserved, r.reserved, 2);
    return;
  }
  // The list only grows; it is bounded so a flood of tracker records cannot exhaust memory.
  if (m_vecResServers.size() < 4096) m_vecResServers.push_back(rec);
}

bool CPeerAdmission::IsResServerUID(uint32_t uid) {
  CAutoPortLock_PTR g(&m_csRes);
  for (const RES_PEER_INFO& r : m_vecResServers)
    if (r.nUID == uid) return true;
  return false;
}

bool CPeerAdmission::GetResServerInfo(uint32_t uid, RES_PEER_INFO& out) {
  CAutoPortLock_PTR g(&m_csRes);
  for (const RES_PEER_INFO& r : m_vecResServers) {
    if (r.nUID == uid) {
      // A copy made under the lock, so the caller holds nothing that a later update could change.
      // out is untouched when the user is not found.
      out = r;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- channels

namespace {
// Four 16-bit counters share two words: types 1 and 2 are the low and high half of first, 3 and 4
// those of second. A first of 0x00020001 means one channel of type 1 and two of type 2.
uint16_t Counter(const std::pair<uint32_t, uint32_t>& e, int type) {
  switch (type) {
    case 1: return static_cast<uint16_t>(e.first & 0xFFFF);
    case 2: return static_cast<uint16_t>(e.first >> 16);
    case 3: return static_cast<uint16_t>(e.second & 0xFFFF);
    default: return static_cast<uint16_t>(e.second >> 16);
  }
}
// Replaces one half and keeps its neighbour: type 2 set to 3 turns 0x00020001 into 0x00030001. The
// cast before the shift keeps large values out of signed arithmetic.
void SetCounter(std::pair<uint32_t, uint32_t>& e, int type, uint16_t v) {
  switch (type) {
    case 1: e.first = (e.first & 0xFFFF0000u) | v; break;
    case 2: e.first = (e.first & 0xFFFFu) | (static_cast<uint32_t>(v) << 16); break;
    case 3: e.second = (e.second & 0xFFFF0000u) | v; break;
    default: e.second = (e.second & 0xFFFFu) | (static_cast<uint32_t>(v) << 16); break;
  }
}
}  // namespace

void CPeerAdmission::AddChannel(uint32_t uid, int type) {
  if (type < 1 || type > 4) return;
  CAutoPortLock_PTR g(&m_csChannel);
  // A new user starts with all four counters at 0.
  auto& e = m_mapChannels[uid];
  const uint16_t v = Counter(e, type);
  // Stops at 65535; wrapping to 0 would make a busy user look idle.
  if (v < 0xFFFF) SetCounter(e, type, static_cast<uint16_t>(v + 1));
}

void CPeerAdmission::DelChannel(uint32_t uid, int type) {
  if (type < 1 || type > 4) return;
  CAutoPortLock_PTR g(&m_csChannel);
  auto it = m_mapChannels.find(uid);
  if (it == m_mapChannels.end()) return;
  const uint16_t v = Counter(it->second, type);
  // A surplus call leaves the counter at 0.
  if (v > 0) SetCounter(it->second, type, static_cast<uint16_t>(v - 1));
  // A user without channels is removed, so the map holds just users with a count above 0.
  if (it->second.first == 0 && it->second.second == 0) m_mapChannels.erase(it);
}

void CPeerAdmission::GetTotalUsedChannel(int& t1, int& t2, int& t3, int& t4) {
  CAutoPortLock_PTR g(&m_csChannel);
  t1 = t2 = t3 = t4 = 0;
  for (const auto& [uid, e] : m_mapChannels) {
    t1 += Counter(e, 1);
    t2 += Counter(e, 2);
    t3 += Counter(e, 3);
    t4 += Counter(e, 4);
  }
}

bool CPeerAdmission::IsSingleUserLimit(uint32_t uid) {
  CAutoPortLock_PTR g(&m_csChannel);
  auto it = m_mapChannels.find(uid);
  if (it == m_mapChannels.end()) return false;
  const int sum = Counter(it->second, 1) + Counter(it->second, 2) + Counter(it->second, 3) + Counter(it->second, 4);
  // Up to four channels over all types are within the limit: 2 + 2 gives false, a fifth gives
  // true.
  return sum > 4;
}

// The user id plays no part; the engine-wide total of type 1 decides. With nCnl at 10, a total of
// 9 gives 1, while 10 gives 2 with the flag set and 0 without.
int CPeerAdmission::CheckUserChannelType(uint32_t, bool flag) {
  int t1, t2, t3, t4;
  GetTotalUsedChannel(t1, t2, t3, t4);
  if (t1 < m_ctx.GetStrategy().nCnl) return 1;
  return flag ? 2 : 0;
}

// ---------------------------------------------------------------- NAT rules

bool CPeerAdmission::IsCanMakeUDPConnPeerNAT(int a, int b) {
  // Type 4 or 5 on either side rules the link out. Of the rest, 3 with 9 is refused, for example,
  // and 3 with 8 is allowed.
  if (a == 4 || a == 5 || b == 4 || b == 5) return false;
  if (a < 1 || a > 9) return false;
  if ((a == 3 || a == 8) && b == 9) return false;
  if (a == 9 && (b == 8 || b == 9)) return false;
  return true;
}

// One side with type 1 or 2 is enough: 2 with 9 gives true, 3 with 3 false.
bool CPeerAdmission::IsCanMakeTCPConnPeerNAT(int a, int b) { return a == 1 || a == 2 || b == 1 || b == 2; }

// Address 0 is refused first, so two addresses that are both unset do not count as the same.
bool CPeerAdmission::IsBehindSameFirewall(uint32_t ip) const {
  return ip != 0 && ip == m_ctx.m_dwExternalIP.load();
}

// ---------------------------------------------------------------- barred addresses

void CPeerAdmission::BarAddress(uint32_t ip, uint64_t u64Until) {
  if (ip == 0) return;
  CAutoPortLock_PTR g(&m_csBarred);
  // Room is needed only for a new address; one already barred can be extended in a full map.
  if (m_mapBarred.size() >= kMaxBarredAddresses && !m_mapBarred.count(ip)) {
    const uint64_t now = GetTickCount64();
    std::erase_if(m_mapBarred, [now](const auto& e) { return e.second <= now; });
    if (m_mapBarred.size() >= kMaxBarredAddresses) {
      // The bar that ends first makes room.
      auto first = m_mapBarred.begin();
      for (auto it = m_mapBarred.begin(); it != m_mapBarred.end(); ++it)
        if (it->second < first->second) first = it;
      m_mapBarred.erase(first);
    }
  }
  uint64_t& until = m_mapBarred[ip];
  // A bar can be lengthened but not shortened: with 5000 stored, 3000 changes nothing and 8000
  // replaces it. A new entry starts at 0.
  if (u64Until > until) until = u64Until;
}

bool CPeerAdmission::IsAddressBarred(uint32_t ip) {
  CAutoPortLock_PTR g(&m_csBarred);
  auto it = m_mapBarred.find(ip);
  if (it == m_mapBarred.end()) return false;
  // The end time itself is no longer barred: with 5000 stored, tick 4999 gives true and 5000
  // false. The ended entry is then removed, so the map also shrinks through lookups.
  if (GetTickCount64() < it->second) return true;
  m_mapBarred.erase(it);
  return false;
}

// ---------------------------------------------------------------- vouched addresses

void CPeerAdmission::VouchAddress(const std::string& hashText, uint32_t uid, uint32_t extIP) {
  if (uid == 0 || extIP == 0) return;
  CAutoPortLock_PTR g(&m_csVouch);
  auto& set = m_mapVouched[hashText];
  // Each film keeps at most 1024 pairs; further ones are dropped silently and will not count as
  // vouched.
  if (set.size() < 1024) set.insert({uid, extIP});
}

bool CPeerAdmission::IsVouched(const std::string& hashText, uint32_t uid, uint32_t extIP, uint32_t senderUid) {
  // The sender speaks for itself.
  if (uid != 0 && uid == senderUid) return true;
  CAutoPortLock_PTR g(&m_csVouch);
  auto it = m_mapVouched.find(hashText);
  // User and address must match as a pair: a vouched user at another address is not accepted here,
  // though IsVouchedUser would accept it.
  return it != m_mapVouched.end() && it->second.count({uid, extIP}) != 0;
}

bool CPeerAdmission::IsVouchedUser(const std::string& hashText, uint32_t uid) {
  if (uid == 0) return false;
  CAutoPortLock_PTR g(&m_csVouch);
  auto it = m_mapVouched.find(hashText);
  if (it == m_mapVouched.end()) return false;
  // Pairs sort by user id first, so this finds the first pair of that user or, if there is none,
  // of a higher id. With ids 5 and 9 stored, asking for 7 lands on 9, which the comparison below
  // rejects.
  auto at = it->second.lower_bound({uid, 0});
  return at != it->second.end() && at->first == uid;
}
