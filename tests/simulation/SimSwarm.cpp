/*
 * Runs engines, a tracker double and the network between them inside one process on virtual time.
 * An engine's datagram enters through SendTo, gets its NAT's outside address if it has one,
 * crosses the switch and comes back through Port::OnSimDatagram, which filters it before the
 * receiver sees it. CSimSwarm owns the clock, the switch and the peers; a peer is added, started
 * and then set to seed or fetch, and time passes only while the driver runs the clock. RunSwarm
 * puts these steps together into one measured run.
 */
#include "simulation/SimSwarm.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "crypto/HashText.h"
#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/session/FileSession.h"
#include "port/PortTick.h"

namespace vexo_sim {

// ---------------------------------------------------------------- the engines' network

CSimEngineNet::~CSimEngineNet() {
  // The addresses are copied under the lock and detached after it is released. Detach waits for a
  // delivery under way, and that delivery takes m_mu in Admits, so detaching with the lock held
  // could deadlock.
  std::vector<sockaddr_in> addrs;
  {
    std::lock_guard<std::mutex> g(m_mu);
    for (auto& [key, b] : m_bound)
      for (auto& port : b->ports) addrs.push_back(port->addr);
  }
  for (const sockaddr_in& a : addrs) m_sw.Detach(a);
}

void CSimEngineNet::SetNat(const std::string& internalIp, int natType, const std::string& externalIp) {
  Nat n;
  n.type = natType;
  n.externalIp = CUdxSimSwitch::MakeAddr(externalIp.c_str(), 0).sin_addr.s_addr;
  std::lock_guard<std::mutex> g(m_mu);
  // Keyed by IP alone, so the NAT covers every port of that host. Bind copies the entry, so a
  // change made after the bind does not reach the bound endpoint.
  m_nats[CUdxSimSwitch::MakeAddr(internalIp.c_str(), 0).sin_addr.s_addr] = n;
}

// The caller holds m_mu. The port lives on the heap because the switch and the symmetric mappings
// keep raw pointers to it, which must survive growth of the vector.
CSimEngineNet::Port* CSimEngineNet::AddPortLocked(Bound& b, const sockaddr_in& addr, uint64_t onlyFrom) {
  auto port = std::make_unique<Port>();
  port->net = this;
  port->owner = &b;
  port->addr = addr;
  port->onlyFrom = onlyFrom;
  Port* p = port.get();
  b.ports.push_back(std::move(port));
  m_sw.Attach(addr, p);
  return p;
}

bool CSimEngineNet::Bind(const sockaddr_in& addr, IEngineDatagramReceiver* rx) {
  std::lock_guard<std::mutex> g(m_mu);
  // One receiver per address: a second bind fails until Unbind has removed the first.
  if (m_bound.count(Key(addr))) return false;
  auto b = std::make_unique<Bound>();
  b->rx = rx;
  b->internal = addr;
  // Types below 6 are left without translation even when SetNat named them, so such an endpoint
  // sits on the switch under its own address.
  if (auto it = m_nats.find(addr.sin_addr.s_addr); it != m_nats.end() && it->second.type >= 6) {
    b->natted = true;
    b->nat = it->second;
  }
  if (b->natted) {
    // Cone types keep the endpoint's port outside; the symmetric type maps per destination.
    if (b->nat.type != 9) {
      sockaddr_in ext = addr;
      ext.sin_addr.s_addr = b->nat.externalIp;
      AddPortLocked(*b, ext, 0);
    }
  } else {
    AddPortLocked(*b, addr, 0);
  }
  m_bound[Key(addr)] = std::move(b);
  return true;
}

void CSimEngineNet::Unbind(const sockaddr_in& addr) {
  // Declared outside the locked block so that the ports outlive both the map entry and the
  // detaches below, which run without m_mu because a delivery in progress may need it.
  std::unique_ptr<Bound> gone;
  {
    std::lock_guard<std::mutex> g(m_mu);
    auto it = m_bound.find(Key(addr));
    if (it == m_bound.end()) return;
    gone = std::move(it->second);
    m_bound.erase(it);
  }
  // Each detach waits for a delivery under way; the ports go after them.
  for (auto& port : gone->ports) m_sw.Detach(port->addr);
}

int CSimEngineNet::SendTo(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len) {
  if (!data || len <= 0) return -1;
  sockaddr_in src = from;
  {
    std::lock_guard<std::mutex> g(m_mu);
    auto it = m_bound.find(Key(from));
    if (it == m_bound.end()) return -1;
    Bound& b = *it->second;
    if (b.natted) {
      // Noted before the datagram goes out, so that a reply finds its sender already admitted.
      // Both tables are filled for every NAT type, though Admits reads the first for type 7 and
      // the second for type 8.
      b.sentHosts[to.sin_addr.s_addr] = true;
      b.sentAddrs[Key(to)] = true;
      if (b.nat.type == 9) {
        // The first datagram to a destination creates its mapping and later ones reuse it. The
        // first destination sees port 20000, the second 20001, and each mapping admits only the
        // destination it was made for.
        Port*& m = b.mappings[Key(to)];
        if (!m) {
          sockaddr_in ext{};
          ext.sin_family = AF_INET;
          ext.sin_addr.s_addr = b.nat.externalIp;
          ext.sin_port = htons(b.nextPort++);
          m = AddPortLocked(b, ext, Key(to));
        }
        src = m->addr;
      } else {
        src = b.ports.front()->addr;
      }
    }
  }
  // Traces only datagrams whose source IP was translated.
  if (std::getenv("VEXO_SIM_TRACE") && src.sin_addr.s_addr != from.sin_addr.s_addr) {
    char a[INET_ADDRSTRLEN], c[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &src.sin_addr, a, sizeof a);
    inet_ntop(AF_INET, &to.sin_addr, c, sizeof c);
    std::fprintf(stderr, "sim: %d bytes out from %s:%u to %s:%u\n", len, a, ntohs(src.sin_port), c, ntohs(to.sin_port));
  }
  m_sw.Send(src, to, data, len);
  // The length means the datagram was handed to the switch; one lost on the path still counts as
  // sent, as with real UDP.
  return len;
}

bool CSimEngineNet::Admits(const Port& port, const sockaddr_in& from) {
  std::lock_guard<std::mutex> g(m_mu);
  const Bound& b = *port.owner;
  if (!b.natted) return true;
  switch (b.nat.type) {
    case 6: return true;
    case 7: return b.sentHosts.count(from.sin_addr.s_addr) != 0;
    case 8: return b.sentAddrs.count(Key(from)) != 0;
    default: return port.onlyFrom == Key(from);
  }
}

void CSimEngineNet::Port::OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  if (!net->Admits(*this, from)) {
    if (std::getenv("VEXO_SIM_TRACE")) {
      char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, a, sizeof a);
      inet_ntop(AF_INET, &addr.sin_addr, b, sizeof b);
      std::fprintf(stderr, "sim: a NAT refused %d bytes from %s:%u to %s:%u\n", len, a, ntohs(from.sin_port), b,
                   ntohs(addr.sin_port));
    }
    net->m_nFiltered.fetch_add(1);
    return;
  }
  // The observer runs after the filter and gets the internal address, so refused datagrams never
  // show up there and a NAT's outside address does not appear as the destination.
  if (net->onDeliver) net->onDeliver(from, owner->internal, data, len);
  owner->rx->OnDatagram(from, data, len);
}

// ---------------------------------------------------------------- services and sinks

int CSimQueryService::GetTrackerList(const std::atomic<bool>*, TRACKER_LIST_RESULT& out) {
  out = TRACKER_LIST_RESULT();
  out.strLists[0] = m_strTracker;
  out.strLists[2] = m_strTracker;
  out.nNumber = 1;
  return 1;
}

void CSimFilmSink::OnFileComplete() {
  uint64_t none = 0;
  // Only the first completion is stored, as the exchange succeeds just while the value is 0. Zero
  // can stand for "not complete" because the swarm's clock starts far above it.
  m_u64CompleteAt.compare_exchange_strong(none, GetTickCount64());
}

void CSimSwarm::TrackerPort::OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  tracker->InjectDatagram(vexo_double::CTrackerDouble::kTagMain, data, len, from);
}

// ---------------------------------------------------------------- the swarm

namespace {

// The RAM filesystem a swarm's folders go to when it has this much room.
constexpr uint64_t kRamRoom = 1ull << 30;
constexpr const char* kRamBase = "/dev/shm";

bool HasRoom(const char* base, uint64_t bytes) {
  struct statvfs st {};
  if (statvfs(base, &st) != 0 || access(base, W_OK) != 0) return false;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 262144 blocks of
  // 4096 bytes are exactly 1 GiB and pass the kRamRoom test.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize >= bytes;
}

// Folders of swarms whose process is gone (one that crashed or was killed): nothing else frees
// the memory they hold.
void RemoveOrphans(const std::string& base) {
  // With an error code the iterator does not throw on a folder it cannot open; the loop simply has
  // nothing to visit.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    unsigned long pid = 0;
    // The process id comes from the name MakeTempDir builds: vexo_sim_4711_ab12cd gives 4711.
    // Names of another form are skipped, so other programs' folders stay.
    if (std::sscanf(name.c_str(), "vexo_sim_%lu_", &pid) != 1 || pid == 0) continue;
    // Signal 0 only asks whether the process exists. A failure other than ESRCH, such as EPERM for
    // another user's process, means it may still be alive, so its folder is kept.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    std::filesystem::remove_all(entry.path(), rm);
  }
}

// Where the swarm keeps its peers' folders. The engines replace a film's progress file at each
// completed block and commit their hash library with a sync; on a disk those waits fall into
// the one chain of hand-overs virtual time runs (on an ext4 mounted with discard each replaced
// file waits for the device), about half the fifty-fetcher test's time. So a RAM filesystem with
// room takes them; the temporary folder otherwise.
std::string MakeTempDir() {
  std::vector<std::string> bases;
  if (HasRoom(kRamBase, kRamRoom)) {
    RemoveOrphans(kRamBase);
    bases.push_back(kRamBase);
  }
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (!ec) bases.push_back(tmp.string());
  // The first base where a folder can be made wins, so a failure on the RAM filesystem falls back
  // to the temporary folder. An empty string means neither worked.
  for (const std::string& base : bases) {
    std::string tmpl = base + "/vexo_sim_" + std::to_string(getpid()) + "_XXXXXX";
    if (const char* p = mkdtemp(tmpl.data())) return p;
  }
  return std::string();
}

}  // namespace

// Every swarm starts at one virtual time (far above a real tick), so a second run in a process
// finds the engine's second-based clock at the same phase as the first.
CSimSwarm::CSimSwarm(uint64_t seed, const UdxSimPathParams& paths)
    : m_strDir(MakeTempDir()),
      m_sim(kStartMs),
      m_u64Start(m_sim.Now()),
      m_sw(seed),
      m_net(m_sw),
      m_query(kTrackerIp) {
  // One thread at a time, in wake order: a run repeats for a seed.
  m_sim.SetSerial(true);
  m_sw.SetDefaultParams(paths);
  m_sw.SetBatchedDelivery(true);
  m_sw.SetSimTimeDelivery(true);
  vexo_double::TrackerDoubleConfig cfg;
  cfg.ip = kTrackerIp;
  cfg.fallbackPort = 0;
  cfg.trace = std::getenv("VEXO_SIM_TRACE") != nullptr;
  m_pTracker = std::make_unique<vexo_double::CTrackerDouble>(cfg);
  m_trackerAddr = CUdxSimSwitch::MakeAddr(kTrackerIp, cfg.port);
  m_pTracker->SetUdpOutlet(vexo_double::CTrackerDouble::kTagMain,
                           [this](const std::vector<uint8_t>& bytes, const sockaddr_in& to) {
                             m_sw.Send(m_trackerAddr, to, bytes.data(), static_cast<int>(bytes.size()));
                           });
  // The port needs its tracker before it is attached, since a datagram delivered to it goes
  // straight through this pointer.
  m_trackerPort.tracker = m_pTracker.get();
  m_sw.Attach(m_trackerAddr, &m_trackerPort);
}

CSimSwarm::~CSimSwarm() {
  if (std::getenv("VEXO_SIM_TRACE")) {
    const UdxSimStats st = m_sw.Stats();
    std::fprintf(stderr, "sim: %llu sent, %llu lost, %llu delivered, %llu unroutable, %llu refused by a NAT\n",
                 static_cast<unsigned long long>(st.sent), static_cast<unsigned long long>(st.lost),
                 static_cast<unsigned long long>(st.delivered), static_cast<unsigned long long>(st.unroutable),
                 static_cast<unsigned long long>(m_net.Filtered()));
  }
  // Engines stop first, while the clock and the switch still work, because Stop has to run virtual
  // time. Only then do the tracker's port and the undelivered datagrams go, and the folders last,
  // when no engine uses them.
  for (auto& p : m_peers) Stop(*p);
  m_sw.Detach(m_trackerAddr);
  m_sw.DropAllPending();
  std::error_code ec;
  if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, ec);
}

SimPeer& CSimSwarm::AddPeer(const std::string& name, const std::string& ip, uint32_t uid, int natType,
                           const std::string& externalIp) {
  auto p = std::make_unique<SimPeer>();
  p->externalIp = externalIp;
  // Registered here so that the NAT is known before Start lets the engine bind its address.
  if (!externalIp.empty()) m_net.SetNat(ip, natType, externalIp);
  p->name = name;
  p->ip = ip;
  p->port = 7000;
  p->uid = uid;
  p->natType = natType;
  // The folders are named after the peer, so two peers of one swarm need different names to keep
  // their files apart.
  p->configDir = m_strDir + "/" + name + "/config";
  p->cacheDir = m_strDir + "/" + name + "/cache";
  std::filesystem::create_directories(p->configDir);
  std::filesystem::create_directories(p->cacheDir);
  p->app = std::make_unique<CTestTransmitSink>();
  p->film = std::make_unique<CSimFilmSink>();
  m_peers.push_back(std::move(p));
  // The reference stays valid as more peers are added, because the vector holds pointers and the
  // SimPeer itself does not move.
  return *m_peers.back();
}

bool CSimSwarm::Start(SimPeer& p) {
  if (p.engine) return true;
  p.engine = CEngine::Create();
  ENGINE_START_OPTIONS o;
  o.strConfigDir = p.configDir;
  o.strQuery = std::string(kTrackerIp) + ":1865";
  o.strReg = o.strQuery;
  o.strStun = kTrackerIp;
  o.strStat = kTrackerIp;
  o.nTrackerFallbackPort = 0;
  o.nQueryFallbackPort = 0;
  o.dwPresetUID = p.uid;
  o.strBindIP = p.ip;
  o.wBindPort = p.port;
  o.nUdxLinks = 1;
  o.pDatagramNet = &m_net;
  o.pQueryService = &m_query;
  // For a peer with an external address this is the type AddPeer gave m_net, so what the engine is
  // told about its NAT agrees with how its datagrams are filtered.
  o.nPresetNatType = p.natType;
  // Null unless EnableLive was called before.
  o.pLiveManager = p.live.get();
  p.engine->Start(p.app.get(), o);
  return p.engine->IsRunning();
}

void CSimSwarm::Stop(SimPeer& p) {
  if (!p.engine) return;
  if (p.session) {
    p.session->DestroyRequest(false);
    p.session = nullptr;
  }
  // The engine's stop ends its live manager's channels.
  p.channel = nullptr;
  // A stop may wait on the virtual clock (a live manager gives its threads a moment to end):
  // it runs on a thread of its own, outside the clock, while the driver keeps the clock going.
  CEngine* engine = p.engine;
  // Cleared before the clock runs again, so that a later Start makes a new engine and a second
  // Stop returns at once.
  p.engine = nullptr;
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    CEngine::Destroy(engine);
    done.store(true);
  });
  while (!done.load()) {
    // RunUntil returns false when the virtual time runs out or the threads stall. The stopper may
    // then be busy in real time, so the driver gives it a real millisecond and tries again.
    if (!m_sim.RunUntil([&] { return done.load(); }, 60000, 10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopper.join();
}

bool CSimSwarm::Seed(SimPeer& p, const std::string& file, std::string& hashText, uint64_t& size) {
  if (!p.engine) return false;
  ENGINE_SEEDED_FILM seeded;
  std::string err;
  // hashText and size are written only on success; after a failure the caller's values are
  // unchanged.
  if (!p.engine->SeedLocalFile(file.c_str(), p.cacheDir.c_str(), p.film.get(), seeded, err)) {
    std::fprintf(stderr, "sim: %s cannot seed %s: %s\n", p.name.c_str(), file.c_str(), err.c_str());
    return false;
  }
  p.session = seeded.pSession;
  p.savePath = seeded.strSavePath;
  hashText = seeded.strHashText;
  size = seeded.u64Size;
  return true;
}

void CSimSwarm::ListAsSeed(SimPeer& p, const std::string& hashText) {
  if (!p.engine) return;
  ZrsPeerRecord record;
  char id[20];
  p.engine->Context().GetPeerID(id);
  std::memcpy(record.peerId, id, 20);
  record.natType = static_cast<uint16_t>(p.natType);
  // The cone types keep the port outside, so the external IP with the peer's own port is the
  // address Bind attached. A peer without a NAT gets its own IP in both fields.
  record.external = ZrsAddr{vexo_double::ParseIp(p.externalIp.empty() ? p.ip : p.externalIp), p.port};
  record.local = ZrsAddr{vexo_double::ParseIp(p.ip), p.port};
  uint8_t hash20[20];
  // Text that does not parse as a hash registers nothing.
  if (HashFromString(hashText.c_str(), hash20) == 1) m_pTracker->AddSeed(hash20, record);
}

SimPeer* CSimSwarm::StartSeed(const std::string& file, std::string& hashText, uint64_t& size) {
  SimPeer& s = AddPeer("seed", "10.0.1.2", 5000);
  if (!Start(s)) {
    ADD_FAILURE() << "the seed's engine did not start";
    return nullptr;
  }
  if (!Seed(s, file, hashText, size)) {
    ADD_FAILURE() << "the seed refused the film";
    return nullptr;
  }
  // Comes last because it needs the running engine and the hash text that Seed has just filled in.
  ListAsSeed(s, hashText);
  return &s;
}

bool CSimSwarm::Fetch(SimPeer& p, const std::string& hashText, uint64_t size) {
  if (!p.engine) return false;
  p.savePath = p.cacheDir + "/" + hashText + ".film";
  p.session = p.engine->Facade()->DownloadFile(p.savePath.c_str(), hashText.c_str(), size, p.film.get(), false, false);
  // A session only means that the fetch was accepted. Completion is reported later to p.film, and
  // only while the clock runs.
  return p.session != nullptr;
}

bool CSimSwarm::RunUntil(const std::function<bool()>& pred, uint64_t maxMs, uint64_t checkEveryMs) {
  return m_sim.RunUntil(pred, maxMs, checkEveryMs);
}

UdxSimPathParams LossyPaths(double loss, uint32_t oneWayMs) {
  UdxSimPathParams p;
  p.lossRate = loss;
  p.delayMs = oneWayMs;
  return p;
}

// Needs a session from Seed or Fetch. The report fills all its outputs at once, and the others are
// dropped here.
uint64_t HaveBytes(SimPeer& p) {
  uint64_t got = 0, up = 0;
  uint32_t down = 0, upRate = 0, percent = 0;
  int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
  p.session->GetFlowRpt(got, up, down, upRate, percent, n1, n2, n3, n4);
  return got;
}

std::string PeerIp(int i) { return "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 2); }


SwarmResult RunSwarm(uint64_t seed, int fetchers, size_t filmBytes, const UdxSimPathParams& paths,
                     uint64_t maxVirtualMs) {
  SwarmResult r;
  const auto wall0 = std::chrono::steady_clock::now();
  CSimSwarm swarm(seed, paths);
  const std::string film = swarm.Dir() + "/film.bin";
  vexo_sim::WriteFilm(film, filmBytes, static_cast<uint32_t>(seed));
  std::string hash;
  uint64_t size = 0;
  // A seed that fails to start leaves the default result, with allComplete false and no fetcher in
  // the order.
  if (!swarm.StartSeed(film, hash, size)) return r;
  std::vector<SimPeer*> fs;
  for (int i = 0; i < fetchers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d", i);
    SimPeer& f = swarm.AddPeer(name, PeerIp(i), 6000 + static_cast<uint32_t>(i));
    EXPECT_TRUE(swarm.Start(f));
    EXPECT_TRUE(swarm.Fetch(f, hash, size));
    fs.push_back(&f);
  }
  // Taken once every fetcher has been started, so the seed's preparation is not part of virtualMs.
  const uint64_t t0 = swarm.Now();
  if (const char* cap = std::getenv("VEXO_SIM_MAX_MS")) maxVirtualMs = std::strtoull(cap, nullptr, 10);
  // The condition is checked in steps of 250 virtual ms, so virtualMs can run a little past the
  // last completion. The order does not suffer from this, as it uses the times the sinks recorded.
  r.allComplete = swarm.RunUntil(
      [&] { return std::all_of(fs.begin(), fs.end(), [](SimPeer* f) { return f->film->Complete(); }); },
      maxVirtualMs, 250);
  r.virtualMs = swarm.Now() - t0;
  std::vector<std::pair<uint64_t, std::string>> done;
  const std::string original = vexo_sim::ReadAll(film);
  for (SimPeer* f : fs) {
    if (!f->film->Complete()) {
      uint64_t got = 0, up = 0;
      uint32_t down = 0, upRate = 0, percent = 0;
      int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
      f->session->GetFlowRpt(got, up, down, upRate, percent, n1, n2, n3, n4);
      std::printf("%s unfinished: %llu of %llu bytes, %d connected of %d peers\n", f->name.c_str(),
                  static_cast<unsigned long long>(got), static_cast<unsigned long long>(size),
                  f->engine->GetConnectedPeers(hash.c_str()), f->engine->GetFilmPeers(hash.c_str()));
      // An unfinished fetcher is left out of the order and of the identical count, but its bad
      // blocks are still added below.
      continue;
    }
    done.emplace_back(f->film->CompleteAt(), f->name);
    if (vexo_sim::ReadAll(f->savePath) == original) ++r.identical;
  }
  // Every thread waits while the driver runs (serial mode): the sessions are read as they stand.
  for (SimPeer* f : fs)
    if (auto* film = dynamic_cast<CFileSession*>(f->engine->Context().Films().FindFileSession(hash.c_str())))
      r.badBlocks += film->GetBadBlockCount();
  if (std::getenv("VEXO_SIM_TRACE")) {
    for (auto& pp : swarm.Peers()) {
      SimPeer* p = pp.get();
      if (!p->engine) continue;
      int t1 = 0, t2 = 0, t3 = 0, t4 = 0;
      p->engine->Context().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
      auto* film = dynamic_cast<CFileSession*>(p->engine->Context().Films().FindFileSession(hash.c_str()));
      CPeerSet* set = film ? film->GetPeerSet() : nullptr;
      std::printf("%s: complete %d at %llu, channels %d %d %d %d, set %d refusedFull %d closed %d\n", p->name.c_str(),
                  p->film->Complete(), static_cast<unsigned long long>(p->film->CompleteAt() ? p->film->CompleteAt() - t0 : 0),
                  t1, t2, t3, t4, set ? static_cast<int>(set->GetPersonCount()) : -1, set ? set->GetRefusedFull() : -1,
                  set ? set->GetClosedPeers() : -1);
    }
  }
  // Pairs compare by time first and name second, so fetchers that finish in the same millisecond
  // still come out in a fixed order.
  std::sort(done.begin(), done.end());
  for (auto& d : done) r.order.push_back(d.second);
  // Real time since before the swarm was built. Stopping the engines is not included, as the swarm
  // is destroyed after this.
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return r;
}

void WriteFilm(const std::string& path, size_t bytes, uint32_t seed) {
  std::string data(bytes, '\0');
  // The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
  // same file on every run. Each draw supplies one byte.
  std::mt19937 rng(seed);
  for (char& c : data) c = static_cast<char>(rng());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadAll(const std::string& path) {
  // One read of the whole file: the tests read every fetcher's copy, and a byte-by-byte stream
  // iterator (test code compiles at -O0) took about a quarter of a second per 2 MiB under the
  // sanitizer.
  std::string data;
  // Opened at the end so that tellg gives the size. A missing or empty file yields an empty
  // string.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return data;
  const std::streamoff size = f.tellg();
  if (size <= 0) return data;
  data.resize(static_cast<size_t>(size));
  f.seekg(0);
  f.read(data.data(), size);
  // Cuts the string to what was really read, in case the read came up short.
  data.resize(static_cast<size_t>(f.gcount()));
  return data;
}

}  // namespace vexo_sim
