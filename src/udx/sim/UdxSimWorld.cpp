/*
 * Runs simulated peers and the switch between them in a single loop. RunUntil alternates Turn,
 * which works off one instant, with a jump of the clock to the nearest delivery, timer or connect
 * round. The first connect round is due at the start time itself, the first timer 26 ms later.
 */
#include "udx/sim/UdxSimWorld.h"

#include <arpa/inet.h>

#include <algorithm>

#include "udx/UdxGlobals.h"

CUdxSimWorld::CUdxSimWorld(uint64_t seed, uint64_t startMs) : clock(startMs), sw(seed) {
  GlobalAddRef();
  m_nextTimer = startMs + kTimerMs;
  m_nextConnect = startMs;
}

CUdxSimWorld::~CUdxSimWorld() {
  // Peers go first, while the switch they point to and the global reference still exist.
  peers.clear();
  sw.DropAllPending();
  GlobalRelease();
}

CUdxSimPeer* CUdxSimWorld::AddPeer(const char* ip, uint16_t port) {
  peers.push_back(std::make_unique<CUdxSimPeer>(&sw, ip, port));
  return peers.back().get();
}

CUdxSimPeer* CUdxSimWorld::RestartPeer(CUdxSimPeer* p) {
  for (auto& up : peers) {
    if (up.get() != p) continue;
    char ip[32];
    inet_ntop(AF_INET, &p->Addr().sin_addr, ip, sizeof(ip));
    const uint16_t port = ntohs(p->Addr().sin_port);
    // p dies here, which is why its address is copied first.
    up.reset();
    up = std::make_unique<CUdxSimPeer>(&sw, ip, port);
    return up.get();
  }
  return nullptr;
}

void CUdxSimWorld::SetAllPaths(const UdxSimPathParams& p) { sw.SetDefaultParams(p); }

void CUdxSimWorld::Turn() {
  const uint64_t now = clock.Now();
  if (now >= m_nextConnect) {
    for (auto& p : peers) p->ConnectRound();
    m_nextConnect = now + kConnectMs;
  }
  // Work can cause more at the same instant, such as an answer over a path without delay, so
  // rounds repeat until an idle one, at most 1000.
  for (int round = 0; round < 1000; ++round) {
    int work = sw.DeliverDue(now);
    for (auto& p : peers) work += p->DrainDataThread();
    for (auto& p : peers) work += p->PumpApp();
    for (auto& p : peers) work += p->WritePasses();
    for (auto& p : peers) work += p->DrainDataThread();
    if (now >= m_nextTimer) {
      for (auto& p : peers) p->sock.OnTimer();
      m_nextTimer = now + kTimerMs;
      ++work;
    }
    if (work == 0) break;
  }
}

bool CUdxSimWorld::RunUntil(const std::function<bool()>& pred, uint64_t maxMs) {
  const uint64_t end = clock.Now() + maxMs;
  for (;;) {
    Turn();
    if (pred()) return true;
    if (clock.Now() >= end) return false;
    uint64_t next = std::min({sw.NextDeliveryTime(), m_nextTimer, m_nextConnect, end});
    // Something can still be due after Turn's last round; stepping 1 ms keeps time moving.
    if (next <= clock.Now()) next = clock.Now() + 1;
    clock.Set(next);
  }
}

void CUdxSimWorld::RunFor(uint64_t ms) {
  RunUntil([] { return false; }, ms);
}
