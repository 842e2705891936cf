// CStunDouble: the NAT-test server's STUN port for tests: answers binding requests in the
// program's framing from two loopback addresses and two ports, with per-test fault policies.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "doubles/tracker/DoubleServer.h"

namespace vexo_double {

struct StunDoubleConfig {
  std::string ip = "127.0.0.1";   // primary address
  std::string ip2 = "127.0.0.2";  // the other address (answers to change-IP requests)
  uint16_t port = 3478;           // primary port
  uint16_t port2 = 3479;          // the other port (answers to change-port requests)
};

// How the double answers. Tests are named by their number (1, 2, 3, 10; 20 the release).
struct StunPolicy {
  // Bit per test: 1 << 0 test I, 1 << 1 test II, 1 << 2 test III, 1 << 3 test I(2), 1 << 4
  // release. A dropped test is counted but never answered.
  uint32_t dropMask = 0;
  bool bUnbindableMapped = false;  // report kUnbindableIP in place of the sender's address
  int nI2PortShift = 0;            // added to the mapped port of test I(2) answers
  bool bBadTrailer = false;        // every answer's trailer sum off by one
  bool bNoChangedAddress = false;  // CHANGED-ADDRESS 0.0.0.0:0
  bool bWrongTick = false;         // answers echo the id with its session tick changed
  bool bWrongSource = false;       // answers to test I come from the other port
  bool bNoMapped = false;          // answers to test I carry no MAPPED-ADDRESS
};

class CStunDouble : public CDoubleServer {
 public:
  enum { kTagA1 = 1, kTagA2 = 2, kTagB1 = 3, kTagB2 = 4 };
  enum : uint32_t { kDropI = 1, kDropII = 2, kDropIII = 4, kDropI2 = 8, kDropRelease = 16 };
  // An address no interface has (TEST-NET-3), so the client cannot bind it.
  static constexpr uint32_t kUnbindableIP = 0xCB007107;  // 203.0.113.7

  explicit CStunDouble(const StunDoubleConfig& cfg);
  // Binds the four endpoints (loopback addresses only) and starts. False when one cannot be bound.
  bool Start();

  void SetPolicy(const StunPolicy& p);
  // Requests received for a test number (20: release).
  int Requests(int nTest);
  const StunDoubleConfig& Config() const { return m_cfg; }

 protected:
  void OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) override;
  bool OnFrame(Conn&, const uint8_t*, int) override { return false; }

 private:
  StunDoubleConfig m_cfg;
  StunPolicy m_policy;  // guarded by m_mu
  int m_nRequests[21] = {};
};

}  // namespace vexo_double
