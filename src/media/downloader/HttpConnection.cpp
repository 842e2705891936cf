// HTTP/1.0 exchanges of the block-map downloader.
#include "media/downloader/HttpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/downloader/DownloaderSettings.h"
#include "media/downloader/HttpUrl.h"
#include "port/PortTick.h"

namespace downloader {

namespace {

constexpr size_t kMaxRequest = 2047;
constexpr size_t kMaxHeaderLine = 1020;

// dl_trace prints from level 2 up, so the initial 1 keeps it silent until dl_set_trace_level
// raises it. Relaxed order is enough because no other data depends on this number.
std::atomic<int> g_traceLevel{1};

void SetError(http_record& conn, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Messages go into conn.headers, the field that holds the response head after a successful
// http_exec. After a failure it therefore has to be read as an error text, not as headers.
void SetError(http_record& conn, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  conn.headers = text_vformat(kMaxText, format, ap);
  va_end(ap);
}

// Asks without waiting. A negative descriptor counts as not readable, so an unset cancel or stop
// descriptor is simply skipped. Any reported event counts, including a hang-up at the other end of
// a pipe.
bool IsReadable(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

}  // namespace

std::string text_vformat(size_t max, const char* format, va_list ap) {
  // The extra byte holds the terminator, so up to max characters survive and a longer text is cut.
  std::vector<char> text(max + 1);
  std::vsnprintf(text.data(), text.size(), format, ap);
  return text.data();
}

// Writes at an explicit offset and leaves the descriptor's file position alone. A short write
// continues from where it ended, with pointer, count and offset moved together.
bool pwrite_all(int fd, const void* data, size_t n, int64_t at) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too; retrying it could loop forever.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void dl_set_trace_level(int verbose) { g_traceLevel.store(verbose, std::memory_order_relaxed); }

void dl_trace(const char* format, ...) {
  if (g_traceLevel.load(std::memory_order_relaxed) < 2) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

// Gives 1 when fd has an event, 0 when the deadline has passed and -1 on cancel, stop or a poll
// error. Cancel and stop are tested first on each turn, so they win over a descriptor that is
// ready at the same time.
int io_wait(int fd, short events, const io_limits& limits) {
  for (;;) {
    if (IsReadable(limits.cancel_fd) || IsReadable(limits.stop_fd)) return -1;
    int timeout = -1;
    if (limits.deadline_ms) {
      const uint64_t now = GetTickCount64();
      if (now >= limits.deadline_ms) return 0;
      const uint64_t left = limits.deadline_ms - now;
      // The cap keeps the wait within an int; the loop then works out the rest. With 90000 ms left
      // it polls for 60000, then for about 30000.
      timeout = left > 60000 ? 60000 : static_cast<int>(left);
    }
    pollfd p[3];
    nfds_t n = 0;
    p[n++] = {fd, events, 0};
    if (limits.cancel_fd >= 0) p[n++] = {limits.cancel_fd, POLLIN, 0};
    if (limits.stop_fd >= 0) p[n++] = {limits.stop_fd, POLLIN, 0};
    const int r = poll(p, n, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (nfds_t i = 1; i < n; ++i)
      if (p[i].revents) return -1;
    // Error and hang-up events also end the wait with 1; the caller learns of them from its own
    // next socket call.
    if (p[0].revents) return 1;
  }
}

// Gives 1 once the empty line is reached, 0 when more data is needed and -1 past kMaxHeadBytes.
// State stays in the parser, so a head may arrive in pieces. For "HTTP/1.0 200 OK", CR LF, CR LF,
// "abc" the result is 1 with used at 19, which leaves "abc" as body.
int http_head_parser::feed(const char* data, size_t n, size_t& used) {
  for (used = 0; used < n;) {
    const char c = data[used++];
    if (++consumed > kMaxHeadBytes) return -1;
    if (c == '\r') continue;
    if (c == '\n') {
      if (line_len == 0) return 1;
      line_len = 0;
    } else {
      ++line_len;
    }
    // Text beyond kMaxHead is dropped, but counting goes on so that the end of the head is still
    // found.
    if (head.size() < kMaxHead) head.push_back(c);
  }
  return 0;
}

int tcp_connect(const std::string& host, int port, const std::string& local_if, const io_limits& limits) {
  dl_trace("tcp_connect( %s, %i ) = ", host.c_str(), port);
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  // Starting at EAI_AGAIN lets the loop run the first time; after that only a temporary lookup
  // failure is retried, up to five tries in all.
  int rc = EAI_AGAIN;
  for (int attempt = 0; attempt < 5 && rc == EAI_AGAIN; ++attempt) {
    rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &answer);
  }
  if (rc != 0 || !answer) {
    dl_trace("-1\n");
    return -1;
  }
  // A non-blocking socket makes connect return at once, so the wait runs in io_wait, where the
  // deadline, cancel and stop apply. http_exec relies on the same mode for send and recv.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(answer);
    return -1;
  }
  if (!local_if.empty()) {
    sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, local_if.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      close(fd);
      freeaddrinfo(answer);
      dl_trace("-1\n");
      return -1;
    }
  }
  int ok = connect(fd, answer->ai_addr, answer->ai_addrlen) == 0;
  freeaddrinfo(answer);
  if (!ok && errno == EINPROGRESS && io_wait(fd, POLLOUT, limits) == 1) {
    int err = 0;
    socklen_t len = sizeof(err);
    // A connect that failed also makes the socket writable, so only SO_ERROR tells success from
    // failure.
    ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  if (!ok) {
    close(fd);
    dl_trace("-1\n");
    return -1;
  }
  // Small writes such as a request go out without waiting to be merged with later ones.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in local;
  socklen_t len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) dl_trace("%i\n", ntohs(local.sin_port));
  return fd;
}

// Opens the socket and prepares the fields http_get builds from. With a proxy the connection goes
// to the proxy's address, while conn.host becomes "host:port" for the full URL in the request
// line.
int http_connect(http_record& conn, int proto, const std::string& proxy, const std::string& host, int port,
                 const std::string& user, const std::string& password) {
  conn.proto = proto;
  conn.host = host;
  std::string connectHost = host;
  int connectPort = port;
  if (!proxy.empty()) {
    conn.proxy = 1;
    conn.host = host + ":" + std::to_string(port);
    url_parts parts;
    if (!url_parse(proxy, parts)) {
      // The proxy text may carry a password: it is not repeated.
      SetError(conn, "Invalid proxy string:%s \n", url_redact(proxy).c_str());
      return 0;
    }
    connectHost = parts.host;
    connectPort = parts.port;
  } else {
    conn.proxy = 0;
  }
  conn.fd = tcp_connect(connectHost, connectPort, conn.local_if, conn.limits);
  if (conn.fd < 0) {
    SetError(conn, "Unable to connect to server %s:%i\n", connectHost.c_str(), connectPort);
    return 0;
  }
  // The Basic credentials are encoded once here: user "a" with password "b" gives base64 of "a:b",
  // "YTpi". An empty user name means no Authorization line.
  conn.auth = user.empty() ? std::string() : base64_encode(user + ":" + password);
  if (conn.auth.size() > kMaxText) conn.auth.resize(kMaxText);
  return 1;
}

// Setting fd to -1 makes a second call harmless, so the descriptor is not closed twice.
void http_disconnect(http_record& conn) {
  if (conn.fd > 0) close(conn.fd);
  conn.fd = -1;
}

void http_addheader(http_record& conn, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = text_vformat(kMaxHeaderLine, format, ap);
  va_end(ap);
  text += "\r\n";
  // What does not fit in kMaxRequest is cut without an error. The closing empty line is outside
  // this limit, because http_exec adds it to its own copy.
  const size_t room = kMaxRequest > conn.request.size() ? kMaxRequest - conn.request.size() : 0;
  conn.request.append(text, 0, room);
}

void http_get(http_record& conn, const std::string& path) {
  // This starts the request over, so extra lines from http_addheader have to be added after
  // http_get and before http_exec.
  conn.request.clear();
  if (conn.proxy) {
    http_addheader(conn, "GET %s://%s%s HTTP/1.0", conn.proto == 1 ? "ftp" : "http", conn.host.c_str(), path.c_str());
  } else {
    http_addheader(conn, "GET %s HTTP/1.0", path.c_str());
    http_addheader(conn, "Host: %s", conn.host.c_str());
  }
  if (!conn.auth.empty()) http_addheader(conn, "Authorization: Basic %s", conn.auth.c_str());
  // A first_byte of 0 sends no Range line, and a last_byte of 0 leaves the end open. Both ends are
  // inclusive: 1000 and 1999 ask for "bytes=1000-1999", which is 1000 bytes.
  if (conn.first_byte) {
    if (conn.last_byte)
      http_addheader(conn, "Range: bytes=%lld-%lld", static_cast<long long>(conn.first_byte),
                     static_cast<long long>(conn.last_byte));
    else http_addheader(conn, "Range: bytes=%lld-", static_cast<long long>(conn.first_byte));
  }
}

int http_parse_status(const std::string& head) {
  int status = 0;
  // Skips the protocol word and reads at most three characters of number: "HTTP/1.1 206 Partial
  // Content" gives 206. A head without a number gives 0.
  if (std::sscanf(head.c_str(), "%*s %3i", &status) != 1) return 0;
  return status;
}

int http_exec(http_record& conn) {
  // The request ends with an empty line; it goes out whole (it is far below a socket buffer).
  const std::string out = conn.request + "\r\n";
  size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the process.
    const ssize_t n = send(conn.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && io_wait(conn.fd, POLLOUT, conn.limits) == 1) continue;
    SetError(conn, "Connection gone.\n");
    return 0;
  }
  conn.headers.clear();
  // The head is taken off the socket exactly: what follows it is the body, read by the caller.
  http_head_parser parser;
  char buf[4096];
  for (;;) {
    // Peeking leaves the bytes in the socket, since it is not yet known how many belong to the
    // head. A close before the empty line gives 0 here and fails the exchange.
    const ssize_t n = recv(conn.fd, buf, sizeof(buf), MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (io_wait(conn.fd, POLLIN, conn.limits) == 1) continue;
      SetError(conn, "Connection gone.\n");
      return 0;
    }
    if (n <= 0) {
      SetError(conn, "Connection gone.\n");
      return 0;
    }
    size_t used = 0;
    const int r = parser.feed(buf, static_cast<size_t>(n), used);
    // Take exactly the peeked bytes that belong to the head.
    size_t taken = 0;
    // Removes only the bytes the parser used; they overwrite buf, whose content has already been
    // parsed. If 300 bytes were peeked and the head ends at 180, the other 120 stay for the
    // caller's body reads.
    while (taken < used) {
      const ssize_t m = recv(conn.fd, buf, used - taken, 0);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) {
        SetError(conn, "Connection gone.\n");
        return 0;
      }
      taken += static_cast<size_t>(m);
    }
    if (r < 0) {
      SetError(conn, "Response head too long.\n");
      return 0;
    }
    if (r == 1) break;
  }
  conn.headers = parser.head;
  conn.status = http_parse_status(conn.headers);
  // The request text is replaced by the status line, so another exchange on this record needs a
  // new http_get first.
  conn.request = conn.headers.substr(0, conn.headers.find('\n'));
  return 1;
}

// The name is given with its colon, as in "Content-Length:", and compared without regard to case
// to the first word of each line. The search starts after the status line, and the first match
// wins.
std::optional<std::string> http_header(const http_record& conn, const char* name) {
  const std::string& h = conn.headers;
  const size_t nameLen = std::strlen(name);
  size_t line = h.find('\n');
  while (line != std::string::npos) {
    const size_t start = line + 1;
    const size_t end = h.find('\n', start);
    const std::string text = h.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t w = 0;
    while (w < text.size() && (text[w] == ' ' || text[w] == '\t')) ++w;
    size_t we = w;
    while (we < text.size() && text[we] != ' ' && text[we] != '\t') ++we;
    if (we - w <= 31 && we - w == nameLen && strncasecmp(text.c_str() + w, name, nameLen) == 0) {
      size_t v = we;
      while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
      size_t ve = text.size();
      while (ve > v && (text[ve - 1] == ' ' || text[ve - 1] == '\t')) --ve;
      return text.substr(v, ve - v);
    }
    line = end;
  }
  return std::nullopt;
}

namespace {

// A decimal number of at most 18 digits (no sign); false otherwise.
bool ParseCount(const std::string& text, size_t& pos, int64_t& out) {
  size_t digits = 0;
  int64_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // The bound is tested before the multiplication, so v cannot overflow.
    if (++digits > 18) return false;  // 18 digits stay far below 2^63
    v = v * 10 + (text[pos++] - '0');
  }
  out = v;
  return digits > 0;
}

}  // namespace

// A missing or malformed length gives -2: "12x" stops at position 2 of 3 and is refused. A
// negative number is passed on as it stands, so callers have to handle values below zero.
int64_t http_size(const http_record& conn) {
  const std::optional<std::string> v = http_header(conn, "Content-Length:");
  if (!v) return -2;
  size_t pos = 0;
  const bool negative = !v->empty() && (*v)[0] == '-';
  if (negative) pos = 1;
  int64_t n = 0;
  if (!ParseCount(*v, pos, n) || pos != v->size()) return -2;
  return negative ? -n : n;
}

bool http_content_range(const http_record& conn, int64_t& first, int64_t& last, int64_t& total) {
  const std::optional<std::string> v = http_header(conn, "Content-Range:");
  if (!v || v->compare(0, 6, "bytes ") != 0) return false;
  const std::string& s = *v;
  size_t pos = 6;
  if (pos < s.size() && s[pos] == '*') {
    first = last = -1;
    ++pos;
  } else {
    if (!ParseCount(s, pos, first) || pos >= s.size() || s[pos++] != '-' || !ParseCount(s, pos, last) || last < first)
      return false;
  }
  if (pos >= s.size() || s[pos++] != '/') return false;
  if (pos < s.size() && s[pos] == '*') {
    total = -1;
    ++pos;
  } else if (!ParseCount(s, pos, total)) {
    return false;
  }
  return pos == s.size();
}

void http_decode(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is. Decoded output is not scanned
    // again, so "%2541" becomes "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  text.swap(out);
}

// Only spaces are replaced, so sequences already encoded in the text are not encoded twice.
void http_encode(std::string& text) {
  std::string out;
  for (char c : text) {
    const char* piece = c == ' ' ? "%20" : nullptr;
    const size_t len = piece ? 3 : 1;
    // Stopping before a piece that does not fit keeps "%20" from being cut in half.
    if (out.size() + len > kMaxText) break;
    if (piece) out += piece;
    else out.push_back(c);
  }
  text.swap(out);
}

std::string base64_encode(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, which is read out as four 6-bit indexes from the top
    // down.
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over; the missing ones count as zero bits and are marked with '=':
  // "a" gives "YQ==" and "ab" gives "YWI=".
  if (i < bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace downloader
