// CDoubleServer: the socket loop the test servers share (UDP endpoints, TCP listeners with an
// optional port-80 preamble, framed TCP connections), with the server side of the envelopes.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexo_double {

uint32_t ParseIp(const std::string& text);  // host order; 0 when not a dotted address
std::string IpText(uint32_t ip);
sockaddr_in MakeAddr(uint32_t ip, uint16_t port);

// A client's packet opened: header envelope (10-byte packet header, body under its key) or the
// plain envelope (body under the default key).
struct OpenedPacket {
  bool header = false;
  std::vector<uint8_t> body;
};
bool OpenClientPacket(const uint8_t* data, int len, OpenedPacket& out);
// A reply in the given envelope (header: a fresh packet header of the server's own).
std::vector<uint8_t> SealReply(const std::vector<uint8_t>& body, bool header);
// A TCP frame: length (including the 8-byte head), the second word, the packet.
std::vector<uint8_t> MakeFrame(const std::vector<uint8_t>& packet, uint32_t secondWord);

class CDoubleServer {
 public:
  struct Conn {
    int id = 0;
    int fd = -1;
    int tag = 0;
    bool wantPreamble = false;
    bool preambleDone = false;
    std::string preamble;  // the preamble's text when one came
    sockaddr_in peer{};
    std::vector<uint8_t> in;
  };

  CDoubleServer();
  virtual ~CDoubleServer();
  CDoubleServer(const CDoubleServer&) = delete;
  CDoubleServer& operator=(const CDoubleServer&) = delete;

  // Before Start. False when the address cannot be bound.
  bool ListenUdp(const std::string& ip, uint16_t port, int tag);
  // A TCP listener; preamble: every connection starts with the 20-byte (or header + 20) text.
  bool ListenTcp(const std::string& ip, uint16_t port, int tag, bool preamble);
  bool Start();
  void Stop();

  // Any thread. UDP from the endpoint of tag; TCP to an accepted connection.
  void SendUdp(int tag, const std::vector<uint8_t>& bytes, const sockaddr_in& to);
  bool SendTcp(int connId, const std::vector<uint8_t>& bytes);
  // A UDP endpoint on another network (a simulated one, in one process): datagrams of tag leave
  // through send instead of a socket, and that network hands its deliveries in through
  // InjectDatagram (any thread; the handlers run under the server's lock as for a socket). No
  // socket or Start is needed for it.
  using UdpOutlet = std::function<void(const std::vector<uint8_t>& bytes, const sockaddr_in& to)>;
  void SetUdpOutlet(int tag, UdpOutlet send);
  void InjectDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from);
  void CloseConn(int connId);

  // Fault switches: ignore every datagram; refuse connections on listeners of a tag (the
  // listener is closed, so connects fail); receive but never answer; answer with broken bytes.
  std::atomic<bool> m_bDropUdp{false};
  std::atomic<bool> m_bSilent{false};
  std::atomic<bool> m_bGarble{false};
  void SetTcpRefused(int tag, bool refused);

  // Polls pred every 5 ms until it holds or ms pass.
  static bool WaitFor(const std::function<bool()>& pred, int ms);

 protected:
  virtual void OnDatagram(int tag, const uint8_t* data, int len, const sockaddr_in& from) = 0;
  // One whole frame, head included. False closes the connection.
  virtual bool OnFrame(Conn& c, const uint8_t* frame, int len) = 0;

  std::recursive_mutex m_mu;  // held while the handlers run; derived classes guard their records with it

 private:
  struct Endpoint {
    std::string ip;
    uint16_t port = 0;
    int tag = 0;
    bool tcp = false;
    bool preamble = false;
    int fd = -1;
    std::atomic<bool> refused{false};
  };
  void Loop();
  void SyncListeners();
  bool ReadConn(Conn& c);

  std::vector<std::unique_ptr<Endpoint>> m_vecEndpoints;
  std::map<int, Conn> m_mapConns;
  std::map<int, UdpOutlet> m_mapOutlets;  // by tag
  int m_nNextConn = 1;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nSyncs{0};
  std::thread m_thread;
};

}  // namespace vexo_double
