// Datagram socket helpers of the transport's sender: a send that reports anything short of a
// whole datagram on the wire as failure (EAGAIN included), and larger socket buffers.
#pragma once

#include <sys/socket.h>

#include <cstdint>

// Buffer sizes the transport asks for; the kernel may cap them (net.core.wmem_max/rmem_max).
constexpr int UDX_SOCKET_SNDBUF = 4 * 1024 * 1024;
constexpr int UDX_SOCKET_RCVBUF = 4 * 1024 * 1024;

// 1 when all len bytes left as one datagram; 0 on EAGAIN, ENOBUFS or any other error (one
// diagnostic line for errors other than a full buffer). Interrupted calls are retried.
int UdxSendDatagram(int fd, const sockaddr* to, const uint8_t* data, int len);

// Raises SO_SNDBUF and SO_RCVBUF towards the sizes asked; returns the send buffer size the kernel
// granted (0 when it could not be read).
int UdxRaiseSocketBuffers(int fd, int sndBytes = UDX_SOCKET_SNDBUF, int rcvBytes = UDX_SOCKET_RCVBUF);

// As UdxRaiseSocketBuffers, but leaves a buffer that is already at least the size asked (a shared
// socket whose owner asked for more keeps it).
void UdxGrowSocketBuffers(int fd, int sndBytes = UDX_SOCKET_SNDBUF, int rcvBytes = UDX_SOCKET_RCVBUF);
