// FeedDouble: the catalogue services as the client sees them, on a loopback address: GET
// requests answered from a fixture folder through FeedRoutes, every request's Cookie and
// Content-Type logged, and fault switches (404, 500, refused connections, a stall, a truncated
// body, a reply that is not XML, an empty reply, the Chinese-named variant of a fixture).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/feed/FeedRoutes.h"

namespace vexo_double {

enum class FeedFault { None, NotFound, ServerError, Refused, Stall, Truncated, NonXml, Empty, Chinese };

// "none", "404", "500", "refused", "stall", "truncated", "nonxml", "empty", "chinese".
bool ParseFeedFault(const std::string& text, FeedFault* fault);
const char* FeedFaultName(FeedFault fault);

struct FeedRequestRecord {
  std::string method;
  std::string target;       // path and query as sent
  std::string cookie;       // the Cookie header(s), "; "-joined; "" when none
  std::string contentType;  // the Content-Type header, "" when none
  int status = 0;           // what was answered (0: no answer, a stall or a refusal)
  FeedFault fault = FeedFault::None;
};

class FeedDouble {
 public:
  static constexpr double kDefaultStallSeconds = 15;

  // fixturesDir holds routes.txt and the fixture files.
  explicit FeedDouble(std::string fixturesDir);
  ~FeedDouble();
  FeedDouble(const FeedDouble&) = delete;
  FeedDouble& operator=(const FeedDouble&) = delete;

  // Binds ip:port (port 0: any free port) and starts serving. Refuses any address outside
  // 127.0.0.0/8, and fails when routes.txt cannot be read.
  bool Start(const std::string& ip = "127.0.0.1", uint16_t port = 0, std::string* error = nullptr);
  void Stop();

  uint16_t port() const { return port_; }
  // "127.0.0.K:port", the value for the client's host settings.
  std::string host() const;
  std::string url(const std::string& target) const { return "http://" + host() + target; }

  // Faults apply to request paths that start with pathPrefix ("" for all); the latest matching
  // switch wins. "refused" applies to the whole server (connections are refused until cleared).
  // Both return once the listener follows the new switches.
  void SetFault(FeedFault fault, const std::string& pathPrefix = "");
  void ClearFaults();
  void SetStallSeconds(double seconds);
  // Serves the fixture file (relative to the fixture folder) for exactly this path.
  void ServeFixture(const std::string& path, const std::string& fixture);

  std::vector<FeedRequestRecord> Requests() const;
  void ClearRequests();
  // Also print one line per request to this stream (the program's log); nullptr: none.
  void SetLogStream(FILE* stream);

 private:
  bool OpenListener();
  void CloseListener();
  void AcceptLoop();
  void Serve(int fd);
  FeedFault FaultFor(const std::string& path) const;
  void WaitApplied(std::unique_lock<std::mutex>& lock);

  FeedRoutes routes_;
  std::string ip_;
  uint16_t port_ = 0;
  std::atomic<int> listenFd_{-1};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex m_;
  std::condition_variable stopCv_;
  std::vector<std::pair<std::string, FeedFault>> faults_;
  uint64_t faultGeneration_ = 0;    // bumped by every change of the switches
  uint64_t appliedGeneration_ = 0;  // what the acceptor has applied to its listener
  std::map<std::string, std::string> overrides_;
  double stallSeconds_ = kDefaultStallSeconds;
  std::vector<FeedRequestRecord> log_;
  FILE* logStream_ = nullptr;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;  // finished ones are joined as new connections come
  std::vector<int> openFds_;
};

}  // namespace vexo_double
