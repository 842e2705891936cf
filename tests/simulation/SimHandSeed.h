// CHandSeed: a seed spoken by hand on a swarm's simulated network, answering requests at its pace
// (at once, trickled at a byte rate, every 20 s, never), heedless of cancels, which it records.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/peer/PeerWire.h"
#include "engine/session/FileSessionTestUtil.h"
#include "simulation/SimSwarm.h"
#include "simulation/SimWirePeer.h"

namespace vexo_sim {

enum class HandPace { kAtOnce, kTrickle, kEvery20s, kNever };

struct SEEN_REQUEST {
  uint32_t block;
  uint32_t piece;
  uint64_t atMs;  // virtual
};

// It answers a fetcher's handshake with a bitfield of every block and an unchoke; every request
// and cancel it gets is kept with its virtual time.
class CHandSeed {
 public:
  // A trickling seed sends trickleBps bytes of its answers a second.
  CHandSeed(const session_test::Film& film, uint32_t uid, bool hashList, HandPace pace, uint32_t trickleBps = 4);
  // Listens at ip:port and has the swarm's tracker list it as a seed of the film.
  bool Listen(CSimSwarm& swarm, const std::string& ip, uint16_t port);
  // The driver's turn, between its runs of the clock: the slow paces send what is due.
  void Tick(uint64_t nowMs);
  std::vector<SEEN_REQUEST> Requests();
  std::vector<SEEN_REQUEST> Cancels();
  void Stop() { m_peer.Stop(); }
  // It holds the block-hash list (hashList) but never answers a request for it; call before it
  // listens.
  void KeepListBack() { m_bKeepListBack = true; }

 private:
  void Answer();
  void OnMessage(const uint8_t* m, uint32_t total);
  std::vector<uint8_t> PieceMsg(const PeerBlockRange& r) const;

  const session_test::Film& m_film;
  const std::vector<uint8_t> m_peerId;
  const bool m_bHashList;
  const HandPace m_pace;
  const uint32_t m_nTrickleBps;
  CSimWirePeer m_peer;
  std::mutex m_mu;
  std::vector<SEEN_REQUEST> m_seen, m_cancels;
  std::vector<PeerBlockRange> m_pending;  // taken, not answered yet
  std::vector<uint8_t> m_trickle;         // the rest of the piece on its way
  uint64_t m_u64LastMs = 0;
  bool m_bKeepListBack = false;
};

}  // namespace vexo_sim
