// CHttpRangeDouble: an HTTP file server for the downloader's tests, with byte ranges, a log of
// every request and fault switches (cut or stalled bodies, no ranges, redirect chains, error
// statuses, Basic authorization, throttling). Binds 127.x addresses only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexo_double {

// Bytes served at one path.
class HttpRangeContent {
 public:
  virtual ~HttpRangeContent() = default;
  virtual uint64_t Size() const = 0;
  virtual void Read(uint64_t offset, uint8_t* out, size_t n) const = 0;
};

// The generated pattern of a seed at any offset (the same bytes GeneratedContent serves).
void FillPattern(uint64_t seed, uint64_t offset, uint8_t* out, size_t n);
// size bytes of the pattern of seed: any size without memory or disk.
std::shared_ptr<HttpRangeContent> GeneratedContent(uint64_t size, uint64_t seed);
std::shared_ptr<HttpRangeContent> BytesContent(std::vector<uint8_t> bytes);
// A file on disk (its size when opened); null when it cannot be opened.
std::shared_ptr<HttpRangeContent> FileContent(const std::string& path);

struct HttpRangeFaults {
  bool rangesOff = false;  // 200 and the whole file, whatever Range asks
  int closeMidBody = 0;    // this many answers with a body are cut after closeAfter bytes
  uint64_t closeAfter = 65536;
  int stall = 0;  // this many answers with a body go silent after stallAfter bytes
  uint64_t stallAfter = 65536;
  int redirects = 0;           // redirects before the file is served
  int redirectKind = 0;        // 0 relative name, 1 absolute path, 2 full URL, 3 each in turn
  int status = 0;              // when set, every answer has this status
  std::string user, password;  // Basic authorization required when user is set
  uint64_t throttle = 0;       // bytes per second per connection; 0 none
  uint64_t extraBytes = 0;     // bodies carry this many bytes beyond what their head says
};

struct HttpRangeRequest {
  std::string method, target, path;            // path: target without its query
  std::map<std::string, std::string> headers;  // lower-case names
  bool hasRange = false;
  int64_t first = -1, last = -1;  // the range asked (last -1: to the end)
  int status = 0;
  uint64_t bodyPlanned = 0;  // bytes the head announced
  uint64_t bodySent = 0;
  int64_t startUs = 0, endUs = 0;  // steady-clock microseconds of the request and of the answer's end
};

class CHttpRangeDouble {
 public:
  explicit CHttpRangeDouble(std::string ip = "127.0.0.1", uint16_t port = 0);
  ~CHttpRangeDouble();
  CHttpRangeDouble(const CHttpRangeDouble&) = delete;
  CHttpRangeDouble& operator=(const CHttpRangeDouble&) = delete;

  // False when the address is not 127.x or cannot be bound.
  bool Start();
  void Stop();
  uint16_t Port() const { return m_port; }
  std::string Url(const std::string& path) const;

  void AddContent(const std::string& path, std::shared_ptr<HttpRangeContent> content);
  void SetFaults(const HttpRangeFaults& faults);
  HttpRangeFaults Faults();
  // Every request so far (the body figures filled in once its answer ended).
  std::vector<HttpRangeRequest> Log();
  void ClearLog();
  // Appends one line per finished answer to this file ("" none).
  void SetLogFile(const std::string& path);
  // Bytes of bodies sent in all.
  uint64_t BytesSent() const { return m_bytesSent.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool SendAll(int fd, const char* data, size_t n);
  bool WaitClientGone(int fd, int ms);

  std::string m_ip;
  uint16_t m_port;
  int m_listenFd = -1;
  int m_stopFd = -1;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;
  std::mutex m_mutex;  // everything below
  std::map<std::string, std::shared_ptr<HttpRangeContent>> m_contents;
  HttpRangeFaults m_faults;
  std::vector<HttpRangeRequest> m_log;
  // Entries ClearLog has dropped so far: an answer still under way across a ClearLog finds its
  // entry by its number (dropped ones plus its place), so it never fills in a later request's.
  uint64_t m_logDropped = 0;
  std::string m_logFile;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_workers;
  std::vector<int> m_openFds;
  std::atomic<uint64_t> m_bytesSent{0};
};

}  // namespace vexo_double
