// Request flooders that reach a seed of a finished film in the same milliseconds as one or two
// honest fetchers, over reliable UDP on the simulated network in virtual time. The seed has the
// default 10 channels; 30 flooders, each from its own address with its own user id, open their
// links in a burst of 6 ms placed at an offset from the first fetcher's arrival (0, +-2, +-5,
// +-10, +-20 ms). Each sends a handshake as a fetcher, interest, an unchoke and requests for
// block 0's pieces over and over: all in its first write, or (waiting for the seed's answer
// first) the handshake alone and the rest once the seed's answer came. A larger flood, 200 in
// 7 ms, opens with the handshake alone too, says it is interested and unchokes once the seed's
// handshake came, and asks as fast as its link takes the requests. No fetcher is refused: each
// has its first piece within 1.5 s of its own arrival.
//
// Placing the burst: a first run without flooders gives the fetchers' arrival (their first
// datagram at the seed, some milliseconds after the fetch starts) and a flooder's time from
// opening its link to its first datagram at the seed; the virtual clock repeats both in every
// run, and each round checks that its burst came where it was meant to.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/HashText.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "port/PortSimTime.h"
#include "port/PortTick.h"
#include "simulation/SimSwarm.h"
#include "simulation/SimWirePeer.h"

namespace {

using namespace vexo_sim;

constexpr const char* kSeedIp = "10.0.1.2";
constexpr int kFlooders = 30;
constexpr uint64_t kBurstMs = 6;         // the flooders' links open over this many ms
constexpr uint64_t kFirstBytesMs = 1500;  // each fetcher's first piece within this of its arrival
constexpr size_t kFilmBytes = 4 * kBlock;

std::string FlooderIp(int i) { return "10.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2); }

uint32_t IpOf(const sockaddr_in& a) { return ntohl(a.sin_addr.s_addr); }
uint32_t IpOf(const std::string& text) {
  in_addr a{};
  inet_pton(AF_INET, text.c_str(), &a);
  return ntohl(a.s_addr);
}

// What the seed's links carry, as the network hands it over: each address's first datagram at the
// seed, and the first datagram of a piece's size the seed sends to it.
class CArrivals {
 public:
  explicit CArrivals(CSimSwarm& swarm) : m_swarm(swarm), m_seed(IpOf(kSeedIp)) {
    swarm.Net().onDeliver = [this](const sockaddr_in& from, const sockaddr_in& to, const uint8_t*, int len) {
      std::lock_guard<std::mutex> g(m_mu);
      const uint64_t now = m_swarm.Now();
      if (IpOf(to) == m_seed) m_first.emplace(IpOf(from), now);
      // A datagram this long from the seed carries piece bytes (its answers and refusals are short).
      if (IpOf(from) == m_seed && len >= 1000) m_piece.emplace(IpOf(to), now);
    };
  }
  ~CArrivals() { m_swarm.Net().onDeliver = nullptr; }
  uint64_t FirstAt(uint32_t ip) {
    std::lock_guard<std::mutex> g(m_mu);
    auto it = m_first.find(ip);
    return it == m_first.end() ? 0 : it->second;
  }
  uint64_t PieceAt(uint32_t ip) {
    std::lock_guard<std::mutex> g(m_mu);
    auto it = m_piece.find(ip);
    return it == m_piece.end() ? 0 : it->second;
  }

 private:
  CSimSwarm& m_swarm;
  const uint32_t m_seed;
  std::mutex m_mu;
  std::map<uint32_t, uint64_t> m_first, m_piece;
};

enum class FloodKind { kAtOnce, kAfterAnswer, kHandshakeAlone };

// One flooder: a fetcher's handshake for the film, interest and an unchoke, then requests for
// block 0's pieces in the link's next segment a millisecond later, never waiting for an unchoke:
// all at once, or once the seed's answer came.
class CFlooder {
 public:
  CFlooder(uint32_t uid, const std::string& hashText, FloodKind kind) {
    uint8_t hash[20], hs[68];
    HashFromString(hashText.c_str(), hash);
    std::vector<uint8_t> id = TestPeerId(uid);
    id[15] |= 0x20;  // it hears why when refused
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    BuildPeerHandshake(hs, false, f, hash, id.data());
    m_first.assign(hs, hs + 68);
    std::vector<uint8_t> ask;
    AppendPeerMsg(ask, PEER_MSG_INTERESTED);
    AppendPeerMsg(ask, PEER_MSG_UNCHOKE);
    for (uint32_t i = 0; i < 64; ++i) AppendPeerRequestMsg(m_requests, PEER_MSG_REQUEST, 0, i * 4096, 4096);
    auto askNow = [this, ask] {
      m_peer.Send(ask);
      CPortSimTime::AddTimer(GetTickCount64() + 1, [this] { m_peer.Send(m_requests); });
    };
    if (kind == FloodKind::kAtOnce) {
      m_first.insert(m_first.end(), ask.begin(), ask.end());
      m_peer.onLinked = [this] { CPortSimTime::AddTimer(GetTickCount64() + 1, [this] { m_peer.Send(m_requests); }); };
    } else if (kind == FloodKind::kHandshakeAlone) {
      // The seed's handshake came: interest and an unchoke at once, then requests as fast as
      // the link takes them (whenever it says it has room and all before has gone).
      m_peer.onHandshake = [this, ask](const uint8_t*) {
        m_bAsking.store(true);
        m_peer.Send(ask);
      };
      m_peer.onRoom = [this] {
        if (m_bAsking.load()) m_peer.Send(m_requests);
      };
    } else {
      m_peer.onHandshake = [askNow](const uint8_t*) { askNow(); };
    }
  }
  bool Bind(CSimSwarm& swarm, const std::string& ip) { return m_peer.Listen(swarm.Net(), ip, 7000); }
  bool Open() {
    m_peer.Send(m_first);
    return m_peer.Open(kSeedIp, 7000);
  }
  void Stop() { m_peer.Stop(); }

 private:
  CSimWirePeer m_peer;
  std::vector<uint8_t> m_first, m_requests;
  std::atomic<bool> m_bAsking{false};
};

struct ROUND {
  int fetchers = 1;
  FloodKind kind = FloodKind::kAtOnce;
  bool flood = true;
  int flooders = kFlooders;
  uint64_t burstMs = kBurstMs;  // the flooders' links open over this many ms
  int64_t offsetMs = 0;  // the burst's start against the first fetcher's arrival
  // Placement: the fetchers' arrival after their start, a flooder's from its open.
  uint64_t fetcherArrivalMs = 0, flooderLatencyMs = 0;
};

struct OUTCOME {
  std::vector<uint64_t> arrival, firstPiece;  // per fetcher (0: none)
  uint64_t burstStart = 0;                    // the first flooder's arrival (0: none)
  uint64_t startedAt = 0;
};

OUTCOME RunRound(const ROUND& r, const std::string& filmPath) {
  OUTCOME out;
  CSimSwarm swarm(2109, LossyPaths(0.0, 5));
  CArrivals arrivals(swarm);
  std::string hashText;
  uint64_t size = 0;
  if (!swarm.StartSeed(filmPath, hashText, size)) return out;
  std::vector<SimPeer*> fetchers;
  for (int i = 0; i < r.fetchers; ++i) {
    SimPeer& f = swarm.AddPeer("fetcher" + std::to_string(i), PeerIp(i), 6000 + static_cast<uint32_t>(i));
    EXPECT_TRUE(swarm.Start(f));
    fetchers.push_back(&f);
  }
  std::vector<std::unique_ptr<CFlooder>> flooders;
  if (r.flood) {
    for (int i = 0; i < r.flooders; ++i) {
      flooders.push_back(std::make_unique<CFlooder>(7000 + static_cast<uint32_t>(i), hashText, r.kind));
      EXPECT_TRUE(flooders.back()->Bind(swarm, FlooderIp(i)));
    }
  }
  // Every engine logged on and the seed listed before the fetch starts; the fetch starts a
  // little later still, so that a burst before the fetchers' arrival can open its links first.
  swarm.RunUntil([] { return false; }, 2000);
  const uint64_t t0 = swarm.Now() + 100;
  out.startedAt = t0;
  // Each flooder opens its link so that it reaches the seed at its place in the burst; -1 is
  // the fetch's start (first among events at one time).
  const int64_t arrive = static_cast<int64_t>(t0 + r.fetcherArrivalMs) + r.offsetMs;
  std::vector<std::pair<uint64_t, int>> events{{t0, -1}};
  for (int i = 0; r.flood && i < r.flooders; ++i) {
    const int64_t at = arrive + static_cast<int64_t>(static_cast<uint64_t>(i) * r.burstMs / (r.flooders - 1)) -
                       static_cast<int64_t>(r.flooderLatencyMs);
    events.emplace_back(static_cast<uint64_t>(at), i);
  }
  std::sort(events.begin(), events.end());
  for (const auto& [at, i] : events) {
    if (at > swarm.Now()) swarm.RunUntil([] { return false; }, at - swarm.Now());
    if (i < 0) {
      for (SimPeer* f : fetchers) EXPECT_TRUE(swarm.Fetch(*f, hashText, size));
    } else {
      EXPECT_TRUE(flooders[static_cast<size_t>(i)]->Open());
    }
  }
  if (std::getenv("VEXO_SIM_TRACE")) {
    swarm.RunUntil([] { return false; }, 30);
    int t1, t2, t3, t4;
    swarm.Peers()[0]->engine->Context().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
    std::fprintf(stderr, "channels in use %d %d %d %d\n", t1, t2, t3, t4);
  }
  auto allServed = [&] {
    for (SimPeer* f : fetchers)
      if (arrivals.PieceAt(IpOf(f->ip)) == 0) return false;
    return true;
  };
  swarm.RunUntil(allServed, t0 + r.fetcherArrivalMs + 200 + 3 * kFirstBytesMs - swarm.Now(), 1);
  for (SimPeer* f : fetchers) {
    out.arrival.push_back(arrivals.FirstAt(IpOf(f->ip)));
    out.firstPiece.push_back(arrivals.PieceAt(IpOf(f->ip)));
  }
  for (int i = 0; r.flood && i < r.flooders; ++i) {
    const uint64_t a = arrivals.FirstAt(IpOf(FlooderIp(i)));
    if (a != 0 && (out.burstStart == 0 || a < out.burstStart)) out.burstStart = a;
  }
  for (auto& fl : flooders) fl->Stop();
  for (SimPeer* f : fetchers) swarm.Stop(*f);
  return out;
}

struct FloodCase {
  const char* name;
  int fetchers;
  FloodKind kind;
  int flooders = kFlooders;
  uint64_t burstMs = kBurstMs;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodArrivalSwarmTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FloodArrivalSwarmTest, NoFetcherIsRefusedAndEachHasItsFirstPieceWithinASecondAndAHalf) {
  const FloodCase& c = GetParam();
  char dir[] = "/tmp/floodarrivalXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string film = std::string(dir) + "/film.bin";
  WriteFilm(film, kFilmBytes, 2109);

  // Placement: the fetchers alone, then one flooder opened at a known time.
  ROUND calib;
  calib.fetchers = c.fetchers;
  calib.flood = false;
  const OUTCOME alone = RunRound(calib, film);
  ASSERT_FALSE(alone.arrival.empty());
  ASSERT_NE(alone.arrival[0], 0u) << "the fetcher never reached the seed";
  const uint64_t fetcherArrival = alone.arrival[0] - alone.startedAt;
  ROUND probe = calib;
  probe.flood = true;
  probe.kind = c.kind;
  probe.flooders = c.flooders;
  probe.burstMs = c.burstMs;
  probe.fetcherArrivalMs = fetcherArrival;
  probe.offsetMs = 100;  // well after the fetchers
  const OUTCOME probed = RunRound(probe, film);
  ASSERT_NE(probed.burstStart, 0u) << "no flooder reached the seed";
  const int64_t latency =
      static_cast<int64_t>(probed.burstStart) - static_cast<int64_t>(alone.startedAt + fetcherArrival + 100);
  ASSERT_GE(latency, 0);
  std::printf("%s: fetchers reach the seed %llu ms after their start, a flooder %lld ms after its open\n", c.name,
              static_cast<unsigned long long>(fetcherArrival), static_cast<long long>(latency));

  for (int64_t offset : {0, 2, -2, 5, -5, 10, -10, 20, -20}) {
    ROUND r = probe;
    r.offsetMs = offset;
    r.flooderLatencyMs = static_cast<uint64_t>(latency);
    const OUTCOME o = RunRound(r, film);
    ASSERT_EQ(o.arrival.size(), static_cast<size_t>(c.fetchers));
    ASSERT_NE(o.arrival[0], 0u) << "offset " << offset << ": the fetcher never reached the seed";
    const int64_t placed = static_cast<int64_t>(o.burstStart) - static_cast<int64_t>(o.arrival[0]);
    std::printf("%s, offset %+lld ms: burst at %+lld ms;", c.name, static_cast<long long>(offset),
                static_cast<long long>(placed));
    for (int i = 0; i < c.fetchers; ++i)
      std::printf(" fetcher %d first piece %lld ms after its arrival;", i,
                  o.firstPiece[i] ? static_cast<long long>(o.firstPiece[i] - o.arrival[i]) : -1LL);
    std::printf("\n");
    EXPECT_LE(std::abs(placed - offset), 1) << "offset " << offset << ": the burst came at " << placed << " ms";
    for (int i = 0; i < c.fetchers; ++i) {
      ASSERT_NE(o.arrival[i], 0u) << "offset " << offset << ": fetcher " << i << " never reached the seed";
      EXPECT_NE(o.firstPiece[i], 0u) << "offset " << offset << ": fetcher " << i << " had no piece (refused?)";
      if (o.firstPiece[i] != 0) {
        EXPECT_LE(o.firstPiece[i] - o.arrival[i], kFirstBytesMs) << "offset " << offset << ": fetcher " << i;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodArrivalSwarmTest,
                         ::testing::Values(FloodCase{"one fetcher, flood at once", 1, FloodKind::kAtOnce},
                                           FloodCase{"one fetcher, flood after the answer", 1, FloodKind::kAfterAnswer},
                                           FloodCase{"two fetchers, flood at once", 2, FloodKind::kAtOnce},
                                           FloodCase{"two fetchers, flood after the answer", 2,
                                                     FloodKind::kAfterAnswer},
                                           FloodCase{"two fetchers, 200 open with a handshake alone", 2,
                                                     FloodKind::kHandshakeAlone, 200, 7}),
                         [](const ::testing::TestParamInfo<FloodCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

}  // namespace
