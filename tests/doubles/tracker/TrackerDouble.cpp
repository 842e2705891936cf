// CTrackerDouble: a tracker for tests.
#include "doubles/tracker/TrackerDouble.h"

#include <arpa/inet.h>

#include <algorithm>
#include <random>
#include <cstdio>
#include <cstring>

#include "port/WireCursor.h"

namespace vexo_double {

namespace {

// Starts a reply with its 16-byte big-endian head. The buffer is never shorter than that and is
// zero-filled, so fields a caller does not write go out as 0.
std::vector<uint8_t> Head(uint32_t action, uint32_t tid, size_t len) {
  std::vector<uint8_t> b(std::max<size_t>(len, 16), 0);
  PutBE32(b.data(), ZRS_PROTOCOL_ID_HIGH);
  PutBE32(b.data() + 4, ZRS_PROTOCOL_ID_LOW);
  PutBE32(b.data() + 8, action);
  PutBE32(b.data() + 12, tid);
  return b;
}

// Copies the 20 bytes into a value that can be a map key; the caller must have checked that they
// are there.
std::array<uint8_t, 20> Id(const uint8_t* p) {
  std::array<uint8_t, 20> a;
  std::memcpy(a.data(), p, 20);
  return a;
}

// Appends one record field by field: peer id at 0, NAT type at 20, external address at 22 and 26,
// local address at 28 and 32, ending at byte 34. Addresses come in host order and are written
// big-endian.
void PutRecord(std::vector<uint8_t>& out, const ZrsPeerRecord& r) {
  uint8_t rec[ZRS_PEER_RECORD_LEN];
  std::memcpy(rec, r.peerId, 20);
  PutBE16(rec + 20, r.natType);
  PutBE32(rec + 22, r.external.ip);
  PutBE16(rec + 26, r.external.port);
  PutBE32(rec + 28, r.local.ip);
  PutBE16(rec + 32, r.local.port);
  out.insert(out.end(), rec, rec + ZRS_PEER_RECORD_LEN);
}

// The user id inside a peer id (little-endian at byte 3).
uint32_t UidOf(const uint8_t* peerId) {
  // Bytes 10 27 00 00 (hex) from offset 3 give 0x2710, which is 10000. The casts come before the
  // shifts so that a high top byte does not shift into the sign bit of an int.
  return static_cast<uint32_t>(peerId[3]) | static_cast<uint32_t>(peerId[4]) << 8 |
         static_cast<uint32_t>(peerId[5]) << 16 | static_cast<uint32_t>(peerId[6]) << 24;
}

}  // namespace

// A configured external address for the user wins; otherwise the address the message came from is
// used, converted to host order. A null peerId skips the lookup.
ZrsAddr CTrackerDouble::ExternalOf(const sockaddr_in& from, const uint8_t* peerId) const {
  if (peerId) {
    auto it = m_cfg.reported.find(UidOf(peerId));
    if (it != m_cfg.reported.end() && it->second.external.ip != 0) return it->second.external;
  }
  return ZrsAddr{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
}

ZrsPeerRecord CTrackerDouble::Reported(const ZrsPeerRecord& r) const {
  auto it = m_cfg.reported.find(UidOf(r.peerId));
  if (it == m_cfg.reported.end()) return r;
  ZrsPeerRecord out = r;
  // The NAT type is replaced whenever the user has an entry, even one left at 0, while the
  // external address is replaced only when the entry's ip is not 0.
  out.natType = it->second.natType;
  if (it->second.external.ip != 0) out.external = it->second.external;
  return out;
}

CTrackerDouble::CTrackerDouble(const TrackerDoubleConfig& cfg) : m_cfg(cfg) {}

bool CTrackerDouble::Start() {
  if (!ListenUdp(m_cfg.ip, m_cfg.port, kTagMain) || !ListenTcp(m_cfg.ip, m_cfg.port, kTagMain, false)) return false;
  if (m_cfg.fallbackPort && !ListenTcp(m_cfg.ip, m_cfg.fallbackPort, kTagFallback, true)) return false;
  return CDoubleServer::Start();
}

void CTrackerDouble::AddSeed(const uint8_t hash20[20], const ZrsPeerRecord& peer) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  // Appends without checking for duplicates, so adding the same peer twice lists it twice.
  m_mapSeeds[Id(hash20)].push_back(peer);
}

void CTrackerDouble::QueuePopUp(const ZrsPopRecord& pop) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  m_vecPops.push_back(pop);
}

void CTrackerDouble::SetLiveTrackers(const uint8_t hash20[20], const std::vector<uint32_t>& ips) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  // Replaces a list still waiting for this hash; AnnounceReply uses it up once.
  m_mapLive[Id(hash20)] = ips;
}

std::vector<CTrackerDouble::Received> CTrackerDouble::GetReceived() {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  return m_vecReceived;
}

int CTrackerDouble::Count(uint32_t action, int transport) {
  std::lock_guard<std::recursive_mutex> g(m_mu);
  int n = 0;
  for (const auto& r : m_vecReceived)
    if (r.action == action && (transport < 0 || r.transport == transport)) ++n;
  return n;
}

void CTrackerDouble::SendRaw(const std::vector<uint8_t>& body, const sockaddr_in& to) {
  SendUdp(kTagMain, SealReply(body, true), to);
}

void CTrackerDouble::OnDatagram(int, const uint8_t* data, int len, const sockaddr_in& from) {
  OpenedPacket p;
  if (!OpenClientPacket(data, len, p)) return;
  Handle(p.body, p.header, kUdp, from, 0, "");
}

bool CTrackerDouble::OnFrame(Conn& c, const uint8_t* frame, int len) {
  OpenedPacket p;
  if (!OpenClientPacket(frame + 8, len - 8, p)) return true;
  // The listener's tag tells the two TCP forms apart, so Count can separate them. The answer goes
  // back by connection id.
  Handle(p.body, p.header, c.tag == kTagFallback ? kTcp80 : kTcp, c.peer, c.id, c.preamble);
  return true;
}

void CTrackerDouble::Answer(const std::vector<uint8_t>& body, bool header, Transport t, const sockaddr_in& to,
                            int connId) {
  // Over UDP the client takes control packets only behind a packet header.
  std::vector<uint8_t> pkt = SealReply(body, t == kUdp ? true : header);
  if (m_bGarble.load()) pkt[pkt.size() / 2] ^= 0x5A;
  if (t == kUdp) SendUdp(kTagMain, pkt, to);
  else SendTcp(connId, MakeFrame(pkt, 1));
}

std::vector<uint8_t> CTrackerDouble::LogonReply(uint32_t tid, const sockaddr_in& from, const uint8_t* peerId) {
  std::vector<uint8_t> b = Head(ZRS_ACT_LOGON, tid, 70);
  const ZrsAddr ext = ExternalOf(from, peerId);
  PutBE16(b.data() + 18, ext.port);
  PutBE32(b.data() + 20, ext.ip);
  PutBE32(b.data() + 32, m_cfg.keepAliveInterval);
  PutBE32(b.data() + 36, m_cfg.offlineTimeout);
  PutBE32(b.data() + 40, m_cfg.miniInterval);
  PutBE32(b.data() + 44, m_cfg.relayMode);
  PutBE32(b.data() + 48, m_cfg.headerCrypt);
  PutBE32(b.data() + 56, m_cfg.announceInterval);
  PutBE32(b.data() + 60, m_cfg.trackerValue1);
  PutBE32(b.data() + 64, m_cfg.trackerValue2);
  PutBE16(b.data() + 68, m_cfg.featureWord);
  // The fixed part is exactly 70 bytes, so appending puts the strategy text at byte 70, closed by
  // a zero byte.
  if (!m_cfg.strategy.empty()) {
    b.insert(b.end(), m_cfg.strategy.begin(), m_cfg.strategy.end());
    b.push_back(0);
  }
  // Only ever shortens the reply: a length of 56 keeps bytes 0 to 55 and so loses the announce
  // interval at 56, while 100 leaves a 70-byte reply as it is.
  if (m_cfg.logonReplyLen > 0 && static_cast<size_t>(m_cfg.logonReplyLen) < b.size())
    b.resize(static_cast<size_t>(m_cfg.logonReplyLen));
  return b;
}

std::vector<uint8_t> CTrackerDouble::KeepAliveReply(uint32_t tid, const sockaddr_in& from, const uint8_t* peerId) {
  std::vector<uint8_t> b = Head(ZRS_ACT_KEEPALIVE, tid, 38);
  const ZrsAddr ext = ExternalOf(from, peerId);
  PutBE16(b.data() + 18, ext.port);
  PutBE32(b.data() + 20, ext.ip);
  if (m_vecPops.empty()) return b;
  // The count goes at byte 36, the last two bytes of the fixed 38, and the records follow. Each is
  // 20 bytes plus three zero-terminated texts, so one with empty texts takes 23 bytes.
  PutBE16(b.data() + 36, static_cast<uint16_t>(m_vecPops.size()));
  for (const ZrsPopRecord& p : m_vecPops) {
    uint8_t r[20] = {};
    PutBE16(r, 20);
    PutBE16(r + 2, 1);
    PutBE16(r + 4, p.msgId);
    PutBE32(r + 6, p.value);
    PutBE16(r + 10, p.v10);
    PutBE16(r + 12, p.v12);
    PutBE16(r + 14, p.v14);
    PutBE16(r + 16, p.v16);
    PutBE16(r + 18, p.flag ? 1 : 0);
    b.insert(b.end(), r, r + 20);
    for (const std::string* t : {&p.text1, &p.text2, &p.text3}) {
      b.insert(b.end(), t->begin(), t->end());
      b.push_back(0);
    }
  }
  // The queue is shared by all users: whoever sends the next keep-alive gets every waiting record,
  // and nobody gets them again.
  m_vecPops.clear();
  return b;
}

std::vector<uint8_t> CTrackerDouble::AnnounceReply(uint32_t tid, const std::array<uint8_t, 20>& hash,
                                                   const std::array<uint8_t, 20>& requester) {
  std::vector<uint8_t> b = Head(ZRS_ACT_ANNOUNCE, tid, 28);
  auto live = m_mapLive.find(hash);
  // A waiting tracker list takes precedence over peers and seeds, and returns without counting
  // towards m_nReplies.
  if (live != m_mapLive.end()) {
    // The tracker-list form, once: an offset of 6, flag bit 1, one record per tracker.
    b.resize(34, 0);
    PutBE16(b.data() + 28, 6);
    b[33] = ZRS_ANNOUNCE_FLAG_LIVE_TRACKERS;
    for (uint32_t ip : live->second) {
      ZrsPeerRecord r;
      r.external = ZrsAddr{ip, m_cfg.port};
      PutRecord(b, r);
    }
    // Erased only after the loop, which still reads the list through this iterator.
    m_mapLive.erase(live);
    return b;
  }
  std::vector<ZrsPeerRecord> peers;
  // Indexing creates an empty list for an unknown hash. The reference stays good because std::map
  // does not move its elements.
  const std::vector<ZrsPeerRecord>& seeds = m_mapSeeds[hash];
  // A listed seed that announces too (it lost a block and fetches it again) is named once, by
  // its listing (its user id: the listing may leave out its capability bits).
  auto listedSeed = [&seeds](const ZrsPeerRecord& p) {
    return std::any_of(seeds.begin(), seeds.end(),
                       [&p](const ZrsPeerRecord& s) { return UidOf(s.peerId) == UidOf(p.peerId); });
  };
  // The requester is left out by its full peer id, because Handle has already added its own
  // announce to this list.
  for (const auto& p : m_mapAnnouncers[hash])
    if (std::memcmp(p.peerId, requester.data(), 20) != 0 && !listedSeed(p) && !m_cfg.unlisted.count(UidOf(p.peerId)))
      peers.push_back(p);
  // A reply travels in one datagram the client reads whole (1536 bytes at most): like a real
  // tracker, this one hands out a selection of the announcers when they do not all fit, a
  // different one for each request (drawn from the requester and the count of replies, so a run
  // repeats), and the seeds always.
  const size_t room = kMaxListed > m_mapSeeds[hash].size() ? kMaxListed - m_mapSeeds[hash].size() : 0;
  if (peers.size() > room) {
    std::mt19937 rng(static_cast<uint32_t>(UidOf(requester.data()) * 2654435761u + m_nReplies));
    std::shuffle(peers.begin(), peers.end(), rng);
    peers.resize(room);
  }
  // Counted for each peer-list reply, shuffled or not, so the selection depends on how many came
  // before.
  ++m_nReplies;
  for (const auto& p : m_mapSeeds[hash]) peers.push_back(p);
  // Byte 20 holds the number of seeds and byte 24 the total with seeds included, so the total is
  // taken after they are appended: 3 seeds and 10 announcers give 3 and 13.
  PutBE32(b.data() + 20, static_cast<uint32_t>(m_mapSeeds[hash].size()));
  PutBE32(b.data() + 24, static_cast<uint32_t>(peers.size()));
  // Six more bytes go between the counts and the records, which then start at 34 instead of 28.
  // This must happen before any record is appended.
  if (m_cfg.offsetForm) {
    b.resize(34, 0);
    PutBE16(b.data() + 28, 6);
    b[33] = 0x01;
  }
  // Overrides are applied on the way out and the stored records keep what was announced, so a
  // later Configure also affects peers already listed.
  for (const auto& p : peers) PutRecord(b, Reported(p));
  return b;
}

void CTrackerDouble::Handle(const std::vector<uint8_t>& body, bool header, Transport t, const sockaddr_in& from,
                            int connId, const std::string& preamble) {
  ZrsHead h;
  if (!ZrsParseHead(body.data(), static_cast<int>(body.size()), h)) return;
  Received r;
  r.action = h.action;
  r.tid = h.tid;
  r.transport = t;
  r.header = header;
  r.preamble = preamble;
  r.from = from;
  r.body = body;
  // Recorded before the silence and length checks, so tests also see messages that get no answer.
  m_vecReceived.push_back(r);
  if (m_bSilent.load()) return;
  const int len = static_cast<int>(body.size());
  switch (h.action) {
    case ZRS_ACT_LOGON: {
      if (len < ZRS_LOGON_LEN) return;
      Peer p;
      std::memcpy(p.rec.peerId, body.data() + 16, 20);
      p.overTcp = t != kUdp;
      p.connId = connId;
      p.udpFrom = from;
      // A new logon under the same peer id replaces the old entry, so relays follow the user to
      // its latest address or connection.
      m_mapPeers[Id(body.data() + 16)] = p;
      if (m_cfg.trace) std::fprintf(stderr, "vexo-tracker-double: logon of uid %u\n", UidOf(body.data() + 16));
      Answer(LogonReply(h.tid, from, body.data() + 16), header, t, from, connId);
      return;
    }
    case ZRS_ACT_LOGOUT: Answer(Head(ZRS_ACT_LOGOUT, h.tid, 16), header, t, from, connId); return;
    case ZRS_ACT_KEEPALIVE:
      // The peer id takes bytes 16 to 35. A shorter message passes null, and the reply then
      // carries the sender's own address.
      Answer(KeepAliveReply(h.tid, from, len >= 36 ? body.data() + 16 : nullptr), header, t, from, connId);
      return;
    case ZRS_ACT_ANNOUNCE: {
      if (len < ZRS_ANNOUNCE_LEN) return;
      const uint8_t* p = body.data();
      ZrsPeerRecord rec;
      std::memcpy(rec.peerId, p + 36, 20);
      rec.natType = m_cfg.announcerNat >= 0 ? static_cast<uint16_t>(m_cfg.announcerNat) : GetBE16(p + 84);
      rec.external = ZrsAddr{GetBE32(p + 86), GetBE16(p + 90)};
      rec.local = ZrsAddr{GetBE32(p + 92), GetBE16(p + 96)};
      // A client that does not know its outside address yet announces none: the tracker lists
      // the address the announce came from (over TCP, with the announced port).
      if (rec.external.ip == 0) {
        rec.external.ip = ntohl(from.sin_addr.s_addr);
        if (t == kUdp || rec.external.port == 0) rec.external.port = ntohs(from.sin_port);
      }
      auto& list = m_mapAnnouncers[Id(p + 16)];
      // Drops this peer's earlier announce, so a peer id appears once per hash, with its newest
      // record at the end.
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const ZrsPeerRecord& x) { return std::memcmp(x.peerId, rec.peerId, 20) == 0; }),
                 list.end());
      list.push_back(rec);
      if (m_cfg.trace)
        std::fprintf(stderr, "vexo-tracker-double: announce of uid %u, event %u (%zu announcers, %zu seeds)\n",
                     UidOf(rec.peerId), GetBE32(p + 80), list.size(), m_mapSeeds[Id(p + 16)].size());
      // Only event 2 is answered with a list; other events are recorded above and just
      // acknowledged. The offset shifts the reply's id: tid 1000 with offset 3 answers as 1003.
      if (GetBE32(p + 80) == 2)
        Answer(AnnounceReply(h.tid + m_cfg.announceReplyIdOffset, Id(p + 16), Id(p + 36)), header, t, from, connId);
      else Answer(Head(ZRS_ACT_ACK, h.tid, 16), header, t, from, connId);
      return;
    }
    case ZRS_ACT_RELAY_MSG: {
      if (len < ZRS_PEER_MSG_LEN) return;
      // The acknowledgement confirms receipt only: the sender gets it even when the relay is
      // dropped below.
      Answer(Head(ZRS_ACT_ACK, h.tid, 16), header, t, from, connId);
      // Only between peers that logged on here.
      auto traceRelay = [&](const char* what) {
        if (m_cfg.trace)
          std::fprintf(stderr, "vexo-tracker-double: relay of kind %u from uid %u to uid %u %s\n",
                       GetBE32(body.data() + 56), UidOf(body.data() + 16), UidOf(body.data() + 36), what);
      };
      if (!m_mapPeers.count(Id(body.data() + 16))) {
        traceRelay("dropped (sender not logged on)");
        return;
      }
      // The target by its peer id, else by its user id (a peer id handed out with other
      // capability bits still names the same user).
      auto it = m_mapPeers.find(Id(body.data() + 36));
      if (it == m_mapPeers.end()) {
        const uint32_t uid = UidOf(body.data() + 36);
        // Scans in peer id order and takes the first entry with this user id, should several share
        // it.
        it = std::find_if(m_mapPeers.begin(), m_mapPeers.end(),
                          [&](const auto& e) { return UidOf(e.first.data()) == uid; });
      }
      if (it == m_mapPeers.end()) {
        traceRelay("dropped (receiver not logged on)");
        return;
      }
      traceRelay("passed on");
      const Peer& target = it->second;
      // The body is passed on unchanged but sealed anew with a packet header. The transport is the
      // one the receiver logged on over, whichever the sender used.
      if (target.overTcp) SendTcp(target.connId, MakeFrame(SealReply(body, true), 1));
      else SendUdp(kTagMain, SealReply(body, true), target.udpFrom);
      return;
    }
    case ZRS_ACT_STAT_REPORT: Answer(Head(ZRS_ACT_ACK, h.tid, 16), header, t, from, connId); return;
    // Other actions stay in the received list and get no reply.
    default: return;
  }
}

}  // namespace vexo_double
