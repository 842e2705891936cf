// CUdp: the UDP socket functions of the NAT test (open, send, receive one datagram) and the
// address look-ups it needs (the server's name, the device's own host-name address).
#pragma once

#include <cstdint>

class CUdp {
 public:
  // A non-blocking UDP socket with address reuse requested (a refusal is ignored). With port
  // and address both 0 it stays unbound; otherwise it is bound to them (any address when
  // dwHostIP is 0) and gets an 8 MiB receive buffer; a failure of either closes it. -1 on failure.
  static int openPort(uint16_t wPort, uint32_t dwHostIP);
  static void closePort(int& fd);

  // Sends to dwHostIP:wPort (host order), or on a connected socket when wPort is 0.
  // 1 when everything was sent, -1 on an error other than would-block, 0 otherwise.
  static int sendMessage(int fd, const uint8_t* pData, int nLen, uint32_t dwHostIP, uint16_t wPort);

  // One datagram into pBuf (nSize in: capacity, out: length), terminated by a NUL byte; the
  // sender in host order. 1 on success; 0 on an error, an empty datagram, or one that does not
  // leave a byte free for the terminator (such a datagram is consumed and dropped).
  static int getMessage(int fd, uint8_t* pBuf, int& nSize, uint32_t& dwSrcIP, uint16_t& wSrcPort);

  // A dotted address, else the first IPv4 address of a name look-up; host order, 0 on failure.
  static uint32_t resolveIPv4(const char* pName);
  // The first IPv4 address the device's host name resolves to (host order), 0 on failure.
  static uint32_t hostNameIPv4();
};
