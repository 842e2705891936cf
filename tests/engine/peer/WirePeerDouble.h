// A peer that speaks the peer wire by hand over one reliable-UDP stream (a transport manager on
// a loopback socket of its own) or one TCP link, so a test sees exactly what an engine sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "udx/IZrUdxConnect.h"
#include "udx/IZrUdxMgr.h"

class CWirePeerDouble : public IZrUdxMgrSink, public IZrUdxConnectSink {
 public:
  // Each handler runs on the double's own thread; a handler may call Send.
  // The first 68 bytes of the link (the other side's handshake, as it came).
  std::function<void(const uint8_t* hs68)> onHandshake;
  // One whole length-prefixed message after the handshake (data at its length field, total =
  // 4 + length); keep-alives are not handed over.
  std::function<void(const uint8_t* msg, uint32_t total)> onMessage;

  CWirePeerDouble() = default;
  ~CWirePeerDouble() override { Stop(); }
  CWirePeerDouble(const CWirePeerDouble&) = delete;
  CWirePeerDouble& operator=(const CWirePeerDouble&) = delete;

  // Takes the first stream opened to ip:port (host order) over reliable UDP, or the first TCP
  // link there. False when the address cannot be bound.
  bool ListenUdx(uint32_t ip, uint16_t port);
  bool ListenTcp(uint32_t ip, uint16_t port);
  // Opens a reliable-UDP stream from ip (any port) to toIp:toPort.
  bool ConnectUdx(uint32_t ip, uint32_t toIp, uint16_t toPort);
  // Queues bytes for the link (any thread); they leave as the link takes them.
  void Send(const std::vector<uint8_t>& bytes);
  // The link is up (accepted or connected).
  bool IsLinked() const { return m_bLinked.load(); }
  // Bytes received so far.
  uint64_t BytesIn() const { return m_u64In.load(); }
  void Stop();

  // IZrUdxMgrSink and IZrUdxConnectSink (the transport's threads).
  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* c, bool encrypted, sockaddr* from, char* data, int& len) override;
  int OnUdxConnect(int error, IUdxPacket* packet) override;
  int OnUdxReceive(IUdxPacket* packet) override;
  int OnUdxReceiveMsg(IUdxPacket*) override { return 0; }
  void OnUdxSend(int) override { Poke(); }
  void OnUdxClose(int) override { m_bLinked.store(false); }

 private:
  void Poke();
  void Run();
  void TakeInput(std::vector<uint8_t>& in);
  void FlushOut();

  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_bPoked = false;
  std::vector<uint8_t> m_inQueue;   // bytes from the transport's threads, not yet parsed
  std::vector<uint8_t> m_outQueue;  // bytes waiting for room on the link
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bLinked{false};
  std::atomic<uint64_t> m_u64In{0};
  bool m_bHandshakeSeen = false;
  IZrUdxMgr* m_pMgr = nullptr;
  std::atomic<IZrUdxConnect*> m_pStream{nullptr};
  int m_nUdpFd = -1;
  int m_nListenFd = -1;
  int m_nTcpFd = -1;
  std::thread m_thread;
};
