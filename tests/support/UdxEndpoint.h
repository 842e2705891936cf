// Reliable-UDP endpoints for tests over real loopback sockets: bound datagram sockets, and a
// protocol engine driven the way the transport's threads drive it (a socket thread for
// datagrams in, sending passes and the 26 ms timer; a data thread for deliveries and
// acknowledgements; a connect thread sending a request every 200 ms).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "port/PortEvent.h"
#include "udx/IMultSocket.h"
#include "udx/IRowUdp.h"
#include "udx/IUdxSink.h"
#include "udx/UdxBuffReciever.h"
#include "udx/UdxSocket.h"

namespace testsupport {

// A UDP socket bound to ip (a 127.x.y.z address) and port (0: any), with raised buffers; -1
// when it cannot be made.
int BindUdp(const char* ip, uint16_t port = 0);
// The address a socket is bound to.
sockaddr_in LocalAddr(int fd);

// One end of a reliable-UDP link on its own loopback socket. Received data is checked against
// the seeded pattern UdxSimPatternByte(recvSeed, offset); messages are counted.
class UdxLoopbackEnd : public IMultSocket, public IUdxSink, public IUdxConnectData, public IRowUdp {
 public:
  explicit UdxLoopbackEnd(const char* ip);
  ~UdxLoopbackEnd() override;
  UdxLoopbackEnd(const UdxLoopbackEnd&) = delete;
  UdxLoopbackEnd& operator=(const UdxLoopbackEnd&) = delete;

  // Starts the socket and data threads; with connectTo, the connect thread too.
  void Start(const sockaddr_in* connectTo);
  // Stops and joins the threads.
  void Stop();

  const sockaddr_in& Addr() const { return m_addr; }
  CUdxSocket sock;
  std::atomic<uint64_t> recvBytes{0};
  std::atomic<bool> corrupt{false};
  std::atomic<int> messages{0};
  std::atomic<int> connected{0};
  std::atomic<int> broken{0};
  uint64_t recvSeed = 0;

  // IMultSocket
  const char* GetDebugStr() override { return ""; }
  void SetDebugStr(const char*) override {}
  bool IsConnected() override { return sock.IsConnected(); }
  int GetBuffWindow() override { return sock.GetBuffWindow(); }
  void SetBuffWindow(int n) override { sock.SetBuffWindow(n); }
  void ClearBuffWindow() override { sock.ClearBuffWindow(); }
  bool IsFullBuffs() override { return sock.IsFullBuffs(); }
  void Close() override { sock.Close(); }
  int SendBuff(uint8_t* d, int l) override { return sock.SendBuff(d, l, UDX_DATA); }
  int SendMsg(uint8_t* d, int l) override { return sock.SendBuff(d, l, UDX_MSG); }
  int GetLocalAddr(sockaddr& a) override;
  int GetRemoteAddr(sockaddr&) override { return 0; }
  void SetSink(IUdxSink*) override {}
  CUdxInfo* GetUdxInfo() override { return sock.GetUdxInfo(); }
  UdxCfg* GetUdxCfg() override { return sock.GetUdxCfg(); }
  IUdxConnectData* GetIConnectData() override { return this; }
  uint64_t GetKey() override;
  CUdxSocket* GetUdxSocket() override { return &sock; }
  // IUdxConnectData
  int PutData(const uint8_t*, int) override { return 0; }
  uint8_t* GetByte() override { return nullptr; }
  int GetLen() override { return 0; }
  // IUdxSink (socket, connect and data threads)
  bool TryAcceptConnect(sockaddr*, uint8_t*, int) override { return true; }
  void OnConnected(sockaddr*, int error, uint8_t*, int) override;
  void OnRemoteBroken(int) override { ++broken; }
  int OnUdxReadEvent(CUdxBuff* b) override;
  int OnUdxReadMsgEvent(CUdxBuff*) override;
  // IRowUdp (any thread)
  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override;
  void PostIORequst(bool on, bool write) override;
  void SetRead(bool) override {}

 private:
  void Wake();
  void SocketLoop();
  void DataLoop();
  void ConnectLoop();

  int m_fd = -1;
  int m_wake = -1;
  sockaddr_in m_addr{};
  sockaddr_in m_target{};
  CUdxBuffReciever m_recv;
  CPortEvent m_dataEvent;
  std::atomic<bool> m_writePending{false};
  std::atomic<bool> m_stop{false};
  std::thread m_socketThread, m_dataThread, m_connectThread;
};

}  // namespace testsupport
