// A seed spoken by hand on a swarm's simulated network: it answers a fetcher's handshake with a
// bitfield of every block and an unchoke, then answers requests at a pace of the test's choosing.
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

// How the seed answers: at once, 4 bytes a second, one piece every 20 s, or never.
enum class Pace { kAtOnce, kTrickle, kEvery20s, kNever };

struct SEEN_REQUEST {
  uint32_t block;
  uint32_t piece;
  uint64_t atMs;  // virtual
};

// hashList: whether its handshake says it holds the film's block-hash list (then it serves it).
// It takes no notice of cancels.
class CHandSeed {
 public:
  CHandSeed(const session_test::Film& film, uint32_t uid, bool hashList, Pace pace);
  // Listens at ip:port and has the swarm's tracker list it as a seed of the film.
  bool Listen(CSimSwarm& swarm, const std::string& ip, uint16_t port);
  // The driver's turn, about once a virtual second: the slow paces send what is due.
  void Tick(uint64_t nowMs);
  // The requests it got, with their virtual times.
  std::vector<SEEN_REQUEST> Requests();
  void Stop() { m_peer.Stop(); }

 private:
  void Answer();
  void OnMessage(const uint8_t* m, uint32_t total);
  std::vector<uint8_t> PieceMsg(const PeerBlockRange& r) const;

  const session_test::Film& m_film;
  const std::vector<uint8_t> m_peerId;
  const bool m_bHashList;
  const Pace m_pace;
  CSimWirePeer m_peer;
  std::mutex m_mu;
  std::vector<SEEN_REQUEST> m_seen;
  std::vector<PeerBlockRange> m_pending;  // taken, not answered yet
  std::vector<uint8_t> m_trickle;         // the rest of the piece on its way
  uint64_t m_u64LastMs = 0;
};

}  // namespace vexo_sim
