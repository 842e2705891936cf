// A tiny HTTP/1.1 server on 127.0.0.1 for the client tests: records every request and answers
// through a handler the test sets (a full raw reply, or a stall that never answers).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

struct HttpRequestSeen {
  std::string method, path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::vector<std::string> cookieHeaders;      // every Cookie line, as sent
  std::string body;
};

class LoopbackHttpServer {
 public:
  // Handler result: a full raw reply, or kStall to keep the connection open and silent.
  static constexpr const char* kStall = "<stall>";
  // Within a reply, kPause splits it into parts that go out kPauseMs apart (a slow sender).
  static constexpr const char* kPause = "<pause>";
  static constexpr int kPauseMs = 300;
  using Handler = std::function<std::string(const HttpRequestSeen&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<HttpRequestSeen> requests() const;

  static std::string reply(int status, const std::string& body, const std::string& extraHeaders = "");

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
  std::vector<HttpRequestSeen> seen_;
};

}  // namespace uitest
