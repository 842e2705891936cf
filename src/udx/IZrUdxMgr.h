// The transport's entry point: the manager that shares or owns a UDP socket, turns its datagrams
// into streams, and the sink through which it offers the streams peers open.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "udx/IRowUdp.h"
#include "udx/IUdxPacket.h"
#include "udx/IZrUdxConnect.h"

// Called for each stream a peer opens, on the socket thread (the first stream of a link, with
// the link's handshake) or the data thread (a further stream on a link that is up). data and len
// are the bytes the peer sent with the opening (after the stream sub-header; none for a stream
// opened on a link that was up); the sink may rewrite them, and what it leaves is stored with the
// stream, never sent. The result is the stream's sink, or null to refuse the stream. An accepted
// stream belongs to the application, which ends it with UdxDestroy. The same bytes also arrive as
// the packet of the stream's first OnUdxConnect(0, packet).
class IZrUdxMgrSink {
 public:
  virtual IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* connection, bool encrypted, sockaddr* from, char* data,
                                             int& len) = 0;
  virtual ~IZrUdxMgrSink() = default;
};

// One datagram read by the application from a socket it shares with the manager.
struct UdxRecvDatagram {
  sockaddr_in from;
  const uint8_t* data;
  int len;
};

class IZrUdxMgr {
 public:
  // Binds a socket of the manager's own to any address and port (host order; 0: the system
  // picks) and starts the threads; the socket thread reads it. False when it cannot bind.
  virtual bool Create(short port) = 0;
  // Shares fd: the manager sends through it, and reads it too when bRead is true; otherwise the
  // application reads it and hands transport datagrams over with OnUdpReceive. The first attach
  // starts the threads; a later one only replaces the descriptor.
  virtual bool Attach(int fd, bool bRead) = 0;
  // No socket at all: the threads start, every datagram leaves through out->__SendUdxBuff (from
  // any of the manager's threads, so out must be thread-safe; the caller keeps it alive until
  // Destroy), and the application hands received datagrams over with OnUdpReceive. local is
  // the address GetLocalAddr reports. False when out is null or the manager runs already.
  virtual bool AttachSender(IRowUdp* out, const sockaddr_in& local) = 0;
  virtual int GetLocalAddr(sockaddr& addr) = 0;
  // The sink offered every stream a peer opens (null: streams are refused).
  virtual void SetSink(IZrUdxMgrSink* sink) = 0;
  // Ends every stream and link, stops the threads and deletes the manager; closes the socket
  // only when bCloseSocket is true. Streams the application still holds become inert. Not from
  // a callback of the transport (it waits for the transport's threads to end).
  virtual void Destroy(bool bCloseSocket) = 0;
  // Datagrams the application read from the shared socket; each must have passed the transport's
  // checksum test (a datagram that fails it here too is dropped). Any thread.
  virtual void OnUdpReceive(const char* data, int len, bool unused, unsigned long long unusedTick,
                            const sockaddr* from) = 0;
  virtual void OnUdpReceive(const UdxRecvDatagram* datagrams, int count) = 0;
  // Limits in kilobytes per second (stored; speed control is off unless enabled).
  virtual void SetUploadSpeed(int kilobytesPerSecond) = 0;
  virtual void SetDownloadSpeed(int kilobytesPerSecond) = 0;
  // A new stream (not yet open) whose callbacks go to sink; encrypt: its link enciphers.
  virtual IZrUdxConnect* CreateConnect(IZrUdxConnectSink* sink, bool encrypt) = 0;
  // Seconds, for links made or reset afterwards (at least 6 each).
  virtual void SetTimerTimeout(int connectSeconds, int idleSeconds) = 0;
  // -1: each stream's own method; 0..2: every stream's link uses this one.
  virtual void SetGlobalControlMethod(int method) = 0;
  virtual int GetGlobalControlMethod() = 0;
  // Gives back packets a sink kept (any thread; all of them before the last manager goes); the
  // caller empties the vector.
  virtual void AddUdxPacketPool(std::vector<IUdxPacket*>& packets) = 0;

 protected:
  ~IZrUdxMgr() = default;
};

// A new manager offering accepted streams to sink; Destroy ends it.
IZrUdxMgr* CreateUdxObject(IZrUdxMgrSink* sink);
