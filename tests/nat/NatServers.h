// CNatServers: the STUN and reservation doubles started together on free loopback ports (tests
// run side by side in one network namespace), with the client settings that reach them.
#pragma once

#include <cstdint>
#include <memory>

#include "doubles/nat/ReservationDouble.h"
#include "doubles/nat/StunDouble.h"
#include "nat/NatTestSettings.h"

class CNatServers {
 public:
  // Tries port blocks until the four STUN endpoints and the reservation endpoint all bind.
  // The doubles bind with address reuse, which lets another process bind the same UDP port
  // unnoticed; a claim socket on 127.0.0.3 without it makes each block one process's own.
  bool Start();
  ~CNatServers();
  void Stop();

  vexo_double::CStunDouble& Stun() { return *m_pStun; }
  vexo_double::CReservationDouble& Reserve() { return *m_pReserve; }
  uint16_t StunPort() const { return m_wStunPort; }
  NAT_TEST_SETTINGS ClientSettings() const;

 private:
  std::unique_ptr<vexo_double::CStunDouble> m_pStun;
  std::unique_ptr<vexo_double::CReservationDouble> m_pReserve;
  uint16_t m_wStunPort = 0;
  uint16_t m_wReservePort = 0;
  int m_fdClaim = -1;
};
