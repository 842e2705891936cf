// CUdp: non-blocking UDP sockets and IPv4 look-ups for the NAT test.
#include "nat/Udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

// The one place where outgoing addresses turn from host to network order. Address 0 stands for any
// local address in a bind.
sockaddr_in MakeAddr(uint32_t dwHostIP, uint16_t wPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(dwHostIP);
  a.sin_port = htons(wPort);
  return a;
}

}  // namespace

int CUdp::openPort(uint16_t wPort, uint32_t dwHostIP) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // An unbound socket leaves here without the larger receive buffer. An address with port 0 goes
  // on to bind, and the system then picks the port.
  if (wPort == 0 && dwHostIP == 0) return fd;
  const sockaddr_in a = MakeAddr(dwHostIP, wPort);
  // Linux silently caps this request at its configured maximum, so success does not mean the full
  // size was granted.
  const int rcvbuf = 8 * 1024 * 1024;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0) {
    closePort(fd);
    return -1;
  }
  return fd;
}

void CUdp::closePort(int& fd) {
  if (fd >= 0) close(fd);
  // Resetting the caller's variable makes a second close harmless; otherwise it could hit an
  // unrelated descriptor that has since received the same number.
  fd = -1;
}

int CUdp::sendMessage(int fd, const uint8_t* pData, int nLen, uint32_t dwHostIP, uint16_t wPort) {
  if (fd < 0 || !pData || nLen <= 0) return 0;
  ssize_t n;
  if (wPort != 0) {
    const sockaddr_in a = MakeAddr(dwHostIP, wPort);
    n = sendto(fd, pData, static_cast<size_t>(nLen), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    n = send(fd, pData, static_cast<size_t>(nLen), MSG_NOSIGNAL);
  }
  if (n == nLen) return 1;
  // A full send buffer gives 0, the same as bad arguments, so the caller can treat it as a lost
  // datagram and not as a broken socket.
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  return 0;
}

int CUdp::getMessage(int fd, uint8_t* pBuf, int& nSize, uint32_t& dwSrcIP, uint16_t& wSrcPort) {
  const int cap = nSize;
  nSize = 0;
  // At least two bytes are needed, one for data and one for the terminator.
  if (fd < 0 || !pBuf || cap <= 1) return 0;
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  // MSG_TRUNC reports the datagram's real length, so an oversized one is recognised.
  const ssize_t n = recvfrom(fd, pBuf, static_cast<size_t>(cap), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &flen);
  // n can exceed the buffer, so this test also protects the write to pBuf[n]. With a capacity of
  // 1500, a datagram of 1499 bytes is accepted and one of 1500 is dropped. On failure nSize stays
  // 0 and the sender outputs are untouched.
  if (n <= 0 || n >= cap || from.sin_family != AF_INET) return 0;
  pBuf[n] = 0;
  nSize = static_cast<int>(n);
  dwSrcIP = ntohl(from.sin_addr.s_addr);
  wSrcPort = ntohs(from.sin_port);
  return 1;
}

uint32_t CUdp::resolveIPv4(const char* pName) {
  if (!pName || !*pName) return 0;
  in_addr a{};
  // Dotted text is converted directly; only other names reach getaddrinfo, which may block on the
  // network.
  if (inet_pton(AF_INET, pName, &a) == 1) return ntohl(a.s_addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(pName, nullptr, &hints, &res) != 0 || !res) return 0;
  uint32_t ip = 0;
  // Stops at the first non-zero address, which is copied out before the list is freed.
  for (const addrinfo* p = res; p && !ip; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in))
      ip = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(res);
  return ip;
}

uint32_t CUdp::hostNameIPv4() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the name even if
  // gethostname does not terminate it.
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return 0;
  return resolveIPv4(name);
}
