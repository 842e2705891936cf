// The seeded relay over real loopback sockets (run inside a private network namespace): its loss
// rate, delay, duplication and bandwidth cap are as configured and repeat for a seed; and two
// protocol engines move data through it on real UDP sockets.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "relay/RelayOptions.h"
#include "relay/UdpRelay.h"
#include "support/UdxEndpoint.h"
#include "support/Wait.h"
#include "udx/UdxGlobals.h"
#include "udx/UdxSocketUtil.h"
#include "udx/sim/UdxSimWorld.h"

using testsupport::BindUdp;
using testsupport::LocalAddr;
using testsupport::WaitUntil;

namespace {

uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct Arrival {
  uint32_t seq;
  double delayMs;
  uint64_t atUs;  // arrival time
};

// Sends n numbered datagrams of size bytes through a relay with the given impairments and
// returns what the target received, in arrival order.
std::vector<Arrival> RunThrough(uint64_t seed, const UdxSimPathParams& p, int n, int size, int burst,
                                RelayStats* statsOut = nullptr) {
  const int rx = BindUdp("127.0.0.3");
  const int tx = BindUdp("127.0.0.1");
  EXPECT_GE(rx, 0);
  EXPECT_GE(tx, 0);
  RelayConfig cfg;
  cfg.listen = CUdxSimSwitch::MakeAddr("127.0.0.2", 0);
  cfg.target = LocalAddr(rx);
  cfg.seed = seed;
  cfg.toTarget = p;
  cfg.toClient = p;
  CUdpRelay relay(cfg);
  EXPECT_TRUE(relay.Start());
  const sockaddr_in via = relay.ListenAddr();

  std::vector<Arrival> got;
  std::atomic<size_t> arrived{0};
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    std::vector<uint8_t> buf(65536);
    while (!done) {
      pollfd pf{rx, POLLIN, 0};
      if (poll(&pf, 1, 10) <= 0) continue;
      const ssize_t r = recv(rx, buf.data(), buf.size(), 0);
      const uint64_t now = NowUs();
      if (r < 12) continue;
      uint32_t seq;
      uint64_t sent;
      std::memcpy(&seq, buf.data(), 4);
      std::memcpy(&sent, buf.data() + 4, 8);
      got.push_back({seq, static_cast<double>(now - sent) / 1000.0, now});
      ++arrived;
    }
  });
  std::vector<uint8_t> d(static_cast<size_t>(size), 0xAB);
  for (int i = 0; i < n; ++i) {
    const uint32_t seq = static_cast<uint32_t>(i);
    const uint64_t now = NowUs();
    std::memcpy(d.data(), &seq, 4);
    std::memcpy(d.data() + 4, &now, 8);
    sendto(tx, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&via), sizeof(via));
    if ((i + 1) % burst == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Until the relay has taken every datagram and sent or dropped every copy the model made of
  // each, and the receiver has read all it sent: a busy machine only makes this later. The
  // bound is for a kernel that dropped a datagram on the way.
  WaitUntil(
      [&] {
        const RelayDirectionStats t = relay.GetStats().toTarget;
        return t.received == static_cast<uint64_t>(n) &&
               t.forwarded + t.sendFailures + t.queueDrops + t.lost == t.received + t.duplicated &&
               arrived.load() == t.forwarded;
      },
      std::chrono::seconds(30));
  done = true;
  receiver.join();
  if (statsOut) *statsOut = relay.GetStats();
  relay.Stop();
  close(rx);
  close(tx);
  return got;
}

std::set<uint32_t> Seqs(const std::vector<Arrival>& a) {
  std::set<uint32_t> s;
  for (auto& x : a) s.insert(x.seq);
  return s;
}

}  // namespace

TEST(Relay, LossAndDelayAsConfiguredAndRepeatable) {
  UdxSimPathParams p;
  p.lossRate = 0.2;
  p.delayMs = 30;
  p.jitterMs = 10;
  const int n = 1000;
  RelayStats st;
  const auto first = RunThrough(77, p, n, 64, 20, &st);
  const auto again = RunThrough(77, p, n, 64, 20);
  const auto other = RunThrough(78, p, n, 64, 20);

  // The loss rate: the seeded model's figure, and what actually arrived.
  const double lossRate = 1.0 - static_cast<double>(Seqs(first).size()) / n;
  EXPECT_NEAR(lossRate, 0.2, 0.05);
  EXPECT_EQ(st.toTarget.received, static_cast<uint64_t>(n));
  EXPECT_EQ(st.toTarget.lost + st.toTarget.forwarded, static_cast<uint64_t>(n));
  EXPECT_EQ(st.toTarget.forwarded, first.size());
  EXPECT_EQ(st.toTarget.sendFailures, 0u);
  // The same seed loses the same datagrams; another seed others.
  EXPECT_EQ(Seqs(first), Seqs(again));
  EXPECT_NE(Seqs(first), Seqs(other));

  // Delay: the model holds each datagram for delay + uniform jitter (30..40 ms, mean 35, the same
  // for the same seed), and none arrives before the configured delay (less the relay's 1 ms
  // clock step). The wall-clock upper bound is loose: a busy machine or a sanitizer adds
  // scheduling delay on top of the model's.
  EXPECT_EQ(st.toTarget.modelDelayMinMs, 30u);
  EXPECT_EQ(st.toTarget.modelDelayMaxMs, 40u);
  EXPECT_NEAR(st.toTarget.modelDelayMeanMs, 35.0, 1.0);
  double minD = 1e9, sum = 0;
  for (auto& a : first) {
    minD = std::min(minD, a.delayMs);
    sum += a.delayMs;
  }
  const double mean = sum / static_cast<double>(first.size());
  EXPECT_GE(minD, 29.0);
  EXPECT_GE(mean, 33.0);
  EXPECT_LE(mean, 35.0 + 250.0);
}

TEST(Relay, DuplicatesAndReordersFromTheSeed) {
  UdxSimPathParams p;
  p.delayMs = 5;
  p.duplicateRate = 0.1;
  p.reorderRate = 0.1;
  p.reorderDelayMs = 20;
  RelayStats st;
  const auto got = RunThrough(5, p, 500, 32, 10, &st);
  EXPECT_EQ(got.size(), 500u + st.toTarget.duplicated);
  EXPECT_NEAR(static_cast<double>(st.toTarget.duplicated) / 500, 0.1, 0.05);
  // About one in ten held back by 20 ms; those overtaken by later datagrams arrive out of order
  // (how many depends on how fast the sender runs).
  EXPECT_NEAR(static_cast<double>(st.toTarget.reordered) / 500, 0.1, 0.05);
  int outOfOrder = 0;
  for (size_t i = 1; i < got.size(); ++i) outOfOrder += got[i].seq < got[i - 1].seq ? 1 : 0;
  EXPECT_GT(outOfOrder, 0);
  EXPECT_EQ(Seqs(got).size(), 500u);
}

TEST(Relay, BandwidthCapSpacesDatagrams) {
  UdxSimPathParams p;
  p.delayMs = 1;
  p.bandwidthBps = 1000000;  // 1000-byte datagrams: one per millisecond
  p.queueBytes = 1 << 20;
  RelayStats full;
  const auto got = RunThrough(9, p, 200, 1000, 200, &full);
  ASSERT_EQ(got.size(), 200u);
  // At 1 ms per datagram the last one cannot arrive sooner than 200 ms after the first was sent,
  // however the machine schedules the relay (lateness only adds).
  uint64_t firstSentUs = UINT64_MAX;
  for (auto& a : got) firstSentUs = std::min(firstSentUs, a.atUs - static_cast<uint64_t>(a.delayMs * 1000.0));
  EXPECT_GE(got.back().atUs - firstSentUs, 199000u);
  EXPECT_LE(full.toTarget.modelDelayMaxMs, 202u);
  EXPECT_EQ(full.toTarget.modelDelayMinMs, 2u);  // 1 ms on the wire + 1 ms delay
  // A small queue drops what does not fit; every datagram is either forwarded or dropped.
  p.queueBytes = 20000;
  RelayStats st;
  const auto cut = RunThrough(9, p, 200, 1000, 200, &st);
  EXPECT_GT(st.toTarget.queueDrops, 0u);
  EXPECT_EQ(cut.size() + st.toTarget.queueDrops, 200u);
  EXPECT_LE(st.toTarget.modelDelayMaxMs, 22u);  // never more than the queue's 20 ms behind
}

TEST(Relay, RefusesNonLoopbackAddresses) {
  RelayConfig cfg;
  cfg.listen = CUdxSimSwitch::MakeAddr("127.0.0.2", 0);
  cfg.target = CUdxSimSwitch::MakeAddr("10.0.0.1", 9);
  CUdpRelay r(cfg);
  EXPECT_FALSE(r.Start());
  RelayOptions o;
  std::string err;
  const char* bad[] = {"vexo-relay", "--listen", "127.0.0.2:7000", "--target", "192.168.1.1:80"};
  EXPECT_FALSE(ParseRelayOptions(5, bad, o, err));
  const char* lossy[] = {"vexo-relay", "--listen", "127.0.0.2:7000", "--target", "127.0.0.3:80", "--loss", "1.5"};
  EXPECT_FALSE(ParseRelayOptions(7, lossy, o, err));
  const char* good[] = {"vexo-relay", "--listen", "127.0.0.2:7000", "--target", "127.0.0.3:80", "--loss", "0.1",
                        "--delay",    "20",       "--seed",         "42",       "--bandwidth",  "500000"};
  ASSERT_TRUE(ParseRelayOptions(13, good, o, err)) << err;
  EXPECT_EQ(o.cfg.seed, 42u);
  EXPECT_DOUBLE_EQ(o.cfg.toTarget.lossRate, 0.1);
  EXPECT_EQ(o.cfg.toClient.delayMs, 20u);
  EXPECT_EQ(o.cfg.toTarget.bandwidthBps, 500000u);
  EXPECT_EQ(ntohs(o.cfg.listen.sin_port), 7000);
}

// Two protocol engines on real UDP sockets, b reached through the relay, driven by one
// single-threaded loop on the real clock.
TEST(Relay, ProtocolEnginesMoveDataThroughIt) {
  GlobalAddRef();
  {
    CUdxSimSwitch unused(1);
    CUdxSimPeer a(&unused, "127.0.0.1", 1);
    CUdxSimPeer b(&unused, "127.0.0.4", 1);
    a.realFd = BindUdp("127.0.0.1");
    b.realFd = BindUdp("127.0.0.4");
    ASSERT_GE(a.realFd, 0);
    ASSERT_GE(b.realFd, 0);
    RelayConfig cfg;
    cfg.listen = CUdxSimSwitch::MakeAddr("127.0.0.2", 0);
    cfg.target = LocalAddr(b.realFd);
    cfg.seed = 3;
    cfg.toTarget.delayMs = cfg.toClient.delayMs = 5;
    cfg.toTarget.lossRate = cfg.toClient.lossRate = 0.05;
    CUdpRelay relay(cfg);
    ASSERT_TRUE(relay.Start());
    a.StartConnect(relay.ListenAddr());
    const uint64_t total = 1u << 20;
    a.QueueSend(total, 8);
    b.recvSeed = 8;
    uint64_t lastTimer = 0, lastConnect = 0;
    const uint64_t start = NowUs();
    std::vector<uint8_t> buf(4096);
    while (b.recvBytes < total && NowUs() - start < 30000000) {
      pollfd pf[2] = {{a.realFd, POLLIN, 0}, {b.realFd, POLLIN, 0}};
      poll(pf, 2, 5);
      for (int i = 0; i < 2; ++i) {
        CUdxSimPeer& p = i == 0 ? a : b;
        for (;;) {
          sockaddr_in from{};
          socklen_t fl = sizeof(from);
          const ssize_t r =
              recvfrom(p.realFd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
          if (r < 0) break;
          p.OnSimDatagram(from, buf.data(), static_cast<int>(r));
        }
      }
      const uint64_t ms = (NowUs() - start) / 1000;
      if (ms - lastConnect >= 201 || lastConnect == 0) {
        a.ConnectRound();
        lastConnect = ms ? ms : 1;
      }
      for (CUdxSimPeer* p : {&a, &b}) {
        p->DrainDataThread();
        p->PumpApp();
        p->WritePasses();
        p->DrainDataThread();
      }
      if (ms - lastTimer >= 26) {
        a.sock.OnTimer();
        b.sock.OnTimer();
        lastTimer = ms;
      }
    }
    EXPECT_EQ(b.recvBytes, total);
    EXPECT_FALSE(b.recvCorrupt);
    EXPECT_TRUE(a.IsConnected());
    const RelayStats st = relay.GetStats();
    EXPECT_GT(st.toTarget.lost, 0u);
    relay.Stop();
    close(a.realFd);
    close(b.realFd);
  }
  GlobalRelease();
}
