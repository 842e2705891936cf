// One reliable stream to a peer as applications see it (IZrUdxConnect), and the callbacks it makes
// to its application (IZrUdxConnectSink).
#pragma once

#include <sys/socket.h>

#include "udx/IUdxPacket.h"

// Callbacks of one stream. They come from the transport's threads and never while the transport
// holds a lock of its own, so a callback may call any operation of the transport (send, close,
// destroy, open another stream). A callback should return quickly: hand the work to a thread of
// the application rather than block the transport's.
//   OnUdxConnect: the socket thread (link handshake), the data thread (stream opened on a link
//     that was already up) or the connect thread (never: time-outs come as OnUdxClose).
//   OnUdxReceive, OnUdxReceiveMsg, OnUdxSend: the data thread, in arrival order.
//   OnUdxClose: the socket thread (link ended), the data thread (closed by the peer), the connect
//     thread (connect time-out), or the thread destroying the manager.
// For the three operations that receive a packet, a nonzero result keeps the packet: the
// application gives it back later through IZrUdxMgr::AddUdxPacketPool. 0 lets the transport
// release it at once.
class IZrUdxConnectSink {
 public:
  // The stream is open (error 0) or was refused by the peer (error 2); packet may be null.
  virtual int OnUdxConnect(int error, IUdxPacket* packet) = 0;
  // In-order stream data.
  virtual int OnUdxReceive(IUdxPacket* packet) = 0;
  // A stream message.
  virtual int OnUdxReceiveMsg(IUdxPacket* packet) = 0;
  // A packet of this stream was acknowledged: there may be room to send.
  virtual void OnUdxSend(int room) = 0;
  // The stream ended: 0 closed by the peer, 3 connect time-out or idle time-out of the link,
  // 5 the peer restarted.
  virtual void OnUdxClose(int error) = 0;

 protected:
  ~IZrUdxConnectSink() = default;
};

// One stream. Made by IZrUdxMgr::CreateConnect or handed to IZrUdxMgrSink::OnAcceptConnect;
// the application ends its use with UdxDestroy, after which it must not touch the pointer.
class IZrUdxConnect {
 public:
  // Non-null: callbacks go to sink. Null: callbacks stop (a callback already under way on
  // another thread finishes).
  virtual void SetSink(IZrUdxConnectSink* sink) = 0;
  // Packets this stream may queue at its link (default 8).
  virtual void SetSendWinSize(int packets) = 0;
  // Ends the stream (the peer gets OnUdxClose(0)); the object stays the application's.
  virtual void UdxClose() = 0;
  // Closes and gives the object back. Does not wait for callbacks running on other threads:
  // the sink must stay valid for a few seconds (the transport's objects are not reissued for 5 s).
  virtual void UdxDestroy() = 0;
  // Opens the stream to host:port (host order), sending data (at most 1266 bytes) with the link's
  // handshake when the link has to be made. 1 when the attempt started (the outcome arrives as
  // OnUdxConnect or OnUdxClose), 0 when the host does not resolve, names this manager, or every
  // stream identifier of the link is in use.
  virtual int UdxConnect(const char* host, short port, const char* data, int len) = 0;
  virtual bool IsUdxConnected() = 0;
  // queued: packets of this stream waiting at its link; true when that reaches the window.
  virtual bool IsFullSendBuf(int& queued) = 0;
  virtual int GetLocalAddr(sockaddr& addr) = 0;
  virtual int GetRemoteAddr(sockaddr& addr) = 0;
  virtual int GetSendWinSize() = 0;
  virtual int GetSendingBufferSize() = 0;
  // Takes as much of data as the stream's window allows, in packets of 1266 bytes; returns the
  // bytes taken (0 when not connected or full). The caller sends the rest after OnUdxSend.
  virtual int SendBuff(const char* data, int len) = 0;
  // One message of at most 1265 bytes; len, or 0 when refused.
  virtual int SendMsg(const char* data, int len) = 0;
  // Congestion control of the stream's link: 0, 1 or 2 (others count as 0).
  virtual void SetControlMethod(int method) = 0;
  virtual int GetControlMethod() = 0;
  // The link's minimum and smoothed round trip in milliseconds; 0 when not connected.
  virtual int GetRTTValue(int& minRtt, int& rtt) = 0;

 protected:
  ~IZrUdxConnect() = default;
};
