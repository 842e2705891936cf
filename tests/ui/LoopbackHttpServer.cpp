/*
 * Runs a loopback HTTP server for tests with one accepting thread and one worker thread per
 * connection. A worker parses a single request, records it, passes it to the handler and sends
 * back the raw text it returns, so each connection carries one exchange. The mutex guards the
 * worker list, the open descriptors and the recorded requests, while an atomic flag tells the
 * loops to end.
 */
#include "LoopbackHttpServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace uitest {

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. If bind or listen fails, port_ stays 0.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listenFd_, 16) == 0) {
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  // Once the acceptor is joined, no further worker or descriptor can be added behind the swap
  // below.
  acceptor_.join();
  close(listenFd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without the lock, because serve() takes m_ itself and would otherwise deadlock.
  for (auto& t : workers) t.join();
}

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(m_);
  return seen_;
}

std::string LoopbackHttpServer::reply(int status, const std::string& body, const std::string& extraHeaders) {
  // Each extra header must carry its own CRLF, since the blank line follows directly.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

void LoopbackHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms timeout lets the loop recheck stopping_ when no client connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_);
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  std::string in;
  char buf[4096];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
    // Searching the whole buffer finds a terminator split across two reads.
    headEnd = in.find("\r\n\r\n");
  }
  HttpRequestSeen r;
  const std::string head = in.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  r.method = first.substr(0, first.find(' '));
  r.path = first.substr(first.find(' ') + 1);
  r.path = r.path.substr(0, r.path.find(' '));
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    // The last header has no CRLF, as head was cut before the blank line.
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(pos, e - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "cookie") r.cookieHeaders.push_back(value);
      r.headers[name] = value;
    }
    pos = e + 2;
  }
  const size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
  // Body bytes may already have arrived with the head.
  r.body = in.substr(headEnd + 4);
  while (r.body.size() < length) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.body.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    // Recorded before the handler runs, so the request is visible by the time a client sees its
    // reply.
    seen_.push_back(r);
  }
  const std::string out = handler_(r);
  if (out == kStall) {
    while (!stopping_ && recv(fd, buf, sizeof buf, 0) > 0) {
    }
  } else {
    const std::string pause = kPause;
    size_t from = 0;
    for (;;) {
      const size_t at = out.find(pause, from);
      // "a<pause>b" goes out as "a", then "b" 300 ms later.
      const std::string part = out.substr(from, at == std::string::npos ? std::string::npos : at - from);
      send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      if (at == std::string::npos || stopping_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
      from = at + pause.size();
    }
    shutdown(fd, SHUT_WR);
    // Draining until the client closes avoids a reset that could discard the reply.
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  std::lock_guard<std::mutex> lock(m_);
  // Delisted before closing, under one lock, so the destructor cannot shut down a reused
  // descriptor number.
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  close(fd);
}

}  // namespace uitest
