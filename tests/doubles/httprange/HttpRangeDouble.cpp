// The HTTP range double.
#include "doubles/httprange/HttpRangeDouble.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vexo_double {

namespace {

// The SplitMix64 step: neighbouring inputs give unrelated outputs, and the same input always gives
// the same one.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Content computed on demand from the seed, so a huge size costs no memory or disk.
class Generated : public HttpRangeContent {
 public:
  Generated(uint64_t size, uint64_t seed) : m_size(size), m_seed(seed) {}
  uint64_t Size() const override { return m_size; }
  void Read(uint64_t offset, uint8_t* out, size_t n) const override { FillPattern(m_seed, offset, out, n); }

 private:
  uint64_t m_size, m_seed;
};

class Bytes : public HttpRangeContent {
 public:
  explicit Bytes(std::vector<uint8_t> b) : m_bytes(std::move(b)) {}
  uint64_t Size() const override { return m_bytes.size(); }
  // No bounds check here: offset + n must stay within Size(), which Serve ensures by clamping each
  // read.
  void Read(uint64_t offset, uint8_t* out, size_t n) const override { std::memcpy(out, m_bytes.data() + offset, n); }

 private:
  std::vector<uint8_t> m_bytes;
};

// Owns the descriptor and closes it when the last shared pointer to the content goes, which may be
// in a Serve thread still answering from it.
class File : public HttpRangeContent {
 public:
  File(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
  ~File() override { close(m_fd); }
  uint64_t Size() const override { return m_size; }
  void Read(uint64_t offset, uint8_t* out, size_t n) const override {
    size_t got = 0;
    while (got < n) {
      // pread takes its own offset and leaves the file position alone, so several answers can read
      // the same descriptor at once.
      const ssize_t r = pread(m_fd, out + got, n - got, static_cast<off_t>(offset + got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // A file that shrank or fails to read yields zeros, so the answer still carries the
    // Content-Length already sent.
    if (got < n) std::memset(out + got, 0, n - got);
  }

 private:
  int m_fd;
  uint64_t m_size;
};

// Steady-clock time: good for differences between log entries, not a time of day.
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters, since std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Also drops a trailing '\r', so Serve can split lines at '\n' alone and still recognise the blank
// line of a CRLF head.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v =
        static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 | static_cast<uint8_t>(in[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  // One or two bytes left over are padded to four characters: "a" gives "YQ==" and "ab" gives
  // "YWI=".
  if (i < in.size()) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], i + 1 < in.size() ? k[(v >> 6) & 63] : '=', '='};
  }
  return out;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n"; false for anything else (then the whole file goes).
bool ParseRange(const std::string& v, int64_t& first, int64_t& last, bool& suffix) {
  // A list of several ranges counts as unparsed too.
  if (v.compare(0, 6, "bytes=") != 0 || v.find(',') != std::string::npos) return false;
  const std::string r = v.substr(6);
  const size_t dash = r.find('-');
  if (dash == std::string::npos) return false;
  const std::string a = r.substr(0, dash), b = r.substr(dash + 1);
  auto num = [](const std::string& s, int64_t& out) {
    // At most 18 digits, so std::stoll cannot overflow and throw. An empty string fails, which
    // rejects "bytes=-".
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoll(s);
    return true;
  };
  suffix = a.empty();
  // In the suffix form, last carries the byte count n and first is left untouched; Serve turns
  // them into positions once it knows the size.
  if (suffix) return num(b, last);
  if (!num(a, first)) return false;
  if (b.empty()) {
    // -1 stands for an open end.
    last = -1;
    return true;
  }
  return num(b, last) && last >= first;
}

}  // namespace

// Each byte depends only on the seed and its own offset, so any range can be produced alone and
// matches the same bytes of a full read. A start inside a word takes that word's tail first:
// offset 13 with n = 10 copies 3 bytes from word 1, then 7 from word 2. Words are laid down in the
// host's byte order.
void FillPattern(uint64_t seed, uint64_t offset, uint8_t* out, size_t n) {
  while (n > 0) {
    const uint64_t word = offset / 8;
    const size_t in = static_cast<size_t>(offset % 8);
    const uint64_t v = Mix(seed ^ (word * 0xD6E8FEB86659FD93ull));
    uint8_t bytes[8];
    std::memcpy(bytes, &v, 8);
    const size_t take = std::min<size_t>(8 - in, n);
    std::memcpy(out, bytes + in, take);
    out += take;
    offset += take;
    n -= take;
  }
}

std::shared_ptr<HttpRangeContent> GeneratedContent(uint64_t size, uint64_t seed) {
  return std::make_shared<Generated>(size, seed);
}

std::shared_ptr<HttpRangeContent> BytesContent(std::vector<uint8_t> bytes) {
  return std::make_shared<Bytes>(std::move(bytes));
}

// Returns null when the path cannot be opened or examined. The size is taken once here, so later
// growth of the file is not served.
std::shared_ptr<HttpRangeContent> FileContent(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_shared<File>(fd, static_cast<uint64_t>(st.st_size));
}

CHttpRangeDouble::CHttpRangeDouble(std::string ip, uint16_t port) : m_ip(std::move(ip)), m_port(port) {}

CHttpRangeDouble::~CHttpRangeDouble() { Stop(); }

// With port 0 the result is usable only after Start, which stores the port the system chose.
std::string CHttpRangeDouble::Url(const std::string& path) const {
  return "http://" + m_ip + ":" + std::to_string(m_port) + path;
}

bool CHttpRangeDouble::Start() {
  in_addr addr;
  // Only loopback addresses are accepted, so the double is never reachable from another machine.
  if (inet_pton(AF_INET, m_ip.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "httprange double: %s is not a 127.x address\n", m_ip.c_str());
    return false;
  }
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr = addr;
  sin.sin_port = htons(m_port);
  socklen_t len = sizeof(sin);
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0 || listen(m_listenFd, 128) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  // Read back from the socket, because a requested port of 0 lets the system pick one.
  m_port = ntohs(sin.sin_port);
  // Stop writes to this once and nobody reads it, so it stays readable and wakes every poll that
  // watches it, in all threads.
  m_stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_acceptor = std::thread(&CHttpRangeDouble::AcceptLoop, this);
  return true;
}

// Ends the threads in a fixed order. The acceptor is joined first so that no new worker can
// appear; then the open sockets are shut down, which frees workers blocked in send or recv; then
// the workers are joined. The descriptors are closed last, since the threads poll them until they
// end.
void CHttpRangeDouble::Stop() {
  // The exchange makes a second call return at once, as when the destructor follows an explicit
  // Stop. A negative descriptor means there is no listener to end.
  if (m_stopping.exchange(true) || m_listenFd < 0) return;
  const uint64_t one = 1;
  if (write(m_stopFd, &one, sizeof(one)) < 0) std::perror("httprange double");
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    for (int fd : m_openFds) shutdown(fd, SHUT_RDWR);
    // Moved out so the joins happen without the lock: Serve takes m_mutex at its end and would
    // otherwise never finish.
    workers.swap(m_workers);
  }
  for (Worker& w : workers) w.thread.join();
  close(m_listenFd);
  close(m_stopFd);
  m_listenFd = -1;
}

// A path added again replaces its content; answers already under way keep the old one through
// their own shared pointer.
void CHttpRangeDouble::AddContent(const std::string& path, std::shared_ptr<HttpRangeContent> content) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_contents[path] = std::move(content);
}

void CHttpRangeDouble::SetFaults(const HttpRangeFaults& faults) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_faults = faults;
}

HttpRangeFaults CHttpRangeDouble::Faults() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_faults;
}

std::vector<HttpRangeRequest> CHttpRangeDouble::Log() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_log;
}

void CHttpRangeDouble::ClearLog() {
  std::lock_guard<std::mutex> g(m_mutex);
  // Keeps entry numbers stable for answers still under way. After 3 entries are dropped, the next
  // one gets number 3 and sits at index 0, found as number minus m_logDropped.
  m_logDropped += m_log.size();
  m_log.clear();
}

void CHttpRangeDouble::SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_logFile = path;
}

void CHttpRangeDouble::AcceptLoop() {
  for (;;) {
    // Rebuilt on each pass with revents zero, so an interrupted poll falls through to another
    // round.
    pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> g(m_mutex);
    // Threads whose answers ended are joined as new ones come.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (it->done->load()) {
        // Joining under m_mutex cannot deadlock: done is set only after Serve has returned, so
        // that thread needs the lock no more.
        it->thread.join();
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
    // Registered before the thread starts and under the same lock, so Stop can find and shut down
    // every socket that has a worker.
    m_openFds.push_back(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({std::thread([this, fd, done] {
                           Serve(fd);
                           done->store(true);
                         }),
                         done});
  }
}

bool CHttpRangeDouble::SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    // A partial send is continued by the loop. MSG_NOSIGNAL turns a vanished client into an error
    // return instead of a SIGPIPE that would end the process.
    const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  // False during a stop even when everything went out, so the sending loop in Serve ends after the
  // current chunk.
  return !m_stopping.load();
}

// True when the client closed, the connection failed or Stop was called; false when ms ran out. A
// negative ms waits without limit.
bool CHttpRangeDouble::WaitClientGone(int fd, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int left = ms < 0 ? -1
                            : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   end - std::chrono::steady_clock::now())
                                                   .count());
    if (ms >= 0 && left <= 0) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    if (poll(p, 2, left) < 0 && errno != EINTR) return true;
    if (p[1].revents) return true;
    if (p[0].revents) {
      // Whatever the client still sends is read and dropped; left unread, it would make each poll
      // return at once.
      char buf[4096];
      const ssize_t r = recv(fd, buf, sizeof(buf), 0);
      if (r <= 0) return true;
    }
  }
}

// Answers one request per connection, in stages: read the head, parse it and copy the settings
// under the lock, choose the answer, log it, send it, then complete the log entry. A client that
// sends no complete head gets no reply and no log entry, only a closed connection.
void CHttpRangeDouble::Serve(int fd) {
  // The request head (up to 16 KiB).
  std::string head;
  char buf[4096];
  bool ok = false;
  while (head.size() < 16384) {
    pollfd p[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    // The 10 seconds apply to each wait for more bytes, not to the whole head.
    if (poll(p, 2, 10000) <= 0 || p[1].revents) break;
    const ssize_t r = recv(fd, buf, sizeof(buf), 0);
    if (r <= 0) break;
    head.append(buf, static_cast<size_t>(r));
    if (head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos) {
      ok = true;
      break;
    }
  }
  HttpRangeRequest req;
  uint64_t logNumber = 0;  // the entry's number since the start, ClearLog's dropped ones included
  HttpRangeFaults faults;
  std::shared_ptr<HttpRangeContent> content;
  std::string logFile;
  if (ok) {
    size_t pos = head.find('\n');
    std::string first = Trim(head.substr(0, pos));
    // Method and target are split at the first and last space, so a target containing spaces
    // survives whole.
    const size_t s1 = first.find(' '), s2 = first.rfind(' ');
    if (s1 != std::string::npos && s2 > s1) {
      req.method = first.substr(0, s1);
      req.target = first.substr(s1 + 1, s2 - s1 - 1);
    }
    while (pos != std::string::npos) {
      const size_t next = head.find('\n', pos + 1);
      const std::string line =
          Trim(head.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
      pos = next;
      if (line.empty()) break;
      const size_t colon = line.find(':');
      // Names are lowered so lookups need only one spelling, and a repeated header keeps its last
      // value. Splitting at the first colon leaves "h:80" whole in "Host: h:80".
      if (colon != std::string::npos) req.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    // A proxy-form target names the origin too: keep its path.
    std::string target = req.target;
    if (target.compare(0, 7, "http://") == 0) {
      const size_t slash = target.find('/', 7);
      target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    req.path = target.substr(0, target.find('?'));
    req.startUs = NowUs();
    std::lock_guard<std::mutex> g(m_mutex);
    // A copy, so a SetFaults call during the answer does not change its delays, lengths or status.
    faults = m_faults;
    auto it = m_contents.find(req.path);
    if (it != m_contents.end()) content = it->second;
    logFile = m_logFile;
  }

  std::string reply;
  uint64_t bodyFirst = 0, bodyLen = 0;
  bool body = false;
  if (ok) {
    std::string target = req.target;
    int hop = 0;
    const size_t q = target.find("hop=");
    // The redirect count travels in the query, so the server keeps no state per client and each
    // chain starts at 0.
    if (q != std::string::npos) hop = std::atoi(target.c_str() + q + 4);
    auto headers = [](int status, const char* text, const std::string& extra) {
      return "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nServer: vexo-httprange-double\r\n" + extra +
             "Connection: close\r\n\r\n";
    };
    // The order decides which fault wins: credentials, then the fixed status, then redirects, and
    // only then whether the path exists and the method is allowed.
    if (!faults.user.empty() &&
        req.headers["authorization"] != "Basic " + Base64(faults.user + ":" + faults.password)) {
      req.status = 401;
      reply = headers(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"double\"\r\nContent-Length: 0\r\n");
    } else if (faults.status) {
      req.status = faults.status;
      // With redirects = 2, the plain target leads to "?hop=1", that one to "?hop=2", and the
      // third request gets the real answer.
      reply = headers(faults.status, "Fault", "Content-Length: 0\r\n");
    } else if (hop < faults.redirects) {
      // Kind 3 cycles through the forms by hop: a name relative to the path, an absolute path,
      // then a full URL. The original query is replaced by the hop count.
      const int kind = faults.redirectKind == 3 ? hop % 3 : faults.redirectKind;
      const std::string name = req.path.substr(req.path.rfind('/') + 1);
      const std::string query = "?hop=" + std::to_string(hop + 1);
      std::string location = kind == 0 ? name + query : kind == 1 ? req.path + query : Url(req.path + query);
      req.status = 302;
      reply = headers(302, "Found", "Location: " + location + "\r\nContent-Length: 0\r\n");
    } else if (!content || (req.method != "GET" && req.method != "HEAD")) {
      req.status = content ? 405 : 404;
      reply = headers(req.status, content ? "Method Not Allowed" : "Not Found", "Content-Length: 0\r\n");
    } else {
      const uint64_t size = content->Size();
      int64_t first = 0, last = -1;
      bool suffix = false;
      const auto r = req.headers.find("range");
      // A Range header that does not parse leaves hasRange false, and the whole content goes out
      // with status 200.
      req.hasRange = r != req.headers.end() && ParseRange(r->second, first, last, suffix);
      if (req.hasRange) {
        // The log keeps what was asked, before any clamping: a suffix range shows first as -1 and
        // last as its byte count. It is recorded even when rangesOff makes the answer ignore it.
        req.first = suffix ? -1 : first;
        req.last = last;
      }
      if (req.hasRange && !faults.rangesOff) {
        if (suffix) {
          // For size 1000, "-500" becomes 500 to 999 and "-2000" becomes 0 to 999. "-0" puts first
          // at 1000, which ends in the 416 below.
          first = last >= static_cast<int64_t>(size) ? 0 : static_cast<int64_t>(size) - last;
          last = static_cast<int64_t>(size) - 1;
        }
        // An open end, or one past the content, becomes the last byte: "990-2000" of 1000 bytes is
        // sent as 990 to 999, with bodyLen 10.
        if (last < 0 || last >= static_cast<int64_t>(size)) last = static_cast<int64_t>(size) - 1;
        if (first >= static_cast<int64_t>(size) || size == 0) {
          req.status = 416;
          reply = headers(416, "Range Not Satisfiable",
                          "Content-Range: bytes */" + std::to_string(size) + "\r\nContent-Length: 0\r\n");
        } else {
          bodyFirst = static_cast<uint64_t>(first);
          bodyLen = static_cast<uint64_t>(last - first + 1);
          req.status = 206;
          reply = headers(206, "Partial Content",
                          "Accept-Ranges: bytes\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                              std::to_string(last) + "/" + std::to_string(size) +
                              "\r\nContent-Length: " + std::to_string(bodyLen) + "\r\n");
          body = true;
        }
      } else {
        bodyLen = size;
        req.status = 200;
        reply = headers(200, "OK",
                        std::string(faults.rangesOff ? "" : "Accept-Ranges: bytes\r\n") +
                            "Content-Length: " + std::to_string(size) + "\r\n");
        body = true;
      }
      // HEAD keeps the headers of the matching GET, length included, but sends no body and so uses
      // up no cut or stall.
      if (req.method == "HEAD") body = false;
    }
    // The length announced to the client; extraBytes are not counted.
    req.bodyPlanned = body ? bodyLen : 0;
    // A request enters the log with its answer's status, before the answer is sent: a client that has
    // what it wants may read the log while this answer is still under way, or cut it.
    std::lock_guard<std::mutex> g(m_mutex);
    logNumber = m_logDropped + m_log.size();
    m_log.push_back(req);
  }

  // A cut or a stall applies to this answer when the fault's count is not used up.
  bool cut = false, stall = false;
  if (body) {
    std::lock_guard<std::mutex> g(m_mutex);
    // Checked and counted down in the shared settings, not in the copy, so answers running at once
    // cannot both take the last cut. Bodies no longer than closeAfter leave the count alone, and a
    // cut is tried before a stall.
    if (m_faults.closeMidBody > 0 && bodyLen > m_faults.closeAfter) {
      --m_faults.closeMidBody;
      cut = true;
    } else if (m_faults.stall > 0 && bodyLen > m_faults.stallAfter) {
      --m_faults.stall;
      stall = true;
    }
  }
  uint64_t sent = 0;
  if (ok && SendAll(fd, reply.data(), reply.size()) && body && content) {
    // The extra bytes go out beyond the Content-Length already announced.
    const uint64_t total = bodyLen + faults.extraBytes;
    // A cut or stalled answer stops short of its Content-Length, and then gets no extra bytes
    // either.
    const uint64_t limit = cut ? faults.closeAfter : stall ? faults.stallAfter : total;
    const size_t chunk =
        faults.throttle ? static_cast<size_t>(std::clamp<uint64_t>(faults.throttle / 50, 1024, 65536)) : 65536;
    std::vector<uint8_t> data(chunk);
    const auto start = std::chrono::steady_clock::now();
    bool alive = true;
    while (alive && sent < limit) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, limit - sent));
      const uint64_t at = bodyFirst + sent;
      const uint64_t size = content->Size();
      // Bytes past the end (the extra-bytes fault) are more of the pattern or zeros.
      const size_t real = at >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size - at));
      // Extra bytes after a range that ends inside the content are the content's own next bytes;
      // only positions at or past its size are filled with 0x5A.
      if (real) content->Read(at, data.data(), real);
      std::fill(data.begin() + static_cast<long>(real), data.begin() + static_cast<long>(n), 0x5A);
      alive = SendAll(fd, reinterpret_cast<const char*>(data.data()), n);
      if (alive) {
        sent += n;
        m_bytesSent += n;
      }
      if (alive && faults.throttle) {
        // Measured from the start of the body rather than the last chunk, so small delays do not
        // add up: at 100000 bytes a second, 50000 bytes are due after 500 ms.
        const auto due = start + std::chrono::microseconds(sent * 1000000 / faults.throttle);
        const auto now = std::chrono::steady_clock::now();
        if (due > now) {
          pollfd p{m_stopFd, POLLIN, 0};
          // Sleeping on the stop descriptor lets Stop end the wait at once.
          poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
          alive = !m_stopping.load();
        }
      }
    }
    // The connection stays open with the body unfinished until the client gives up or Stop is
    // called.
    if (alive && stall) WaitClientGone(fd, -1);
  }
  req.bodySent = sent;
  req.endUs = NowUs();
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // An entry ClearLog dropped while its answer was under way stays dropped.
    if (ok && logNumber >= m_logDropped && logNumber - m_logDropped < m_log.size())
      m_log[logNumber - m_logDropped] = req;
    // Removed before the close below: once closed, the number may be reused, and Stop would then
    // shut down an unrelated descriptor.
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    // Written under m_mutex, so lines of answers ending together do not mix. The lines follow the
    // order in which answers end, while the log in memory follows the order in which they began.
    if (ok && !logFile.empty()) {
      if (FILE* f = std::fopen(logFile.c_str(), "a")) {
        std::fprintf(f, "%s %s range=%lld-%lld status=%d sent=%llu\n", req.method.c_str(), req.target.c_str(),
                     static_cast<long long>(req.first), static_cast<long long>(req.last), req.status,
                     static_cast<unsigned long long>(sent));
        std::fclose(f);
      }
    }
  }
  // A graceful close: the client reads what was sent before it sees the end.
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace vexo_double
