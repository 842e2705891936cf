// Drives simulated link ends turn by turn on the simulated clock over the in-memory switch,
// jumping time from one event (delivery, 26 ms timer tick, 201 ms connect round) to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "udx/sim/UdxSimClock.h"
#include "udx/sim/UdxSimPeer.h"
#include "udx/sim/UdxSimSwitch.h"

class CUdxSimWorld {
 public:
  static constexpr uint64_t kTimerMs = 26;
  static constexpr uint64_t kConnectMs = 201;

  explicit CUdxSimWorld(uint64_t seed, uint64_t startMs = 1000000);
  ~CUdxSimWorld();

  CUdxSimPeer* AddPeer(const char* ip, uint16_t port);
  // Replaces a peer by a fresh one at the same address (a restart).
  CUdxSimPeer* RestartPeer(CUdxSimPeer* p);
  void SetAllPaths(const UdxSimPathParams& p);

  // Processes everything due at the current instant.
  void Turn();
  // Turns and time jumps until pred() holds (true) or maxMs of simulated time passed (false).
  bool RunUntil(const std::function<bool()>& pred, uint64_t maxMs);
  void RunFor(uint64_t ms);
  uint64_t Now() const { return clock.Now(); }

  CUdxSimClock clock;
  CUdxSimSwitch sw;
  std::vector<std::unique_ptr<CUdxSimPeer>> peers;

 private:
  uint64_t m_nextTimer;
  uint64_t m_nextConnect;
};
