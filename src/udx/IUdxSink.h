// Callbacks of the per-peer protocol engine to its link: handshake results, in-order data and
// messages, acknowledged packets, the end of the link and an emptied send channel.
#pragma once

#include <sys/socket.h>

#include <cstdint>

class CUdxBuff;

class IUdxSink {
 public:
  // A connect request arrived; true accepts.
  virtual bool TryAcceptConnect(sockaddr* /*from*/, uint8_t* /*data*/, int /*len*/) { return false; }
  // The reply to that request has been sent.
  virtual void TryAcceptEnd(sockaddr* /*from*/, uint8_t* /*data*/, int /*len*/) {}
  // The peer refused this side's request.
  virtual void OnRemoteEnject(sockaddr* /*from*/, uint8_t* /*data*/, int /*len*/) {}
  // Handshake finished (error 0) or the connect timed out (error 3, data null, len 0).
  virtual void OnConnected(sockaddr* /*peer*/, int /*error*/, uint8_t* /*data*/, int /*len*/) {}
  // An in-order data packet; nonzero keeps the packet (the sink took its own reference).
  virtual int OnUdxReadEvent(CUdxBuff* /*buff*/) { return 0; }
  // A data packet of this side has been acknowledged.
  virtual void OnUdxWriteEvent(uint8_t* /*data*/, int /*len*/) {}
  // An in-order message.
  virtual int OnUdxReadMsgEvent(CUdxBuff* /*buff*/) { return 0; }
  // A message of this side has been acknowledged.
  virtual void OnUdxWriteMsgEvent(uint8_t* /*data*/, int /*len*/) {}
  // The connected link ended: 0 closed by the peer, 3 idle time-out, 5 the peer restarted.
  virtual void OnRemoteBroken(int /*error*/) {}
  // Every data packet of this side has been acknowledged.
  virtual void OnSendDataEmpty() {}

 protected:
  ~IUdxSink() = default;
};
