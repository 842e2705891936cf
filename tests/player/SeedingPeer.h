// A seeding peer for player tests: the query and tracker doubles in this process, a vexo-peer in
// its own process seeding films, and this process's engine started through the bridge.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../media/MediaTestSupport.h"

namespace vexo_double {
class CQueryDouble;
class CTrackerDouble;
}  // namespace vexo_double

namespace playertest {

class SeedingPeer {
 public:
  SeedingPeer();
  ~SeedingPeer();
  // Seeds films with the vexo-peer program peerBin (work: the test's work folder, home: its
  // $VEXO_HOME) and starts the engine; false with the reason in *why. links gets one film link
  // per film, in order.
  bool Start(const std::string& peerBin, const std::string& work, const std::string& home,
             const std::vector<std::string>& films, std::string* why);
  const std::vector<std::string>& links() const { return links_; }
  mediatest::ChildProcess& process() { return seeder_; }

  // True in a private network namespace with only loopback: the test may open sockets.
  static bool OnlyLoopback();

 private:
  std::unique_ptr<vexo_double::CQueryDouble> query_;
  std::unique_ptr<vexo_double::CTrackerDouble> tracker_;
  mediatest::ChildProcess seeder_;
  std::vector<std::string> links_;
  bool engineStarted_ = false;
};

}  // namespace playertest
