// Peer addresses of the transport: a host text and port resolved to one IPv4 address, and the
// tests that keep a manager from opening streams to itself.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// A dotted IPv4 text, else the first IPv4 address of a name lookup; port in host order (the
// value of a short is read as unsigned 16 bits). False when neither gives an address.
bool UdxResolveHost(const char* host, short port, sockaddr_in& out);

// Whether to names the manager bound to local: the same address and port, or 127.0.0.1 (or the
// unspecified address) with its port.
bool UdxIsOwnAddress(const sockaddr_in& to, const sockaddr_in& local);
