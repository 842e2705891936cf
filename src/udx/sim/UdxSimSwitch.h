// In-memory datagram switch for simulated-time tests: seeded loss, burst loss, delay, jitter,
// reordering, duplication, a bandwidth cap with a drop-tail queue, and outages.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <vector>

struct UdxSimPathParams {
  double lossRate = 0.0;       // independent loss per datagram
  double burstEnter = 0.0;     // per datagram: good -> bad state (Gilbert-Elliott)
  double burstExit = 0.25;     // per datagram: bad -> good
  double burstLossRate = 1.0;  // loss in the bad state
  uint32_t delayMs = 10;       // one-way base delay
  uint32_t jitterMs = 0;       // extra uniform 0..jitterMs
  double reorderRate = 0.0;    // held back by reorderDelayMs more
  uint32_t reorderDelayMs = 0;
  double duplicateRate = 0.0;        // a second copy, timed independently
  uint64_t bandwidthBps = 0;         // bytes per second; 0 = unlimited
  uint32_t queueBytes = 256 * 1024;  // drop-tail backlog limit under a bandwidth cap
  bool down = false;                 // outage: every datagram is lost
};

class IUdxSimEndpoint {
 public:
  // Called by whoever delivers (DeliverDue's caller, or in virtual time the thread that moves the
  // clock) with no lock of the switch held: it may send. An endpoint that hands the datagram to a
  // thread of its own wakes it through the port primitives (PostThreadMsg, Wake, a CPortEvent),
  // so the clock counts that thread busy before the delivery returns.
  virtual void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) = 0;

 protected:
  ~IUdxSimEndpoint() = default;
};

struct UdxSimStats {
  uint64_t sent = 0, lost = 0, duplicated = 0, reordered = 0, delivered = 0, queueDrops = 0, unroutable = 0;
  // Delay the model gave the copies it scheduled (queueing, delay, jitter, hold-back), in ms.
  uint64_t scheduled = 0, delaySumMs = 0, delayMinMs = UINT64_MAX, delayMaxMs = 0;
};

// Endpoints attach under IPv4 addresses; nothing touches a real network. Each direction draws
// from its own generator (seed, from, to), so its fate sequence repeats whatever the other
// directions carry.
//
// Two ways to drive it:
//  - Turn by turn (CUdxSimWorld, the relay): the caller sends with the time and calls DeliverDue.
//  - In virtual time (CPortSimTime installed, SetSimTimeDelivery(true)): any thread sends (the
//    time is the tick's), and each datagram is delivered at its virtual arrival time as a timed
//    event of the scheduler, one datagram per event, on the thread that moves the clock.
// Every call may come from any thread. PathParams hands out a reference: change parameters that
// way only while no other thread sends. Detach waits for a delivery under way to end; after it,
// the endpoint gets nothing more. Destroy the switch once no thread sends through it any more.
class CUdxSimSwitch {
 public:
  explicit CUdxSimSwitch(uint64_t seed);
  ~CUdxSimSwitch();
  CUdxSimSwitch(const CUdxSimSwitch&) = delete;
  CUdxSimSwitch& operator=(const CUdxSimSwitch&) = delete;

  // Virtual time: on, every datagram queued from now is delivered by the installed CPortSimTime
  // at its arrival time (datagrams already queued too); off, DeliverDue is the caller's again.
  void SetSimTimeDelivery(bool on);
  // Virtual time, many endpoints: each event delivers every datagram due at its time, one after
  // the other, so the endpoints they wake work side by side before the clock moves on; datagrams
  // due at one time go in an order that does not depend on which thread sent first (by direction,
  // then in each direction's own sending order). Set before the first datagram.
  void SetBatchedDelivery(bool on) {
    std::lock_guard<std::recursive_mutex> lk(m_mu);
    m_bBatched = on;
  }

  void SetDefaultParams(const UdxSimPathParams& p) {
    std::lock_guard<std::recursive_mutex> lk(m_mu);
    m_default = p;
  }
  // Parameters of one direction (from -> to), overriding the default.
  void SetPathParams(const sockaddr_in& from, const sockaddr_in& to, const UdxSimPathParams& p);
  UdxSimPathParams& PathParams(const sockaddr_in& from, const sockaddr_in& to);
  // Restarts the generator of one direction from a seed of the caller's (for directions whose
  // addresses differ from run to run, such as ephemeral ports).
  void SetPathSeed(const sockaddr_in& from, const sockaddr_in& to, uint64_t seed);
  static uint64_t MixSeed(uint64_t a, uint64_t b);
  // Both directions between a and b up or down.
  void SetDown(const sockaddr_in& a, const sockaddr_in& b, bool down);

  void Attach(const sockaddr_in& addr, IUdxSimEndpoint* ep);
  void Detach(const sockaddr_in& addr);

  // Queues a datagram sent at now (ms); impairments decide if and when it arrives.
  void Send(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len, uint64_t now);
  // The same at the current tick (GetTickCount64(): the virtual time while it is installed).
  void Send(const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len);
  // Earliest pending delivery time, or UINT64_MAX.
  uint64_t NextDeliveryTime() const;
  // Delivers every datagram due at or before now, in time order; returns how many.
  int DeliverDue(uint64_t now);
  int Pending() const;
  void DropAllPending();

  UdxSimStats Stats() const;
  // Figures of one direction (zeros when it never carried anything).
  UdxSimStats PathStats(const sockaddr_in& from, const sockaddr_in& to) const;

  static uint64_t Key(const sockaddr_in& a);
  static sockaddr_in MakeAddr(const char* ip, uint16_t port);

 private:
  struct Path {
    UdxSimPathParams params;
    std::mt19937_64 rng;
    UdxSimStats stats;
    bool bad = false;
    uint64_t busyUntil = 0;  // bandwidth cap: when the link finishes sending its backlog
    uint64_t lastArrival = 0;
    uint64_t sent = 0;  // datagrams scheduled, in sending order (batched delivery's ties)
  };
  struct Item {
    uint64_t at;
    uint64_t tie;  // batched delivery: the direction's place among those due at one time
    uint64_t order;
    sockaddr_in from, to;
    std::vector<uint8_t> bytes;
  };
  struct Later {
    bool operator()(const Item& a, const Item& b) const {
      if (a.at != b.at) return a.at > b.at;
      return a.tie != b.tie ? a.tie > b.tie : a.order > b.order;
    }
  };

  Path& GetPath(const sockaddr_in& from, const sockaddr_in& to);
  static double Uniform(std::mt19937_64& rng);
  void Schedule(Path& path, const sockaddr_in& from, const sockaddr_in& to, const uint8_t* data, int len, uint64_t now);
  // Under m_mu: takes the earliest datagram due at now, with its endpoint (null: unroutable,
  // counted). False when none is due.
  bool TakeDueLocked(uint64_t now, Item& out, IUdxSimEndpoint*& ep);
  // Under m_mu: keeps a delivered datagram's buffer for a later one.
  void KeepBufferLocked(std::vector<uint8_t>& bytes);
  // Virtual time, under m_mu: one timed event stands for the earliest queued datagram.
  void ArmLocked();
  void CancelArmedLocked();
  void OnDeliveryEvent(uint64_t gen);
  void DeliverBatch(uint64_t gen);

  // Guards everything below. Recursive: an endpoint may attach or detach from its own delivery.
  mutable std::recursive_mutex m_mu;
  // Held while an endpoint is called, so Detach can wait for a delivery under way.
  std::recursive_mutex m_deliverMu;
  bool m_bSimTime = false;
  bool m_bBatched = false;
  uint64_t m_armedId = 0;  // the scheduler's event (0: none)
  uint64_t m_armedAt = 0;
  uint64_t m_armGen = 0;  // an event whose generation is not the latest does nothing

  uint64_t m_seed;
  UdxSimPathParams m_default;
  std::map<std::pair<uint64_t, uint64_t>, Path> m_paths;
  std::map<uint64_t, IUdxSimEndpoint*> m_endpoints;
  std::priority_queue<Item, std::vector<Item>, Later> m_queue;
  // Buffers of delivered datagrams, taken again by the next ones sent: a swarm sends tens of
  // thousands of datagrams a virtual second, each one an allocation otherwise.
  std::vector<std::vector<uint8_t>> m_spare;
  uint64_t m_order = 0;
  UdxSimStats m_stats;
};
