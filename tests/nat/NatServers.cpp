// CNatServers: the two NAT-test server doubles on a block of free ports.
#include "nat/NatServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

// Finds a block of ports for both server doubles and keeps it claimed for the object's life. Up to
// 50 random blocks are tried: bases run from 20000 to 31992 in steps of 8, so the three ports used
// from one block never overlap another's. The claim socket is bound before the doubles start, and
// a failure at either step moves on to the next block.
bool CNatServers::Start() {
  std::mt19937 rng(static_cast<unsigned>(getpid()) * 2654435761u + static_cast<unsigned>(time(nullptr)));
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Below the ephemeral range (32768 on), where the clients' unbound sockets get their ports.
    const uint16_t base = static_cast<uint16_t>(20000 + (rng() % 1500) * 8);
    const int claim = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000003);
    a.sin_port = htons(base);
    if (claim < 0 || bind(claim, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (claim >= 0) close(claim);
      continue;
    }
    vexo_double::StunDoubleConfig cfg;
    cfg.port = base;
    cfg.port2 = static_cast<uint16_t>(base + 1);
    auto stun = std::make_unique<vexo_double::CStunDouble>(cfg);
    auto reserve = std::make_unique<vexo_double::CReservationDouble>("127.0.0.1", static_cast<uint16_t>(base + 2));
    if (!stun->Start() || !reserve->Start()) {
      close(claim);
      continue;
    }
    // Members are set only when everything has started; a failed attempt leaves them untouched and
    // its doubles go with their unique_ptrs.
    m_fdClaim = claim;
    m_pStun = std::move(stun);
    m_pReserve = std::move(reserve);
    m_wStunPort = base;
    m_wReservePort = static_cast<uint16_t>(base + 2);
    return true;
  }
  return false;
}

// The claim is released after the doubles have stopped, so no other process takes the block while
// they still use it.
CNatServers::~CNatServers() {
  Stop();
  if (m_fdClaim >= 0) close(m_fdClaim);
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
