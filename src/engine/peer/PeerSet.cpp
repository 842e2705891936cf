/*
 * Keeps the peers of one film: it takes in and opens links, refuses or drops peers that cost too
 * much, keeps spare and retry lists, and steers the rate asked of seed servers. Posted events
 * enter through OnThreadMsg, while UpdateFlow and UpdatePeerList do the recurring work. The peer
 * list owns one reference to each peer, and the idle, activity and accepted-link maps are keyed by
 * the same pointers, so they must shrink together with it. A drop takes two steps:
 * DestroyPersonDelay closes the link and posts a message, and DoDestroyPerson later takes the peer
 * off the list, so a peer can be dropped while the list is being walked.
 */
#include "engine/peer/PeerSet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/PeerId.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/Person.h"
#include "engine/peer/UdxEventPayload.h"
#include "port/HostInfo.h"
#include "port/PortInvariant.h"
#include "port/PortThread.h"
#include "port/PortTick.h"
#include "port/PortUtil.h"

namespace {
// VEXO_PEER_TRACE=1 in the environment: one line per peer event on standard error.
bool Trace() {
  // The environment is read once, at the first call, and only the variable's presence counts:
  // VEXO_PEER_TRACE=0 turns the lines on too.
  static const bool s_on = std::getenv("VEXO_PEER_TRACE") != nullptr;
  return s_on;
}
std::string IpToText(uint32_t hostOrder) {
  in_addr a;
  // Addresses are kept in host order here, while inet_ntop reads network order: 0x7F000001 comes
  // out as 127.0.0.1.
  a.s_addr = htonl(hostOrder);
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}
}  // namespace

bool CPeerSet::RETRY_KEY::operator<(const RETRY_KEY& o) const {
  // All the key's fields take part in the order, so one peer id seen at two addresses makes two
  // retry entries, and only an exact repeat counts as known.
  const int c = std::memcmp(peerId, o.peerId, 20);
  if (c != 0) return c < 0;
  if (extIP != o.extIP) return extIP < o.extIP;
  if (extPort != o.extPort) return extPort < o.extPort;
  if (localIP != o.localIP) return localIP < o.localIP;
  if (localPort != o.localPort) return localPort < o.localPort;
  return nat < o.nat;
}

CPeerSet::CPeerSet(CEngineContext& ctx, IPeerSession* pSession, CPortThread* pThread, CPortLock* pLock1,
                   CPortLock* pLock2)
    : m_ctx(ctx),
      m_pSession(pSession), m_pThread(pThread), m_pLock1(pLock1), m_pLock2(pLock2) {}

// CloseAll still calls the film session, so the session must outlive this set.
CPeerSet::~CPeerSet() { CloseAll(); }

ACCEPT_CONN_INFO::~ACCEPT_CONN_INFO() {
  // Whoever takes over the descriptor or the stream must first set the field to -1 or null, as
  // DoAcceptConn does; otherwise the link is closed here under its new owner.
  if (fd >= 0) ::close(fd);
  if (pUdxConn) {
    pUdxConn->Close();
    pUdxConn->Release();
  }
}

int CPeerSet::PostFileSessionThreadMessage(int32_t nMsgID, intptr_t wParam, intptr_t lParam) {
  return PostFilmMsg(m_pThread, m_pPostFilm, nMsgID, wParam, lParam);
}

int CPeerSet::PostOwnedFileSessionThreadMessage(int32_t nMsgID, std::unique_ptr<CThreadPayload> payload,
                                                intptr_t lParam) {
  // The payload's ownership goes with the message, and the handler in OnThreadMsg takes it back
  // with TakeOwnedMsg.
  return PostOwnedFilmMsg(m_pThread, m_pPostFilm, nMsgID, std::move(payload), lParam);
}

// ---------------------------------------------------------------- peers

bool CPeerSet::IsFullConnections(int extra) const {
  // A peer being dropped (state 7 until its destruction message runs) holds no room.
  int live = 0;
  for (CPerson* p : m_vecPersons)
    if (p->GetState() <= CPerson::kStateConnected) ++live;
  // With a limit of 50 and an extra of 10 the set is full at 60 live peers. Peers still connecting
  // count as well, since their state lies below connected.
  return live >= m_nMaxConnection + extra;
}

int CPeerSet::CountLinksFromAddress(uint32_t ip) const {
  if (ip == 0) return 0;
  int n = 0;
  for (CPerson* p : m_vecPersons) {
    if (p->GetState() > CPerson::kStateConnected) continue;
    CConnection* c = p->GetConnection();
    // A peer whose link has no remote address yet is counted under the external address it was
    // announced with, so attempts still under way use up the address's share too.
    const uint32_t remote = c && c->GetRemoteIP() != 0 ? c->GetRemoteIP() : p->GetExternalIP();
    if (remote == ip) ++n;
  }
  return n;
}

void CPeerSet::RefreshActivity(uint64_t now) {
  for (CPerson* p : m_vecPersons) {
    if (p->GetState() != CPerson::kStateConnected) continue;
    auto [it, fresh] = m_mapActivity.try_emplace(p);
    PEER_ACTIVITY& a = it->second;
    // The tick moves only when a byte counter has changed since the last call. A peer seen for the
    // first time counts as active now, so its idle time starts here and not at zero.
    if (fresh || a.u64Sent != p->GetBytesSent() || a.u64Recv != p->GetBytesReceived()) {
      a.u64Sent = p->GetBytesSent();
      a.u64Recv = p->GetBytesReceived();
      a.u64Tick = now;
    }
  }
}

bool CPeerSet::IsUnreadLink(const CPerson* p) {
  const uint64_t sent = p->GetBytesSent();
  CConnection* c = p->GetConnection();
  // Too little sent gives no basis for a judgement, and the queue query below works on a TCP
  // socket, so UDX streams are never judged unread.
  if (sent < kUnreadJudgeBytes || !c || c->IsUdx() || c->GetSocket() < 0) return false;
  // What the system holds unacknowledged (or not yet sent), and what waits behind it here.
  int queued = 0;
  if (ioctl(c->GetSocket(), SIOCOUTQ, &queued) != 0 || queued < 0) return false;
  const uint64_t waiting = static_cast<uint64_t>(queued) + c->GetSendLength();
  // Guards the unsigned subtraction, as the queue may hold more than the payload count says. With
  // 800000 bytes sent and 750000 waiting, 50000 were taken; that is below an eighth (100000), so
  // the link counts as unread.
  const uint64_t taken = sent > waiting ? sent - waiting : 0;
  return taken < sent / 8;
}

bool CPeerSet::IsQuietLink(const CPerson* p, uint64_t now) {
  // A tick of 0 makes an otherwise silent link quiet at once; a link with a block-map tick gets
  // kQuietGraceMs from that moment to show interest or move a byte.
  const uint64_t mapAt = p->GetBlockMapTick();
  return p->GetState() == CPerson::kStateConnected && !p->IsHttpPeer() && !p->HasShownInterest() &&
         !p->IsInterested() && p->GetBytesSent() == 0 && p->GetBytesReceived() == 0 &&
         (mapAt == 0 || now - mapAt >= kQuietGraceMs);
}

// Drops at most one peer and returns whether it did. The first pass looks for a peer that
// misbehaves, the second for a quiet or long idle one. A fromIp of 0 means any address;
// bChannelHolders narrows the choice to peers that hold a channel. Web sources are never chosen.
bool CPeerSet::TrimIdlePeer(uint32_t fromIp, bool bChannelHolders) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  const uint64_t now = GetTickCount64();
  // Brings the activity ticks up to date first, so that bytes moved since the last UpdateFlow
  // still save a peer from being taken for idle.
  RefreshActivity(now);
  auto candidate = [fromIp, bChannelHolders](const CPerson* p) {
    return p->GetState() == CPerson::kStateConnected && !p->IsHttpPeer() &&
           (!bChannelHolders || p->GetChannelType() != 0) &&
           (fromIp == 0 || (p->GetConnection() && p->GetConnection()->GetRemoteIP() == fromIp));
  };
  // A link that floods us, asked for pieces before it could have heard from us (before our
  // answer or our unchoke), or asks for pieces and does not read them makes room before any
  // that merely holds its place; among channel holders, so does one that has done nothing but
  // ask, or one that opened to us and said anything but its address before its block map
  // (channels are for fetchers, and a fetcher shows its block map first).
  for (CPerson* p : m_vecPersons) {
    if (!candidate(p)) continue;
    auto accepted = m_mapAccepted.find(p);
    const bool mapless = p->HasAskedWithoutMap() || (!p->IsStartedByUs() && p->HasSpokenBeforeMap());
    // Only peers that linked to us have an accepted-link record; for the others the flag is simply
    // absent.
    const bool premature = (accepted != m_mapAccepted.end() && accepted->second.bPremature) ||
                           p->IsUnbiddenAsker() || (bChannelHolders && mapless);
    if (!p->IsPastHonestUse() && !premature && !IsUnreadLink(p)) continue;
    if (Trace()) std::fprintf(stderr, "peer %u: dropped as abusive to make room\n", p->GetUID());
    DropAbusivePeer(p);
    return true;
  }
  CPerson* idlest = nullptr;
  bool quiet = false;
  // One past now, so that even a quiet link whose tick is this very moment compares as older and
  // can be chosen.
  uint64_t since = now + 1;
  for (CPerson* p : m_vecPersons) {
    if (!candidate(p)) continue;
    auto it = m_mapActivity.find(p);
    if (it == m_mapActivity.end()) continue;
    // A quiet link goes before any idle one, however young: it holds a place for nothing.
    const bool q = IsQuietLink(p, now);
    // An idle peer needs kIdleTrimMs without a byte moved, and is passed over altogether once a
    // quiet one has been found.
    if (!q && (quiet || now - it->second.u64Tick < kIdleTrimMs)) continue;
    // The first quiet link replaces an idle candidate even when that one has been silent for
    // longer; after that the oldest tick wins within the same kind.
    if ((q && !quiet) || it->second.u64Tick < since) {
      since = it->second.u64Tick;
      idlest = p;
      quiet = q;
    }
  }
  if (!idlest) return false;
  // Only a peer that linked to us costs its address a strike. A link we opened ourselves says
  // nothing about the address flooding us.
  if (!idlest->IsStartedByUs() && idlest->GetConnection()) StrikeAddress(idlest->GetConnection()->GetRemoteIP(), now);
  if (Trace())
    std::fprintf(stderr, "peer %u: dropped as %s to make room\n", idlest->GetUID(), quiet ? "quiet" : "idle");
  DestroyPersonDelay(idlest);
  return true;
}

CPeerSet::FirstBytes CPeerSet::ReadFirstBytes(const std::vector<uint8_t>& data) {
  FirstBytes kind = kFirstBytesPlain;
  // The buffer still begins with the 68-byte handshake, so the first message frame stands right
  // behind it.
  size_t at = kPeerHandshakeLen;
  while (at < data.size()) {
    uint32_t total = 0;
    const PeerFrame f = PeekPeerFrame(data.data() + at, data.size() - at, &total);
    // A frame that is cut off or too long ends the reading, and what was found before it stands.
    if (f == PeerFrame::kNeedMore || f == PeerFrame::kTooLong) break;
    if (f == PeerFrame::kMessage) {
      const uint8_t id = data[at + 4];
      // A request decides at once, while interest only raises the kind and the reading goes on:
      // "interested" followed by a request is reported as an ask. The id stands behind the four
      // length bytes.
      if (id == PEER_MSG_REQUEST || id == PEER_MSG_EMERGENCY_REQUEST) return kFirstBytesAsk;
      if (id == PEER_MSG_INTERESTED) kind = kFirstBytesInterested;
    }
    at += total;
  }
  return kind;
}

bool CPeerSet::MakeRoom(uint32_t fromIp, bool bChannelHolders) {
  // Links that arrived in the same moment as this one (a burst of accepts handled before the
  // socket loop's next pass) have not been read yet: what they sent (a flood of requests, say)
  // is read first, so the choice is made on what each did. A link read once is judged on that.
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons)) {
    CConnection* c = p->GetConnection();
    // Passes over peers that are not connected, web sources, connections that now belong to
    // another owner, and links that have already been read.
    if (p->GetState() != CPerson::kStateConnected || p->IsHttpPeer() || !c || c->GetOwner() != p ||
        c->GetTotalReceived() != 0)
      continue;
    if (bChannelHolders && p->GetChannelType() == 0) continue;
    if (fromIp != 0 && c->GetRemoteIP() != fromIp) continue;
    // Both references are held through OnReceive, since handling the bytes may end in the peer or
    // the connection being let go.
    CAutoRefBase_PTR holdPeer(p);
    CAutoRefBase_PTR holdConn(c);
    c->OnReceive(0);
  }
  return TrimIdlePeer(fromIp, bChannelHolders);
}

// Finds or makes the record of an address and keeps the map within kMaxStruckAddresses. A known
// address never pushes another one out; only a new one at the limit does.
CPeerSet::ADDRESS_STRIKES& CPeerSet::StrikeRecord(uint32_t ip, uint64_t now) {
  if (m_mapStrikes.size() >= kMaxStruckAddresses && !m_mapStrikes.count(ip)) {
    // Forget what has run out; when nothing has, the address struck first.
    for (auto it = m_mapStrikes.begin(); it != m_mapStrikes.end();) {
      // Both must have run out: a record whose bar is still running stays in this pass although
      // its strikes are old, or the bar would end early.
      if (now - it->second.u64First >= kStrikeMemoryMs && now >= it->second.u64BarredUntil) it = m_mapStrikes.erase(it);
      else ++it;
    }
    if (m_mapStrikes.size() >= kMaxStruckAddresses) {
      auto oldest = m_mapStrikes.begin();
      for (auto it = m_mapStrikes.begin(); it != m_mapStrikes.end(); ++it)
        if (it->second.u64First < oldest->second.u64First) oldest = it;
      // Nothing had run out, so one record is given up, even if its bar is still running; the map
      // must not grow with each new address.
      m_mapStrikes.erase(oldest);
    }
  }
  return m_mapStrikes[ip];
}

namespace {
// Counts one event in a window of memoryMs that starts with the first event counted; true (and
// the count starts over) when the count reaches limit.
bool CountInWindow(int& n, uint64_t& first, uint64_t now, uint64_t memoryMs, int limit) {
  // With a limit of 3 and a memory of 60 s, events at 0, 10 and 20 s return true on the third.
  // With events at 0, 10 and 70 s the last one opens a new window and counts as the first. The
  // window does not slide: it is measured from its first event.
  if (n == 0 || now - first >= memoryMs) {
    n = 0;
    first = now;
  }
  if (++n < limit) return false;
  n = 0;
  return true;
}
}  // namespace

void CPeerSet::StrikeAddress(uint32_t ip, uint64_t now) {
  if (ip == 0) return;
  ADDRESS_STRIKES& a = StrikeRecord(ip, now);
  // This bar is kept in the film's own record, where IsAddressBarred finds it; BarAddress in
  // addition tells the listener.
  if (CountInWindow(a.n, a.u64First, now, kStrikeMemoryMs, kDropsToBar)) a.u64BarredUntil = now + kAddressBarMs;
}

void CPeerSet::NoteFullRefusal(uint32_t ip, uint64_t now) {
  if (ip == 0) return;
  ADDRESS_STRIKES& a = StrikeRecord(ip, now);
  // Refusals have a count and a window of their own, so a few drops and a few refusals do not add
  // up to a bar.
  if (CountInWindow(a.nRefused, a.u64FirstRefused, now, kRefusalMemoryMs, kRefusalsToBar)) {
    BarAddress(ip, now);
    return;
  }
  // An honest peer we refused tries again after ten seconds at the soonest: until then its
  // address is turned away at the listener, before it costs a place (links flooding back at
  // once would otherwise take the places that free up as their kind is dropped).
  m_ctx.Admission().BarAddress(ip, now + kRefusalMemoryMs);
}

// Frees the channels of accepted links that have taken nothing after kChannelGraceMs: no byte sent
// to them and no request waiting. It applies to a finished film only, since that is when
// DoAcceptConn hands out channels.
void CPeerSet::TrimChannelSquatters(uint64_t now) {
  if (!m_pSession->IsFileComplete()) return;
  // The peers are collected first and dropped afterwards, so that nothing is dropped while the
  // accepted-link map is being walked.
  std::vector<CPerson*> squatters;
  for (const auto& [p, link] : m_mapAccepted)
    if (p->GetState() == CPerson::kStateConnected && p->GetChannelType() != 0 && now - link.u64At >= kChannelGraceMs &&
        p->GetBytesSent() == 0 && p->GetUploadQueueCount() == 0)
      squatters.push_back(p);
  for (CPerson* p : squatters) {
    if (Trace()) std::fprintf(stderr, "peer %u: asked for nothing, its channel goes back\n", p->GetUID());
    DestroyPersonDelay(p);
  }
}

void CPeerSet::BarAddress(uint32_t ip, uint64_t now) {
  if (ip == 0) return;
  ADDRESS_STRIKES& a = StrikeRecord(ip, now);
  // Counted from now, so a repeated call pushes the end of a running bar further out.
  a.u64BarredUntil = now + kAddressBarMs;
  // The listener closes its next links at once: they cost no hand-over to this film.
  m_ctx.Admission().BarAddress(ip, a.u64BarredUntil);
}

void CPeerSet::DropAbusivePeer(CPerson* p) {
  // A peer already on its way out is left alone, so its address is not barred a second time for
  // the same drop.
  if (!p || p->GetState() > CPerson::kStateConnected) return;
  CConnection* c = p->GetConnection();
  const uint32_t ip = c ? c->GetRemoteIP() : 0;
  // An address behind our own firewall may stand for several users, so it is spared, as is one we
  // called ourselves. Without a connection ip is 0, which BarAddress ignores.
  if (!p->IsStartedByUs() && !m_ctx.Admission().IsBehindSameFirewall(ip)) BarAddress(ip, GetTickCount64());
  DestroyPersonDelay(p);
}

// Refuses a user id for the rest of this set's life and drops its links. The id goes into
// m_setBannedUids and, where it can be told and is not a neighbour's, the address into
// m_setBannedIPs; IsBanned reads both.
void CPeerSet::BanPeer(uint32_t uid, uint32_t nBlock) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  if (uid == 0) return;
  bool linked = false;
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons)) {
    // A web source is not dropped here, even when it carries the same user id.
    if (p->GetUID() != uid || p->IsHttpPeer()) continue;
    linked = true;
    CConnection* c = p->GetConnection();
    const uint32_t ip = c && c->GetRemoteIP() != 0 ? c->GetRemoteIP() : p->GetExternalIP();
    // A neighbour's address may be shared by honest peers: only the id is refused then.
    if (ip != 0 && !m_ctx.Admission().IsBehindSameFirewall(ip) && m_setBannedIPs.size() < kMaxBanned)
      m_setBannedIPs.insert(ip);
    // Block numbers from kHashBlockBase upwards stand for pieces of the block-hash list, the lower
    // ones for blocks of the film.
    if (nBlock >= IPeerSession::kHashBlockBase)
      std::fprintf(stderr, "film %s: peer %u (%s) sent a wrong piece of the block-hash list: dropped, not taken again\n",
                   m_pSession->GetHashText(), uid, ip ? IpToText(ip).c_str() : "no address");
    else
      std::fprintf(stderr, "film %s: peer %u (%s) sent wrong data for block %u: dropped, not taken again\n",
                   m_pSession->GetHashText(), uid, ip ? IpToText(ip).c_str() : "no address", nBlock);
    DestroyPersonDelay(p);
  }
  // Found out after it went (a list compared with the one that matched): said all the same.
  if (!linked && !m_setBannedUids.count(uid)) {
    if (nBlock >= IPeerSession::kHashBlockBase)
      std::fprintf(stderr, "film %s: peer %u sent a wrong piece of the block-hash list: not taken again\n",
                   m_pSession->GetHashText(), uid);
    else
      std::fprintf(stderr, "film %s: peer %u sent wrong data for block %u: not taken again\n",
                   m_pSession->GetHashText(), uid, nBlock);
  }
  // The counter rises only when the id is new, so several bad blocks from one user count as one
  // dropped peer.
  if (m_setBannedUids.size() < kMaxBanned && m_setBannedUids.insert(uid).second) ++m_nDroppedForWrongData;
  // Its spare record goes as well, or KillPerson would pick it as the replacement for a lost peer
  // and waste the turn.
  m_vecFreePeers.erase(std::remove_if(m_vecFreePeers.begin(), m_vecFreePeers.end(),
                                      [uid](const RES_PEER_INFO& r) { return r.nUID == uid; }),
                       m_vecFreePeers.end());
}

void CPeerSet::RefuseWrongSize(uint32_t uid) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  if (uid == 0) return;
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons))
    if (p->GetUID() == uid && !p->IsHttpPeer()) DestroyPersonDelay(p);
  // Only the link goes: the user may come back with the film at our size (a wrong link opened
  // by mistake). We do not call on it again for this film.
  if (m_setWrongSizeUids.size() < kMaxBanned) m_setWrongSizeUids.insert(uid);
  m_vecFreePeers.erase(std::remove_if(m_vecFreePeers.begin(), m_vecFreePeers.end(),
                                      [uid](const RES_PEER_INFO& r) { return r.nUID == uid; }),
                       m_vecFreePeers.end());
}

void CPeerSet::TakeHashListFrom(uint32_t uid) {
  CPerson* source = uid ? FindPerson(uid, CPerson::kStateConnected) : nullptr;
  // The source must be connected and hold a list; otherwise nothing changes and the other peers
  // can still be asked.
  if (!source || !source->IsHoldHashList()) return;
  // Until EndHashListAttempt sets this back to 0, KeepOffHashListIfDue keeps newcomers off the
  // list too.
  m_nListSource = uid;
  for (CPerson* p : m_vecPersons) {
    if (p == source || p->GetState() > CPerson::kStateConnected || !p->IsHoldHashList()) continue;
    // The flag is switched off for the attempt only; the kept-off set remembers whose flag has to
    // be switched on again.
    p->SetHoldHashList(false);
    if (m_setKeptOffList.size() < kMaxBanned) m_setKeptOffList.insert(p->GetUID());
  }
}

void CPeerSet::EndHashListAttempt() {
  // Reset before interest is checked below, so that the attempt already counts as over when peers
  // are asked again.
  m_nListSource = 0;
  if (m_setKeptOffList.empty()) return;
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons)) {
    // Peers refused for a wrong size stay off the list even if they were set aside for the
    // attempt.
    if (p->GetState() > CPerson::kStateConnected || !m_setKeptOffList.count(p->GetUID()) ||
        m_setWrongSizeUids.count(p->GetUID()))
      continue;
    CAutoRefBase_PTR hold(p);
    p->SetHoldHashList(true);
    p->CheckInterest();
  }
  m_setKeptOffList.clear();
}

void CPeerSet::CheckHashListAttempt() {
  // When the chosen source has gone, the attempt ends, as the other peers would otherwise stay
  // kept off with nobody left to deliver the list.
  if (m_nListSource != 0 && !FindPerson(m_nListSource, CPerson::kStateConnected)) EndHashListAttempt();
}

bool CPeerSet::HasHashListSource(uint32_t exceptUid, bool bLinking) const {
  for (CPerson* p : m_vecPersons) {
    const uint32_t uid = p->GetUID();
    if (p->GetState() > CPerson::kStateConnected || uid == exceptUid || m_setWrongSizeUids.count(uid)) continue;
    // Whether a peer that is still linking or shaking hands holds a list is not known yet, so it
    // counts only when the caller accepts hopefuls, and a web source does not count even then.
    if (p->GetState() < CPerson::kStateConnected || (!p->IsHandshaken() && !p->IsHttpPeer())) {
      if (bLinking && !p->IsHttpSource()) return true;
      continue;
    }
    // A peer set aside by TakeHashListFrom still has its list; only its flag is off, so it counts
    // as a source.
    if (p->IsHoldHashList() || m_setKeptOffList.count(uid)) return true;
  }
  return false;
}

// False at a user's first refusal and true once it has been noted, which lets the caller treat a
// repeat differently.
bool CPeerSet::NoteFinalPieceRefusal(uint32_t uid) {
  if (m_setFinalPieceRefusals.count(uid)) return true;
  if (m_setFinalPieceRefusals.size() < kMaxBanned) m_setFinalPieceRefusals.insert(uid);
  return false;
}

bool CPeerSet::IsBanned(uint32_t uid, uint32_t ip) const {
  // A 0 means unknown and matches nothing, so callers can pass 0 to test only the id or only the
  // address.
  return (uid != 0 && m_setBannedUids.count(uid)) || (ip != 0 && m_setBannedIPs.count(ip));
}

bool CPeerSet::IsAddressBarred(uint32_t ip) {
  auto it = m_mapStrikes.find(ip);
  return it != m_mapStrikes.end() && GetTickCount64() < it->second.u64BarredUntil;
}

// Run when the film completes: it decides which downloading peers go on being served, gives each
// of them a channel and drops the other connected ones. Returns the number kept.
int CPeerSet::KeepPeersOnFinish() {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  std::vector<CPerson*> conn;
  for (CPerson* p : m_vecPersons)
    if (p->GetState() == CPerson::kStateConnected) conn.push_back(p);
  std::vector<std::pair<uint32_t, CPerson*>> byOut;
  for (CPerson* p : conn) byOut.emplace_back(p->GetAvgBpsOut(), p);
  // Lowest upload rate first, so the channels go to the peers that take the least bandwidth at the
  // moment; the sort is stable, so equals keep their list order.
  std::stable_sort(byOut.begin(), byOut.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const int cnl = m_ctx.GetStrategy().nCnl;
  const int cnl2 = 0;  // the member-channel limit (the engine sets none)
  int kept = 0;
  std::vector<CPerson*> drop;
  for (const auto& [out, p] : byOut) {
    int type = 0;
    // Seeds need nothing from us, and a peer whose average upload never reached 2048 has made no
    // real use of us, so neither gets a channel.
    if (kept < kMaxRetainedOnFinish && !p->IsSeed() && !m_ctx.Admission().IsSingleUserLimit(p->GetUID()) &&
        p->GetHighestAvgOut() >= 2048) {
      int t1 = 0, t2 = 0, t3 = 0, t4 = 0;
      // Read anew for each peer, because each one kept below adds a channel to the totals.
      m_ctx.Admission().GetTotalUsedChannel(t1, t2, t3, t4);
      // With nCnl at 5, totals of 3 and 1 leave room (4 < 5) and give type 1; totals of 2 and 3
      // leave none, and the peer is dropped.
      if (t1 + t2 < cnl + cnl2) type = t1 < cnl ? 1 : (p->IsMemberChannel() ? 2 : 0);
    }
    if (type == 0) {
      drop.push_back(p);
      continue;
    }
    // An old channel is given back before the new one is entered, or the user would be counted
    // twice.
    if (p->GetChannelType() != 0) m_ctx.Admission().DelChannel(p->GetUID(), p->GetChannelType());
    p->SetChannelType(type);
    m_ctx.Admission().AddChannel(p->GetUID(), type);
    ++kept;
  }
  for (CPerson* p : drop) DestroyPersonDelay(p);
  return kept;
}

CPerson* CPeerSet::FindPerson(uint32_t uid, uint32_t state) const {
  for (CPerson* p : m_vecPersons)
    if (p->GetUID() == uid && (state == 0 || p->GetState() == state)) return p;
  return nullptr;
}

CPerson* CPeerSet::FindPersonByPeerId(const uint8_t* peerId20) const {
  for (CPerson* p : m_vecPersons)
    if (std::memcmp(p->GetPeerId(), peerId20, 20) == 0) return p;
  return nullptr;
}

// Peers still connecting and peers being dropped count too, so one user does not get a second
// entry beside the first.
bool CPeerSet::IsConnectedUid(uint32_t uid) const { return FindPerson(uid, 0) != nullptr; }

CPerson* CPeerSet::AddPersonFromRecord(const RES_PEER_INFO& rec) {
  CPerson* p = MakePersonFromRecord(rec);
  // DoConnect2Peer may take the peer off the list again and release it, so the result serves as a
  // yes or no; it must not be followed without a reference of one's own.
  if (p) DoConnect2Peer(p);
  return p;
}

// Makes a peer and lists it without linking it. Null for an unknown or our own user id, one
// already listed, a banned id or address, and a user whose film had the wrong size.
CPerson* CPeerSet::MakePersonFromRecord(const RES_PEER_INFO& rec) {
  if (rec.nUID == 0 || rec.nUID == m_ctx.m_dwUID.load() || IsConnectedUid(rec.nUID)) return nullptr;
  if (IsBanned(rec.nUID, rec.dwExternalIP) || m_setWrongSizeUids.count(rec.nUID)) return nullptr;
  CPerson* p = new CPerson(m_ctx, this, m_pLock1, m_pLock2);
  uint8_t id[20];
  bool anyId = false;
  // An id of twenty zero bytes counts as missing. Records built by DoAcceptPeerInfo carry none, so
  // the id is composed from the single fields below, with version 1 standing in for 0.
  for (uint8_t b : rec.peerId) anyId |= b != 0;
  if (anyId) {
    std::memcpy(id, rec.peerId, 20);
  } else {
    const char fam[3] = {rec.szFamily[0], rec.szFamily[1], 0};
    ZrUID2BtPeerID(&m_ctx, rec.nUID, rec.nVersion ? rec.nVersion : 1, fam, rec.cSubType, rec.bBits[0], rec.bBits[1],
                   rec.bBits[2], rec.bBits[3], rec.bBits[4], rec.bBits[5], rec.bBits[6], rec.bBits[7],
                   reinterpret_cast<char*>(id));
  }
  p->SetPeerId(id);
  p->SetIpPortInfo(static_cast<uint16_t>(rec.nNatType), rec.dwExternalIP, rec.wExternalPort, rec.dwLocalIP,
                   rec.wLocalPort);
  PORT_CHECK_INVARIANT_ON_EXIT(*this);  // the refusals above change nothing
  // The reference that came with new now belongs to the list; RemovePersonObj or CloseAll gives it
  // back.
  m_vecPersons.push_back(p);
  // The count mirrors the list's size, so each change of the list must store it; CheckInvariant
  // compares the two.
  m_nPersonCount.store(m_vecPersons.size(), std::memory_order_relaxed);
  return p;
}

void CPeerSet::DoConnect2Peer(CPerson* p) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  const int st = m_pSession->GetState();
  // A film in state 1 or above 7, paused, or without a sink opens no links. The peer is then taken
  // off the list at once, so a caller that still needs p must hold a reference.
  if (st == 1 || st > 7 || m_pSession->IsPaused() || !m_pSession->HasSink()) {
    p->SetState(CPerson::kStateStopped);
    p->ApartConnection();
    RemovePersonObj(p);
    return;
  }
  p->MakeConnection2Peer(nullptr, true);
}

bool CPeerSet::RemovePersonObj(CPerson* p) {
  auto it = std::find(m_vecPersons.begin(), m_vecPersons.end(), p);
  if (it == m_vecPersons.end()) return false;
  m_vecPersons.erase(it);
  m_nPersonCount.store(m_vecPersons.size(), std::memory_order_relaxed);
  // The side maps are keyed by the bare pointer. They must forget it before Release, since a later
  // peer could be allocated at the same address and inherit the old record.
  m_mapIdle.erase(p);
  m_mapActivity.erase(p);
  m_mapAccepted.erase(p);
  p->ClearPeerSet();
  p->Release();
  return true;
}

void CPeerSet::DestroyPersonDelay(CPerson* p) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  // A second call for the same peer stops here, because the state is set to drop pending below;
  // this keeps it to one extra reference and one message per peer.
  if (!p || p->GetState() > CPerson::kStateConnected) return;
  // This reference belongs to the destruction message or, failing that, to the pending list;
  // DoDestroyPerson releases it.
  p->AddRef();
  p->CloseSockets();
  p->ApartConnection();
  p->DelConnStat();
  // Its channel is free for the next fetcher at once, not when the peer object goes.
  p->ReleaseChannel();
  p->SetState(CPerson::kStateDropPending);
  // When the message cannot be posted the peer waits in m_vecPendingDestroy, which UpdateFlow and
  // CloseAll work off.
  if (!PostFileSessionThreadMessage(FSM_MSG_DESTROY_PERSON, reinterpret_cast<intptr_t>(p), 0)) {
    m_vecPendingDestroy.push_back(p);
  }
}

void CPeerSet::RunPendingDestroys() {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  std::vector<CPerson*> v;
  // Swapped out first: destroying a peer can lead to another drop, which may append to the member
  // while this loop runs.
  v.swap(m_vecPendingDestroy);
  for (CPerson* p : v) DoDestroyPerson(p);
}

void CPeerSet::DoDestroyPerson(CPerson* p) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  p->CloseSockets();
  p->SetState(CPerson::kStateStopped);
  // Looked up before Release, as the message's reference may be the last one. When the peer is
  // still listed, the list's own reference keeps it alive for KillPerson.
  const bool listed = std::find(m_vecPersons.begin(), m_vecPersons.end(), p) != m_vecPersons.end();
  p->Release();  // the reference taken by DestroyPersonDelay
  if (listed) KillPerson(p);
}

// Takes a dropped peer off the books: block counts, the seed-server boost and the list entry. It
// then fills the gap from the spare list or the retry list, or announces when no peer is left.
void CPeerSet::KillPerson(CPerson* p) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  const uint32_t n = m_pSession->GetNumBlocks();
  // Done while the peer's block map can still be read: each block's fame must equal the number of
  // listed peers that have it.
  for (uint32_t b = 0; b < n; ++b)
    if (p->GetBlockState(b) == CPerson::kMapHave) m_pSession->RemoveBlockFame(b);
  // Both are read now because RemovePersonObj below may free the peer.
  const uint32_t uid = p->GetUID();
  const uint32_t avgIn = p->GetHighestAvgIn();
  if (uid != 0 && uid == m_nSpeedUpResServerUID) {
    m_nSpeedUpResServerUID = 0;
    // State 3 means OnSmartTimer let this server go for being superfluous; forgetting it as first
    // choice keeps it from being called back by preference.
    if (m_nBoostState == 3) m_nFirstResServerUID = 0;
  } else if (m_nSpeedUpResServerUID != 0) {
    if (CPerson* sp = FindPerson(m_nSpeedUpResServerUID, CPerson::kStateConnected)) {
      // The running seed server is asked to make up for the loss with twice the lost peer's best
      // rate: 51200 bytes a second give a limit of 2 * 51200 / 1024 = 100.
      sp->Send_LimitSendSpeed(2 * avgIn / 1024);
      m_nBoostState = 2;
      ++m_nBoostCount;
    }
  }
  RemovePersonObj(p);
  const int st = m_pSession->GetState();
  if (m_vecPersons.empty()) {
    if (!m_pSession->IsFileComplete() && !m_pSession->IsPaused() && m_pSession->HasSink() && st != 1 && st != 2) {
      m_pSession->ReportStatus("等待中...");
      m_pSession->Announce(false);
    }
    return;
  }
  if (m_pSession->IsFileComplete() || static_cast<int>(m_vecPersons.size()) >= m_nMaxConnection) return;
  while (!m_vecFreePeers.empty()) {
    // Copied before the erase, which destroys the entry. Spare peers listed meanwhile are skipped,
    // and the first other one is tried; whether or not its link succeeds, the search ends there.
    const RES_PEER_INFO rec = m_vecFreePeers.front();
    m_vecFreePeers.erase(m_vecFreePeers.begin());
    if (IsConnectedUid(rec.nUID)) continue;
    AddPersonFromRecord(rec);
    return;
  }
  // The retry list is only tried while the film loads more slowly than it plays and fewer than 20
  // peers are left.
  if (m_nDownRate < m_pSession->GetByteRate() && m_vecPersons.size() < 20) CheckRetryPeers();
}

void CPeerSet::CloseAll() {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  // The peers' fames go with them: a paused film counts its fresh links from nothing.
  const uint32_t nBlocks = m_pSession->GetNumBlocks();
  for (CPerson* p : m_vecPersons)
    for (uint32_t b = 0; b < nBlocks; ++b)
      if (p->GetBlockState(b) == CPerson::kMapHave) m_pSession->RemoveBlockFame(b);
  std::vector<CPerson*> v;
  // The list is emptied before the peers are taken apart, so whatever they call back into sees a
  // set without them.
  v.swap(m_vecPersons);
  m_nPersonCount.store(m_vecPersons.size(), std::memory_order_relaxed);
  for (CPerson* p : v) {
    p->SetState(CPerson::kStateStopped);
    p->ApartConnection();
    p->DelConnStat();
    p->ClearPeerSet();
    p->Release();
  }
  m_mapIdle.clear();
  m_mapActivity.clear();
  m_mapAccepted.clear();
  // Peers in the pending list still carry the reference of DestroyPersonDelay. They are no longer
  // listed, so this only releases them and starts no replacement links.
  RunPendingDestroys();
}

// ---------------------------------------------------------------- timers

bool CPeerSet::IsFasterThanByteRate() const { return m_nDownRate > m_pSession->GetByteRate(); }

// The periodic pass over the peers: it finishes waiting drops, renews the list for other threads,
// lets each connected peer send, drops those idle or stuck, and stores the totals that the other
// methods read until the next pass.
void CPeerSet::UpdateFlow() {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  RunPendingDestroys();
  RefreshAnswerPeers();
  m_nInBudget = kUnlimited;
  m_nOutBudget = kUnlimited;
  const bool complete = m_pSession->IsFileComplete();
  // Judged on the rate and the interest count of the previous pass. With a limit of 50, trimming
  // starts at 45 peers, when the film is slow and at most 4 peers are of use to us.
  const bool trim = !complete && m_nDownRate < m_pSession->GetByteRate() && m_nInterestingPeers <= 4 &&
                    static_cast<int>(m_vecPersons.size()) >= m_nMaxConnection - 5;
  const int st = m_pSession->GetState();
  if (st < 2 || st > 7) return;
  uint32_t down = 0, up = 0;
  if (m_pSession->IsPaused() || !m_pSession->HasSink()) {
    m_nConnectedPeers = m_nSeedPeers = m_nInterestingPeers = m_nFastPeers = 0;
    return;
  }
  if (m_vecPersons.empty()) {
    m_nMinRTT = 2000;
    m_nConnectedPeers = m_nSeedPeers = m_nInterestingPeers = m_nFastPeers = 0;
    m_nDownRate = m_nUpRate = 0;
    // A film left without peers still tries its retry list (a seed that went away may be back),
    // whether or not its byte rate is known yet.
    if (!complete && m_vecFreePeers.empty()) CheckRetryPeers();
    return;
  }
  int connected = 0, seeds = 0, interesting = 0, fast = 0, dropped = 0;
  const uint32_t now = GetTickCount();
  std::vector<CPerson*> snapshot = m_vecPersons;
  // References keep the peers alive through the pass, since sending or dropping one may change the
  // list; the loop works on the snapshot.
  for (CPerson* p : snapshot) p->AddRef();
  for (CPerson* p : snapshot) {
    // Skips a peer that left the set while an earlier one was being handled.
    if (p->GetPeerSet() != this) continue;
    const uint32_t state = p->GetState();
    if (state == CPerson::kStateConnected) {
      const uint32_t in = p->GetAvgBpsIn();
      const uint32_t out = p->GetAvgBpsOut();
      p->UpdateFlow();
      ++connected;
      if (p->IsSeed()) ++seeds;
      if (p->IsInterested()) ++interesting;
      p->OnSelectOnsend();
      // Counts passes in a row without enough traffic; a single busy pass sets it back to 0.
      int& idle = m_mapIdle[p];
      // A peer that unchokes us counts as busy only while we want something from it.
      if (in + out >= 50 || (!complete && p->IsInterested() && p->IsChokingPeer() && !p->IsChokedByPeer())) idle = 0;
      else ++idle;
      // Either more than 120 idle passes, or the set is nearly full and the peer is of no interest
      // to us. The second reason takes at most five peers in one pass, so the set does not empty
      // at a stroke.
      if (!p->IsHttpPeer() && (idle > 120 || (trim && dropped < 5 && !p->IsInterested()))) {
        ++dropped;
        DestroyPersonDelay(p);
      }
      if (in > 2048) ++fast;
      down += in;
      up += out;
    } else if (state == CPerson::kStateIdle && p->IsHttpSource()) {
      p->ReconnectHttpSourceIfDue();
    } else if (state <= CPerson::kStateMse) {
      // An attempt gets 30 seconds. The difference is taken in 32 bits, so it stays right when the
      // tick count wraps to 0.
      if (now - p->GetConnectStart() >= 30000) DestroyPersonDelay(p);
    }
  }
  for (CPerson* p : snapshot) p->Release();
  RefreshActivity(GetTickCount64());
  TrimChannelSquatters(GetTickCount64());
  m_nMinRTT = 2000;
  m_nDownRate = down;
  m_nUpRate = up;
  // Only while the film loads faster than it plays are peers sorted into fast and slow: the 15
  // with the highest smoothed rate are marked fast. Below that rate the marks of the last sorting
  // stay.
  if (m_nDownRate > m_pSession->GetByteRate()) {
    std::vector<CPerson*> conn;
    for (CPerson* p : m_vecPersons)
      if (p->GetState() == CPerson::kStateConnected) conn.push_back(p);
    std::stable_sort(conn.begin(), conn.end(),
                     [](CPerson* a, CPerson* b) { return a->GetSmoothRecvRate() > b->GetSmoothRecvRate(); });
    for (size_t i = 0; i < conn.size(); ++i) conn[i]->SetFast(i < 15);
  }
  m_nConnectedPeers = connected;
  m_nSeedPeers = seeds;
  m_nInterestingPeers = interesting;
  m_nFastPeers = fast;
  if (!complete && m_nDownRate < m_pSession->GetByteRate() && m_vecPersons.size() < 20 && m_vecFreePeers.empty())
    CheckRetryPeers();
}

void CPeerSet::SendKeepAlive() {
  const int st = m_pSession->GetState();
  if (st < 3 || st > 7 || m_pSession->IsPaused()) return;
  std::vector<CPerson*> snapshot = m_vecPersons;
  for (CPerson* p : snapshot) p->AddRef();
  for (CPerson* p : snapshot) {
    // An earlier send may have led to this peer leaving the set, so its membership is tested
    // again; its reference is given back either way.
    if (p->GetPeerSet() == this) p->Send_KeepAlive();
    p->Release();
  }
}

void CPeerSet::UpdatePeerList() {
  const int st = m_pSession->GetState();
  if (!m_pSession->IsFileComplete() && !m_pSession->IsPaused() && st >= 3 && st <= 7 &&
      !(m_nDownRate >= 60000 && m_vecPersons.size() >= 15)) {
    for (CPerson* p : m_vecPersons)
      if (p->GetState() == CPerson::kStateConnected) p->Send_PeerListReq2(false);
  }
  OnSmartTimer();
}

bool CPeerSet::IsNeedResServer2Boost() const {
  if (m_nDownRate > m_pSession->GetByteRate() || m_u64StartTick == 0) return false;
  // The start tick is set by the first tracker reply that held peers. After ten seconds a film is
  // in need when it is slower than both its byte rate and 40960: at 50000 of 100000 the answer is
  // still no.
  return GetTickCount64() - m_u64StartTick >= 10000 && m_nDownRate < 40960;
}

// Steers the seed servers so that the film loads at about its target rate: it calls one when none
// is linked and the film is slow, raises the limit of one while the rate is short, and lowers or
// drops it when there is more than enough. At most one server, m_nSpeedUpResServerUID, is steered
// at a time.
void CPeerSet::OnSmartTimer() {
  const int st = m_pSession->GetState();
  if (!m_bSmartTimer || m_u64StartTick == 0 || GetTickCount64() - m_u64StartTick < 60000) return;
  if (m_pSession->IsFileComplete() || m_pSession->IsPaused() || st == 1 || st > 7) return;
  const uint32_t byteRate = m_pSession->GetByteRate();
  // The target is the film's byte rate but at most 51200, so a film of high bit rate does not draw
  // more than that from the servers.
  const uint32_t f = byteRate < 51200 ? byteRate : 51200;
  const uint32_t rate = m_nDownRate;
  std::vector<CPerson*> resConnected;
  for (CPerson* p : m_vecPersons)
    if (p->IsResServer() && p->GetState() == CPerson::kStateConnected) resConnected.push_back(p);
  if (resConnected.empty()) {
    if ((m_pSession->GetCompleteFromPlay() >= 80 && !m_vecPersons.empty()) || rate >= f) return;
    uint32_t uid = m_nFirstResServerUID;
    // The first server ever noted is preferred, else the front of the list. Admission must still
    // have its address record, or no link is made.
    if (uid == 0 && !m_vecResServers.empty()) uid = m_vecResServers.front().nUID;
    RES_PEER_INFO rec;
    if (uid != 0 && !IsConnectedUid(uid) && m_ctx.Admission().GetResServerInfo(uid, rec)) AddPersonFromRecord(rec);
    return;
  }
  const int v1 = m_ctx.m_nTrackerValue1.load();
  const uint32_t n = v1 == 0 ? 20 : (v1 == 1 ? 40 : (v1 == 2 ? 60 : 80));
  // For films longer than n blocks, steering waits until block n is complete; with a tracker value
  // of 1 that is block 40.
  if (n < m_pSession->GetNumBlocks() && m_pSession->GetBlockState(n) != IPeerSession::kBlockComplete) return;
  // While peers are connected, at least two of them must be seeds before the servers' rates are
  // touched.
  if (m_nConnectedPeers > 0 && m_nSeedPeers < 2) return;
  if (m_nReplyValue2 < m_nReplyValue1) return;
  CPerson* sp = m_nSpeedUpResServerUID ? FindPerson(m_nSpeedUpResServerUID, CPerson::kStateConnected) : nullptr;
  auto remember = [this](CPerson* p) {
    m_nBoostRateK = static_cast<int>(p->GetAvgBpsIn() / 1024);
    m_nBoostOwnRateK = static_cast<int>(m_nDownRate / 1024);
  };
  if (sp) {
    const uint32_t its = sp->GetAvgBpsIn();
    if (rate < f) {
      if (m_nBoostCount < 2) {
        m_vecSpeedUpResServers.push_back(sp->GetUID());
        // The server's present rate plus the shortfall plus 5, in units of 1024: at 20480 from the
        // server, a target of 51200 and a total of 30720, the new limit is 20 + 20 + 5 = 45.
        sp->Send_LimitSendSpeed(its / 1024 + (f - rate) / 1024 + 5);
        m_nBoostState = 2;
        ++m_nBoostCount;
        remember(sp);
      } else if (m_vecSpeedUpResServers.size() < resConnected.size()) {
        for (CPerson* p : resConnected) {
          if (std::find(m_vecSpeedUpResServers.begin(), m_vecSpeedUpResServers.end(), p->GetUID()) !=
              m_vecSpeedUpResServers.end())
            continue;
          m_nSpeedUpResServerUID = p->GetUID();
          m_nBoostCount = 1;
          m_vecSpeedUpResServers.push_back(p->GetUID());
          p->Send_LimitSendSpeed(p->GetAvgBpsIn() / 1024 + (f - rate) / 1024 + 5);
          m_nBoostState = 2;
          remember(p);
          break;
        }
      }
    } else {
      const uint32_t excess = rate - f;
      // A server that gives less than 5120, or less than the surplus, can go altogether. State 3
      // is set before the drop because KillPerson reads it.
      if (its < 5120 || its < excess) {
        m_nBoostState = 3;
        m_nBoostCount = 0;
        DestroyPersonDelay(sp);
      } else {
        // Takes just the surplus away: with a total of 61440 against 51200 and 20480 from the
        // server, the limit becomes (20480 - 10240) / 1024 = 10.
        sp->Send_LimitSendSpeed((its - excess) / 1024);
        m_nBoostState = 1;
        m_nBoostCount = 0;
        m_vecSpeedUpResServers.clear();
        remember(sp);
      }
    }
    return;
  }
  CPerson* low = nullptr;
  // No server is being steered yet: the one that gives least is picked, as cutting it changes the
  // total rate least.
  for (CPerson* p : resConnected)
    if (!low || p->GetAvgBpsIn() < low->GetAvgBpsIn()) low = p;
  if (!low) {
    m_nResServerCount = 0;
    return;
  }
  // A film below its target leaves the choice open, and the servers run on without a limit from
  // here.
  if (rate >= f) {
    m_nSpeedUpResServerUID = low->GetUID();
    m_nBoostCount = 0;
    m_vecSpeedUpResServers.clear();
    const uint32_t its = low->GetAvgBpsIn();
    const uint32_t excess = rate - f;
    if (excess < its) {
      // Its rate less the surplus; its is added before rate is taken off, and excess < its keeps
      // the result above zero. A server at 30720 with a surplus of 10240 is limited to 20.
      low->Send_LimitSendSpeed((its + f - rate) / 1024);
      m_nBoostState = 1;
    } else {
      m_nBoostState = 3;
      DestroyPersonDelay(low);
    }
    remember(low);
  }
}

RES_PEER_INFO CPeerSet::RecordFromPeerId(const uint8_t* peerId, uint16_t nat, uint32_t extIP, uint16_t extPort,
                                         uint32_t localIP, uint16_t localPort) const {
  RES_PEER_INFO rec;
  std::memcpy(rec.peerId, peerId, 20);
  uint32_t uid = 0, version = 0;
  bool bits[8] = {};
  // User id, version and bits are filled only for a peer id that CheckPeerId accepts. The readers
  // of peer lists therefore test nUID for 0 before they use the record.
  if (CPerson::CheckPeerId(m_ctx, peerId, uid, version, bits)) {
    rec.nUID = uid;
    rec.nVersion = version;
    for (int i = 0; i < 8; ++i) rec.bBits[i] = bits[i];
  }
  rec.szFamily[0] = static_cast<char>(peerId[0]);
  rec.szFamily[1] = static_cast<char>(peerId[1]);
  rec.cSubType = static_cast<char>(peerId[2]);
  rec.nNatType = nat;
  rec.dwExternalIP = extIP;
  rec.wExternalPort = extPort;
  rec.dwLocalIP = localIP;
  rec.wLocalPort = localPort;
  return rec;
}

// Turns the peers of a tracker reply into links while there is room, and into spare records or
// noted seed servers once there is none.
void CPeerSet::OnTrackerReply(const uint8_t* data, int len, bool) {
  const int st = m_pSession->GetState();
  if (m_pSession->IsFileComplete() || m_pSession->IsPaused() || !m_pSession->HasSink() || st == 1 || st > 7) return;
  ZrsAnnounceReply r;
  if (!ZrsParseAnnounceReply(data, len, r)) return;
  m_nReplyValue1 = r.value1;
  m_nReplyValue2 = r.value2;
  const uint64_t now = GetTickCount64();
  const bool early = m_u64StartTick == 0 || now - m_u64StartTick < 10000;
  if (r.offsetForm && (r.flags & 1)) m_bSmartTimer = false;
  const uint32_t own = m_ctx.m_dwUID.load();
  int read = 0;
  bool seedConnected = false;
  for (int i = 0; i < r.recordCount; ++i) {
    ZrsPeerRecord pr;
    // The first record that cannot be read ends the loop; the peers read before it stand.
    if (!ZrsGetPeerRecord(data, len, r, i, pr)) break;
    ++read;
    RES_PEER_INFO rec =
        RecordFromPeerId(pr.peerId, pr.natType, pr.external.ip, pr.external.port, pr.local.ip, pr.local.port);
    if (rec.nUID == 0) continue;
    m_ctx.Admission().VouchAddress(m_pSession->GetHashText(), rec.nUID, rec.dwExternalIP);
    const bool seed = rec.bBits[6] || m_ctx.Admission().IsResServerUID(rec.nUID);
    // Neighbours behind the same firewall may take five places above the limit.
    const int limit = m_nMaxConnection + (m_ctx.Admission().IsBehindSameFirewall(rec.dwExternalIP) ? 5 : 0);
    if (static_cast<int>(m_vecPersons.size()) < limit) {
      if (rec.nUID == own || IsConnectedUid(rec.nUID) || FindPersonByPeerId(rec.peerId)) continue;
      if (seed) {
        // A seed server is noted even when it is not called now, so that OnSmartTimer can find its
        // address later.
        m_ctx.Admission().AddResServer(rec);
        AddResServerCount(rec, false);
        // At most one new seed server per reply, and none that is blocked.
        if (!IsResServerBlocked(rec.nUID) && !seedConnected &&
            (m_ctx.m_nTrackerValue1.load() != 0 || (IsNeedResServer2Boost() && !early))) {
          if (AddPersonFromRecord(rec)) seedConnected = true;
        }
      } else {
        AddPersonFromRecord(rec);
      }
    } else if (seed) {
      m_ctx.Admission().AddResServer(rec);
      AddResServerCount(rec, false);
    } else if (rec.nUID != own) {
      AddFreePeerInfo(rec);
    }
  }
  // Set once, after the loop, by the first reply with a readable record. It starts the clocks of
  // IsNeedResServer2Boost and OnSmartTimer, which do nothing while it is 0.
  if (read > 0 && m_u64StartTick == 0) m_u64StartTick = now;
}

void CPeerSet::ReCheckInterest(bool bReset) {
  if (m_pSession->IsFileComplete()) return;
  std::vector<CPerson*> conn;
  for (CPerson* p : m_vecPersons) {
    if (p->GetState() != CPerson::kStateConnected) continue;
    // With bReset the pieces asked for are given up first, so that the checks below can share them
    // out anew.
    if (bReset) p->CancelRequestingPieces();
    conn.push_back(p);
  }
  std::stable_sort(conn.begin(), conn.end(),
                   [](CPerson* a, CPerson* b) { return a->GetSmoothRecvRate() > b->GetSmoothRecvRate(); });
  size_t k = 0;
  for (CPerson* p : conn)
    if (p->GetHighestAvg() >= 4096) ++k;
  // With at least three peers that once reached 4096, only that many are asked, from the highest
  // smoothed rate down: 4 such peers among 10 mean the first 4 in this order. With fewer, all are
  // asked.
  const size_t n = k >= 3 ? k : conn.size();
  for (size_t i = 0; i < n && i < conn.size(); ++i) {
    if (conn[i]->IsSeed()) conn[i]->RemoveIncomingLimit();
    conn[i]->CheckInterest();
  }
}

// ---------------------------------------------------------------- broadcasts

void CPeerSet::SendHaveAll(uint32_t nBlock) {
  // This and the broadcasts below walk a copy, so a send that changes the peer list does not upset
  // the loop.
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons)) p->Send_Have(nBlock);
}
void CPeerSet::SendUnHaveAll(uint32_t nBlock) {
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons)) p->Send_UnHave(nBlock);
}
void CPeerSet::SendCancelAll(uint32_t nBlock, uint32_t nPiece, CPerson* pExcept) {
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons))
    if (p != pExcept && p->IsPiecesRequested(nBlock, nPiece)) p->Send_Cancel(nBlock, nPiece, false, true);
}
void CPeerSet::SendBadBlockNotifyAll(uint32_t nBlock) {
  for (CPerson* p : std::vector<CPerson*>(m_vecPersons)) p->Send_BadBlockNotify(nBlock);
}
void CPeerSet::RememberBadSource(CPerson* p, uint32_t nBlock) {
  // The peer may be gone by now, so the pointer is only compared with the list before it is used.
  if (p && std::find(m_vecPersons.begin(), m_vecPersons.end(), p) != m_vecPersons.end())
    p->SetBadBlock(static_cast<int32_t>(nBlock));
}

// ---------------------------------------------------------------- lists

void CPeerSet::AddFreePeerInfo(const RES_PEER_INFO& rec) {
  if (IsConnectedUid(rec.nUID)) return;
  for (RES_PEER_INFO& r : m_vecFreePeers) {
    if (r.nUID == rec.nUID) {
      // A newer record of the same user replaces the old one in its place, so the list holds a
      // user id once.
      r = rec;
      return;
    }
  }
  RES_PEER_INFO copy = rec;
  // A peer that shows neither bit 6 nor bit 7 but has a version from 0x02070000 upwards is taken
  // to know both UDX and MSE.
  if (!copy.bBits[7] && !copy.bBits[6] && copy.nVersion > 0x0206FFFFu) {
    copy.bBits[7] = true;
    copy.bBits[5] = true;
  }
  // The spare list is bounded; the oldest entry makes room.
  if (m_vecFreePeers.size() >= 200) m_vecFreePeers.erase(m_vecFreePeers.begin());
  m_vecFreePeers.push_back(copy);
}

// Notes a lost or failed peer for another attempt, unless the film is complete, the list is full,
// or the user has used up kMaxRetryAttempts. Attempts are counted per user id, so a changed
// address does not start the count anew.
void CPeerSet::AddRetryPeer(const uint8_t* peerId20, uint16_t nat, uint32_t extIP, uint16_t extPort, uint32_t localIP,
                            uint16_t localPort, bool bSoon) {
  if (m_pSession->IsFileComplete() || m_mapRetryPeers.size() >= kMaxRetryPeers) return;
  const uint32_t uid = PeerIdUid(peerId20);
  const auto tried = m_mapRetryAttempts.find(uid);
  const int attempts = tried == m_mapRetryAttempts.end() ? 0 : tried->second;
  if (attempts >= kMaxRetryAttempts) return;
  RETRY_KEY k{};
  std::memcpy(k.peerId, peerId20, 20);
  k.nat = nat;
  k.extIP = extIP;
  k.extPort = extPort;
  k.localIP = localIP;
  k.localPort = localPort;
  // A peer already waiting keeps its earlier time; another failure does not push it back.
  if (m_mapRetryPeers.count(k)) return;
  // 10 to 39 s, doubled for each retry already made.
  const uint64_t wait = bSoon ? 0 : (10 + static_cast<uint64_t>(GetRandomNum(0, 29))) << attempts;
  m_mapRetryPeers[k] = GetTickCount64() / 1000 + wait;
  if (Trace()) std::fprintf(stderr, "peer %u: tried again in %llu s\n", uid, static_cast<unsigned long long>(wait));
}

void CPeerSet::CheckRetryPeers() {
  if (m_pSession->IsFileComplete()) {
    m_mapRetryPeers.clear();
    m_mapRetryAttempts.clear();
    return;
  }
  const uint64_t now = GetTickCount64() / 1000;
  for (auto it = m_mapRetryPeers.begin(); it != m_mapRetryPeers.end();) {
    // No room: the entries not reached stay in the list for a later call.
    if (static_cast<int>(m_vecPersons.size()) >= m_nMaxConnection) break;
    if (it->second > now) {
      ++it;
      continue;
    }
    // The key is copied and the entry erased before the attempt, because a link that fails at once
    // may put the same peer back into this map.
    const RETRY_KEY k = it->first;
    it = m_mapRetryPeers.erase(it);
    RES_PEER_INFO rec = RecordFromPeerId(k.peerId, k.nat, k.extIP, k.extPort, k.localIP, k.localPort);
    if (rec.nUID != 0 && rec.nUID != m_ctx.m_dwUID.load() && !IsConnectedUid(rec.nUID) &&
        !IsResServerBlocked(rec.nUID)) {
      // Bounds the map of attempts. Clearing it lets the users counted so far start again from
      // zero.
      if (m_mapRetryAttempts.size() >= 4 * kMaxRetryPeers) m_mapRetryAttempts.clear();
      ++m_mapRetryAttempts[rec.nUID];
      if (Trace()) std::fprintf(stderr, "peer %u: trying again\n", rec.nUID);
      AddPersonFromRecord(rec);
    }
  }
}

// ---------------------------------------------------------------- seed servers

void CPeerSet::AddResServerCount(const RES_PEER_INFO& rec, bool bConnected) {
  // The number of connected servers and the list of known ones are kept apart: a known server that
  // connects raises the number but is not listed again.
  if (bConnected) ++m_nResServerCount;
  for (const RES_PEER_INFO& r : m_vecResServers)
    if (r.nUID == rec.nUID) return;
  m_vecResServers.push_back(rec);
  if (m_vecResServers.size() == 1) m_nFirstResServerUID = rec.nUID;
}

void CPeerSet::DelResServerCount(uint32_t uid) {
  if (m_nResServerCount > 0) --m_nResServerCount;
  m_vecDisconnectedResServers.push_back(uid);
}

void CPeerSet::AddResServerBlocked(uint32_t uid) { m_vecBlockedResServers.emplace_back(uid, GetTickCount64()); }

bool CPeerSet::IsResServerBlocked(uint32_t uid) {
  const uint64_t now = GetTickCount64();
  bool blocked = false;
  for (auto it = m_vecBlockedResServers.begin(); it != m_vecBlockedResServers.end();) {
    // Blocks run for five minutes and are cleared away in passing; the loop goes on after a match
    // so that all the expired ones are removed.
    if (now - it->second >= 300000) {
      it = m_vecBlockedResServers.erase(it);
      continue;
    }
    if (it->first == uid) blocked = true;
    ++it;
  }
  return blocked;
}

// ---------------------------------------------------------------- inbound links and lists

void CPeerSet::DoAcceptConn(ACCEPT_CONN_INFO* pInfo) {
  PORT_CHECK_INVARIANT_ON_EXIT(*this);
  // The peer id is the last 20 of the handshake's 68 bytes.
  const uint8_t* peerId = pInfo->handshake + 48;
  uint32_t uid = 0, version = 0;
  bool bits[8] = {};
  CPerson::CheckPeerId(m_ctx, peerId, uid, version, bits);
  const int st = m_pSession->GetState();
  uint32_t code = 0;
  if (uid == 0) code = 1;
  else if (IsBanned(uid, 0)) code = 1;
  else if (st == 1 || !m_pSession->HasSink()) code = 8;
  else if (m_pSession->IsPaused() || st > 7) code = 7;
  CPerson* existing = uid ? FindPerson(uid, 0) : nullptr;
  int channel = 0;
  sockaddr_in sa{};
  socklen_t slen = sizeof sa;
  // Stays 0 when the remote address cannot be read; the counting and barring by address then pass
  // it over.
  uint32_t remoteIP = 0;
  if (pInfo->pUdxConn) remoteIP = pInfo->pUdxConn->GetRemoteIP();
  else if (getpeername(pInfo->fd, reinterpret_cast<sockaddr*>(&sa), &slen) == 0) remoteIP = ntohl(sa.sin_addr.s_addr);
  if (code == 0) {
    // A user already connected or being dropped is refused. One whose link is still being made is
    // not: this link then serves the listed peer.
    if (existing && existing->GetState() >= CPerson::kStateConnected) {
      code = 8;
    } else if (IsBanned(0, remoteIP)) {
      code = 1;
    } else if (IsAddressBarred(remoteIP)) {
      code = 4;
    } else if (!existing) {
      // Links from the same firewall or a private network may exceed the limit by 15, others by
      // 10.
      const bool near = m_ctx.Admission().IsBehindSameFirewall(remoteIP) || IsPrivateNetworkIPAddress(remoteIP);
      // What a link sent with its handshake, before any answer of ours: an honest peer sends
      // its own address and block map at most. A link that already asks for pieces gets no room
      // made for it; one that only says it is interested, room among the links read so far; an
      // honest one, room after the links of its burst that were not read yet have been.
      const FirstBytes first = ReadFirstBytes(pInfo->data);
      const bool unbidden = first == kFirstBytesAsk;
      auto makeRoom = [this, first](uint32_t ip, bool channelHolders) {
        // No room is made for a link that asks unbidden, but it is still taken when there is room
        // anyway.
        if (first == kFirstBytesAsk) return false;
        return first == kFirstBytesPlain ? MakeRoom(ip, channelHolders) : TrimIdlePeer(ip, channelHolders);
      };
      // One address holds a few links at most; an address at its limit, or a full set, makes
      // room by dropping an idle link.
      if (CountLinksFromAddress(remoteIP) >= kMaxLinksPerAddress && !makeRoom(remoteIP, false)) code = 4;
      else if (IsFullConnections(near ? 15 : 10) && !makeRoom(0, false)) code = 4;
      // A fetcher of a finished film takes one of the engine's channels; when none is free, a
      // channel holder of this film makes room as above, else the link is refused as the engine
      // refuses it (9).
      if (code == 0 && m_pSession->IsFileComplete()) {
        channel = m_ctx.Admission().CheckUserChannelType(uid, pInfo->handshake[20] == 1);
        if (channel == 0 && pInfo->bChannelRule && makeRoom(0, true))
          channel = m_ctx.Admission().CheckUserChannelType(uid, pInfo->handshake[20] == 1);
        if (channel == 0 && pInfo->bChannelRule) code = 9;
      }
      // An address that comes back at once, again and again, after being told we are full
      // floods us with links: it is refused for a while; one that asked unbidden at once.
      if ((code == 4 || code == 9) && !m_ctx.Admission().IsBehindSameFirewall(remoteIP)) {
        if (unbidden) BarAddress(remoteIP, GetTickCount64());
        else NoteFullRefusal(remoteIP, GetTickCount64());
      }
    }
  }
  if (code != 0 && pInfo->pUdxConn) {
    // A refused stream hears why (with peers to try) before it is dropped with the record.
    CountRefused();
    std::vector<ZRS_PEER_ADDR_INFO> recs;
    FillZrsPeerList(recs, false, uid, {}, 0, 20);
    CPerson::Send_StatusInfo2(code, pInfo->pUdxConn, recs);
    return;
  }
  if (code != 0) {
    CountRefused();
    // Bit 5 of the peer id tells whether the peer gets the reason with up to 20 other peers. It is
    // written through the link's own cipher when there is one, or the peer could not read it.
    if (bits[5]) {
      std::vector<ZRS_PEER_ADDR_INFO> recs;
      FillZrsPeerList(recs, false, uid, {}, 0, 20);
      CPerson::Send_StatusInfo2(code, pInfo->fd, recs, pInfo->ciphers.pEnc.get());
    }
    ::close(pInfo->fd);
    // Keeps the record's destructor from closing the same number again, which the system may have
    // given to another file by then.
    pInfo->fd = -1;
    return;
  }
  CPerson* p = existing;
  if (!p) {
    p = new CPerson(m_ctx, this, m_pLock1, m_pLock2);
    p->SetIpPortInfo(0, remoteIP, 0, 0, 0);
    p->SetPeerId(peerId);
    // The channel is given back when the peer goes; a link that asks for nothing gives it back
    // within kChannelGraceMs.
    if (channel > 0) {
      // The peer remembers its type and admission counts it; both must be set together, as giving
      // the channel back relies on the type.
      p->SetChannelType(channel);
      m_ctx.Admission().AddChannel(uid, channel);
    }
    m_vecPersons.push_back(p);
    m_nPersonCount.store(m_vecPersons.size(), std::memory_order_relaxed);
    // Only new peers get a record, so one that was already listed is not judged by the rules for
    // accepted links.
    m_mapAccepted[p] = ACCEPTED_LINK{GetTickCount64(), false};
  }
  // Attaching may end in the peer being dropped, and p is used after that.
  CAutoRefBase_PTR hold(p);
  p->SetStartedByUs(false);
  // Attaching reads the bytes that came with the handshake: pieces asked for in them were asked
  // for before the peer could have been unchoked.
  auto notePremature = [this, p]() {
    auto it = m_mapAccepted.find(p);
    // A request already queued, or bytes already sent, right after attaching can only come from
    // what arrived with the handshake. TrimIdlePeer puts such a peer among the first to go.
    if (it != m_mapAccepted.end() && (p->GetUploadQueueCount() > 0 || p->GetBytesSent() > 0))
      it->second.bPremature = true;
  };
  if (pInfo->pUdxConn) {
    p->SetPeerId(peerId);
    CConnection* conn = pInfo->pUdxConn;
    // Cleared so that the record's destructor leaves the stream alone; from here holdConn and,
    // once attached, the peer keep it.
    pInfo->pUdxConn = nullptr;
    CAutoRefBase_PTR holdConn(conn);
    conn->Release();  // the record's reference; holdConn keeps it through the attach
    if (!p->AttachUdxConn(conn, pInfo->data.data(), static_cast<uint32_t>(pInfo->data.size()), pInfo->bUdxEnciphered)) {
      conn->Close();
      DestroyPersonDelay(p);
      return;
    }
    notePremature();
    KeepOffHashListIfDue(p);
    return;
  }
  // Ciphers and early bytes are set before the socket, because attaching the socket is what reads
  // them.
  if (!pInfo->ciphers.Empty()) p->AttachMseCiphers(pInfo->ciphers);
  p->AttachInitData(pInfo->data.data(), static_cast<uint32_t>(pInfo->data.size()));
  // A listed peer may carry an id composed from a tracker or peer-list record; the one from the
  // handshake replaces it.
  p->SetPeerId(peerId);
  const int fd = pInfo->fd;
  // The record gives up the descriptor first. It belongs to the peer if the attach succeeds and is
  // closed here if not.
  pInfo->fd = -1;
  if (!p->AttachMainSocket(fd)) {
    ::close(fd);
    DestroyPersonDelay(p);
    return;
  }
  notePremature();
  KeepOffHashListIfDue(p);
}

void CPeerSet::KeepOffHashListIfDue(CPerson* p) {
  // A peer whose whole list failed is not asked for one again; while one peer alone is asked,
  // a newcomer waits too.
  if (p->GetState() > CPerson::kStateConnected || !p->IsHoldHashList()) return;
  const uint32_t uid = p->GetUID();
  if (m_setWrongSizeUids.count(uid)) {
    // Not remembered in the kept-off set, so EndHashListAttempt does not switch it on again.
    p->SetHoldHashList(false);
  } else if (m_nListSource != 0 && uid != m_nListSource && m_setKeptOffList.size() < kMaxBanned) {
    p->SetHoldHashList(false);
    m_setKeptOffList.insert(uid);
  }
}

void CPeerSet::AcceptZrsPeerList(uint32_t count, const std::vector<ZRS_PEER_ADDR_INFO>& recs) {
  const int st = m_pSession->GetState();
  if (m_pSession->IsFileComplete() || m_pSession->IsPaused() || !m_pSession->HasSink() || st == 1 || st > 7) return;
  const int ourNat = m_ctx.m_nNatType.load();
  // A film being streamed more slowly than its byte rate may take two peers above the limit.
  const int limit = m_nMaxConnection + (m_pSession->IsStreaming() && m_nDownRate < m_pSession->GetByteRate() ? 2 : 0);
  const uint32_t own = m_ctx.m_dwUID.load();
  bool seedConnected = false;
  // The announced count and the list's real length both bound the loop, so a count larger than the
  // list reads nothing beyond it.
  for (uint32_t i = 0; i < count && i < recs.size(); ++i) {
    const ZRS_PEER_ADDR_INFO& z = recs[i];
    // A peer whose NAT type cannot be reached from ours is left out, since an attempt would only
    // hold a place until it times out.
    if (!CPeerAdmission::IsCanMakeUDPConnPeerNAT(ourNat, z.natType)) continue;
    RES_PEER_INFO rec = RecordFromPeerId(z.peerId, z.natType, z.externalIp, z.externalPort, z.localIp, z.localPort);
    if (rec.nUID == 0 || rec.nUID == own) continue;
    const bool seed = rec.bBits[6];
    if (static_cast<int>(m_vecPersons.size()) < limit) {
      if (seed) {
        m_ctx.Admission().AddResServer(rec);
        AddResServerCount(rec, false);
        // One seed server per list at most, and only when the film is in need; otherwise it is
        // just noted.
        if (IsNeedResServer2Boost() && !seedConnected && !IsConnectedUid(rec.nUID) && AddPersonFromRecord(rec))
          seedConnected = true;
      } else if (!IsConnectedUid(rec.nUID) && !FindPersonByPeerId(rec.peerId)) {
        // A peer's list may name one address under many user ids: a few links at most.
        if (m_ctx.Admission().IsBehindSameFirewall(rec.dwExternalIP) ||
            CountLinksFromAddress(rec.dwExternalIP) < kMaxLinksPerAddress)
          AddPersonFromRecord(rec);
      }
    } else if (seed) {
      m_ctx.Admission().AddResServer(rec);
      AddResServerCount(rec, false);
    } else {
      AddFreePeerInfo(rec);
    }
  }
}

// Collects up to max peers to tell someone else about and returns their number. The asker itself
// and the ids it excludes are left out.
int CPeerSet::FillZrsPeerList(std::vector<ZRS_PEER_ADDR_INFO>& out, bool seedsOnly, uint32_t excludeUid,
                              const std::vector<uint32_t>& excluded, int requesterNat, int max) const {
  out.clear();
  for (CPerson* p : m_vecPersons) {
    if (static_cast<int>(out.size()) >= max) break;
    // A peer without a known external address is of no use to another client.
    if (p->GetUID() == excludeUid || p->GetExternalIP() == 0) continue;
    if (seedsOnly && !p->IsSeed()) continue;
    // A requesterNat of 0 means unknown and skips the test; DoAcceptConn passes it that way.
    if (requesterNat > 0 && !CPeerAdmission::IsCanMakeUDPConnPeerNAT(requesterNat, p->GetNatType())) continue;
    if (std::find(excluded.begin(), excluded.end(), p->GetUID()) != excluded.end()) continue;
    ZRS_PEER_ADDR_INFO z;
    p->FillPeerAddr(z);
    out.push_back(z);
  }
  return static_cast<int>(out.size());
}

void CPeerSet::GetLocalPersonList(std::vector<uint32_t>& out, uint32_t excludeUid, int requesterNat) const {
  out.clear();
  for (CPerson* p : m_vecPersons) {
    if (out.size() >= 50) break;
    if (p->GetUID() == excludeUid) continue;
    if (requesterNat > 0 && !CPeerAdmission::IsCanMakeUDPConnPeerNAT(requesterNat, p->GetNatType())) continue;
    out.push_back(p->GetUID());
  }
}

// Handles a grant to open a TCP link. A peer still waiting for it starts over from idle; for any
// other the grant is handed back, so that another peer can use it.
void CPeerSet::OnTcpSynConnect(CPerson* p, bool bConnectNow) {
  const int st = m_pSession->GetState();
  // Only the pointer is compared here; the message's payload keeps p alive even after it has left
  // the set.
  const bool ours = std::find(m_vecPersons.begin(), m_vecPersons.end(), p) != m_vecPersons.end();
  if (st != 1 && st <= 7 && !m_pSession->IsPaused() && m_pSession->HasSink() && ours &&
      p->GetState() <= CPerson::kStateMse) {
    p->SetState(CPerson::kStateIdle);
    if (bConnectNow) p->MakeConnection2Peer("tcp", false);
    else p->MakeConnection2Relay(0);
    return;
  }
  m_ctx.Admission().TcpConnectionFinish(this, p);
}

// Answers a request to download from us. The first test that fails gives the code, so their order
// matters: TrimIdlePeer drops a peer and must not run for a request that an earlier test refuses.
// When none fails, this side opens the link.
void CPeerSet::OnDownloadFileReq(const DOWNLOAD_REQ_INFO& req) {
  const int st = m_pSession->GetState();
  const bool complete = m_pSession->IsFileComplete();
  const bool near = m_ctx.Admission().IsBehindSameFirewall(req.dwExternalIP);
  int channel = 0;
  uint32_t code = 0;
  if (st < 2 || st > 7) code = 10;
  else if (IsBanned(req.nUID, req.dwExternalIP)) code = 1;
  else if (FindPerson(req.nUID, 0)) code = 9;
  else if (m_pSession->IsPaused() || !m_pSession->HasSink()) code = 5;
  else if (!near && CountLinksFromAddress(req.dwExternalIP) >= kMaxLinksPerAddress) code = 4;
  else if (IsFullConnections(near ? 15 : 10) && !TrimIdlePeer()) code = 4;
  else if (complete && m_ctx.Admission().IsSingleUserLimit(req.nUID)) code = 3;
  else if (complete && (channel = m_ctx.Admission().CheckUserChannelType(req.nUID, req.bChannel)) == 0) code = 1;
  if (code != 0) {
    CountRefused();
    AnswerDownloadReq(req, code);
    return;
  }
  RES_PEER_INFO rec = RecordFromPeerId(req.peerId, static_cast<uint16_t>(req.nNatType), req.dwExternalIP,
                                       req.wExternalPort, req.dwLocalIP, req.wLocalPort);
  // The request names its user itself, so the id holds even if the peer id's family was not
  // recognised.
  rec.nUID = req.nUID;
  CPerson* p = MakePersonFromRecord(rec);
  if (!p) return;
  CAutoRefBase_PTR hold(p);
  // Although this side connects, the peer asked for it, so the link counts as started by the other
  // side.
  p->SetStartedByUs(false);
  const bool udx = std::strcmp(req.szTransport, "udx") == 0;
  if (udx) p->SetUdxLink(true);
  if (complete && channel > 0) {
    p->SetChannelType(channel);
    m_ctx.Admission().AddChannel(req.nUID, channel);
  }
  // No link yet: this side connects to the requester.
  p->MakeConnection2Peer(udx ? "udx" : "tcp", true);
}

void CPeerSet::AnswerDownloadReq(const DOWNLOAD_REQ_INFO& req, uint32_t code) {
  INegotiationSender* sender = m_ctx.Admission().GetNegotiationSender();
  if (!sender) return;
  // The MSE bit of the peer id (1 << 5 in byte 15) decides the form: with it the refusal brings up
  // to 20 other peers to try, without it the bare code.
  if (req.peerId[15] & 0x20) {
    std::vector<ZRS_PEER_ADDR_INFO> recs;
    FillZrsPeerList(recs, false, req.nUID, {}, static_cast<int>(req.nNatType), 20);
    sender->SendDownloadFileRsp2(req, code, recs);
  } else {
    sender->SendDownloadFileRsp(req, code);
  }
}

// Renews the copy of the peers' addresses that GetAnswerPeerList reads under the same mutex; the
// peer list itself has no such lock.
void CPeerSet::RefreshAnswerPeers() {
  std::vector<ZRS_PEER_ADDR_INFO> v;
  for (CPerson* p : m_vecPersons) {
    if (p->GetExternalIP() == 0 || v.size() >= 200) continue;
    ZRS_PEER_ADDR_INFO z;
    p->FillPeerAddr(z);
    v.push_back(z);
  }
  // Taken only for the swap. The old list ends up in v and is freed after the lock is released, as
  // locals are destroyed in reverse order.
  std::lock_guard<std::mutex> g(m_muAnswerPeers);
  m_vecAnswerPeers.swap(v);
}

std::vector<ZRS_PEER_ADDR_INFO> CPeerSet::GetAnswerPeerList(uint32_t excludeUid, int requesterNat, int max) const {
  std::vector<ZRS_PEER_ADDR_INFO> out;
  std::lock_guard<std::mutex> g(m_muAnswerPeers);
  // The entries date from the last UpdateFlow, so a peer dropped since then may still be handed
  // out.
  for (const ZRS_PEER_ADDR_INFO& z : m_vecAnswerPeers) {
    if (static_cast<int>(out.size()) >= max) break;
    if (PeerIdUid(z.peerId) == excludeUid) continue;
    if (requesterNat > 0 && !CPeerAdmission::IsCanMakeUDPConnPeerNAT(requesterNat, z.natType)) continue;
    out.push_back(z);
  }
  return out;
}

void CPeerSet::DoAcceptPeerInfo(const std::vector<PEER_ADDR_INFO>& list) {
  const uint32_t own = m_ctx.m_dwUID.load();
  bool seedConnected = false;
  for (const PEER_ADDR_INFO& e : list) {
    if (e.nUID == 0 || e.nUID == own) continue;
    RES_PEER_INFO rec;
    rec.nUID = e.nUID;
    rec.nNatType = e.nNatType;
    rec.dwExternalIP = e.dwExternalIP;
    rec.dwLocalIP = e.dwLocalIP;
    rec.wExternalPort = e.wExternalPort;
    rec.wLocalPort = e.wLocalPort;
    // These entries bring no peer id or version, so version 1 is entered, and whether the user is
    // a seed server is taken from what admission already knows.
    rec.nVersion = 1;
    const bool seed = m_ctx.Admission().IsResServerUID(e.nUID);
    rec.bBits[6] = seed;
    const int limit = m_nMaxConnection + (m_ctx.Admission().IsBehindSameFirewall(e.dwExternalIP) ? 5 : 0);
    if (static_cast<int>(m_vecPersons.size()) < limit) {
      if (seed) {
        m_ctx.Admission().AddResServer(rec);
        AddResServerCount(rec, false);
        if (IsNeedResServer2Boost() && !seedConnected && AddPersonFromRecord(rec)) seedConnected = true;
      } else if (!IsConnectedUid(e.nUID)) {
        AddPersonFromRecord(rec);
      }
    } else if (seed) {
      m_ctx.Admission().AddResServer(rec);
      AddResServerCount(rec, false);
    } else {
      AddFreePeerInfo(rec);
    }
  }
}

void CPeerSet::DoRetryConnNotify(const RETRY_CONN_NOTIFY_INFO& info) {
  const int st = m_pSession->GetState();
  if (st < 2 || st > 7 || m_pSession->IsPaused() || !m_pSession->HasSink()) return;
  // Only a peer that still waits in the rendezvous state is concerned; one that linked or went in
  // the meantime is left as it is.
  CPerson* p = FindPerson(info.nUID, CPerson::kStateRendezvousSent);
  if (!p) return;
  p->SetIpPortInfo(static_cast<uint16_t>(info.nNatType), info.dwExternalIP, info.wExternalPort, info.dwLocalIP,
                   info.wLocalPort);
  p->SetRetryAsked(true);
  // Back to idle with the new address, so that DoConnect2Peer starts the link from the beginning.
  p->SetState(CPerson::kStateIdle);
  DoConnect2Peer(p);
}

// True means that the message was one of ours, even if its payload was missing or its peer had
// gone; false leaves it to the caller.
bool CPeerSet::OnThreadMsg(tagPortThreadMsg& msg) {
  switch (msg.nMsgID) {
    case FSM_MSG_DOWNLOAD_REQ:
      if (auto req = TakeOwnedMsg<TThreadPayload<DOWNLOAD_REQ_INFO>>(msg)) OnDownloadFileReq(req->value);
      return true;
    case FSM_MSG_PEER_INFO:
      if (auto list = TakeOwnedMsg<TThreadPayload<std::vector<PEER_ADDR_INFO>>>(msg)) DoAcceptPeerInfo(list->value);
      return true;
    case FSM_MSG_RETRY_CONN:
      if (auto info = TakeOwnedMsg<TThreadPayload<RETRY_CONN_NOTIFY_INFO>>(msg)) DoRetryConnNotify(info->value);
      return true;
    case FSM_MSG_ZRS_PEER_LIST:
      if (auto recs = TakeOwnedMsg<TThreadPayload<std::vector<ZRS_PEER_ADDR_INFO>>>(msg))
        AcceptZrsPeerList(static_cast<uint32_t>(recs->value.size()), recs->value);
      return true;
    // The message carries the reference that DestroyPersonDelay took, so the pointer is good even
    // when the peer has left the list.
    case FSM_MSG_DESTROY_PERSON: DoDestroyPerson(reinterpret_cast<CPerson*>(msg.wParam)); return true;
    case FSM_MSG_ACCEPT_CONN:
      // The record closes the descriptor unless a peer took it.
      if (auto info = TakeOwnedMsg<ACCEPT_CONN_INFO>(msg)) DoAcceptConn(info.get());
      return true;
    case FSM_MSG_UDX_CONNECT:
    case FSM_MSG_UDX_SEND:
    case FSM_MSG_UDX_CLOSE:
    case FSM_MSG_UDX_RECEIVE:
      // The payload holds the peer and its connection until the event is handled.
      if (auto ev = TakeOwnedMsg<CUdxEventPayload>(msg)) ev->Person()->OnUdxEvent(msg.nMsgID, ev->Conn(), msg.lParam);
      return true;
    case FSM_MSG_TCP_SYN_CONNECT:
      // The payload holds the reference taken when the grant was posted.
      if (auto grant = TakeOwnedMsg<TRefPayload<CPerson>>(msg)) OnTcpSynConnect(grant->Get(), msg.lParam != 0);
      return true;
    case FSM_MSG_DOWNLOAD_RSP: {
      // An answer that arrives this way is a refusal of our request: it is counted and the peer is
      // dropped.
      CPerson* p = FindPerson(static_cast<uint32_t>(msg.wParam), 0);
      if (p) {
        CountRefused();
        DestroyPersonDelay(p);
      }
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------- self-check

void CPeerSet::CheckInvariant() const {
#ifdef VEXO_INVARIANTS
  PORT_INVARIANT(m_nPersonCount.load(std::memory_order_relaxed) == m_vecPersons.size(), "person count %zu, %zu listed",
                 m_nPersonCount.load(std::memory_order_relaxed), m_vecPersons.size());
  std::set<const CPerson*> listed;
  for (const CPerson* p : m_vecPersons) {
    PORT_INVARIANT(p != nullptr, "a null peer among %zu", m_vecPersons.size());
    PORT_INVARIANT(listed.insert(p).second, "peer %u (state %u) listed twice among %zu", p->GetUID(), p->GetState(),
                   m_vecPersons.size());
    PORT_INVARIANT(p->GetPeerSet() == this, "peer %u (state %u) listed here belongs to another set", p->GetUID(),
                   p->GetState());
  }
  for (const auto& [p, idle] : m_mapIdle)
    PORT_INVARIANT(listed.count(p) != 0, "idle record (%d) of a peer not listed (%zu listed)", idle,
                   m_vecPersons.size());
  for (const auto& rec : m_mapActivity)
    PORT_INVARIANT(listed.count(rec.first) != 0, "activity record of a peer not listed (%zu listed)",
                   m_vecPersons.size());
  for (const auto& rec : m_mapAccepted)
    PORT_INVARIANT(listed.count(rec.first) != 0, "accepted-link record of a peer not listed (%zu listed)",
                   m_vecPersons.size());
  std::set<const CPerson*> pending;
  for (const CPerson* p : m_vecPendingDestroy) {
    PORT_INVARIANT(pending.insert(p).second, "peer %u pending its drop twice", p->GetUID());
    PORT_INVARIANT(p->GetState() >= CPerson::kStateDropPending, "peer %u pending its drop in state %u", p->GetUID(),
                   p->GetState());
  }

  // The film's counts of what the listed peers hold.
  const uint32_t nBlocks = m_pSession->GetNumBlocks();
  // Skipped for a film that keeps no fames, as there is nothing to compare with.
  if (nBlocks != 0 && m_pSession->GetBlockFame(0) != IPeerSession::kFameNotKept) {
    std::vector<uint32_t> have(nBlocks, 0);
    for (const CPerson* p : m_vecPersons)
      for (uint32_t b = 0; b < nBlocks; ++b) have[b] += p->GetBlockState(b) == CPerson::kMapHave;
    for (uint32_t b = 0; b < nBlocks; ++b) {
      const uint32_t fame = m_pSession->GetBlockFame(b);
      PORT_INVARIANT(fame == have[b], "block %u (of %u): fame %u, %u of the %zu listed peers have it", b, nBlocks,
                     fame, have[b], m_vecPersons.size());
    }
  }
  std::set<uint64_t> held;
  for (const CPerson* p : m_vecPersons)
    for (const REQ_CACHE& r : p->GetOutstanding()) held.insert((uint64_t(r.nBlock) << 32) | r.nPiece);
  const uint32_t nHash = m_pSession->GetHashBlockNum();
  for (uint64_t i = 0; i < uint64_t(nBlocks) + nHash; ++i) {
    // Runs through the film's blocks first and the hash list's after them: with 100 blocks, index
    // 102 is kHashBlockBase + 2. The 64-bit index keeps the sum of both counts from wrapping.
    const uint32_t b = i < nBlocks ? uint32_t(i) : IPeerSession::kHashBlockBase + uint32_t(i - nBlocks);
    const uint32_t n = m_pSession->GetNumPieces(b);
    for (uint32_t pc = 0; pc < n; ++pc) {
      if (m_pSession->GetPieceState(b, pc) != IPeerSession::kPieceRequested) continue;
      uint32_t due = 0;
      const uint32_t count = m_pSession->GetPieceRequestNum(b, pc, due);
      // A piece marked requested must be outstanding at some listed peer, or nobody would ever
      // deliver it while it no longer counts as free to ask for.
      PORT_INVARIANT(held.count((uint64_t(b) << 32) | pc) != 0 && count >= 1,
                     "block %u piece %u requested: held by %s of the %zu listed peers, request count %u", b, pc,
                     held.count((uint64_t(b) << 32) | pc) ? "one" : "none", m_vecPersons.size(), count);
    }
  }
#endif
}
