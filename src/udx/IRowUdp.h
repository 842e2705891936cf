// The socket thread's three narrow interfaces: the UDP sender a link sends through, the sink that
// receives datagrams and runs sending passes, and the timer the socket thread ticks.
#pragma once

#include <sys/socket.h>

#include <cstdint>

class CUdxBuff;

class IRowUdp {
 public:
  // Sends one datagram. 1 when all of it went out; 0 on any failure (EAGAIN included), so a
  // caller never counts an unsent datagram as sent.
  virtual int __SendUdxBuff(sockaddr* to, uint8_t* data, int len) = 0;
  // With on true: asks the socket thread for a write pass (write true) or a read pass.
  virtual void PostIORequst(bool on, bool write) = 0;
  virtual void SetRead(bool on) = 0;
  virtual ~IRowUdp() = default;
};

class IRowUdpSink {
 public:
  virtual void _OnRead(sockaddr* from, uint8_t* data, int len) = 0;
  virtual void _OnRead(CUdxBuff* buff) = 0;
  virtual int SendBuffs() = 0;  // one sending pass; the number of datagrams it sent
  virtual int PickData() = 0;   // one read pass; the number of datagrams it took
  virtual ~IRowUdpSink() = default;
};

class ISocketTimer {
 public:
  virtual void OnTimer() = 0;

 protected:
  ~ISocketTimer() = default;
};
