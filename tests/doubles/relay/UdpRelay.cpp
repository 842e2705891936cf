/*
 * Runs a poll loop on one thread that reads datagrams from a listening socket and from one extra
 * socket per client, passes them to a simulated switch with a millisecond time, and sends on what
 * the switch delivers once it is due. A client's datagrams leave through its own socket, so an
 * answer is matched to its client by the socket it arrives on, then goes back through the
 * listening socket. The loop, GetStats, SetParams and the cleanup in Stop share the client list,
 * the switch and the figures under m_lock. The endpoint classes take no lock themselves and rely
 * on the loop holding it.
 */
#include "relay/UdpRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "udx/UdxSocketUtil.h"

namespace {

// Both sides are in network byte order, so address and port compare without conversion.
bool SameAddr(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

int MakeUdpSocket(const sockaddr_in& bindTo) {
  // The loop reads each socket until recvfrom fails; a blocking socket would hang it there with
  // m_lock held.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  UdxRaiseSocketBuffers(fd);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&bindTo), sizeof(bindTo)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The switch delivers client->target datagrams here: out through that client's own socket.
class CUdpRelay::ToTarget : public IUdxSimEndpoint {
 public:
  explicit ToTarget(CUdpRelay* r) : m_r(r) {}
  void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) override {
    // The switch hands back the client address given to Send, which finds the client Loop
    // registered. A null client counts as a send failure.
    Client* c = m_r->ClientFor(from);
    if (c && UdxSendDatagram(c->fd, reinterpret_cast<const sockaddr*>(&m_r->m_cfg.target), data, len))
      ++m_r->m_stats.toTarget.forwarded;
    else ++m_r->m_stats.toTarget.sendFailures;
  }

 private:
  CUdpRelay* m_r;
};

// The switch delivers target->client datagrams here (one per client): out through the
// listening socket, so the client sees them come from the address it sent to.
class CUdpRelay::ToClient : public IUdxSimEndpoint {
 public:
  ToClient(CUdpRelay* r, const sockaddr_in& to) : m_r(r), m_to(to) {}
  void OnSimDatagram(const sockaddr_in&, const uint8_t* data, int len) override {
    if (UdxSendDatagram(m_r->m_listenFd, reinterpret_cast<const sockaddr*>(&m_to), data, len))
      ++m_r->m_stats.toClient.forwarded;
    else ++m_r->m_stats.toClient.sendFailures;
  }

 private:
  CUdpRelay* m_r;
  sockaddr_in m_to;
};

CUdpRelay::CUdpRelay(const RelayConfig& cfg) : m_cfg(cfg), m_switch(cfg.seed) {
  m_toTarget = std::make_unique<ToTarget>(this);
}

CUdpRelay::~CUdpRelay() { Stop(); }

bool CUdpRelay::IsLoopback(const sockaddr_in& a) {
  return a.sin_family == AF_INET && (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

bool CUdpRelay::Start() {
  if (!IsLoopback(m_cfg.listen) || !IsLoopback(m_cfg.target)) {
    std::fprintf(stderr, "relay: only 127.0.0.0/8 addresses are allowed\n");
    return false;
  }
  m_listenFd = MakeUdpSocket(m_cfg.listen);
  if (m_listenFd < 0) {
    std::fprintf(stderr, "relay: cannot bind the listening socket: %s\n", std::strerror(errno));
    return false;
  }
  // With port 0 in the configuration the kernel chose the port, so the real one is read back for
  // ListenAddr.
  socklen_t al = sizeof(m_listenAddr);
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&m_listenAddr), &al);
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Set before the thread starts, because Loop measures its times from here through NowMs.
  m_epochNs = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  m_switch.Attach(m_cfg.target, m_toTarget.get());
  m_stop = false;
  m_thread = std::thread(&CUdpRelay::Loop, this);
  return true;
}

void CUdpRelay::Stop() {
  if (m_thread.joinable()) {
    m_stop = true;
    const uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof(one)) < 0) {
      // The loop also wakes every 20 ms on its own.
    }
    // Joined before m_lock is taken, since the loop needs that lock to finish its pass, and before
    // the sockets it polls are closed.
    m_thread.join();
  }
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_clients.empty()) CollectStats();  // keep the figures after the clients go
  for (auto& c : m_clients) close(c->fd);
  m_clients.clear();
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_wakeFd >= 0) close(m_wakeFd);
  // Resetting to -1 lets Stop run again, as it does when the destructor follows an explicit call.
  m_listenFd = m_wakeFd = -1;
}

uint64_t CUdpRelay::NowMs() const {
  const uint64_t ns = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (ns - m_epochNs) / 1000000;
}

// Finds the client by address or registers it on first sight; the caller holds m_lock. The pointer
// stays valid while m_clients grows, because the vector holds owning pointers and not the clients
// themselves.
CUdpRelay::Client* CUdpRelay::ClientFor(const sockaddr_in& from) {
  for (auto& c : m_clients)
    if (SameAddr(c->addr, from)) return c.get();
  sockaddr_in any = m_cfg.listen;
  any.sin_port = 0;
  const int fd = MakeUdpSocket(any);
  if (fd < 0) return nullptr;
  auto c = std::make_unique<Client>();
  c->addr = from;
  c->fd = fd;
  c->ep = std::make_unique<ToClient>(this, from);
  m_switch.Attach(from, c->ep.get());
  m_switch.SetPathParams(from, m_cfg.target, m_cfg.toTarget);
  m_switch.SetPathParams(m_cfg.target, from, m_cfg.toClient);
  // Client ports change from run to run: seed by the client's order of arrival instead, so the
  // k-th client's fate sequences repeat for a seed.
  const uint64_t k = m_clients.size();
  // Each client uses two numbers, one per direction: client 0 takes 0 and 1, client 1 takes 2 and
  // 3, so no two paths share one.
  m_switch.SetPathSeed(from, m_cfg.target, CUdxSimSwitch::MixSeed(m_cfg.seed, 2 * k));
  m_switch.SetPathSeed(m_cfg.target, from, CUdxSimSwitch::MixSeed(m_cfg.seed, 2 * k + 1));
  m_clients.push_back(std::move(c));
  return m_clients.back().get();
}

CUdpRelay::Client* CUdpRelay::ClientByFd(int fd) {
  for (auto& c : m_clients)
    if (c->fd == fd) return c.get();
  return nullptr;
}

void CUdpRelay::SetParams(const UdxSimPathParams& toTarget, const UdxSimPathParams& toClient) {
  std::lock_guard<std::mutex> g(m_lock);
  // Stored as well as applied, so that clients arriving later start with the new values.
  m_cfg.toTarget = toTarget;
  m_cfg.toClient = toClient;
  for (auto& c : m_clients) {
    m_switch.SetPathParams(c->addr, m_cfg.target, toTarget);
    m_switch.SetPathParams(m_cfg.target, c->addr, toClient);
  }
}

namespace {

// Adds one direction's model figures of one client to the relay's.
void Accumulate(RelayDirectionStats& d, UdxSimStats& sum, const UdxSimStats& s) {
  d.lost += s.lost;
  d.duplicated += s.duplicated;
  d.reordered += s.reordered;
  d.queueDrops += s.queueDrops;
  sum.scheduled += s.scheduled;
  sum.delaySumMs += s.delaySumMs;
  sum.delayMinMs = std::min(sum.delayMinMs, s.delayMinMs);
  sum.delayMaxMs = std::max(sum.delayMaxMs, s.delayMaxMs);
}

// Works from sums, since client means cannot be averaged: 3 datagrams totalling 30 ms and 1 of 50
// ms give 80 / 4 = 20 ms, not 30. With nothing scheduled the minimum and mean are 0.
void FinishDelays(RelayDirectionStats& d, const UdxSimStats& sum) {
  d.modelDelayMinMs = sum.scheduled ? sum.delayMinMs : 0;
  d.modelDelayMaxMs = sum.delayMaxMs;
  d.modelDelayMeanMs = sum.scheduled ? static_cast<double>(sum.delaySumMs) / static_cast<double>(sum.scheduled) : 0;
}

}  // namespace

// Rebuilds the model's figures from zero, so repeated calls do not count twice; received,
// forwarded and sendFailures are counted live and left alone. Both callers skip it without
// clients, as it would wipe the figures kept by Stop.
void CUdpRelay::CollectStats() {
  for (RelayDirectionStats* d : {&m_stats.toTarget, &m_stats.toClient})
    d->lost = d->duplicated = d->reordered = d->queueDrops = 0;
  UdxSimStats up, down;
  for (auto& c : m_clients) {
    Accumulate(m_stats.toTarget, up, m_switch.PathStats(c->addr, m_cfg.target));
    Accumulate(m_stats.toClient, down, m_switch.PathStats(m_cfg.target, c->addr));
  }
  FinishDelays(m_stats.toTarget, up);
  FinishDelays(m_stats.toClient, down);
}

RelayStats CUdpRelay::GetStats() {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_clients.empty()) CollectStats();
  return m_stats;
}

void CUdpRelay::Loop() {
  uint8_t buf[65536];
  std::vector<pollfd> fds;
  while (!m_stop) {
    int timeout = 20;
    {
      std::lock_guard<std::mutex> g(m_lock);
      const uint64_t next = m_switch.NextDeliveryTime();
      const uint64_t now = NowMs();
      // Sleeps until the next delivery, at most 20 ms: one due in 7 ms waits 7, one in 500 ms
      // waits 20, an overdue one 0.
      if (next != UINT64_MAX) timeout = next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 20));
      fds.clear();
      fds.push_back({m_wakeFd, POLLIN, 0});
      fds.push_back({m_listenFd, POLLIN, 0});
      for (auto& c : m_clients) fds.push_back({c->fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    std::lock_guard<std::mutex> g(m_lock);
    // Walks the descriptors polled, not m_clients, which ClientFor may extend meanwhile; a new
    // client's socket joins the next round.
    for (const pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      if (p.fd == m_wakeFd) continue;
      for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof(from);
        const ssize_t n = recvfrom(p.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) break;
        const uint64_t now = NowMs();
        if (p.fd == m_listenFd) {
          if (!IsLoopback(from)) continue;
          ++m_stats.toTarget.received;
          // Registers the sender before Send, so its path parameters and seeds are in place for
          // its first datagram.
          if (!ClientFor(from)) continue;
          m_switch.Send(from, m_cfg.target, buf, static_cast<int>(n), now);
        } else {
          Client* c = ClientByFd(p.fd);
          if (!c || !SameAddr(from, m_cfg.target)) continue;  // only the target answers here
          ++m_stats.toClient.received;
          m_switch.Send(m_cfg.target, c->addr, buf, static_cast<int>(n), now);
        }
      }
    }
    // Runs after a timeout too, which is how delayed datagrams leave when no new traffic arrives.
    m_switch.DeliverDue(NowMs());
  }
}
