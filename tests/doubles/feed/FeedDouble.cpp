#include "doubles/feed/FeedDouble.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vexo_double {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 1024 * 1024;
constexpr const char* kNotXml = "Service temporarily unavailable <<< this is not xml &&& ]]>\n";

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// "dir/name.ext" -> "dir/name.zh.ext".
std::string ChineseVariant(const std::string& file) {
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file + ".zh";
  return file.substr(0, dot) + ".zh" + file.substr(dot);
}

bool SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ParseFeedFault(const std::string& t, FeedFault* fault) {
  static const std::pair<const char*, FeedFault> kNames[] = {
      {"none", FeedFault::None},       {"404", FeedFault::NotFound}, {"500", FeedFault::ServerError},
      {"refused", FeedFault::Refused}, {"stall", FeedFault::Stall},  {"truncated", FeedFault::Truncated},
      {"nonxml", FeedFault::NonXml},   {"empty", FeedFault::Empty},  {"chinese", FeedFault::Chinese},
  };
  for (const auto& [name, f] : kNames) {
    if (t == name) {
      *fault = f;
      return true;
    }
  }
  return false;
}

const char* FeedFaultName(FeedFault fault) {
  switch (fault) {
    case FeedFault::None: return "none";
    case FeedFault::NotFound: return "404";
    case FeedFault::ServerError: return "500";
    case FeedFault::Refused: return "refused";
    case FeedFault::Stall: return "stall";
    case FeedFault::Truncated: return "truncated";
    case FeedFault::NonXml: return "nonxml";
    case FeedFault::Empty: return "empty";
    case FeedFault::Chinese: return "chinese";
  }
  return "?";
}

FeedDouble::FeedDouble(std::string fixturesDir) { routes_.load(fixturesDir, nullptr); }

FeedDouble::~FeedDouble() { Stop(); }

std::string FeedDouble::host() const { return ip_ + ":" + std::to_string(port_); }

bool FeedDouble::Start(const std::string& ip, uint16_t port, std::string* error) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
    if (error) *error = "refusing to bind " + ip + ": only 127.0.0.0/8 addresses";
    return false;
  }
  std::string routesError;
  if (!routes_.load(routes_.fixturesDir(), &routesError)) {
    if (error) *error = routesError;
    return false;
  }
  ip_ = ip;
  port_ = port;
  if (!OpenListener()) {
    if (error) *error = "cannot listen on " + ip + ":" + std::to_string(port);
    return false;
  }
  stopping_ = false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

bool FeedDouble::OpenListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listenFd_ = fd;
  return true;
}

void FeedDouble::CloseListener() {
  const int fd = listenFd_.exchange(-1);
  if (fd >= 0) close(fd);
}

void FeedDouble::Stop() {
  if (!acceptor_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  acceptor_.join();
  CloseListener();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> g(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
}

void FeedDouble::AcceptLoop() {
  // The listener is opened and closed on this thread only, so "refused" can come and go.
  while (!stopping_) {
    bool refused;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> g(m_);
      refused =
          std::any_of(faults_.begin(), faults_.end(), [](const auto& f) { return f.second == FeedFault::Refused; });
      generation = faultGeneration_;
    }
    if (refused && listenFd_ >= 0) CloseListener();
    if (!refused && listenFd_ < 0 && !OpenListener()) {
      std::fprintf(stderr, "feed double: cannot listen again on %s:%u: %s\n", ip_.c_str(), static_cast<unsigned>(port_),
                   std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      appliedGeneration_ = generation;
    }
    stopCv_.notify_all();
    if (listenFd_ < 0) {
      std::unique_lock<std::mutex> lk(m_);
      stopCv_.wait_for(lk, std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::vector<Worker> finished;
    {
      std::lock_guard<std::mutex> g(m_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(*it));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
      openFds_.push_back(fd);
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back({std::thread([this, fd, done] {
                            Serve(fd);
                            done->store(true);
                          }),
                          done});
    }
    for (auto& w : finished) w.thread.join();
  }
}

FeedFault FeedDouble::FaultFor(const std::string& path) const {
  FeedFault f = FeedFault::None;
  for (const auto& [prefix, fault] : faults_) {
    if (path.compare(0, prefix.size(), prefix) == 0) f = fault;
  }
  return f;
}

void FeedDouble::Serve(int fd) {
  std::string in;
  char buf[4096];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos && in.size() < kMaxHead) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    headEnd = in.find("\r\n\r\n");
  }
  FeedRequestRecord rec;
  std::string reply;
  bool stall = false;
  if (headEnd != std::string::npos) {
    const std::string head = in.substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    rec.method = first.substr(0, sp1);
    if (sp1 != std::string::npos)
      rec.target = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    size_t contentLength = 0;
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      const std::string line = head.substr(pos, e - pos);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "cookie") rec.cookie += (rec.cookie.empty() ? "" : "; ") + value;
        if (name == "content-type") rec.contentType = value;
        if (name == "content-length")
          contentLength = std::min<size_t>(std::strtoull(value.c_str(), nullptr, 10), kMaxBody);
      }
      pos = e + 2;
    }
    size_t have = in.size() - (headEnd + 4);
    while (have < contentLength) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }

    const std::string path = rec.target.substr(0, rec.target.find('?'));
    std::string file, contentType = "application/octet-stream";
    {
      std::lock_guard<std::mutex> g(m_);
      rec.fault = FaultFor(path);
      if (auto o = overrides_.find(path); o != overrides_.end()) {
        file = routes_.fixturesDir() + "/" + o->second;
        for (const FeedRoute& r : routes_.routes()) {
          if (FeedRoutes::matchPattern(r.pattern, path, nullptr)) {
            contentType = r.contentType;
            break;
          }
        }
      } else if (auto m = routes_.match(rec.method, rec.target)) {
        file = m->file;
        contentType = m->route->contentType;
      }
    }
    std::string body;
    int status = 200;
    if (rec.fault == FeedFault::Chinese && !file.empty()) {
      const std::string zh = ChineseVariant(file);
      if (std::ifstream(zh)) file = zh;
    }
    if (file.empty() || !ReadFile(file, &body)) status = 404;
    switch (rec.fault) {
      case FeedFault::NotFound: status = 404; break;
      case FeedFault::ServerError: status = 500; break;
      case FeedFault::NonXml: status = 200, body = kNotXml, contentType = "text/plain"; break;
      case FeedFault::Empty: status = 200, body.clear(); break;
      case FeedFault::Stall: stall = true; break;
      default: break;
    }
    if (status != 200) body = std::string(Reason(status)) + "\n", contentType = "text/plain";
    if (!stall) {
      rec.status = status;
      reply = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\nContent-Type: " + contentType +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      // A truncated reply promises the whole body and ends half way.
      reply += rec.fault == FeedFault::Truncated ? body.substr(0, body.size() / 2) : body;
    }
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(rec);
    if (logStream_) {
      std::fprintf(logStream_, "%s %s status=%d fault=%s cookie=\"%s\" content-type=\"%s\"\n", rec.method.c_str(),
                   rec.target.c_str(), rec.status, FeedFaultName(rec.fault), rec.cookie.c_str(),
                   rec.contentType.c_str());
      std::fflush(logStream_);
    }
  }
  if (stall) {
    std::unique_lock<std::mutex> lk(m_);
    stopCv_.wait_for(lk, std::chrono::duration<double>(stallSeconds_), [this] { return stopping_.load(); });
  } else if (!reply.empty() && SendAll(fd, reply)) {
    shutdown(fd, SHUT_WR);
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  std::lock_guard<std::mutex> g(m_);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  close(fd);
}

void FeedDouble::WaitApplied(std::unique_lock<std::mutex>& lock) {
  const uint64_t want = ++faultGeneration_;
  if (!acceptor_.joinable()) return;
  stopCv_.wait_for(lock, std::chrono::seconds(5), [&] { return appliedGeneration_ >= want || stopping_; });
}

void FeedDouble::SetFault(FeedFault fault, const std::string& pathPrefix) {
  std::unique_lock<std::mutex> lock(m_);
  faults_.emplace_back(pathPrefix, fault);
  WaitApplied(lock);
}

void FeedDouble::ClearFaults() {
  std::unique_lock<std::mutex> lock(m_);
  faults_.clear();
  WaitApplied(lock);
}

void FeedDouble::SetStallSeconds(double seconds) {
  std::lock_guard<std::mutex> g(m_);
  stallSeconds_ = seconds;
}

void FeedDouble::ServeFixture(const std::string& path, const std::string& fixture) {
  std::lock_guard<std::mutex> g(m_);
  overrides_[path] = fixture;
}

std::vector<FeedRequestRecord> FeedDouble::Requests() const {
  std::lock_guard<std::mutex> g(m_);
  return log_;
}

void FeedDouble::ClearRequests() {
  std::lock_guard<std::mutex> g(m_);
  log_.clear();
}

void FeedDouble::SetLogStream(FILE* stream) {
  std::lock_guard<std::mutex> g(m_);
  logStream_ = stream;
}

}  // namespace vexo_double
