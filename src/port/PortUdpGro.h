// Coalesced UDP reads: a socket that asks for them (UDP_GRO) may hand over a run of equal-sized
// datagrams from one sender in one read, with the datagram size in a control message.
#pragma once

#include <sys/socket.h>

// Switches coalesced reads on or off; false where the socket or the kernel refuses.
bool PortSetCoalescedReads(int fd, bool on);

// Room a read's control buffer needs for the datagram size.
inline constexpr size_t kPortCoalescedCtrlLen = CMSG_SPACE(sizeof(int));

// The size of each datagram in a coalesced read, or 0 when the read holds one datagram.
int PortCoalescedSegmentSize(const msghdr& h);
