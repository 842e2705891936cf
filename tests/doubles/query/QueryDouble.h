// CQueryDouble: a query and registration server for tests (commands 100, 112, 50, 52, 54, 110)
// over UDP, TCP and the port-80 form, with fault switches.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "doubles/common/DoubleServer.h"

namespace vexo_double {

struct QueryDoubleConfig {
  std::string ip = "127.0.0.1";
  std::vector<uint16_t> ports = {1863, 1865};  // UDP and TCP, every question on each
  uint16_t fallbackPort = 80;                  // TCP behind the preamble; 0 = none
  uint32_t firstUid = 1000;                    // user ids handed out, counting up
  std::vector<std::string> lists[3];           // tracker lists (dotted addresses)
  bool binaryLists = false;                    // send the lists in the binary form
  uint32_t number = 0;                         // the integer before the lists
};

struct QueryFileEntry {
  std::string link;
  uint32_t numbers[3] = {};
  std::string name;
};

class CQueryDouble : public CDoubleServer {
 public:
  enum { kTagMain = 1, kTagFallback = 2, kUdpTagBase = 0x10000 };
  enum Transport { kUdp = 0, kTcp = 1, kTcp80 = 2 };

  struct Received {
    uint32_t command = 0;
    uint32_t nonce = 0;
    Transport transport = kUdp;
    bool header = false;
    std::string preamble;
    std::vector<uint8_t> request;  // the plain request
  };

  explicit CQueryDouble(const QueryDoubleConfig& cfg);
  bool Start();

  // Answers for one hash text: its name (50), its next part (52), its previous part (54).
  void SetFile(uint32_t command, const std::string& hashText, const QueryFileEntry& e);
  void SetPopUrl(const std::string& url, int a, int b, int c);
  // Changes the configuration under the server's lock (it may be running).
  void Configure(const std::function<void(QueryDoubleConfig&)>& change) {
    std::lock_guard<std::recursive_mutex> g(m_mu);
    change(m_cfg);
  }

  std::vector<Received> GetReceived();
  int Count(uint32_t command, int transport = -1);

 protected:
  void OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) override;
  bool OnFrame(Conn& c, const uint8_t* frame, int len) override;

 private:
  // The plain answer, or empty for a question without one.
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& req, const sockaddr_in& from);
  void Handle(const std::vector<uint8_t>& req, bool header, Transport t, const sockaddr_in& from, int tag, int connId,
              const std::string& preamble);

  QueryDoubleConfig m_cfg;
  uint32_t m_nNextUid;
  std::map<uint32_t, std::map<std::string, QueryFileEntry>> m_mapFiles;
  std::string m_strPopUrl;
  int m_nPop[3] = {};
  std::vector<Received> m_vecReceived;
};

}  // namespace vexo_double
