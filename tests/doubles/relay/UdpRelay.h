// Seeded userspace UDP relay for real-socket tests: forwards between loopback clients and one
// target with loss, burst loss, delay, jitter, reordering, duplication and a bandwidth cap.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "udx/sim/UdxSimSwitch.h"

struct RelayConfig {
  sockaddr_in listen{};  // port 0: the system picks one (see ListenAddr)
  sockaddr_in target{};
  uint64_t seed = 1;
  UdxSimPathParams toTarget;  // client -> target
  UdxSimPathParams toClient;  // target -> client
};

struct RelayDirectionStats {
  uint64_t received = 0;   // datagrams that reached the relay in this direction
  uint64_t forwarded = 0;  // datagrams the relay put on the wire
  uint64_t lost = 0;       // dropped by the loss model (or an outage)
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t queueDrops = 0;    // dropped by the bandwidth cap's queue
  uint64_t sendFailures = 0;  // the kernel would not take them
  // Delays the model gave (ms): what the relay holds each datagram for before forwarding it.
  uint64_t modelDelayMinMs = 0, modelDelayMaxMs = 0;
  double modelDelayMeanMs = 0;
};

struct RelayStats {
  RelayDirectionStats toTarget;
  RelayDirectionStats toClient;
};

// Listens on a loopback address and forwards each client's datagrams to the target from a socket
// of that client's own, and the target's answers back; impairments come from a seed per
// direction. Loopback (127.0.0.0/8) addresses only.
class CUdpRelay {
 public:
  explicit CUdpRelay(const RelayConfig& cfg);
  ~CUdpRelay();
  CUdpRelay(const CUdpRelay&) = delete;
  CUdpRelay& operator=(const CUdpRelay&) = delete;

  // Binds the listening socket and starts the relay thread. False (one diagnostic line) when an
  // address is not loopback or a socket cannot be made.
  bool Start();
  void Stop();
  sockaddr_in ListenAddr() const { return m_listenAddr; }
  RelayStats GetStats();
  // Changes the impairments of both directions while running (e.g. an outage).
  void SetParams(const UdxSimPathParams& toTarget, const UdxSimPathParams& toClient);

  static bool IsLoopback(const sockaddr_in& a);

 private:
  class ToTarget;
  class ToClient;
  struct Client {
    sockaddr_in addr{};
    int fd = -1;                   // this client's socket towards the target
    std::unique_ptr<ToClient> ep;  // where the switch delivers the target's answers
  };

  void Loop();
  uint64_t NowMs() const;
  Client* ClientFor(const sockaddr_in& from);
  Client* ClientByFd(int fd);
  void CollectStats();

  RelayConfig m_cfg;
  sockaddr_in m_listenAddr{};
  int m_listenFd = -1;
  int m_wakeFd = -1;
  std::vector<std::unique_ptr<Client>> m_clients;
  std::mutex m_lock;  // guards the switch, the parameters and the stats
  CUdxSimSwitch m_switch;
  std::unique_ptr<ToTarget> m_toTarget;
  RelayStats m_stats;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  uint64_t m_epochNs = 0;
};
