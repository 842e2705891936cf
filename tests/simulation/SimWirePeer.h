// A peer spoken by hand on a swarm's simulated network: a transport manager of its own bound to
// one address of the network, taking the first reliable-UDP stream opened to it. It has no thread
// of its own: what arrives is handed to the handlers on the transport's threads, and anything
// timed is sent by the swarm's driver between its runs of the clock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/EngineDatagramNet.h"
#include "udx/IZrUdxConnect.h"
#include "udx/IZrUdxMgr.h"

namespace vexo_sim {

class CSimWirePeer final : public IEngineDatagramReceiver,
                           public IRowUdp,
                           public IZrUdxMgrSink,
                           public IZrUdxConnectSink {
 public:
  // Each handler runs on a transport thread and may call Send.
  // The first 68 bytes of the link (the other side's handshake).
  std::function<void(const uint8_t* hs68)> onHandshake;
  // One whole length-prefixed message after the handshake (data at its length field, total =
  // 4 + length); keep-alives are not handed over.
  std::function<void(const uint8_t* msg, uint32_t total)> onMessage;

  CSimWirePeer() = default;
  ~CSimWirePeer() override { Stop(); }
  CSimWirePeer(const CSimWirePeer&) = delete;
  CSimWirePeer& operator=(const CSimWirePeer&) = delete;

  // Runs on a transport thread once a stream this peer opened is open (it may call Send).
  std::function<void()> onLinked;
  // Runs on a transport thread when the link says it has room again and every byte queued so
  // far has gone (it may call Send).
  std::function<void()> onRoom;

  // Binds ip:port (host order port) on the net and takes the first stream opened there.
  bool Listen(IEngineDatagramNet& net, const std::string& ip, uint16_t port);
  // Binds ip:port on the net (Listen), then opens a stream to toIp:toPort; what Send queued
  // before the stream is open leaves once it is.
  bool Connect(IEngineDatagramNet& net, const std::string& ip, uint16_t port, const std::string& toIp,
               uint16_t toPort) {
    return Listen(net, ip, port) && Open(toIp, toPort);
  }
  bool Open(const std::string& toIp, uint16_t toPort);
  // Queues bytes for the link (any thread); they leave as the link takes them.
  void Send(const std::vector<uint8_t>& bytes);
  bool IsLinked() const { return m_bLinked.load(); }
  void Stop();

  // IEngineDatagramReceiver: the network's datagrams go to the transport.
  void OnDatagram(const sockaddr_in& from, const uint8_t* data, int len) override;
  // IRowUdp: the transport's datagrams leave through the network.
  int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) override;
  void PostIORequst(bool, bool) override {}
  void SetRead(bool) override {}
  // IZrUdxMgrSink and IZrUdxConnectSink (the transport's threads).
  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* c, bool encrypted, sockaddr* from, char* data, int& len) override;
  int OnUdxConnect(int error, IUdxPacket* packet) override;
  int OnUdxReceive(IUdxPacket* packet) override;
  int OnUdxReceiveMsg(IUdxPacket*) override { return 0; }
  void OnUdxSend(int) override;
  void OnUdxClose(int) override { m_bLinked.store(false); }

 private:
  void FlushOut();

  IEngineDatagramNet* m_pNet = nullptr;
  sockaddr_in m_local{};
  IZrUdxMgr* m_pMgr = nullptr;
  std::atomic<IZrUdxConnect*> m_pStream{nullptr};
  std::atomic<bool> m_bLinked{false};
  std::mutex m_inMu;  // the bytes not yet parsed
  std::vector<uint8_t> m_in;
  bool m_bHandshakeSeen = false;
  std::recursive_mutex m_outMu;  // the bytes the link has not taken yet; held while sending
  std::vector<uint8_t> m_out;
  bool m_bFlushing = false;
};

}  // namespace vexo_sim
