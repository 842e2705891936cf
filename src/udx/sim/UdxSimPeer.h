// One simulated link end for tests and benchmarks: a CUdxSocket with its sender, data-thread
// queues, connect cadence and a small application that sends and checks a byte pattern.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/PortEvent.h"
#include "udx/IMultSocket.h"
#include "udx/IRowUdp.h"
#include "udx/IUdxSink.h"
#include "udx/UdxBuffReciever.h"
#include "udx/UdxSocket.h"
#include "udx/sim/UdxSimSwitch.h"

// Deterministic content of the byte at a stream offset.
uint8_t UdxSimPatternByte(uint64_t seed, uint64_t offset);

struct UdxSimEvent {
  enum Kind { kConnected, kEnject, kBroken, kAccept, kAcceptEnd, kDataEmpty };
  Kind kind;
  int error;
  uint64_t at;
};

class CUdxSimPeer : public IMultSocket,
                    public IUdxSink,
                    public IUdxConnectData,
                    public IRowUdp,
                    public IUdxSimEndpoint {
 public:
  CUdxSimPeer(CUdxSimSwitch* sw, const char* ip, uint16_t port);
  ~CUdxSimPeer() override;

  // --- test controls
  void StartConnect(const sockaddr_in& to);       // TryConnect every 201 ms until the link settles
  void QueueSend(uint64_t bytes, uint64_t seed);  // the application sends this many pattern bytes
  int Count(UdxSimEvent::Kind k, int error = -1) const;
  const sockaddr_in& Addr() const { return m_addr; }

  CUdxSocket sock;
  bool acceptConnects = true;
  bool keepPackets = false;  // sink keeps delivered packets (returns 1 after its own AddRef)
  int failSends = 0;         // the next n sends fail as if the socket buffer were full
  int realFd = -1;           // when set, datagrams go out through this UDP socket, not the switch
  std::vector<UdxSimEvent> events;
  std::vector<std::vector<uint8_t>> messages;     // in-order messages received
  std::vector<std::vector<uint8_t>> connectData;  // data that came with OnConnected
  std::vector<CUdxBuff*> kept;
  uint64_t recvBytes = 0;
  uint64_t recvSeed = 0;
  bool recvCorrupt = false;
  uint64_t firstCorruptAt = ~0ull;
  uint64_t sendTotal = 0, sendOffset = 0, sendSeed = 0;
  uint64_t ackedBytes = 0;
  uint64_t sentDatagrams = 0;
  uint64_t lastRecvAt = 0;  // simulated time of the last datagram that reached this peer
  bool writePending = false;
  bool connecting = false;
  sockaddr_in target{};
  char debugText[1024] = {0};

  // --- driven by CUdxSimWorld
  int DrainDataThread();  // ProcessBuff for every queued delivery and acknowledgement
  int PumpApp();          // the application refills the data queue
  int WritePasses();      // sending passes while a write is pending
  void ConnectRound();

  // --- IMultSocket
  const char* GetDebugStr() override { return debugText; }
  void SetDebugStr(const char* text) override;
  bool IsConnected() override { return sock.IsConnected(); }
  int GetBuffWindow() override { return sock.GetBuffWindow(); }
  void SetBuffWindow(int n) override { sock.SetBuffWindow(n); }
  void ClearBuffWindow() override { sock.ClearBuffWindow(); }
  bool IsFullBuffs() override { return sock.IsFullBuffs(); }
  void Close() override { sock.Close(); }
  int SendBuff(uint8_t* data, int len) override { return sock.SendBuff(data, len, UDX_DATA); }
  int SendMsg(uint8_t* data, int len) override { return sock.SendBuff(data, len, UDX_MSG); }
  int GetLocalAddr(sockaddr& a) override;
  int GetRemoteAddr(sockaddr& a) override;
  void SetSink(IUdxSink*) override;
  CUdxInfo* GetUdxInfo() override { return sock.GetUdxInfo(); }
  UdxCfg* GetUdxCfg() override { return sock.GetUdxCfg(); }
  IUdxConnectData* GetIConnectData() override { return this; }
  uint64_t GetKey() override { return Addr2Int64(reinterpret_cast<const sockaddr_in*>(&m_addr)); }
  CUdxSocket* GetUdxSocket() override { return &sock; }

  // --- IUdxConnectData
  int PutData(const uint8_t* data, int len) override;
  uint8_t* GetByte() override { return m_connectData.data(); }
  int GetLen() override { return static_cast<int>(m_connectData.size()); }

  // --- IUdxSink
  bool TryAcceptConnect(sockaddr* from, uint8_t* data, int len) override;
  void TryAcceptEnd(sockaddr* from, uint8_t* data, int len) override;
  void OnRemoteEnject(sockaddr* from, uint8_t* data, int len) override;
  void OnConnected(sockaddr* peer, int error, uint8_t* data, int len) override;
  int OnUdxReadEvent(CUdxBuff* buff) override;
  void OnUdxWriteEvent(uint8_t* data, int len) override;
  int OnUdxReadMsgEvent(CUdxBuff* buff) override;
  void OnUdxWriteMsgEvent(uint8_t* data, int len) override;
  void OnRemoteBroken(int error) override;
  void OnSendDataEmpty() override;

  // --- IRowUdp
  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override;
  void PostIORequst(bool on, bool write) override;
  void SetRead(bool) override {}

  // --- IUdxSimEndpoint
  void OnSimDatagram(const sockaddr_in& from, const uint8_t* data, int len) override;

  // Every datagram this peer sent, when recording (for golden-byte checks).
  bool recordSent = false;
  std::vector<std::vector<uint8_t>> sentLog;

 private:
  void Log(UdxSimEvent::Kind k, int error);

  CUdxSimSwitch* m_sw;
  sockaddr_in m_addr;
  CUdxBuffReciever m_recv;
  CPortEvent m_dataEvent;
  std::vector<uint8_t> m_connectData;
};
