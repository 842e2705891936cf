// The in-memory switch itself: each impairment does what its parameter says, and a seed repeats
// the same fates for each direction whatever other directions carry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "udx/sim/UdxSimSwitch.h"

namespace {

// Drives the switch by hand on a millisecond counter and checks what arrives, and when, against
// the path's parameters. Each datagram carries its index in its first four bytes, so gaps in the
// received numbers show losses and falling numbers show reordering. The receiver is not told the
// time by the switch, so the driving loop must set its now before every DeliverDue.
struct Recorder : IUdxSimEndpoint {
  void OnSimDatagram(const sockaddr_in&, const uint8_t* data, int len) override {
    uint32_t seq = 0;
    if (len >= 4) std::memcpy(&seq, data, 4);
    got.push_back({seq, now});
  }
  struct Hit {
    uint32_t seq;
    uint64_t at;
  };
  std::vector<Hit> got;
  uint64_t now = 0;
};

struct SwitchRun {
  std::vector<Recorder::Hit> hits;
  UdxSimStats stats;
};

// Sends one datagram per millisecond from a to b, number i at time 1000 + i, and returns b's
// arrivals with the a to b statistics. size must be at least 4 to hold the index.
SwitchRun Drive(uint64_t seed, const UdxSimPathParams& p, int n, int size = 100, bool crossTraffic = false) {
  CUdxSimSwitch sw(seed);
  const sockaddr_in a = CUdxSimSwitch::MakeAddr("127.0.0.1", 1), b = CUdxSimSwitch::MakeAddr("127.0.0.2", 2);
  const sockaddr_in c = CUdxSimSwitch::MakeAddr("127.0.0.3", 3);
  sw.SetDefaultParams(p);
  Recorder rb, rc;
  sw.Attach(b, &rb);
  sw.Attach(c, &rc);
  std::vector<uint8_t> d(static_cast<size_t>(size));
  uint64_t now = 1000;
  for (int i = 0; i < n; ++i) {
    std::memcpy(d.data(), &i, 4);
    sw.Send(a, b, d.data(), size, now);
    if (crossTraffic) sw.Send(c, a, d.data(), size, now);  // another direction draws too
    now += 1;
    rb.now = rc.now = now;
    sw.DeliverDue(now);
  }
  // Datagrams still delayed after the last send are delivered here; stepping 1 ms at a time keeps
  // each recorded time at the moment it fell due.
  for (; sw.Pending() > 0; ++now) {
    rb.now = now;
    sw.DeliverDue(now);
  }
  SwitchRun r;
  for (auto& h : rb.got) r.hits.push_back(h);
  r.stats = sw.PathStats(a, b);
  return r;
}

// The vectors compare in order, so equal fates mean the same losses, the same arrival order and
// the same times.
bool SameFates(const SwitchRun& x, const SwitchRun& y) {
  // Compare the a->b arrivals only: sequence and time.
  std::vector<std::pair<uint32_t, uint64_t>> fx, fy;
  for (auto& h : x.hits) fx.push_back({h.seq, h.at});
  for (auto& h : y.hits) fy.push_back({h.seq, h.at});
  return fx == fy;
}

}  // namespace

TEST(SimSwitch, LossRateDelayAndRepeatability) {
  UdxSimPathParams p;
  p.lossRate = 0.2;
  p.delayMs = 30;
  p.jitterMs = 10;
  const SwitchRun r1 = Drive(42, p, 10000);
  const SwitchRun r2 = Drive(42, p, 10000, 100, true);  // cross traffic on another direction
  const SwitchRun r3 = Drive(43, p, 10000);
  EXPECT_NEAR(static_cast<double>(r1.stats.lost) / 10000, 0.2, 0.015);
  EXPECT_TRUE(SameFates(r1, r2));
  EXPECT_FALSE(SameFates(r1, r3));
  // Delay 30..40 ms after the send instant (recorded as index + 1000).
  for (auto& h : r1.hits) {
    const uint64_t sentAt = 1000 + h.seq;
    EXPECT_GE(h.at - sentAt, 30u);
    EXPECT_LE(h.at - sentAt, 41u);
  }
}

TEST(SimSwitch, BurstsDuplicatesReorderingAndOutage) {
  UdxSimPathParams p;
  p.burstEnter = 0.01;
  p.burstExit = 0.2;
  const SwitchRun bursty = Drive(7, p, 20000);
  // Mean burst length 1 / 0.2 = 5: losses come in runs.
  int runs = 0, lostInRuns = 0;
  uint32_t expect = 0;
  for (auto& h : bursty.hits) {
    // A gap is one run of losses: if 10 is expected and 14 arrives, 10 to 13 were lost, which adds
    // 4 to the total, and 15 is expected next. This relies on arrivals being in sending order.
    if (h.seq != expect) {
      ++runs;
      lostInRuns += static_cast<int>(h.seq - expect);
    }
    expect = h.seq + 1;
  }
  ASSERT_GT(runs, 0);
  EXPECT_GT(static_cast<double>(lostInRuns) / runs, 3.0);

  UdxSimPathParams d;
  d.duplicateRate = 0.1;
  d.reorderRate = 0.1;
  d.reorderDelayMs = 5;
  const SwitchRun dup = Drive(8, d, 5000);
  EXPECT_EQ(dup.hits.size(), 5000u + dup.stats.duplicated);
  EXPECT_NEAR(static_cast<double>(dup.stats.duplicated) / 5000, 0.1, 0.02);
  int inversions = 0;
  // A datagram held back 5 ms is passed by the next few, sent 1 ms apart, and the drop in sequence
  // is counted. About 500 of 5000 are held back, so 100 is a loose floor.
  for (size_t i = 1; i < dup.hits.size(); ++i) inversions += dup.hits[i].seq < dup.hits[i - 1].seq;
  EXPECT_GT(inversions, 100);

  UdxSimPathParams down;
  down.down = true;
  EXPECT_TRUE(Drive(9, down, 100).hits.empty());
}

TEST(SimSwitch, BandwidthCapAndQueue) {
  UdxSimPathParams p;
  p.delayMs = 0;
  p.bandwidthBps = 100000;  // 1000-byte datagrams: 10 ms each
  p.queueBytes = 5000;
  CUdxSimSwitch sw(1);
  sw.SetDefaultParams(p);
  const sockaddr_in a = CUdxSimSwitch::MakeAddr("127.0.0.1", 1), b = CUdxSimSwitch::MakeAddr("127.0.0.2", 2);
  std::vector<uint8_t> d(1000);
  // All ten are sent at time 0, so 10000 bytes meet a 5000-byte queue: five fit and five are
  // dropped. With no path delay the first is due once its 10 ms of sending time are over.
  for (int i = 0; i < 10; ++i) sw.Send(a, b, d.data(), 1000, 0);
  EXPECT_EQ(sw.PathStats(a, b).queueDrops, 5u);  // 5000 bytes of queue
  EXPECT_EQ(sw.Pending(), 5);
  EXPECT_EQ(sw.NextDeliveryTime(), 10u);
}
