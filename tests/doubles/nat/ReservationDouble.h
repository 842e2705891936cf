// CReservationDouble: the NAT-test server's channel-reservation port for tests: answers a
// channel request with a challenge, checks the proof, and answers READY or BUSYNOW; or stays
// silent, or answers with bytes that do not decipher.
#pragma once

#include <cstdint>
#include <string>

#include "doubles/tracker/DoubleServer.h"

namespace vexo_double {

class CReservationDouble : public CDoubleServer {
 public:
  enum { kTag = 1 };
  enum class Mode { kReady, kBusy, kSilent, kGarbage };

  CReservationDouble(const std::string& ip, uint16_t port);
  // Binds the endpoint (loopback addresses only) and starts.
  bool Start();

  void SetMode(Mode m);
  void SetBusyWait(uint32_t ms);
  // The challenge's key and data (alphabet characters; key 1..8, data 0..10 of them).
  void SetChallenge(const std::string& key, const std::string& data);

  int Requests();    // channel requests (kind 1) received
  int Identities();  // identity answers received
  int GoodProofs();  // identity answers whose proof matched
  int Datagrams();   // everything received

 protected:
  void OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) override;
  bool OnFrame(Conn&, const uint8_t*, int) override { return false; }

 private:
  void Reply(const std::string& text, const sockaddr_in& to);

  std::string m_strIp;
  uint16_t m_wPort;
  // Guarded by m_mu.
  Mode m_mode = Mode::kReady;
  uint32_t m_dwBusyWait = 60000;
  std::string m_strKey = "K3Y9";
  std::string m_strData = "DATA5X7Q";
  int m_nRequests = 0, m_nIdentities = 0, m_nGoodProofs = 0, m_nDatagrams = 0;
  uint32_t m_dwGarbageSeed = 12345;
};

}  // namespace vexo_double
