// Emergency requests on the wire. A fetcher reading from the middle of a film asks for the
// blocks its reader needs first (and the hash list and the film's last blocks) with emergency
// requests over reliable UDP, and with plain requests otherwise; a seed whose budget for a peer
// is spent still serves that peer's emergency requests, as far as the engine-wide allowance goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/HashText.h"
#include "doubles/query/QueryDouble.h"
#include "doubles/tracker/TrackerDouble.h"
#include "engine/Engine.h"
#include "engine/EngineSinkDouble.h"
#include "engine/EngineTestUtil.h"
#include "engine/FilmFetchUtil.h"
#include "engine/IFileSessionBase.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/PeerWire.h"
#include "engine/peer/WirePeerDouble.h"
#include "engine/session/FileSessionTestUtil.h"
#include "port/WireCursor.h"

namespace {

using namespace std::chrono_literals;
using session_test::Bytes;
using session_test::Film;
using session_test::MakeFilm;
using session_test::ReadAll;

constexpr uint32_t kBlock = 262144;

uint32_t Ip(const std::string& text) { return vexo_double::ParseIp(text); }

// One request or cancel as it came.
struct SEEN_MESSAGE {
  uint8_t id;
  uint32_t block;
  uint32_t offset;
};

// A seed spoken by hand. Once released it answers the fetcher's handshake with its own (holding
// the hash list), its bitfield and an unchoke, and serves the hash list and the film's first two
// blocks (what a reader needs before it can seek). Other requests wait until one comes for the
// blocks from seekBlock on, which the fetcher asks for only once its reader has sought there;
// from then on every request is served. Each request and cancel is recorded in order.
class CHandSeed {
 public:
  CHandSeed(const Film& film, uint32_t uid, uint32_t seekBlock)
      : m_film(film), m_peerId(TestPeerId(uid)), m_nSeekBlock(seekBlock) {
    m_peer.onHandshake = [this](const uint8_t*) {
      std::lock_guard<std::mutex> g(m_mu);
      m_bHandshakeIn = true;
      if (m_bReleased) Answer();
    };
    m_peer.onMessage = [this](const uint8_t* m, uint32_t total) { OnMessage(m, total); };
  }
  CWirePeerDouble& Peer() { return m_peer; }
  const std::vector<uint8_t>& PeerId() const { return m_peerId; }
  void Release() {
    std::lock_guard<std::mutex> g(m_mu);
    m_bReleased = true;
    if (m_bHandshakeIn) Answer();
  }
  bool HandshakeIn() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_bHandshakeIn;
  }
  std::vector<SEEN_MESSAGE> Seen() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_seen;
  }

 private:
  void Answer() {
    uint8_t hs[68];
    PEER_HANDSHAKE_FLAGS f;
    f.bHasHashList = true;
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
    if (id != PEER_MSG_REQUEST && id != PEER_MSG_EMERGENCY_REQUEST && id != PEER_MSG_CANCEL) return;
    PeerBlockRange r;
    if (!ReadPeerRequestMsg(m, total, r)) return;
    std::vector<PeerBlockRange> serve;
    {
      std::lock_guard<std::mutex> g(m_mu);
      m_seen.push_back({id, r.block, r.offset});
      if (id == PEER_MSG_CANCEL) {
        m_held.erase(
            std::remove_if(m_held.begin(), m_held.end(),
                           [&](const PeerBlockRange& h) { return h.block == r.block && h.offset == r.offset; }),
            m_held.end());
      } else if (m_bServeAll || r.block >= IPeerSession::kHashBlockBase || r.block < 2) {
        serve.push_back(r);
      } else if (r.block >= m_nSeekBlock && r.block < m_nSeekBlock + 5) {
        m_bServeAll = true;
        serve.swap(m_held);
        serve.push_back(r);
      } else {
        m_held.push_back(r);
      }
    }
    for (const PeerBlockRange& q : serve) ServePiece(q);
  }
  void ServePiece(const PeerBlockRange& r) {
    const bool hashList = r.block >= IPeerSession::kHashBlockBase;
    const Bytes& src = hashList ? m_film.table : m_film.data;
    const uint64_t start = uint64_t(hashList ? r.block - IPeerSession::kHashBlockBase : r.block) * kBlock + r.offset;
    if (start + r.length > src.size()) return;
    std::vector<uint8_t> piece(kPieceHeaderLen + r.length);
    PutPeerPieceHeader(piece.data(), r.block, r.offset, r.length, 0);
    std::memcpy(piece.data() + kPieceHeaderLen, src.data() + start, r.length);
    m_peer.Send(piece);
  }

  const Film& m_film;
  std::vector<uint8_t> m_peerId;
  CWirePeerDouble m_peer;
  std::mutex m_mu;
  bool m_bReleased = false;
  bool m_bHandshakeIn = false;
  const uint32_t m_nSeekBlock;
  bool m_bServeAll = false;
  std::vector<PeerBlockRange> m_held;
  std::vector<SEEN_MESSAGE> m_seen;
};

// The servers of one test on one loopback address: the query double naming the tracker double.
struct Servers {
  explicit Servers(const std::string& ip) : query(LoopbackQueryConfig(ip, 9700)) {
    tcfg.ip = ip;
    tcfg.fallbackPort = 0;
  }
  bool Start() {
    tracker = std::make_unique<vexo_double::CTrackerDouble>(tcfg);
    return query.Start() && tracker->Start();
  }
  ~Servers() {
    if (tracker) tracker->Stop();
    query.Stop();
  }
  vexo_double::CQueryDouble query;
  vexo_double::TrackerDoubleConfig tcfg;
  std::unique_ptr<vexo_double::CTrackerDouble> tracker;
};

void ListAsSeed(vexo_double::CTrackerDouble& tracker, const std::string& hashText, const std::vector<uint8_t>& peerId,
                const std::string& ip, uint16_t port) {
  ZrsPeerRecord record;
  std::memcpy(record.peerId, peerId.data(), 20);
  record.natType = 1;
  record.external = ZrsAddr{Ip(ip), port};
  record.local = record.external;
  uint8_t hash20[20];
  HashFromString(hashText.c_str(), hash20);
  tracker.AddSeed(hash20, record);
}

// An engine of its own with its servers on `servers`.
struct TestEngine {
  TestEngine(const TempDir& dir, const std::string& name, const std::string& servers, const std::string& ip,
             uint16_t port, uint32_t uid, int udxLinks)
      : engine(CEngine::Create()) {
    std::filesystem::create_directories(dir.file(name + "-config"));
    ENGINE_START_OPTIONS o = LoopbackEngineOptions(dir.file(name + "-config"), servers);
    o.dwPresetUID = uid;
    o.strBindIP = ip;
    o.wBindPort = port;
    o.nUdxLinks = udxLinks;
    facade = engine->Start(&app, o);
  }
  ~TestEngine() { CEngine::Destroy(engine); }
  CEngine* engine;
  CTestTransmitSink app;
  ITransmitLayerBase* facade = nullptr;
};

struct LinkCase {
  const char* name;
  bool udx;          // the fetcher's links run over reliable UDP
  const char* base;  // the test's addresses: base.0 servers, base.1 seed, base.2 fetcher
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class FetcherFromTheMiddle : public ::testing::TestWithParam<LinkCase> {};

// The reader opens a film of 24 blocks (its first two blocks come first) and seeks to block 12.
// Until the seek the emergent blocks are 0 to 2, from it 12 to 14; the last four and the hash
// list always are. Over TCP no request is an emergency one, though the seed advertises
// reliable UDP.
TEST_P(FetcherFromTheMiddle, SendsEmergencyRequestsForEmergentBlocksOnlyOverReliableUdp) {
  const LinkCase c = GetParam();
  constexpr uint32_t kBlocks = 24, kPlay = 12;
  const std::string servers = std::string(c.base) + "0", seedIp = std::string(c.base) + "1",
                    fetchIp = std::string(c.base) + "2";
  TempDir dir;
  const Film film = MakeFilm(kBlocks * kBlock - 1000, 170);
  Servers srv(servers);
  constexpr uint32_t kSeedUid = 5171, kFetchUid = 5172;
  constexpr uint16_t kSeedPort = 7171, kFetchPort = 7172;
  srv.tcfg.reported[kFetchUid] = {1, ZrsAddr{Ip(fetchIp), kFetchPort}};
  ASSERT_TRUE(srv.Start());
  CHandSeed seed(film, kSeedUid, kPlay);
  ASSERT_TRUE(c.udx ? seed.Peer().ListenUdx(Ip(seedIp), kSeedPort) : seed.Peer().ListenTcp(Ip(seedIp), kSeedPort));
  ListAsSeed(*srv.tracker, film.hashText, seed.PeerId(), seedIp, kSeedPort);

  TestEngine fetcher(dir, "fetch", servers, fetchIp, kFetchPort, kFetchUid, c.udx ? 1 : 0);
  ASSERT_TRUE(fetcher.engine->IsRunning());
  CWaitingFilmSink sink;
  IFileSessionBase* s = fetcher.facade->DownloadFile(dir.file("film.bin").c_str(), film.hashText.c_str(), film.size(),
                                                     &sink, false, false);
  ASSERT_NE(s, nullptr);
  seed.Release();
  int percent = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!s->IsFileHeaderComplete(percent) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(s->IsFileHeaderComplete(percent))
      << (seed.HandshakeIn() ? "linked" : "the fetcher never reached the seed");
  // The reader's first look at the middle: nothing there yet.
  ASSERT_EQ(s->SetFilePointer(uint64_t(kPlay) * kBlock), 1);
  std::vector<unsigned char> buf(4096);
  EXPECT_LE(s->ReadFile(buf.data(), int(buf.size())), 0);
  ASSERT_TRUE(sink.WaitComplete(120));
  EXPECT_TRUE(ReadAll(dir.file("film.bin")) == film.data);

  // Before the seek the fetcher's window lies at the film's start; from it every request is
  // planned from the new position, the first of them for the window there.
  const std::vector<SEEN_MESSAGE> seen = seed.Seen();
  uint32_t play = 0;
  int wrong = 0, emergency = 0, requests = 0;
  std::vector<bool> asked(kBlocks, false);
  for (const SEEN_MESSAGE& m : seen) {
    if (m.id == PEER_MSG_CANCEL) continue;
    if (m.block >= kPlay && m.block < kPlay + 5) play = kPlay;
    ++requests;
    const bool emergent =
        m.block >= IPeerSession::kHashBlockBase || (m.block >= play && m.block <= play + 2) || m.block >= kBlocks - 4;
    const uint8_t want = c.udx && emergent ? PEER_MSG_EMERGENCY_REQUEST : PEER_MSG_REQUEST;
    if (m.id != want && ++wrong <= 5)
      ADD_FAILURE() << "block " << std::hex << m.block << std::dec << " offset " << m.offset << " (playing block "
                    << play << "): message " << int(m.id) << ", " << int(want) << " expected";
    emergency += m.id == PEER_MSG_EMERGENCY_REQUEST;
    if (m.block < kBlocks) asked[m.block] = true;
  }
  EXPECT_EQ(wrong, 0) << "of " << requests << " requests";
  EXPECT_EQ(std::count(asked.begin(), asked.end(), true), long(kBlocks)) << "every block came from the seed";
  if (c.udx) {
    EXPECT_GE(emergency, 7 * 64) << "the blocks from the playing one and the last four";
  }
  fetcher.engine->Stop();
}

INSTANTIATE_TEST_SUITE_P(Links, FetcherFromTheMiddle,
                         ::testing::Values(LinkCase{"ReliableUdp", true, "127.0.0.17"},
                                           LinkCase{"Tcp", false, "127.0.0.18"}),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

// A fetcher spoken by hand over a reliable-UDP stream: it limits the seed's sending to it to
// 1 kB/s (message 23), says it is interested and, once unchoked, keeps `window` requests of one
// kind in flight, asking for the next piece of the film as each piece arrives.
class CHandFetcher {
 public:
  CHandFetcher(const std::string& hashText, uint32_t blocks, uint32_t uid, uint8_t requestId)
      : m_nBlocks(blocks), m_requestId(requestId) {
    HashFromString(hashText.c_str(), m_hash);
    m_peerId = TestPeerId(uid);
    m_peer.onMessage = [this](const uint8_t* m, uint32_t) {
      if (m[4] == PEER_MSG_UNCHOKE) m_bUnchoked.store(true);
      if (m[4] != PEER_MSG_PIECE) return;
      m_nPieces.fetch_add(1);
      if (m_bAsking.load()) Ask(1);
    };
  }
  bool Connect(const std::string& ip, const std::string& seedIp, uint16_t seedPort) {
    if (!m_peer.ConnectUdx(Ip(ip), Ip(seedIp), seedPort)) return false;
    for (int i = 0; i < 1000 && !m_peer.IsLinked(); ++i) std::this_thread::sleep_for(10ms);
    if (!m_peer.IsLinked()) return false;
    uint8_t hs[68];
    PEER_HANDSHAKE_FLAGS f;
    f.bStartedByUs = true;
    BuildPeerHandshake(hs, false, f, m_hash, m_peerId.data());
    std::vector<uint8_t> out(hs, hs + 68);
    AppendPeerU32Msg(out, PEER_MSG_LIMIT_SPEED, 1);
    AppendPeerMsg(out, PEER_MSG_INTERESTED);
    m_peer.Send(out);
    return true;
  }
  bool Unchoked() const { return m_bUnchoked.load(); }
  void StartAsking(int window) {
    m_bAsking.store(true);
    Ask(window);
  }
  void StopAsking() { m_bAsking.store(false); }
  int Pieces() const { return m_nPieces.load(); }

 private:
  void Ask(int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) {
      const uint32_t k = m_nNext.fetch_add(1);
      AppendPeerRequestMsg(out, m_requestId, k / 64 % m_nBlocks, k % 64 * 4096, 4096);
    }
    m_peer.Send(out);
  }

  uint8_t m_hash[20];
  std::vector<uint8_t> m_peerId;
  const uint32_t m_nBlocks;
  const uint8_t m_requestId;
  std::atomic<bool> m_bUnchoked{false}, m_bAsking{false};
  std::atomic<int> m_nPieces{0};
  std::atomic<uint32_t> m_nNext{0};
  CWirePeerDouble m_peer;
};

// Two fetchers hold the seed to 1 kB/s each: about one piece a second. The one that asks with
// emergency requests gets far more (the engine's emergency allowance, 10 or 20 pieces every
// 2 s), and no more than that; the one with plain requests gets its budget only.
TEST(SeedUnderBudget, AnswersEmergencyRequestsWithinTheAllowance) {
  constexpr uint32_t kBlocks = 24;
  const std::string servers = "127.0.0.190", seedIp = "127.0.0.191", plainIp = "127.0.0.192", urgentIp = "127.0.0.193";
  TempDir dir;
  const Film film = MakeFilm(kBlocks * kBlock, 190);
  session_test::WriteAll(dir.file("film.bin"), film.data);
  Servers srv(servers);
  constexpr uint32_t kSeedUid = 5191;
  constexpr uint16_t kSeedPort = 7191;
  srv.tcfg.reported[kSeedUid] = {1, ZrsAddr{Ip(seedIp), kSeedPort}};
  ASSERT_TRUE(srv.Start());
  TestEngine seed(dir, "seed", servers, seedIp, kSeedPort, kSeedUid, 1);
  ASSERT_TRUE(seed.engine->IsRunning());
  std::filesystem::create_directories(dir.file("seed-cache"));
  CWaitingFilmSink seedSink;
  ENGINE_SEEDED_FILM seeded;
  std::string err;
  ASSERT_TRUE(
      seed.engine->SeedLocalFile(dir.file("film.bin").c_str(), dir.file("seed-cache").c_str(), &seedSink, seeded, err))
      << err;

  CHandFetcher plain(film.hashText, kBlocks, 5192, PEER_MSG_REQUEST);
  CHandFetcher urgent(film.hashText, kBlocks, 5193, PEER_MSG_EMERGENCY_REQUEST);
  ASSERT_TRUE(plain.Connect(plainIp, seedIp, kSeedPort));
  ASSERT_TRUE(urgent.Connect(urgentIp, seedIp, kSeedPort));
  for (int i = 0; i < 1000 && !(plain.Unchoked() && urgent.Unchoked()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(plain.Unchoked() && urgent.Unchoked());
  // The limits take effect at the seed's next flow tick (every second).
  std::this_thread::sleep_for(2500ms);
  const auto t0 = std::chrono::steady_clock::now();
  plain.StartAsking(8);
  urgent.StartAsking(8);
  std::this_thread::sleep_for(3s);
  plain.StopAsking();
  urgent.StopAsking();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int ticks = int(seconds) + 1;  // flow ticks and allowance renewals the window can hold
  EXPECT_LE(plain.Pieces(), ticks + 1) << "plain requests beyond the budget";
  EXPECT_GE(urgent.Pieces(), plain.Pieces() + 8) << "emergency requests were not served beyond the budget";
  EXPECT_LE(urgent.Pieces(), ticks + 1 + 20 * (ticks / 2 + 1)) << "more than the emergency allowance";
  std::printf("in %.1f s: %d pieces for plain requests, %d for emergency ones\n", seconds, plain.Pieces(),
              urgent.Pieces());
  seed.engine->Stop();
}

}  // namespace
