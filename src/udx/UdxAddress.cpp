/*
 * Turns host text into an IPv4 socket address, trying the numeric form before a name lookup that
 * may block, and compares addresses in network byte order.
 */
#include "udx/UdxAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

bool UdxResolveHost(const char* host, short port, sockaddr_in& out) {
  if (host == nullptr || *host == 0) return false;
  std::memset(&out, 0, sizeof(out));
  out.sin_family = AF_INET;
  // The cast keeps the bit pattern, so a short of -5536 means port 60000.
  out.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &out.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  bool ok = false;
  for (addrinfo* r = res; r; r = r->ai_next) {
    if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
      out.sin_addr = reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr;
      ok = true;
      break;
    }
  }
  // The result list belongs to this function and is freed whether or not an entry matched.
  freeaddrinfo(res);
  return ok;
}

bool UdxIsOwnAddress(const sockaddr_in& to, const sockaddr_in& local) {
  if (to.sin_port != local.sin_port) return false;
  if (to.sin_addr.s_addr == local.sin_addr.s_addr) return true;
  return to.sin_addr.s_addr == htonl(INADDR_LOOPBACK) || to.sin_addr.s_addr == htonl(INADDR_ANY);
}
