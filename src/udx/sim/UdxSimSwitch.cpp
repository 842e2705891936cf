/*
 * Models a network as one-way paths, each with its own parameters, random generator, burst state
 * and busy time. Send decides loss and duplication, Schedule turns bandwidth and delay into an
 * arrival time and queues the datagram, and TakeDueLocked takes it out again. Delivery is driven
 * either by DeliverDue or by a simulated-time timer armed for the head of the queue. Where both
 * locks are needed, m_deliverMu is taken before m_mu, and the delivery functions let go of m_mu
 * before calling an endpoint.
 */
#include "udx/sim/UdxSimSwitch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "port/PortSimTime.h"
#include "port/PortTick.h"

CUdxSimSwitch::CUdxSimSwitch(uint64_t seed) : m_seed(seed) {}

CUdxSimSwitch::~CUdxSimSwitch() {
  // A delivery under way (on the thread that moves the clock) ends before the switch goes.
  std::lock_guard<std::recursive_mutex> dk(m_deliverMu);
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  CancelArmedLocked();
}

// Turning it on also arms a timer for datagrams already queued; turning it off leaves them queued
// for DeliverDue.
void CUdxSimSwitch::SetSimTimeDelivery(bool on) {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  m_bSimTime = on;
  if (on) ArmLocked();
  else CancelArmedLocked();
}

void CUdxSimSwitch::CancelArmedLocked() {
  if (m_armedId != 0) CPortSimTime::CancelTimer(m_armedId);
  m_armedId = 0;
  // An event that has already fired may be waiting for the lock; the new generation makes it
  // return without delivering.
  ++m_armGen;
}

void CUdxSimSwitch::ArmLocked() {
  if (!m_bSimTime || m_queue.empty()) return;
  const uint64_t at = m_queue.top().at;
  // Armed for 120, a datagram due at 150 changes nothing, while one due at 105 replaces the timer.
  // A timer that comes too early is harmless: it finds nothing due and arms again.
  if (m_armedId != 0 && m_armedAt <= at) return;  // an event comes early enough already
  CancelArmedLocked();
  const uint64_t gen = m_armGen;
  m_armedId = CPortSimTime::AddTimer(at, [this, gen] { OnDeliveryEvent(gen); });
  m_armedAt = at;
}

void CUdxSimSwitch::OnDeliveryEvent(uint64_t gen) {
  if (m_bBatched) {
    DeliverBatch(gen);
    return;
  }
  // One datagram per event: the clock lets the work it causes settle before the next one.
  std::lock_guard<std::recursive_mutex> dk(m_deliverMu);
  Item it{};
  IUdxSimEndpoint* ep = nullptr;
  bool bTaken = false;
  {
    std::lock_guard<std::recursive_mutex> lk(m_mu);
    if (gen != m_armGen) return;  // replaced by an earlier event, or cancelled
    // The timer is spent. Left set, its id would make ArmLocked believe an early enough event is
    // still coming.
    m_armedId = 0;
    ++m_armGen;
    bTaken = TakeDueLocked(GetTickCount64(), it, ep);
    if (!bTaken || !ep) ArmLocked();
  }
  if (!bTaken || !ep) {
    std::lock_guard<std::recursive_mutex> lk(m_mu);
    KeepBufferLocked(it.bytes);
    return;
  }
  ep->OnSimDatagram(it.from, it.bytes.data(), static_cast<int>(it.bytes.size()));
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  KeepBufferLocked(it.bytes);
  ArmLocked();
}

void CUdxSimSwitch::DeliverBatch(uint64_t gen) {
  std::lock_guard<std::recursive_mutex> dk(m_deliverMu);
  uint64_t now;
  {
    std::lock_guard<std::recursive_mutex> lk(m_mu);
    if (gen != m_armGen) return;  // replaced by an earlier event, or cancelled
    m_armedId = 0;
    ++m_armGen;
    now = GetTickCount64();
  }
  // Only what was due when the event came: a datagram sent meanwhile arrives a delay later.
  Item it{};
  for (;;) {
    IUdxSimEndpoint* ep = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lk(m_mu);
      KeepBufferLocked(it.bytes);  // the one delivered before
      if (!TakeDueLocked(now, it, ep)) break;
    }
    if (ep) ep->OnSimDatagram(it.from, it.bytes.data(), static_cast<int>(it.bytes.size()));
  }
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  ArmLocked();
}

// Moves the storage to the spare list, from which Schedule refills new items without allocating. A
// vector without storage, as on a loop's first turn, is ignored.
void CUdxSimSwitch::KeepBufferLocked(std::vector<uint8_t>& bytes) {
  // As many as a busy swarm has in flight at once; beyond that they go.
  constexpr size_t kMaxSpare = 4096;
  if (bytes.capacity() == 0 || m_spare.size() >= kMaxSpare) return;
  bytes.clear();
  m_spare.push_back(std::move(bytes));
  bytes = std::vector<uint8_t>();
}

// Port in the low bits, address in the upper 32, both in network byte order: good for identity,
// not for numeric sorting.
uint64_t CUdxSimSwitch::Key(const sockaddr_in& a) {
  return static_cast<uint64_t>(a.sin_port) | (static_cast<uint64_t>(a.sin_addr.s_addr) << 32);
}

sockaddr_in CUdxSimSwitch::MakeAddr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// The result is at least 0 and below 1, so a rate of 1 always hits and a rate of 0 never does.
double CUdxSimSwitch::Uniform(std::mt19937_64& rng) {
  // 53 random bits: the same sequence on every platform for a given seed.
  return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0);
}

CUdxSimSwitch::Path& CUdxSimSwitch::GetPath(const sockaddr_in& from, const sockaddr_in& to) {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  auto key = std::make_pair(Key(from), Key(to));
  auto it = m_paths.find(key);
  if (it == m_paths.end()) {
    Path p;
    p.params = m_default;
    // One generator per direction, from the seed and both addresses.
    p.rng.seed(MixSeed(MixSeed(m_seed, key.first), key.second));
    it = m_paths.emplace(key, std::move(p)).first;
  }
  return it->second;
}

void CUdxSimSwitch::SetPathParams(const sockaddr_in& from, const sockaddr_in& to, const UdxSimPathParams& p) {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  GetPath(from, to).params = p;
}

uint64_t CUdxSimSwitch::MixSeed(uint64_t a, uint64_t b) {
  // splitmix64 finaliser over the pair.
  uint64_t z = a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Also leaves a burst, so the draws start from a known state; busy time, parameters and statistics
// stay.
void CUdxSimSwitch::SetPathSeed(const sockaddr_in& from, const sockaddr_in& to, uint64_t seed) {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  Path& p = GetPath(from, to);
  p.rng.seed(seed);
  p.bad = false;
}

UdxSimStats CUdxSimSwitch::PathStats(const sockaddr_in& from, const sockaddr_in& to) const {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  auto it = m_paths.find(std::make_pair(Key(from), Key(to)));
  return it == m_paths.end() ? UdxSimStats() : it->second.stats;
}

UdxSimPathParams& CUdxSimSwitch::PathParams(const sockaddr_in& from, const sockaddr_in& to) {
  return GetPath(from, to).params;
}

// Send checks the flag, so datagrams already queued still arrive after the path goes down.
void CUdxSimSwitch::SetDown(const sockaddr_in& a, const sockaddr_in& b, bool down) {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  GetPath(a, b).params.down = down;
  GetPath(b, a).params.down = down;
}

void CUdxSimSwitch::Attach(const sockaddr_in& addr, IUdxSimEndpoint* ep) {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  m_endpoints[Key(addr)] = ep;
}

void CUdxSimSwitch::Detach(const sockaddr_in& addr) {
  // Waits for a delivery on another thread to end, so the endpoint may be destroyed afterwards.
  // Datagrams still queued for it count as unroutable.
  std::lock_guard<std::recursive_mutex> dk(m_deliverMu);
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  m_endpoints.erase(Key(addr));
}

void CUdxSimSwitch::Schedule(Path& path, const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len,
                             uint64_t now) {
  const UdxSimPathParams& pp = path.params;
  uint64_t depart = now;
  if (pp.bandwidthBps > 0) {
    // Example: at 1000000 bytes per second, now 100 and busyUntil 110, the backlog is 10 ms or
    // 10000 bytes. A datagram of 1500 is dropped if queueBytes is 11000; with 20000 it takes 2 ms,
    // rounded up, and departs at 112.
    const uint64_t backlogMs = path.busyUntil > now ? path.busyUntil - now : 0;
    // Bytes still queued ahead of this datagram, from the backlog's duration.
    const uint64_t backlogBytes = backlogMs * pp.bandwidthBps / 1000;
    if (backlogBytes + static_cast<uint64_t>(len) > pp.queueBytes) {
      ++m_stats.queueDrops;
      ++path.stats.queueDrops;
      return;
    }
    const uint64_t start = path.busyUntil > now ? path.busyUntil : now;
    // len * 1000 stays far below 2^64 for any datagram.
    const uint64_t txMs = (static_cast<uint64_t>(len) * 1000 + pp.bandwidthBps - 1) / pp.bandwidthBps;
    path.busyUntil = start + txMs;
    depart = path.busyUntil;
  }
  uint64_t at = depart + pp.delayMs;
  // Truncation gives whole values from 0 to jitterMs: for 4, a draw of 0.99 gives 4. Jitter can
  // also let datagrams overtake each other, but that is not counted as reordered.
  if (pp.jitterMs > 0) at += static_cast<uint64_t>(Uniform(path.rng) * (pp.jitterMs + 1));
  if (pp.reorderRate > 0 && Uniform(path.rng) < pp.reorderRate) {
    at += pp.reorderDelayMs;
    ++m_stats.reordered;
    ++path.stats.reordered;
  }
  const uint64_t d = at - now;
  for (UdxSimStats* st : {&m_stats, &path.stats}) {
    ++st->scheduled;
    st->delaySumMs += d;
    st->delayMinMs = std::min(st->delayMinMs, d);
    st->delayMaxMs = std::max(st->delayMaxMs, d);
  }
  Item it{};
  it.at = at;
  // Decides the order of datagrams due in the same millisecond. Batched, it depends on the path
  // and its own count, not on which sender reached the lock first; otherwise it is the global
  // sending order.
  if (m_bBatched) {
    it.tie = MixSeed(Key(from), Key(to));
    it.order = path.sent++;
  } else {
    it.tie = 0;
    it.order = m_order++;
  }
  it.from = from;
  it.to = to;
  if (!m_spare.empty()) {
    it.bytes = std::move(m_spare.back());
    m_spare.pop_back();
  }
  it.bytes.assign(data, data + len);
  m_queue.push(std::move(it));
  ArmLocked();
}

void CUdxSimSwitch::Send(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len) {
  Send(from, to, data, len, GetTickCount64());
}

void CUdxSimSwitch::Send(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len, uint64_t now) {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  Path& path = GetPath(from, to);
  const UdxSimPathParams& pp = path.params;
  ++m_stats.sent;
  ++path.stats.sent;
  // Tested before any draw, so an outage does not advance the generator.
  if (pp.down) {
    ++m_stats.lost;
    ++path.stats.lost;
    return;
  }
  // Burst state advances once per datagram.
  if (path.bad) {
    // With burstExit 0.25 a burst covers four datagrams on average. The new state already applies
    // to this datagram's loss.
    if (Uniform(path.rng) < pp.burstExit) path.bad = false;
  } else if (pp.burstEnter > 0 && Uniform(path.rng) < pp.burstEnter) {
    path.bad = true;
  }
  const double loss = path.bad ? pp.burstLossRate : pp.lossRate;
  if (loss > 0 && Uniform(path.rng) < loss) {
    ++m_stats.lost;
    ++path.stats.lost;
    return;
  }
  Schedule(path, from, to, data, len, now);
  if (pp.duplicateRate > 0 && Uniform(path.rng) < pp.duplicateRate) {
    ++m_stats.duplicated;
    ++path.stats.duplicated;
    Schedule(path, from, to, data, len, now);
  }
}

uint64_t CUdxSimSwitch::NextDeliveryTime() const {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  return m_queue.empty() ? std::numeric_limits<uint64_t>::max() : m_queue.top().at;
}

// True with a null ep means a datagram was taken but nobody is attached at its address; callers
// must go on to the next. The endpoint is looked up on arrival, not when sending.
bool CUdxSimSwitch::TakeDueLocked(uint64_t now, Item& out, IUdxSimEndpoint*& ep) {
  if (m_queue.empty() || m_queue.top().at > now) return false;
  // Moved out, not copied: pop() orders what is left by time, tie and order, which the move
  // leaves in place.
  out = std::move(const_cast<Item&>(m_queue.top()));
  m_queue.pop();
  auto e = m_endpoints.find(Key(out.to));
  auto path = m_paths.find(std::make_pair(Key(out.from), Key(out.to)));
  if (e == m_endpoints.end()) {
    ++m_stats.unroutable;
    if (path != m_paths.end()) ++path->second.stats.unroutable;
    ep = nullptr;
    return true;
  }
  ++m_stats.delivered;
  if (path != m_paths.end()) ++path->second.stats.delivered;
  ep = e->second;
  return true;
}

// Replies sent during the call are delivered too if they are due by now. Unroutable datagrams are
// not in the returned count.
int CUdxSimSwitch::DeliverDue(uint64_t now) {
  std::lock_guard<std::recursive_mutex> dk(m_deliverMu);
  int n = 0;
  Item it{};
  for (;;) {
    IUdxSimEndpoint* ep = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lk(m_mu);
      KeepBufferLocked(it.bytes);  // the one delivered before
      if (!TakeDueLocked(now, it, ep)) break;
    }
    if (!ep) continue;
    // No lock of the switch is held: the endpoint may send.
    ep->OnSimDatagram(it.from, it.bytes.data(), static_cast<int>(it.bytes.size()));
    ++n;
  }
  return n;
}

int CUdxSimSwitch::Pending() const {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  return static_cast<int>(m_queue.size());
}

UdxSimStats CUdxSimSwitch::Stats() const {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  return m_stats;
}

// The dropped datagrams enter no statistic. One already taken from the queue is still delivered.
void CUdxSimSwitch::DropAllPending() {
  std::lock_guard<std::recursive_mutex> lk(m_mu);
  while (!m_queue.empty()) m_queue.pop();
  CancelArmedLocked();
}
