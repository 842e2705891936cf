// Transport managers on simulated time: each runs without threads, its datagrams carried by the
// in-memory switch, and the world runs their socket, data and connect turns and jumps the clock
// from one event to the next.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "udx/IRowUdp.h"
#include "udx/ZrUdxMgr.h"
#include "udx/sim/UdxSimClock.h"
#include "udx/sim/UdxSimSwitch.h"

class SimMgrNode : public IRowUdp, public IUdxSimEndpoint {
 public:
  SimMgrNode(CUdxSimSwitch* sw, const char* ip, uint16_t port, IZrUdxMgrSink* sink);
  ~SimMgrNode() override;

  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override;
  void PostIORequst(bool, bool) override {}
  void SetRead(bool) override {}
  void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) override;

  int Turn();  // one socket, data and connect turn; the work done
  // A stream to this node from another (host text and port of this node).
  const char* Ip() const { return m_ip; }
  uint16_t Port() const { return m_port; }

  CZrUdxMgr* mgr;
  sockaddr_in addr;
  bool down = false;  // killed: nothing leaves or arrives
  uint64_t sent = 0;

 private:
  CUdxSimSwitch* m_sw;
  char m_ip[32];
  uint16_t m_port;
};

class MgrSimWorld {
 public:
  static constexpr uint64_t kTimerMs = 26;

  explicit MgrSimWorld(uint64_t seed, uint64_t startMs = 1000000);
  ~MgrSimWorld();

  SimMgrNode* Add(const char* ip, uint16_t port, IZrUdxMgrSink* sink);
  void SetAllPaths(const UdxSimPathParams& p) { sw.SetDefaultParams(p); }
  // Application work run on every turn (returns the work done).
  void AddPump(std::function<int()> pump) { m_pumps.push_back(std::move(pump)); }

  void Turn();
  bool RunUntil(const std::function<bool()>& pred, uint64_t maxMs);
  void RunFor(uint64_t ms) {
    RunUntil([] { return false; }, ms);
  }
  uint64_t Now() const { return clock.Now(); }

  CUdxSimClock clock;
  CUdxSimSwitch sw;
  std::vector<std::unique_ptr<SimMgrNode>> nodes;

 private:
  uint64_t m_nextTimer;
  std::vector<std::function<int()>> m_pumps;
};
