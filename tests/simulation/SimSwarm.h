// Whole swarms of engines in one process: every engine's UDP endpoint, and the tracker double's,
// on one simulated switch (per-path delay, loss, bandwidth), and every engine thread on one
// virtual clock that moves only when all of them wait. Engines here open no socket of the host:
// peers link over reliable-UDP streams only (an engine on such a network makes no TCP link).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/tracker/TrackerDouble.h"
#include "engine/Engine.h"
#include "engine/EngineAssembly.h"
#include "engine/EngineSinkDouble.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/core/EngineDatagramNet.h"
#include "engine/core/EngineServices.h"
#include "live/channel/LiveManager.h"
#include "port/PortSimTime.h"
#include "udx/sim/UdxSimSwitch.h"

class CLiveSession;

namespace vexo_sim {

// The engines' network: endpoints on the switch, each bound address handing its datagrams to
// its engine's receiver.
//
// An address may sit behind a NAT of one of the engine's types (SetNat, before the engine binds
// it): its datagrams leave from an external address (one per internal endpoint for the cone
// types, one per destination for the symmetric type), and what arrives there is filtered as that
// type filters: full cone (6) lets everything in, restricted (7) only hosts the endpoint sent to,
// port-restricted (8) only the addresses it sent to, symmetric (9) only the one address each
// mapping was made for. Types 1 and 3 (a public address) pass everything.
class CSimEngineNet final : public IEngineDatagramNet {
 public:
  explicit CSimEngineNet(CUdxSimSwitch& sw) : m_sw(sw) {}
  ~CSimEngineNet() override;
  void SetNat(const std::string& internalIp, int natType, const std::string& externalIp);
  bool Bind(const sockaddr_in& addr, IEngineDatagramReceiver* rx) override;
  void Unbind(const sockaddr_in& addr) override;
  int SendTo(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len) override;
  // Datagrams a NAT refused.
  uint64_t Filtered() const { return m_nFiltered.load(); }
  // Sees every datagram as it is handed to a bound endpoint (set before anything is sent; it
  // runs on the thread that moves the clock).
  std::function<void(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len)> onDeliver;

 private:
  struct Bound;
  // One address on the switch: a bound endpoint itself, or one external mapping of its NAT.
  struct Port final : IUdxSimEndpoint {
    CSimEngineNet* net = nullptr;
    Bound* owner = nullptr;
    sockaddr_in addr{};
    uint64_t onlyFrom = 0;  // a symmetric mapping: the one address it was made for
    void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) override;
  };
  struct Nat {
    int type = 1;
    uint32_t externalIp = 0;  // network order
  };
  struct Bound {
    IEngineDatagramReceiver* rx = nullptr;
    sockaddr_in internal{};
    bool natted = false;
    Nat nat;
    std::vector<std::unique_ptr<Port>> ports;         // on the switch
    std::map<uint64_t, Port*> mappings;               // symmetric: by destination
    std::map<uint32_t, bool> sentHosts;               // restricted: hosts sent to
    std::map<uint64_t, bool> sentAddrs;               // port-restricted: addresses sent to
    uint16_t nextPort = 20000;
  };
  static uint64_t Key(const sockaddr_in& a) { return static_cast<uint64_t>(a.sin_addr.s_addr) << 16 | a.sin_port; }
  bool Admits(const Port& port, const sockaddr_in& from);
  Port* AddPortLocked(Bound& b, const sockaddr_in& addr, uint64_t onlyFrom);

  CUdxSimSwitch& m_sw;
  mutable std::mutex m_mu;
  std::map<uint32_t, Nat> m_nats;                     // by internal IP (network order)
  std::map<uint64_t, std::unique_ptr<Bound>> m_bound;  // by internal address
  std::atomic<uint64_t> m_nFiltered{0};
};

// The query service of every engine: the tracker list names the swarm's tracker.
class CSimQueryService final : public IEngineQueryService {
 public:
  explicit CSimQueryService(std::string trackerIp) : m_strTracker(std::move(trackerIp)) {}
  int GetTrackerList(const std::atomic<bool>*, TRACKER_LIST_RESULT& out) override;
  uint32_t RegisterNewUID(const std::atomic<bool>*, const char*, const char*, uint32_t& ip) override {
    ip = 0;
    return 0;
  }
  int TranslateFileName(const std::atomic<bool>*, uint64_t, const char*, QUERY_FILE_RESULT&) override { return 0; }
  int TranslateNextFileUrl(const std::atomic<bool>*, uint64_t, const char*, const char*, QUERY_FILE_RESULT&) override {
    return 0;
  }
  int TranslateBackFileUrl(const std::atomic<bool>*, uint64_t, const char*, const char*, QUERY_FILE_RESULT&) override {
    return 0;
  }
  int GetAllInOnePopUrl(const std::atomic<bool>*, int, bool, bool, QUERY_POP_RESULT&) override { return 0; }

 private:
  const std::string m_strTracker;
};

// A film's sink that records when (virtual ms) the film became whole, and a size mismatch.
class CSimFilmSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char*) override {}
  void OnFileComplete() override;
  void OnDestroy() override {}
  void OnFilmMismatch() override { m_bMismatch.store(true); }
  bool Complete() const { return m_u64CompleteAt.load() != 0; }
  uint64_t CompleteAt() const { return m_u64CompleteAt.load(); }
  // Peers were found to hold the film at another size than the fetch's.
  bool Mismatch() const { return m_bMismatch.load(); }

 private:
  std::atomic<uint64_t> m_u64CompleteAt{0};
  std::atomic<bool> m_bMismatch{false};
};

// A live manager whose threads also run what the swarm's driver posts to them: a source
// channel's stream is written in-process, on the channel's own thread, as its RTMP client would.
class CSimLiveManager final : public CLiveManager {
 public:
  // Runs fn on the channel's live thread; false when the channel has none.
  static bool Post(CLiveSession* s, std::function<void()> fn);

 protected:
  CLiveThread* NewLiveThread() override;
};

// A live channel's application sink: confirms the channel's end as the application does.
class CSimLiveSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char*) override {}
  void OnFileComplete() override {}
  void OnDestroy() override;
  std::atomic<IFileSessionBase*> channel{nullptr};
};

struct SimPeer {
  std::string name;
  std::string ip;
  std::string externalIp;  // behind a NAT: its outside address
  uint16_t port = 0;
  uint32_t uid = 0;
  int natType = 1;
  std::string configDir, cacheDir;
  CEngine* engine = nullptr;
  std::unique_ptr<CTestTransmitSink> app;
  std::unique_ptr<CSimFilmSink> film;
  IFileSessionBase* session = nullptr;
  std::string savePath;
  // Live channels (EnableLive before Start): the engine's manager and one channel.
  std::unique_ptr<CSimLiveManager> live;
  std::unique_ptr<CSimLiveSink> liveSink;
  CLiveSession* channel = nullptr;
};

// One swarm. Made, run and destroyed on one thread (the clock's driver).
class CSimSwarm {
 public:
  static constexpr const char* kTrackerIp = "10.0.0.1";
  static constexpr uint64_t kStartMs = 10000000000ull;  // virtual start (about 115 days of ticks)

  // seed: the switch's loss and jitter draws; paths: every direction's parameters.
  CSimSwarm(uint64_t seed, const UdxSimPathParams& paths);
  ~CSimSwarm();
  CSimSwarm(const CSimSwarm&) = delete;
  CSimSwarm& operator=(const CSimSwarm&) = delete;

  // A peer at ip (port 7000) with its own folders under the swarm's; not started. With an
  // external address it sits behind a NAT of natType (6 to 9) with that address outside.
  SimPeer& AddPeer(const std::string& name, const std::string& ip, uint32_t uid, int natType = 1,
                   const std::string& externalIp = std::string());
  // Starts the peer's engine (false when it refused).
  bool Start(SimPeer& p);
  // Stops and destroys the peer's engine; its folders stay, so it can start again.
  void Stop(SimPeer& p);
  // The peer seeds the local file (it must run); the hash text and size of the film.
  bool Seed(SimPeer& p, const std::string& file, std::string& hashText, uint64_t& size);
  // The tracker lists the peer for the film in every announce reply (a film complete when it
  // opens announces only once its engine comes online, which may have been before).
  void ListAsSeed(SimPeer& p, const std::string& hashText);
  // The usual seed: a peer "seed" at 10.0.1.2 (user id 5000) started, seeding the file and
  // listed by the tracker; null (and a test failure) when it could not.
  SimPeer* StartSeed(const std::string& file, std::string& hashText, uint64_t& size);
  // The peer starts fetching the film into its cache folder.
  bool Fetch(SimPeer& p, const std::string& hashText, uint64_t size);

  // The peer's engine gets a live manager of its own (before Start).
  void EnableLive(SimPeer& p);
  // The peer (running, live enabled) starts the channel: a source reading sourceUrl, or a relay
  // without one (engines on an engine network run their channels in server mode); the channel's
  // blocks are blockKB long, fetched pieceKB at a time.
  CLiveSession* StartChannel(SimPeer& p, const std::string& hashText, const char* sourceUrl, int blockKB = 8,
                             int pieceKB = 1);
  // Runs the clock until pred holds (true), maxMs virtual ms pass or the threads stall (false).
  bool RunUntil(const std::function<bool()>& pred, uint64_t maxMs, uint64_t checkEveryMs = 100);
  uint64_t Now() const { return m_sim.Now(); }
  uint64_t StartedAt() const { return m_u64Start; }
  const std::string& Dir() const { return m_strDir; }
  CUdxSimSwitch& Switch() { return m_sw; }
  CSimEngineNet& Net() { return m_net; }
  vexo_double::CTrackerDouble& Tracker() { return *m_pTracker; }
  std::vector<std::unique_ptr<SimPeer>>& Peers() { return m_peers; }

 private:
  struct TrackerPort final : IUdxSimEndpoint {
    vexo_double::CTrackerDouble* tracker = nullptr;
    void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) override;
  };

  std::string m_strDir;
  CPortSimTime m_sim;
  const uint64_t m_u64Start;
  CUdxSimSwitch m_sw;
  CSimEngineNet m_net;
  CSimQueryService m_query;
  std::unique_ptr<vexo_double::CTrackerDouble> m_pTracker;
  TrackerPort m_trackerPort;
  sockaddr_in m_trackerAddr{};
  std::vector<std::unique_ptr<SimPeer>> m_peers;
};

constexpr size_t kBlock = 262144;  // the engine's block

// Every path's parameters: independent loss and a one-way delay.
UdxSimPathParams LossyPaths(double loss, uint32_t oneWayMs);
// The address of the i-th fetcher of a swarm.
std::string PeerIp(int i);

struct SwarmResult {
  bool allComplete = false;
  uint64_t virtualMs = 0;  // from the fetchers' start to the last one whole
  double wallSeconds = 0;
  std::vector<std::string> order;  // fetchers by completion time (then name)
  int identical = 0;               // fetchers whose copy equals the film
  uint32_t badBlocks = 0;          // blocks the fetchers judged bad, all together
};

// One seed and n fetchers that all start together; runs until every fetcher is whole or
// maxVirtualMs pass. VEXO_SIM_MAX_MS overrides the bound; VEXO_SIM_TRACE prints each peer's state.
SwarmResult RunSwarm(uint64_t seed, int fetchers, size_t filmBytes, const UdxSimPathParams& paths,
                     uint64_t maxVirtualMs);

// The bytes of the film the peer holds (its session's flow report).
uint64_t HaveBytes(SimPeer& p);

// A file of deterministic bytes.
void WriteFilm(const std::string& path, size_t bytes, uint32_t seed);
std::string ReadAll(const std::string& path);

}  // namespace vexo_sim
