// Helpers of the live tests: child processes (nginx, ffmpeg, ffprobe), blocking loopback
// sockets for scripted peers, temp folders and the RTMP byte reader of the peer's side.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "live/rtmp/RtmpPacket.h"

namespace livetest {

using Bytes = std::vector<uint8_t>;

inline bool HaveProgram(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexo_live_XXXXXX").string();
    if (mkdtemp(tmpl.data())) m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A child process whose standard output and error go to a file; killed and reaped at the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& logPath) {
    m_pid = fork();
    if (m_pid == 0) {
      const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nul = open("/dev/null", O_RDONLY);
      if (nul >= 0) dup2(nul, 0);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return m_pid; }
  // Ends the child (SIGTERM, then SIGKILL after 3 s) and reaps it; the exit status.
  int Stop() {
    if (m_pid <= 0) return m_status;
    kill(m_pid, SIGTERM);
    if (!Wait(3000)) {
      kill(m_pid, SIGKILL);
      Wait(-1);
    }
    return m_status;
  }
  // Waits for the child to end by itself (woken by its process descriptor); true when
  // it ended within timeoutMs (-1: no limit).
  bool Wait(int timeoutMs) {
    if (m_pid <= 0) return true;
    const int pfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      const int r = poll(&p, 1, timeoutMs);
      close(pfd);
      if (r != 1) return false;
    }
    if (waitpid(m_pid, &m_status, 0) != m_pid) return false;
    m_pid = -1;
    return true;
  }
  int status() const { return m_status; }

 private:
  pid_t m_pid = -1;
  int m_status = -1;
};

// Runs a program to its end; its output (standard output and error) and exit code.
inline int RunProgram(const std::vector<std::string>& argv, std::string& output, const std::string& scratchDir) {
  const std::string log = scratchDir + "/run.log";
  Child c(argv, log);
  c.Wait(120000);
  const int st = c.Stop();
  output = ReadFile(log);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Blocking loopback listener for scripted peers.
class Listener {
 public:
  explicit Listener(const char* ip = "127.0.0.1") {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(m_fd, 8);
    socklen_t len = sizeof sa;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
  }
  ~Listener() {
    if (m_fd >= 0) close(m_fd);
  }
  uint16_t port() const { return m_port; }
  int fd() const { return m_fd; }
  // The accepted descriptor, or -1 after timeoutMs.
  int Accept(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return accept(m_fd, nullptr, nullptr);
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// Reads exactly n bytes (waiting at most timeoutMs in all); false on end, error or time.
inline bool ReadExactly(int fd, uint8_t* out, size_t n, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t got = 0;
  while (got < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

inline bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Whatever is readable now without waiting.
inline Bytes ReadAvailable(int fd) {
  Bytes out;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// The programs the live tests run as sources and players.
constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr char kRtmpModule[] = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr char kFfprobe[] = "/usr/bin/ffprobe";
constexpr char kRtmpdump[] = "/usr/bin/rtmpdump";

inline bool HaveNginxRtmp() { return HaveProgram(kNginx) && access(kRtmpModule, R_OK) == 0; }

// Waits until a file appears in a folder (inotify), or timeoutMs passes.
inline bool WaitForFile(const std::string& dir, const std::string& name, int timeoutMs) {
  const int fd = inotify_init1(IN_NONBLOCK);
  if (fd < 0) return false;
  inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool found = false;
  while (!found) {
    if (access((dir + "/" + name).c_str(), F_OK) == 0) {
      found = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) == 1) {
      char buf[4096];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  close(fd);
  return found;
}

// The ffmpeg publisher's arguments up to the output URL: a generated H.264 + AAC stream
// (25 fps, one key frame a second) at the given read rate (1: real time).
inline std::vector<std::string> PublisherArgs(const std::string& readRate = "1") {
  return {kFfmpeg,     "-hide_banner",
          "-loglevel", "error",
          "-readrate", readRate,
          "-f",        "lavfi",
          "-i",        "testsrc=size=320x240:rate=25",
          "-f",        "lavfi",
          "-i",        "sine=frequency=440:sample_rate=44100",
          "-c:v",      "libx264",
          "-preset",   "ultrafast",
          "-tune",     "zerolatency",
          "-g",        "25",
          "-pix_fmt",  "yuv420p",
          "-c:a",      "aac",
          "-b:a",      "64k"};
}

// nginx with its RTMP module on ip (a free port), configured from the doubles' template in
// its own temp folder; stopped with the object.
class NginxRtmp {
 public:
  NginxRtmp(const char* ip, const std::string& templatePath) : m_ip(ip) {
    m_port = FreePort(ip);
    std::string conf = ReadFile(templatePath);
    auto fill = [&](const std::string& key, const std::string& value) {
      for (size_t at; (at = conf.find(key)) != std::string::npos;) conf.replace(at, key.size(), value);
    };
    fill("@MODULE@", kRtmpModule);
    fill("@DIR@", m_dir.path());
    fill("@ADDR@", ip);
    fill("@PORT@", std::to_string(m_port));
    std::ofstream(m_dir.file("nginx.conf")) << conf;
    m_nginx = std::make_unique<Child>(std::vector<std::string>{kNginx, "-p", m_dir.path(), "-e",
                                                               m_dir.file("error.log"), "-c", m_dir.file("nginx.conf")},
                                      m_dir.file("nginx.out"));
    // nginx writes its pid file once it listens.
    m_ok = WaitForFile(m_dir.path(), "nginx.pid", 10000);
  }
  bool ok() const { return m_ok; }
  uint16_t port() const { return m_port; }
  std::string Url(const std::string& path) const { return "rtmp://" + m_ip + ":" + std::to_string(m_port) + path; }
  std::string ErrorLog() const { return ReadFile(m_dir.file("error.log")); }
  const TempDir& dir() const { return m_dir; }
  static uint16_t FreePort(const char* ip) {
    Listener l(ip);
    return l.port();
  }

 private:
  std::string m_ip;
  TempDir m_dir;
  uint16_t m_port = 0;
  std::unique_ptr<Child> m_nginx;
  bool m_ok = false;
};

// Splits a chunk stream into messages with one side's header memory and chunk size; the
// Set Chunk Size messages it meets are applied as a peer would.
class MessageReader {
 public:
  explicit MessageReader(uint32_t chunkSize = 128) : m_chunkSize(chunkSize) {}
  // Appends bytes and returns every message now complete (whole units kept in raw).
  std::vector<std::unique_ptr<CRtmpPacket>> Feed(const Bytes& bytes, std::vector<Bytes>* raw = nullptr) {
    m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
    std::vector<std::unique_ptr<CRtmpPacket>> out;
    size_t at = 0;
    while (at < m_buf.size()) {
      uint32_t csid = 0, bh = 0;
      const auto left = static_cast<uint32_t>(m_buf.size() - at);
      if (!CRtmpPacket::ReadBasicHeader(m_buf.data() + at, left, csid, bh)) break;
      const int64_t n = CRtmpPacket::IsHaveRtmpPacket(m_buf.data() + at, left, m_chunkSize, m_headers[csid]);
      if (n < 0) {
        m_bad = true;
        break;
      }
      if (n == 0) break;
      auto pkt =
          CRtmpPacket::ParseRtmpPacket(m_buf.data() + at, static_cast<uint32_t>(n), m_chunkSize, m_headers[csid]);
      if (!pkt) {
        m_bad = true;
        break;
      }
      if (raw) raw->emplace_back(m_buf.begin() + static_cast<long>(at), m_buf.begin() + static_cast<long>(at + n));
      if (pkt->GetMessageType() == RTMP_MSG_SET_CHUNK_SIZE && pkt->GetRawBufferU32(0)) {
        m_chunkSize = pkt->GetRawBufferU32(0) & 0x7FFFFFFF;
      }
      out.push_back(std::move(pkt));
      at += static_cast<size_t>(n);
    }
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(at));
    return out;
  }
  bool bad() const { return m_bad; }
  uint32_t chunkSize() const { return m_chunkSize; }
  void SetChunkSize(uint32_t s) { m_chunkSize = s; }
  size_t pending() const { return m_buf.size(); }

 private:
  uint32_t m_chunkSize;
  RtmpHeaderMap m_headers;
  Bytes m_buf;
  bool m_bad = false;
};

}  // namespace livetest
