/*
 * Sends single datagrams without blocking and adjusts a socket's kernel buffers. The functions
 * share no state; each works only on the descriptor passed in.
 */
#include "udx/UdxSocketUtil.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

int UdxSendDatagram(int fd, const sockaddr* to, const uint8_t* data, int len) {
  if (fd < 0 || to == nullptr || data == nullptr || len <= 0) return 0;
  for (;;) {
    // MSG_DONTWAIT keeps this call from blocking even on a blocking descriptor; the address length
    // is fixed to IPv4.
    const ssize_t n = sendto(fd, data, static_cast<size_t>(len), MSG_DONTWAIT, to, sizeof(sockaddr_in));
    if (n == len) return 1;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS)
      std::fprintf(stderr, "udx: sendto of %d bytes failed: %s\n", len, std::strerror(errno));
    return 0;
  }
}

int UdxRaiseSocketBuffers(int fd, int sndBytes, int rcvBytes) {
  if (fd < 0) return 0;
  // Results are ignored because the kernel may cap a request; reading the size back shows what was
  // granted.
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndBytes, sizeof(sndBytes));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBytes, sizeof(rcvBytes));
  int got = 0;
  socklen_t gl = sizeof(got);
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &gl) != 0) return 0;
  return got;
}

void UdxGrowSocketBuffers(int fd, int sndBytes, int rcvBytes) {
  if (fd < 0) return;
  // The kernel reports twice the size it was asked for (its bookkeeping share included).
  for (const auto& [opt, want] : {std::pair{SO_SNDBUF, sndBytes}, std::pair{SO_RCVBUF, rcvBytes}}) {
    int got = 0;
    socklen_t gl = sizeof(got);
    // With 4 MiB wanted, a reported 8 MiB halves to 4 MiB and is left alone.
    if (getsockopt(fd, SOL_SOCKET, opt, &got, &gl) == 0 && got / 2 >= want) continue;
    setsockopt(fd, SOL_SOCKET, opt, &want, sizeof(want));
  }
}
