// CStunClient: the NAT-test service: reserves a test channel, runs the NAT test on a thread of
// its own, reports the result to its owner and releases the channel. Made by StartNatTestService.
#pragma once

#include <memory>

#include "nat/ResourceQuery.h"

#include <cstdint>

#include "nat/NatTestInterfaces.h"
#include "nat/NatTestSettings.h"
#include "nat/Stun.h"

class IResClnSink;

class CStunClient final : public INatTypeSink, public CStun {
 public:
  CStunClient(INatTypeBase* pSink, const NAT_TEST_SETTINGS& settings);

  // Starts a test: records the local address, resolves the server, takes the session tick,
  // makes the reservation and starts the thread. 0 while a thread is alive or a test is in
  // progress, when the server does not resolve or the reservation cannot be made.
  int DoTestNatType(const char* pServer, uint16_t wPort, uint32_t dwLocalIP) override;
  int DoTestFireWall(const char*, uint16_t, uint32_t) override { return 0; }
  // Stops a running test (it ends at once: its waits are woken) and deletes this object.
  int StopService() override;

 private:
  ~CStunClient() override;
  void fnThreadRunCallback();
  void EndThread();

  // This client's channel reservation (each client its own: several engines test at once).
  std::unique_ptr<CResourceQuery> m_pRes;
  uint32_t m_dwDeviceIP = 0;  // the host-name address, host order; 0 when unknown
  NAT_TEST_SETTINGS m_settings;
};

// Makes the test service for pSink and returns it through ppOut. 1, or 0 when it cannot be made.
int StartNatTestService(INatTypeBase* pSink, INatTypeSink** ppOut, const NAT_TEST_SETTINGS* pSettings = nullptr);
