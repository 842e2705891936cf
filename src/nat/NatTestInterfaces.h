// The interfaces between the NAT-type test and its owner, and the values a test reports.
// The test service implements INatTypeSink; the owner (the test manager) implements INatTypeBase.
#pragma once

#include <cstdint>

// Result of one NAT-type test.
enum NatType : int {
  NatType_Failed = 0,  // failed or incomplete (no sockets, no reservation, no answer)
  NatType_Open = 1,    // public address, no filtering
  NatType_FullCone = 2,
  NatType_RestrictedCone = 3,
  NatType_PortRestrictedCone = 4,
  NatType_Symmetric = 5,
  NatType_SymmetricFirewall = 6,  // public address, filtered
  NatType_Blocked = 7,            // defined, never produced: no answer to test I reports 0
};

// The test service, as the owner drives it (from the owner's thread).
class INatTypeSink {
 public:
  // Starts a test against server:port; dwLocalIP in host order. 1 started, 0 refused.
  virtual int DoTestNatType(const char* pServer, uint16_t wPort, uint32_t dwLocalIP) = 0;
  // Not used by the engine; always refuses (0).
  virtual int DoTestFireWall(const char* pServer, uint16_t wPort, uint32_t dwLocalIP) = 0;
  // Ends a running test (waiting for its thread), then deletes the service. Returns 1.
  virtual int StopService() = 0;

 protected:
  ~INatTypeSink() = default;
};

// The owner of a test: told the result on the test's own thread.
class INatTypeBase {
 public:
  virtual void OnNatTypeComplete(int nNatType) = 0;
  virtual void OnFireWallComplete(int nResult) = 0;
  virtual ~INatTypeBase() = default;
};
