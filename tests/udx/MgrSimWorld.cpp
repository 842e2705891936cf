/*
 * Runs transport managers in a single thread on a simulated clock. A manager's send enters the
 * switch through its node, and the switch hands due datagrams back to the receiving node, which
 * feeds its manager. The world repeats deliveries, pumps and node turns until nothing is left to
 * do at the current time, then moves the clock to the next event.
 */
#include "MgrSimWorld.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "port/PortTick.h"
#include "udx/UdxGlobals.h"

SimMgrNode::SimMgrNode(CUdxSimSwitch* sw, const char* ip, uint16_t port, IZrUdxMgrSink* sink) : m_sw(sw), m_port(port) {
  std::snprintf(m_ip, sizeof(m_ip), "%s", ip);
  addr = CUdxSimSwitch::MakeAddr(ip, port);
  mgr = static_cast<CZrUdxMgr*>(CreateUdxObject(sink));
  mgr->AttachManual(this, addr);
  m_sw->Attach(addr, this);
}

// Detaching first keeps the switch from delivering to a manager that is already destroyed.
SimMgrNode::~SimMgrNode() {
  m_sw->Detach(addr);
  mgr->Destroy(false);
}

int SimMgrNode::__SendUdxBuff(sockaddr* to, uint8_t* data, int len) {
  // A killed node still reports success, so its manager sees silence, not a send error.
  if (down) return 1;
  ++sent;
  m_sw->Send(addr, *reinterpret_cast<sockaddr_in*>(to), data, len, GetTickCount64());
  return 1;
}

void SimMgrNode::OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) {
  if (down) return;
  mgr->OnUdpReceive(reinterpret_cast<const char*>(data), len, false, 0, reinterpret_cast<const sockaddr*>(&from));
}

int SimMgrNode::Turn() {
  int work = mgr->SocketTurn();
  work += mgr->DataTurn();
  work += mgr->ConnectTurn();
  return work;
}

MgrSimWorld::MgrSimWorld(uint64_t seed, uint64_t startMs) : clock(startMs), sw(seed) {
  GlobalAddRef();
  m_nextTimer = startMs + kTimerMs;
}

MgrSimWorld::~MgrSimWorld() {
  // The nodes go first because their destructors still need the switch and the global reference.
  nodes.clear();
  sw.DropAllPending();
  GlobalRelease();
}

SimMgrNode* MgrSimWorld::Add(const char* ip, uint16_t port, IZrUdxMgrSink* sink) {
  nodes.push_back(std::make_unique<SimMgrNode>(&sw, ip, port, sink));
  return nodes.back().get();
}

void MgrSimWorld::Turn() {
  const uint64_t now = clock.Now();
  // This deadline only limits how far RunUntil may jump the clock.
  if (now >= m_nextTimer) m_nextTimer = now + kTimerMs;
  // Work can create more work at the same instant, so rounds repeat until one is idle; the cap
  // ends a loop that never settles.
  for (int round = 0; round < 100000; ++round) {
    int work = sw.DeliverDue(now);
    for (auto& f : m_pumps) work += f();
    for (auto& n : nodes) work += n->Turn();
    if (work == 0) break;
  }
}

bool MgrSimWorld::RunUntil(const std::function<bool()>& pred, uint64_t maxMs) {
  const uint64_t end = clock.Now() + maxMs;
  for (;;) {
    Turn();
    // Tested before the deadline, so even maxMs = 0 gets one turn.
    if (pred()) return true;
    if (clock.Now() >= end) return false;
    uint64_t next = std::min({sw.NextDeliveryTime(), m_nextTimer, end});
    // Time advances at least 1 ms, even if something is still due now.
    if (next <= clock.Now()) next = clock.Now() + 1;
    clock.Set(next);
  }
}
