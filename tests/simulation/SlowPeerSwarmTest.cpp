// A fetcher beside a peer that takes requests and does not answer them in time: it announces
// every block and unchokes, then sends its pieces 4 bytes a second, one piece every 20 s, or
// nothing at all, while an honest seed serves at once. The pieces the slow peer holds are asked
// of the honest seed once they are 2 s overdue (not after the 20 s request time-out), and the
// film ends whole and complete. Both seeds are spoken by hand on the simulated network, so each
// request they get is seen with its virtual time. The film is one block: the honest seed sends
// its share before the fetcher's first flow tick and then has nothing left to send, as a fast
// seed beside a slow peer does in each window of a larger film.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/HashText.h"
#include "engine/peer/IPeerSession.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/session/FileSessionTestUtil.h"
#include "port/PortTick.h"
#include "simulation/SimSwarm.h"
#include "simulation/SimWirePeer.h"

namespace {

using namespace vexo_sim;
using session_test::Film;

enum class Pace { kAtOnce, kTrickle, kEvery20s, kNever };

struct SEEN_REQUEST {
  uint32_t block;
  uint32_t piece;
  uint64_t atMs;  // virtual
};

// A seed spoken by hand: it answers the fetcher's handshake with its own, a bitfield naming every
// block and an unchoke, and answers requests at its pace. It takes no notice of cancels.
class CHandSeed {
 public:
  CHandSeed(const Film& film, uint32_t uid, bool hashList, Pace pace)
      : m_film(film), m_peerId(TestPeerId(uid)), m_bHashList(hashList), m_pace(pace) {
    m_peer.onHandshake = [this](const uint8_t*) { Answer(); };
    m_peer.onMessage = [this](const uint8_t* m, uint32_t total) { OnMessage(m, total); };
  }
  bool Listen(CSimSwarm& swarm, const std::string& ip, uint16_t port) {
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
  // The driver's turn, about once a virtual second: the slow paces send what is due.
  void Tick(uint64_t nowMs) {
    std::vector<uint8_t> out;
    {
      std::lock_guard<std::mutex> g(m_mu);
      if (m_pace == Pace::kTrickle) {
        if (m_u64LastMs == 0) m_u64LastMs = nowMs;
        uint64_t bytes = (nowMs - m_u64LastMs) / 1000 * 4;
        m_u64LastMs += bytes / 4 * 1000;
        while (bytes > 0) {
          if (m_trickle.empty()) {
            if (m_pending.empty()) break;
            m_trickle = PieceMsg(m_pending.front());
            m_pending.erase(m_pending.begin());
          }
          const size_t n = std::min<size_t>(bytes, m_trickle.size());
          out.insert(out.end(), m_trickle.begin(), m_trickle.begin() + static_cast<long>(n));
          m_trickle.erase(m_trickle.begin(), m_trickle.begin() + static_cast<long>(n));
          bytes -= n;
        }
      } else if (m_pace == Pace::kEvery20s && !m_pending.empty()) {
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
  std::vector<SEEN_REQUEST> Requests() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_seen;
  }
  void Stop() { m_peer.Stop(); }

 private:
  void Answer() {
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
  void OnMessage(const uint8_t* m, uint32_t total) {
    const uint8_t id = m[4];
    if (id != PEER_MSG_REQUEST && id != PEER_MSG_EMERGENCY_REQUEST) return;
    PeerBlockRange r;
    if (!ReadPeerRequestMsg(m, total, r)) return;
    std::vector<uint8_t> out;
    {
      std::lock_guard<std::mutex> g(m_mu);
      m_seen.push_back({r.block, r.offset / kPeerPieceSize, GetTickCount64()});
      if (m_pace == Pace::kAtOnce) out = PieceMsg(r);
      else m_pending.push_back(r);
    }
    if (!out.empty()) m_peer.Send(out);
  }
  std::vector<uint8_t> PieceMsg(const PeerBlockRange& r) const {
    const bool hashList = r.block >= IPeerSession::kHashBlockBase;
    const session_test::Bytes& src = hashList ? m_film.table : m_film.data;
    const uint64_t start = uint64_t(hashList ? r.block - IPeerSession::kHashBlockBase : r.block) * kBlock + r.offset;
    if (start + r.length > src.size()) return {};
    std::vector<uint8_t> piece(kPieceHeaderLen + r.length);
    PutPeerPieceHeader(piece.data(), r.block, r.offset, r.length, 0);
    std::memcpy(piece.data() + kPieceHeaderLen, src.data() + start, r.length);
    return piece;
  }

  const Film& m_film;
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

struct SlowCase {
  const char* name;
  Pace pace;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowPeerSwarmTest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowPeerSwarmTest, ItsPiecesAreAskedOfTheHonestSeedOnceOverdueAndTheFilmEndsComplete) {
  UdxSimPathParams paths = LossyPaths(0.0, 10);
  paths.bandwidthBps = 16 * 1024 * 1024;
  CSimSwarm swarm(74, paths);
  constexpr uint32_t kBlocks = 1;
  const Film film = session_test::MakeFilm(kBlock - 5000, 74);

  CHandSeed honest(film, 5000, true, Pace::kAtOnce);
  CHandSeed slow(film, 5001, false, GetParam().pace);
  ASSERT_TRUE(honest.Listen(swarm, "10.0.1.2", 7000));
  ASSERT_TRUE(slow.Listen(swarm, "10.0.1.3", 7000));

  SimPeer& fetcher = swarm.AddPeer("fetcher", PeerIp(0), 6000);
  ASSERT_TRUE(swarm.Start(fetcher));
  const uint64_t t0 = swarm.Now();
  ASSERT_TRUE(swarm.Fetch(fetcher, film.hashText, film.size()));
  // The slow pieces go out between the clock's runs of a virtual second.
  while (!fetcher.film->Complete() && swarm.Now() - t0 < 90000) {
    const uint64_t before = swarm.Now();
    swarm.RunUntil([&] { return fetcher.film->Complete(); }, 1000, 100);
    if (swarm.Now() == before) break;  // the threads stalled
    slow.Tick(swarm.Now());
  }
  const bool complete = fetcher.film->Complete();
  const uint64_t took = (complete ? fetcher.film->CompleteAt() : swarm.Now()) - t0;
  std::printf("fetch beside the %s peer: %.2f virtual s\n", GetParam().name, took / 1000.0);
  swarm.Stop(fetcher);
  slow.Stop();
  honest.Stop();

  const std::vector<SEEN_REQUEST> slowAsked = slow.Requests(), honestAsked = honest.Requests();
  ASSERT_TRUE(complete) << "the fetch did not end complete in " << took / 1000.0 << " virtual s";
  EXPECT_TRUE(ReadAll(fetcher.savePath) == std::string(film.data.begin(), film.data.end()));
  int filmRequests = 0;
  for (const SEEN_REQUEST& s : slowAsked) filmRequests += s.block < kBlocks;
  ASSERT_GT(filmRequests, 0) << "the slow peer was never asked: the case shows nothing";
  // Each piece first asked of the slow peer goes to the honest seed once it is 2000 ms past its
  // due tick (due: the request time plus 200 ms for each request the slow peer had in flight),
  // within the picker's next turns, not after the slow peer's 20 s request time-out.
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> firstAtHonest;
  for (const SEEN_REQUEST& h : honestAsked) firstAtHonest.emplace(std::make_pair(h.block, h.piece), h.atMs);
  int repeats = 0;
  for (const SEEN_REQUEST& s : slowAsked) {
    if (s.block >= kBlocks) continue;
    const auto it = firstAtHonest.find({s.block, s.piece});
    ASSERT_NE(it, firstAtHonest.end()) << "block " << s.block << " piece " << s.piece
                                       << " never asked of the honest seed";
    if (it->second <= s.atMs) continue;  // the honest seed had it first: the slow peer got the repeat
    ++repeats;
    EXPECT_GE(it->second - s.atMs, 2000u)
        << "block " << s.block << " piece " << s.piece << " repeated before it was overdue";
    EXPECT_LE(it->second - s.atMs, 5000u)
        << "block " << s.block << " piece " << s.piece << " asked of the slow peer at " << (s.atMs - t0)
        << " ms, of the honest seed at " << (it->second - t0) << " ms";
  }
  EXPECT_GT(repeats, 0);
}

INSTANTIATE_TEST_SUITE_P(Paces, SlowPeerSwarmTest,
                         ::testing::Values(SlowCase{"trickling", Pace::kTrickle},
                                           SlowCase{"every-20-s", Pace::kEvery20s}, SlowCase{"mute", Pace::kNever}),
                         [](const ::testing::TestParamInfo<SlowCase>& i) {
                           std::string n = i.param.name;
                           for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
