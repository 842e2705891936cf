// The in-memory switch in virtual time: threads that send from anywhere, deliveries as timed events
// of the scheduler, and runs that repeat for a seed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/PortSimTime.h"
#include "port/PortThread.h"
#include "port/PortTick.h"
#include "udx/sim/UdxSimSwitch.h"

namespace {

constexpr uint64_t kStart = 1000000;

struct Delivery {
  uint64_t at;
  int to, from;
  std::string text;
  bool operator==(const Delivery&) const = default;
};

// Every delivery of a run, in the order the nodes saw them.
struct DeliveryLog {
  std::mutex mu;
  std::vector<Delivery> entries;
  void Add(Delivery d) {
    std::lock_guard<std::mutex> lk(mu);
    entries.push_back(std::move(d));
  }
};

// A node: a CPortThread whose endpoint hands datagrams over through a list and Wake(). It sends a
// request to the next node every nPeriodMs, answers every request, and logs what arrives.
class CNode : public CPortThread, public IUdxSimEndpoint {
 public:
  CNode(CUdxSimSwitch* sw, int id, int nNodes, uint64_t nPeriodMs, DeliveryLog* log)
      : m_sw(sw), m_id(id), m_nNodes(nNodes), m_nPeriodMs(nPeriodMs), m_log(log), m_addr(AddrOf(id)) {
    m_sw->Attach(m_addr, this);
    CreateThread();
  }
  ~CNode() override {
    quitnotify(true);
    m_sw->Detach(m_addr);
  }

  static sockaddr_in AddrOf(int id) {
    char ip[32];
    std::snprintf(ip, sizeof ip, "127.0.0.%d", id + 1);
    return CUdxSimSwitch::MakeAddr(ip, static_cast<uint16_t>(4000 + id));
  }

  // Called by whoever delivers, on the thread that moves the clock.
  void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) override {
    {
      std::lock_guard<std::mutex> lk(m_mu);
      m_inbox.push_back({ntohs(from.sin_port) - 4000, std::string(reinterpret_cast<const char*>(data), len)});
    }
    Wake();
  }

 protected:
  int run() override {
    uint64_t next = GetTickCount64() + m_nPeriodMs;
    int n = 0;
    while (!IsQuitting()) {
      const uint64_t now = GetTickCount64();
      if (now >= next) {
        SendText((m_id + 1) % m_nNodes, "Q" + std::to_string(m_id) + "." + std::to_string(n++));
        next += m_nPeriodMs;
      }
      std::deque<std::pair<int, std::string>> got;
      {
        std::lock_guard<std::mutex> lk(m_mu);
        got.swap(m_inbox);
      }
      for (auto& [from, text] : got) {
        m_log->Add(Delivery{GetTickCount64() - kStart, m_id, from, text});
        if (text[0] == 'Q') SendText(from, "A" + text.substr(1));
      }
      ProcessThreadMsg(kAllMessages);
      if (got.empty())
        ProcessSocketEventCallBack(static_cast<unsigned>(PortWaitUntilTick(next, GetTickCount64(), 5000)));
    }
    return 0;
  }

 private:
  void SendText(int to, const std::string& text) {
    const sockaddr_in dst = AddrOf(to);
    m_sw->Send(m_addr, dst, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
  }

  CUdxSimSwitch* m_sw;
  int m_id, m_nNodes;
  uint64_t m_nPeriodMs;
  DeliveryLog* m_log;
  sockaddr_in m_addr;
  std::mutex m_mu;
  std::deque<std::pair<int, std::string>> m_inbox;  // under m_mu
};

struct RunResult {
  std::vector<Delivery> log;
  UdxSimStats stats;
};

RunResult RunSwarm(uint64_t seed, uint64_t ms) {
  RunResult r;
  DeliveryLog log;
  CPortSimTime sim(kStart);
  {
    CUdxSimSwitch sw(seed);
    UdxSimPathParams p;
    p.lossRate = 0.1;
    p.delayMs = 15;
    p.jitterMs = 10;
    p.reorderRate = 0.1;
    p.reorderDelayMs = 20;
    p.duplicateRate = 0.05;
    sw.SetDefaultParams(p);
    sw.SetSimTimeDelivery(true);
    {
      constexpr int kNodes = 4;
      std::vector<std::unique_ptr<CNode>> nodes;
      for (int i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<CNode>(&sw, i, kNodes, 30 + 7 * i, &log));
      EXPECT_TRUE(sim.RunFor(ms));
      for (auto& n : nodes) n->quitnotify(true);
    }
    r.stats = sw.Stats();
  }
  r.log = log.entries;
  return r;
}

}  // namespace

// Four threads exchange requests and answers over a lossy, jittery, reordering, duplicating switch
// for 20 virtual seconds: the same seed gives the same deliveries at the same times in the same
// order, a different seed different ones, and every delivery keeps to the path's delay bounds.
TEST(UdxSimTimeSwitch, SameSeedGivesTheSameDeliveryLog) {
  const RunResult a = RunSwarm(7, 20000);
  const RunResult b = RunSwarm(7, 20000);
  const RunResult c = RunSwarm(8, 20000);
  ASSERT_GT(a.log.size(), 1000u);
  EXPECT_GT(a.stats.lost, 0u);
  EXPECT_GT(a.stats.duplicated, 0u);
  EXPECT_GT(a.stats.reordered, 0u);
  EXPECT_EQ(a.stats.delivered, a.log.size());
  ASSERT_EQ(a.log.size(), b.log.size());
  for (size_t i = 0; i < a.log.size(); ++i) {
    ASSERT_EQ(a.log[i], b.log[i]) << "delivery " << i << ": " << a.log[i].text << " at " << a.log[i].at << " vs "
                                  << b.log[i].text << " at " << b.log[i].at;
  }
  EXPECT_NE(a.log, c.log);

  // Node i sends request n at exactly (n + 1) * (30 + 7i) ms; its answer takes two trips of
  // 15 ms base delay plus at most 10 ms jitter and 20 ms hold-back each.
  size_t answers = 0;
  for (const Delivery& d : a.log) {
    if (d.text[0] != 'A') continue;
    int id = -1, n = -1;
    ASSERT_EQ(std::sscanf(d.text.c_str(), "A%d.%d", &id, &n), 2) << d.text;
    EXPECT_EQ(id, d.to);
    const uint64_t sentAt = static_cast<uint64_t>(n + 1) * static_cast<uint64_t>(30 + 7 * id);
    EXPECT_GE(d.at, sentAt + 30) << d.text;
    EXPECT_LE(d.at, sentAt + 90) << d.text;
    ++answers;
  }
  EXPECT_GT(answers, a.log.size() / 3);
}

// A datagram arrives at exactly its virtual arrival time, whether a thread that takes part sent it
// or one outside virtual time (here while the driver holds the clock).
TEST(UdxSimTimeSwitch, DeliveryComesAtTheArrivalTime) {
  CPortSimTime sim(kStart);
  CUdxSimSwitch sw(1);
  UdxSimPathParams p;
  p.delayMs = 40;
  sw.SetDefaultParams(p);
  sw.SetSimTimeDelivery(true);
  struct Sink : IUdxSimEndpoint {
    std::mutex mu;
    std::vector<uint64_t> at;
    void OnSimDatagram(const sockaddr_in&, const uint8_t*, int) override {
      std::lock_guard<std::mutex> lk(mu);
      at.push_back(GetTickCount64());
      CPortSimTime::WakeDriver();
    }
  } sink;
  const sockaddr_in a = CUdxSimSwitch::MakeAddr("127.0.0.1", 1), b = CUdxSimSwitch::MakeAddr("127.0.0.2", 2);
  sw.Attach(b, &sink);
  const uint8_t d[4] = {1, 2, 3, 4};
  sw.Send(a, b, d, 4);  // at kStart, from the driver
  sim.RunFor(15);
  std::thread outside([&] { sw.Send(a, b, d, 4); });  // at kStart + 15
  outside.join();
  auto count = [&] {
    std::lock_guard<std::mutex> lk(sink.mu);
    return sink.at.size();
  };
  EXPECT_TRUE(sim.RunUntil([&] { return count() == 2; }, 1000));
  EXPECT_EQ(sim.Now(), kStart + 55);
  std::lock_guard<std::mutex> lk(sink.mu);
  EXPECT_EQ(sink.at, (std::vector<uint64_t>{kStart + 40, kStart + 55}));
}
