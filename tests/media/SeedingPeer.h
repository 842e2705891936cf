// A seeding peer for end-to-end tests: the query and tracker doubles in this process, a vexo-peer
// in its own process seeding films, and this process's engine started through the bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace vexo_double {
class CQueryDouble;
class CTrackerDouble;
}  // namespace vexo_double

namespace mediatest {

// The addresses of one test's servers and seed, its own so tests run side by side.
struct SeedingPeerConfig {
  std::string servers = "127.0.0.1";  // the query and tracker doubles
  std::string seedIp = "127.0.0.2";
  int seedPort = 7001;
  int uid = 4001;

  // Net n (under 254): the doubles on 127.0.0.n, the seed on 127.0.0.(n+1) port 7000+n, uid
  // 4000+n. The doubles listen on fixed ports, so every test that runs a seeding peer takes a
  // net no other test takes (grep for OnNet before picking one).
  static SeedingPeerConfig OnNet(int n) {
    return {"127.0.0." + std::to_string(n), "127.0.0." + std::to_string(n + 1), 7000 + n, 4000 + n};
  }
};

class SeedingPeer {
 public:
  explicit SeedingPeer(SeedingPeerConfig cfg = SeedingPeerConfig());
  ~SeedingPeer();
  SeedingPeer(const SeedingPeer&) = delete;
  SeedingPeer& operator=(const SeedingPeer&) = delete;

  // Starts the doubles and seeds films with the vexo-peer program peerBin (its files and output
  // under work), waiting until it prints their links; false with the reason in *why. links gets
  // one film link per film, in order.
  bool Seed(const std::string& peerBin, const std::string& work, const std::vector<std::string>& films,
            std::string* why);
  // Writes size random bytes (from seed) as work/film.mp4 and seeds that film: its bytes, empty
  // with the reason in *why when it could not. Its link is links()[0].
  std::vector<uint8_t> SeedRandomFilm(const std::string& peerBin, const std::string& work, size_t size,
                                      uint32_t seed, std::string* why);
  // Starts this process's engine through the bridge with home as $VEXO_HOME (its Documents/config
  // folder made here, new), pointed at the doubles; false with the reason in *why.
  bool StartEngine(const std::string& home, std::string* why);
  // Ends the engine (ExitInstance); the destructor does it when the test has not.
  void StopEngine();

  const std::vector<std::string>& links() const { return links_; }
  testsupport::ChildProcess& process() { return seeder_; }
  vexo_double::CQueryDouble& query() { return *query_; }
  const SeedingPeerConfig& config() const { return cfg_; }

  // True in a private network namespace with only loopback: the test may open sockets.
  static bool OnlyLoopback();

 private:
  SeedingPeerConfig cfg_;
  std::unique_ptr<vexo_double::CQueryDouble> query_;
  std::unique_ptr<vexo_double::CTrackerDouble> tracker_;
  testsupport::ChildProcess seeder_;
  std::vector<std::string> links_;
  bool engineStarted_ = false;
};

}  // namespace mediatest
