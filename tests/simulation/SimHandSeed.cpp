/*
 * Plays the seeding side of the peer protocol with no engine behind it. A handshake triggers
 * Answer; later messages reach OnMessage, which logs requests and then sends the piece, queues it
 * for Tick or leaves it unanswered, depending on the pace. PieceMsg cuts the bytes out of the film
 * held in memory. m_mu guards the logs, the queue and the half-sent piece, and it is released
 * before anything is sent.
 */
#include "simulation/SimHandSeed.h"

#include <algorithm>
#include <cstring>

#include "crypto/HashText.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "port/PortTick.h"

namespace vexo_sim {

CHandSeed::CHandSeed(const session_test::Film& film, uint32_t uid, bool hashList, HandPace pace, uint32_t trickleBps)
    : m_film(film), m_peerId(TestPeerId(uid)), m_bHashList(hashList), m_pace(pace), m_nTrickleBps(trickleBps) {
  m_peer.onHandshake = [this](const uint8_t*) { Answer(); };
  m_peer.onMessage = [this](const uint8_t* m, uint32_t total) { OnMessage(m, total); };
}

bool CHandSeed::Listen(CSimSwarm& swarm, const std::string& ip, uint16_t port) {
  if (!m_peer.Listen(swarm.Net(), ip, port)) return false;
  ZrsPeerRecord record;
  std::memcpy(record.peerId, m_peerId.data(), 20);
  record.natType = 1;
  record.external = ZrsAddr{vexo_double::ParseIp(ip), port};
  record.local = record.external;
  uint8_t hash20[20];
  HashFromString(m_film.hashText.c_str(), hash20);
  swarm.Tracker().AddSeed(hash20, record);
  return true;
}

void CHandSeed::Tick(uint64_t nowMs) {
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> g(m_mu);
    if (m_pace == HandPace::kTrickle) {
      if (m_u64LastMs == 0) m_u64LastMs = nowMs;
      // Whole bytes at the rate since the last turn; the time of a fraction carries over.
      uint64_t bytes = (nowMs - m_u64LastMs) * m_nTrickleBps / 1000;
      // At 4 bytes a second, 600 ms yield 2 bytes and move the mark by 500 ms, so the other 100 ms
      // count on the next turn.
      m_u64LastMs += bytes * 1000 / m_nTrickleBps;
      while (bytes > 0) {
        if (m_trickle.empty()) {
          if (m_pending.empty()) {
            m_u64LastMs = nowMs;  // nothing to send: no allowance saved up
            break;
          }
          m_trickle = PieceMsg(m_pending.front());
          m_pending.erase(m_pending.begin());
        }
        // A range that PieceMsg cannot serve leaves m_trickle empty, so n is 0 and the loop goes
        // on to the next request without spending allowance.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, m_trickle.size()));
        out.insert(out.end(), m_trickle.begin(), m_trickle.begin() + static_cast<long>(n));
        m_trickle.erase(m_trickle.begin(), m_trickle.begin() + static_cast<long>(n));
        bytes -= n;
      }
    } else if (m_pace == HandPace::kEvery20s && !m_pending.empty()) {
      // The first turn that finds a request starts the wait, so the first answer leaves at least
      // 20 s after it. Later waits count from the last send, so a request that comes after a long
      // idle spell is answered on the next turn.
      if (m_u64LastMs == 0) m_u64LastMs = nowMs;
      if (nowMs - m_u64LastMs >= 20000) {
        m_u64LastMs = nowMs;
        out = PieceMsg(m_pending.front());
        m_pending.erase(m_pending.begin());
      }
    }
  }
  if (!out.empty()) m_peer.Send(out);
}

std::vector<SEEN_REQUEST> CHandSeed::Requests() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_seen;
}

std::vector<SEEN_REQUEST> CHandSeed::Cancels() {
  std::lock_guard<std::mutex> g(m_mu);
  return m_cancels;
}

void CHandSeed::Answer() {
  uint8_t hs[68];
  PEER_HANDSHAKE_FLAGS f;
  f.bHasHashList = m_bHashList;
  uint8_t hash[20];
  HashFromString(m_film.hashText.c_str(), hash);
  BuildPeerHandshake(hs, false, f, hash, m_peerId.data());
  std::vector<uint8_t> out(hs, hs + 68);
  AppendPeerBitfieldMsg(out, std::vector<bool>(m_film.blocks(), true));
  AppendPeerMsg(out, PEER_MSG_UNCHOKE);
  m_peer.Send(out);
}

void CHandSeed::OnMessage(const uint8_t* m, uint32_t total) {
  const uint8_t id = m[4];
  const bool cancel = id == PEER_MSG_CANCEL;
  if (id != PEER_MSG_REQUEST && id != PEER_MSG_EMERGENCY_REQUEST && !cancel) return;
  PeerBlockRange r;
  if (!ReadPeerRequestMsg(m, total, r)) return;
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> g(m_mu);
    const SEEN_REQUEST seen{r.block, r.offset / kPeerPieceSize, GetTickCount64()};
    if (cancel) {
      m_cancels.push_back(seen);
      return;
    }
    // Logged before the hold-back and pace checks, so Requests also shows what is never answered.
    m_seen.push_back(seen);
    if (m_bKeepListBack && r.block >= IPeerSession::kHashBlockBase) return;
    if (m_pace == HandPace::kAtOnce) out = PieceMsg(r);
    else if (m_pace != HandPace::kNever) m_pending.push_back(r);
  }
  if (!out.empty()) m_peer.Send(out);
}

std::vector<uint8_t> CHandSeed::PieceMsg(const PeerBlockRange& r) const {
  const bool hashList = r.block >= IPeerSession::kHashBlockBase;
  const session_test::Bytes& src = hashList ? m_film.table : m_film.data;
  // Block numbers from kHashBlockBase up point into the hash list: base + 1 at offset 0 starts at
  // byte 262144 of the table.
  const uint64_t start = uint64_t(hashList ? r.block - IPeerSession::kHashBlockBase : r.block) * kBlock + r.offset;
  // A range past the end gives an empty vector, which OnMessage and Tick take as nothing to send.
  if (start + r.length > src.size()) return {};
  std::vector<uint8_t> piece(kPieceHeaderLen + r.length);
  PutPeerPieceHeader(piece.data(), r.block, r.offset, r.length, 0);
  std::memcpy(piece.data() + kPieceHeaderLen, src.data() + start, r.length);
  return piece;
}

}  // namespace vexo_sim
