// vexo-httpseed-double: a seed server spoken to over HTTP, on a loopback address. It serves
// one film: "/ss?cont=HASH" with byte ranges (one range: 206 with Content-Range and the total;
// several: 206 multipart/byteranges; none: 200 and the whole film), "/ss?veri=HASH" the
// block-hash table (SHA-1 of every 256 KiB block), and with --redirect answers the film
// requests with a 302 to "/film.bin", served with the same ranges; with --redirect-all the
// block-hash table's request is redirected too (no table is served: a plain file server behind
// a redirecting seed server). Connections stay open (keep-alive) until the client closes them.
// With --stall-after BYTES, once that many bytes of the film were sent (whole answers; the one
// that reaches the count is the last), film requests are read and never answered, and
// "httpseed: stalling after N bytes" is said once: a fetch held part-way, to be stopped there.
// One line per answer goes to stderr.
// Usage: vexo-httpseed-double --ip 127.0.0.K --port N --film PATH --hash HASHTEXT
//        [--redirect | --redirect-all] [--stall-after BYTES]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::vector<char> g_film;
std::string g_table;
std::string g_hash;
std::string g_base;  // "http://ip:port"
bool g_redirect = false;
bool g_redirectAll = false;  // the table's request too
const char kBoundary[] = "vexoseedboundary7d1";
uint64_t g_stallAfter = 0;  // 0: never
std::atomic<uint64_t> g_filmBytesSent{0};
std::atomic<bool> g_stallSaid{false};

// Film requests past the stall point are held: true when this one is not to be answered.
bool Stalled() {
  if (g_stallAfter == 0 || g_filmBytesSent.load() < g_stallAfter) return false;
  if (!g_stallSaid.exchange(true))
    std::fprintf(stderr, "httpseed: stalling after %llu bytes\n", static_cast<unsigned long long>(g_filmBytesSent.load()));
  return true;
}

bool SendAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "bytes=a-b,c-,..." against size; false when unreadable or unsatisfiable.
bool ParseRanges(const std::string& v, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  const std::string lv = Lower(v);
  if (lv.compare(0, 6, "bytes=") != 0) return false;
  size_t i = 6;
  while (i < v.size()) {
    size_t comma = v.find(',', i);
    if (comma == std::string::npos) comma = v.size();
    const std::string part = v.substr(i, comma - i);
    const size_t dash = part.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    const uint64_t a = std::strtoull(part.c_str(), nullptr, 10);
    std::string rest = part.substr(dash + 1);
    rest.erase(std::remove(rest.begin(), rest.end(), ' '), rest.end());
    uint64_t b = rest.empty() ? size - 1 : std::strtoull(rest.c_str(), nullptr, 10);
    if (b >= size) b = size - 1;
    if (a > b) return false;
    out.emplace_back(a, b);
    i = comma + 1;
  }
  return !out.empty();
}

std::string Head(int status, const char* reason, const std::string& fields) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nServer: vexo-httpseed-double\r\n" +
         "Connection: Keep-Alive\r\n" + fields + "\r\n";
}

// Film bytes sent go to *sent when given.
bool ServeBytes(int fd, const char* data, uint64_t size, const std::string& rangeField, const std::string& what,
                uint64_t* sent = nullptr) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t unused = 0;
  if (!sent) sent = &unused;
  if (rangeField.empty()) {
    *sent = size;
    std::fprintf(stderr, "httpseed: 200 %s whole (%llu bytes)\n", what.c_str(), static_cast<unsigned long long>(size));
    return SendAll(fd, Head(200, "OK", "Content-Length: " + std::to_string(size) + "\r\n") + std::string(data, size));
  }
  if (!ParseRanges(rangeField, size, ranges)) {
    std::fprintf(stderr, "httpseed: 416 %s %s\n", what.c_str(), rangeField.c_str());
    return SendAll(fd, Head(416, "Range Not Satisfiable",
                            "Content-Range: bytes */" + std::to_string(size) + "\r\nContent-Length: 0\r\n"));
  }
  const std::string total = "/" + std::to_string(size);
  if (ranges.size() == 1) {
    const auto [a, b] = ranges[0];
    *sent = b - a + 1;
    std::fprintf(stderr, "httpseed: 206 %s %llu-%llu\n", what.c_str(), static_cast<unsigned long long>(a),
                 static_cast<unsigned long long>(b));
    return SendAll(fd, Head(206, "Partial Content",
                            "Content-Range: bytes " + std::to_string(a) + "-" + std::to_string(b) + total +
                                "\r\nContent-Length: " + std::to_string(b - a + 1) + "\r\n") +
                           std::string(data + a, b - a + 1));
  }
  std::string body, list;
  for (const auto& [a, b] : ranges) {
    list += (list.empty() ? "" : ",") + std::to_string(a) + "-" + std::to_string(b);
    body += "\r\n--" + std::string(kBoundary) + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
            std::to_string(a) + "-" + std::to_string(b) + total + "\r\n\r\n";
    body.append(data + a, b - a + 1);
    *sent += b - a + 1;
  }
  body += "\r\n--" + std::string(kBoundary) + "--\r\n";
  std::fprintf(stderr, "httpseed: 206 %s multipart %zu ranges %s\n", what.c_str(), ranges.size(), list.c_str());
  return SendAll(fd, Head(206, "Partial Content",
                          "Content-Type: multipart/byteranges; boundary=" + std::string(kBoundary) +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                         body);
}

void Serve(int fd) {
  std::string buf;
  char chunk[8192];
  for (;;) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > 65536) {
        ::close(fd);
        return;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = buf.substr(0, end + 2);
    buf.erase(0, end + 4);
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    const std::string target = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string range;
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const size_t eol = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, eol - at - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos && Lower(line.substr(0, colon)) == "range") range = line.substr(colon + 1);
      at = eol;
    }
    range.erase(0, range.find_first_not_of(' '));
    bool ok;
    if (target == "/ss?veri=" + g_hash && !g_redirectAll) {
      ok = ServeBytes(fd, g_table.data(), g_table.size(), "", "hash table");
    } else if ((target == "/ss?cont=" + g_hash && g_redirect) || (target == "/ss?veri=" + g_hash && g_redirectAll)) {
      std::fprintf(stderr, "httpseed: 302 %s -> /film.bin\n", target.compare(0, 8, "/ss?veri") == 0 ? "hash table" : "film");
      ok = SendAll(fd, Head(302, "Found", "Location: " + g_base + "/film.bin?start=0\r\nContent-Length: 0\r\n"));
    } else if (target == "/ss?cont=" + g_hash || (g_redirect && target == "/film.bin")) {
      if (Stalled()) continue;  // read on, answer nothing
      uint64_t bytes = 0;
      ok = ServeBytes(fd, g_film.data(), g_film.size(), range, target == "/film.bin" ? "file" : "film", &bytes);
      g_filmBytesSent += bytes;
    } else {
      std::fprintf(stderr, "httpseed: 404 %s\n", target.c_str());
      ok = SendAll(fd, Head(404, "Not Found", "Content-Length: 0\r\n"));
    }
    if (!ok) {
      ::close(fd);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string ip = "127.0.0.1", film;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--ip") ip = v, ++i;
    else if (a == "--port") port = std::atoi(v), ++i;
    else if (a == "--film") film = v, ++i;
    else if (a == "--hash") g_hash = v, ++i;
    else if (a == "--redirect") g_redirect = true;
    else if (a == "--redirect-all") g_redirect = g_redirectAll = true;
    else if (a == "--stall-after") g_stallAfter = std::strtoull(v, nullptr, 10), ++i;
    else {
      std::fprintf(stderr,
                   "usage: vexo-httpseed-double --ip 127.0.0.K --port N --film PATH --hash TEXT [--redirect | "
                   "--redirect-all] [--stall-after BYTES]\n");
      return 2;
    }
  }
  if (ip.compare(0, 4, "127.") != 0) {
    std::fprintf(stderr, "vexo-httpseed-double: binds 127.x addresses only\n");
    return 2;
  }
  std::ifstream in(film, std::ios::binary | std::ios::ate);
  const std::streamoff filmSize = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  g_film.resize(filmSize > 0 ? static_cast<size_t>(filmSize) : 0);
  in.seekg(0);
  if (!in.read(g_film.data(), static_cast<std::streamsize>(g_film.size()))) g_film.clear();
  if (g_film.empty() || g_hash.empty()) {
    std::fprintf(stderr, "vexo-httpseed-double: --film (not empty) and --hash are needed\n");
    return 2;
  }
  for (size_t off = 0; off < g_film.size(); off += 262144) {
    unsigned char h[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(g_film.data() + off), std::min<size_t>(262144, g_film.size() - off), h);
    g_table.append(reinterpret_cast<const char*>(h), sizeof h);
  }
  signal(SIGPIPE, SIG_IGN);
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 16) != 0) {
    std::fprintf(stderr, "vexo-httpseed-double: cannot listen on %s:%d\n", ip.c_str(), port);
    return 1;
  }
  g_base = "http://" + ip + ":" + std::to_string(port);
  std::fprintf(stderr, "vexo-httpseed-double: listening on %s:%d\n", ip.c_str(), port);
  for (;;) {
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(Serve, fd).detach();
  }
}
