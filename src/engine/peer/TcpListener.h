// CTcpListener and CTcpAcceptClient: the engine's inbound TCP port. Each accepted link is
// read until its first bytes tell what it is (live, plain or enciphered peer handshake, or a
// stream-encryption start) and is then handed to peer admission.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "port/PortSocket.h"

class CEngineContext;
class CTcpListener;

class CTcpAcceptClient : public CPortSocket {
 public:
  static constexpr uint32_t kBufLen = 1536;

  explicit CTcpAcceptClient(CTcpListener* pListener);
  int OnClose(int nErrorCode) override;
  int OnReceive(int nErrorCode) override;
  int OnSend(int) override { return 0; }

  uint64_t GetCreateTick() const { return m_u64Created; }
  uint32_t GetBufferedLen() const { return m_nLen; }

 private:
  void HandOver();

  CTcpListener* m_pListener;
  uint8_t m_Buf[kBufLen];
  uint32_t m_nLen;
  uint64_t m_u64Created;
};

class CTcpListener : public CPortSocket {
 public:
  // Where classified links go (peer admission's OnAcceptTcpConn by default). The taker owns
  // the descriptor from then on.
  using Handler = std::function<bool(int fd, const uint8_t* data, int len)>;

  // Connections one readiness of the listening socket takes at most (the rest wait for the
  // next pass of the socket loop). The socket is made with a queue of 5 finished connections:
  // a flood of links keeps that full, and an honest peer's connection arriving then is lost
  // until its next attempt a second later, so the listener gives it kListenBacklog.
  static constexpr int kMaxAcceptsPerCall = 64;
  static constexpr int kListenBacklog = 256;

  explicit CTcpListener(CEngineContext& ctx);
  ~CTcpListener() override;
  CEngineContext& Context() const { return m_ctx; }

  int AttachListenSocket(int fd);
  void StopListen() { Reset(); }
  void Reset();
  int RemoveAcceptClient(CTcpAcceptClient* pClient);
  int OnAccept(int nErrorCode) override;
  // Closes accept clients silent for longer than the limit (called from OnAccept and by the
  // owner's timer, once a second); the first call gives the listening socket its longer queue.
  void CloseSilentClients();

  void SetHandler(Handler h) { m_handler = std::move(h); }
  bool Deliver(int fd, const uint8_t* data, int len);
  size_t GetClientCount() const { return m_vecClients.size(); }

 private:
  // Gives the listening socket its longer queue, once per socket.
  void LengthenAcceptQueue();

  CEngineContext& m_ctx;
  std::vector<CTcpAcceptClient*> m_vecClients;
  Handler m_handler;
  bool m_bQueueLengthened = false;
};
