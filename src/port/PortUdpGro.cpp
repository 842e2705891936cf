/*
 * Sets the UDP_GRO socket option and finds the datagram size among a received header's control
 * messages; built without UDP_GRO, the switch fails and the size is 0.
 */
#include "port/PortUdpGro.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <cstring>

bool PortSetCoalescedReads(int fd, bool on) {
#ifdef UDP_GRO
  const int v = on ? 1 : 0;
  return setsockopt(fd, SOL_UDP, UDP_GRO, &v, sizeof(v)) == 0;
#else
  (void)fd;
  (void)on;
  return false;
#endif
}

int PortCoalescedSegmentSize(const msghdr& h) {
#ifdef UDP_GRO
  msghdr& m = const_cast<msghdr&>(h);  // CMSG_NXTHDR takes a mutable header; nothing is written
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int seg = 0;
      // Copied bytewise, since control data need not be aligned for an int.
      std::memcpy(&seg, CMSG_DATA(c), sizeof(seg));
      return seg > 0 ? seg : 0;
    }
  }
#else
  (void)h;
#endif
  return 0;
}
