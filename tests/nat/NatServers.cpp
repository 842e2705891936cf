// CNatServers: the two NAT-test server doubles on a block of free ports.
#include "nat/NatServers.h"

#include <unistd.h>

#include <random>

bool CNatServers::Start() {
  std::mt19937 rng(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
  for (int attempt = 0; attempt < 50; ++attempt) {
    const uint16_t base = static_cast<uint16_t>(20000 + (rng() % 4000) * 8);
    vexo_double::StunDoubleConfig cfg;
    cfg.port = base;
    cfg.port2 = static_cast<uint16_t>(base + 1);
    auto stun = std::make_unique<vexo_double::CStunDouble>(cfg);
    auto reserve = std::make_unique<vexo_double::CReservationDouble>("127.0.0.1", static_cast<uint16_t>(base + 2));
    if (!stun->Start() || !reserve->Start()) continue;
    m_pStun = std::move(stun);
    m_pReserve = std::move(reserve);
    m_wStunPort = base;
    m_wReservePort = static_cast<uint16_t>(base + 2);
    return true;
  }
  return false;
}

void CNatServers::Stop() {
  if (m_pStun) m_pStun->Stop();
  if (m_pReserve) m_pReserve->Stop();
}

NAT_TEST_SETTINGS CNatServers::ClientSettings() const {
  NAT_TEST_SETTINGS s;
  s.wReservePort = m_wReservePort;
  return s;
}
