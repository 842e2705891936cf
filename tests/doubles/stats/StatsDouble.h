// CStatsDouble: a statistics sink for tests: acknowledges every report (action 51) over UDP or
// TCP and records its type and payload bytes, with the fault switches of the other doubles.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "doubles/common/DoubleServer.h"

namespace vexo_double {

class CStatsDouble : public CDoubleServer {
 public:
  enum { kTagMain = 1 };
  enum Transport { kUdp = 0, kTcp = 1 };

  struct Report {
    uint32_t tid = 0;
    uint16_t type = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> peerId;
    Transport transport = kUdp;
    bool header = false;
  };

  CStatsDouble(const std::string& ip, uint16_t port);
  bool Start();

  std::vector<Report> GetReports();
  int Count(int transport = -1);
  // A hostile statistics server: over TCP it also answers with a keep-alive reply that names
  // this address as the client's external one.
  std::atomic<uint32_t> m_dwForgedExternalIp{0};

 protected:
  void OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) override;
  bool OnFrame(Conn& c, const uint8_t* frame, int len) override;

 private:
  void Handle(const std::vector<uint8_t>& body, bool header, Transport t, const sockaddr_in& from, int connId);

  std::string m_strIp;
  uint16_t m_wPort;
  std::vector<Report> m_vecReports;
};

}  // namespace vexo_double
