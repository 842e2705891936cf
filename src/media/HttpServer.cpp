// The local HTTP file server over civetweb.
#include "media/HttpServer.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/HashText.h"
#include "media/FileSessionSink.h"
#include "media/FileSessionSinkRegistry.h"
#include "media/HttpByteRange.h"

namespace {

// The server's state is never destroyed: a worker or the thread of the blocked start that is
// still there when the process ends finds it as it was.
std::mutex& g_mutex = *new std::mutex;  // everything below
std::condition_variable& g_changed = *new std::condition_variable;
mg_context* ctx = nullptr;
int exit_flag = 0;
bool g_starting = false;
bool g_cancelStart = false;  // a stop came while the server was starting: it stops at once
bool g_closed = false;       // the process is ending: no server starts any more
int g_startsFailed = 0;      // counts failed starts, so waiters see one
int g_portSetting = 9890;
std::string& g_hostSetting = *new std::string("127.0.0.1");
char server_name[41];
// Tests: runs on the starting thread once a start is under way, before the server comes up.
std::function<void()>& g_startHook = *new std::function<void()>;

// Films still arriving, by hash text (upper case): their sink numbers, and a count of the
// requests each has had, so a newer request (the player seeking) ends an older one's wait.
struct ServedFilm {
  long sinkId = 0;
  std::shared_ptr<std::atomic<uint64_t>> requests = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::mutex> readLock = std::make_shared<std::mutex>();  // one read position per film
};
std::mutex& g_filmsMutex = *new std::mutex;
std::map<std::string, ServedFilm>& g_films = *new std::map<std::string, ServedFilm>;
std::atomic<bool> g_stopping{false};

constexpr unsigned kEngineRetryMs = 100;
constexpr int kEngineChunk = 64 * 1024;

bool IsLoopbackHost(const std::string& host) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  return a == 127 && b < 256 && c < 256 && d < 256;
}

std::string UpperHash(const std::string& text) {
  std::string out = text;
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

bool IsHashText(const std::string& text) {
  unsigned char raw[20];
  return text.size() == kHashTextLen && HashFromString(text.c_str(), raw) == 1;
}

// Drops the film's entry when it still names sinkId (its sink has gone or its film is complete:
// the file on disk serves it from now on).
void ForgetFilm(const std::string& hash, long sinkId) {
  std::lock_guard<std::mutex> g(g_filmsMutex);
  auto it = g_films.find(hash);
  if (it != g_films.end() && it->second.sinkId == sinkId) g_films.erase(it);
}

// True when the film's sink is gone or its film has arrived whole.
bool FilmFinished(long sinkId) {
  CFileSessionSink* sink = CFileSessionSinkRegistry::Acquire(sinkId);
  if (!sink) return true;
  const bool complete = sink->GetCurFileComplete() != 0;
  sink->Release();
  return complete;
}

// The socket of a request's client. The library does not hand it out, so it is found among
// the process's sockets by its two ends: the server's port here, the client's address there.
// -1 when none matches.
int ClientSocket(const mg_request_info* ri) {
  if (!ri) return -1;
  in_addr peerAddr{};
  if (inet_pton(AF_INET, ri->remote_addr, &peerAddr) != 1) return -1;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end || fd < 0 || fd == dirfd(d)) continue;
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof(local), peerLen = sizeof(peer);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != ri->server_port)
      continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
        peer.sin_family != AF_INET || peer.sin_addr.s_addr != peerAddr.s_addr ||
        ntohs(peer.sin_port) != ri->remote_port)
      continue;
    found = static_cast<int>(fd);
    break;
  }
  closedir(d);
  return found;
}

// True when the client has closed its end (or the connection failed): nothing it sent is
// consumed.
bool ClientGone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
  char byte;
  return (p.revents & POLLIN) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Serves a film that is still arriving through its engine session, at its full length: a read
// waits for the bytes' blocks; it ends when the client goes, a newer request for the film comes,
// the film's session goes, or the server stops. The status answered, or 0 to leave the request
// to the file server (no live film of that name).
int ServeThroughEngine(mg_connection* conn, const std::string& hash, bool headOnly) {
  ServedFilm film;
  {
    std::lock_guard<std::mutex> g(g_filmsMutex);
    auto it = g_films.find(hash);
    if (it == g_films.end()) return 0;
    film = it->second;
  }
  CFileSessionSink* sink = CFileSessionSinkRegistry::Acquire(film.sinkId);
  if (!sink) {
    ForgetFilm(hash, film.sinkId);
    return 0;
  }
  struct Release {
    CFileSessionSink* s;
    ~Release() { s->Release(); }
  } release{sink};
  const long long size = sink->GetCurFileSize();
  if (sink->GetCurFileComplete() || UpperHash(sink->GetHashName()) != hash) {
    ForgetFilm(hash, film.sinkId);
    return 0;
  }
  if (size <= 0 || !CFileSessionSink::CSessionUse(sink)) return 0;

  long long first = 0, last = size - 1;
  const int ranged = ParseHttpByteRange(mg_get_header(conn, "Range"), size, &first, &last);
  if (ranged < 0) {
    mg_printf(conn,
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%lld\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n",
              size);
    return 416;
  }
  const long long length = last - first + 1;
  if (ranged > 0)
    mg_printf(conn,
              "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\n"
              "Content-Length: %lld\r\nContent-Range: bytes %lld-%lld/%lld\r\nConnection: close\r\n\r\n",
              length, first, last, size);
  else
    mg_printf(conn,
              "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: %lld\r\n"
              "Connection: close\r\n\r\n",
              size);
  const int status = ranged > 0 ? 206 : 200;
  if (headOnly) return status;

  const uint64_t mine = ++*film.requests;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kEngineChunk]);
  long long pos = first;
  int clientFd = -2;  // looked up at the first wait
  while (pos <= last) {
    if (g_stopping.load() || film.requests->load() != mine) break;
    // last - pos + 1 <= size, and the chunk bounds it to an int.
    const int want = static_cast<int>(std::min<long long>(kEngineChunk, last - pos + 1));
    int got = 0;
    const uint64_t seq = sink->GetDataSeq();
    {
      std::lock_guard<std::mutex> g(*film.readLock);
      CFileSessionSink::CSessionUse use(sink);
      if (!use) break;  // the film's session has gone
      use->SetFilePointer(static_cast<uint64_t>(pos));
      got = use->ReadFile(buffer.get(), want);
    }
    if (got < 0) got = 0;
    if (got > want) got = want;
    if (got == 0) {
      // Nothing of those bytes has arrived: wait for the engine (or a stop of the film), as
      // long as the client is there to take them.
      if (clientFd == -2) clientFd = ClientSocket(mg_get_request_info(conn));
      if (ClientGone(clientFd)) break;
      if (sink->WaitForData(kEngineRetryMs, seq) && !CFileSessionSink::CSessionUse(sink)) break;
      continue;
    }
    if (mg_write(conn, buffer.get(), static_cast<size_t>(got)) <= 0) break;  // the client has gone
    pos += got;
  }
  return status;
}

void init_server_name() { std::snprintf(server_name, sizeof(server_name), "Civetweb web server v. %s", mg_version()); }

// A range that starts at or past the end of a file (a player ahead of a growing file) gets 416
// and the file's current length; the library would answer it with an empty 206.
int RefuseRangePastTheEnd(mg_connection* conn, const std::string& path) {
  const char* range = mg_get_header(conn, "Range");
  if (!range || std::strncmp(range, "bytes=", 6) != 0) return 0;
  const char* p = range + 6;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long long first = std::strtoll(p, &end, 10);
  if (errno == ERANGE || *end != '-') return 0;
  const char* root = mg_get_option(mg_get_context(conn), "document_root");
  struct stat st;
  if (!root || stat((std::string(root) + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (first < static_cast<long long>(st.st_size)) return 0;
  mg_printf(conn,
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%lld\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n",
            static_cast<long long>(st.st_size));
  return 416;
}

// Only reads of files below the root: other methods are refused, and so is any path with a ".."
// segment (also when written as "%2e%2e"; the library has decoded it by now).
int BeginRequest(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!ri || !ri->request_method) return 0;
  if (std::strcmp(ri->request_method, "GET") != 0 && std::strcmp(ri->request_method, "HEAD") != 0) {
    mg_send_http_error(conn, 405, "%s", "Method not allowed");
    return 405;
  }
  const char* uri = ri->local_uri_raw ? ri->local_uri_raw : ri->local_uri;
  if (!uri) return 0;
  const std::string path(uri);
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
      mg_send_http_error(conn, 403, "%s", "Forbidden");
      return 403;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // "/<hash>.mp4" of a film still arriving: through the engine, at the film's length.
  if (path.size() == 1 + kHashTextLen + 4 && path[0] == '/' && path.compare(1 + kHashTextLen, 4, ".mp4") == 0) {
    const std::string hash = path.substr(1, kHashTextLen);
    if (IsHashText(hash)) {
      const int status = ServeThroughEngine(conn, UpperHash(hash), std::strcmp(ri->request_method, "HEAD") == 0);
      if (status != 0) return status;
    }
  }
  return RefuseRangePastTheEnd(conn, path);
}

int LogMessage(const mg_connection*, const char* message) {
  std::fprintf(stderr, "HttpServer: %s\n", message);
  return 1;
}

bool verify_document_root(const std::string& root) {
  const std::string folder = root.substr(0, root.find(','));
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Invalid root directory: [%s]: %s\n", folder.c_str(), std::strerror(errno ? errno : ENOTDIR));
    return false;
  }
  return true;
}

// Starts the library with the three options of the server (plus the ones that keep it a plain
// file server: no scripts of any kind run from the folder, no cross-site reads). Null on failure.
mg_context* start_server(const std::string& root, const std::string& host, int port) {
  static std::once_flag libraryInit;
  std::call_once(libraryInit, [] { mg_init_library(0); });
  if (!verify_document_root(root)) return nullptr;
  const std::string ports = host + ":" + std::to_string(port);
  const char* options[] = {"document_root",
                           root.c_str(),
                           "listening_ports",
                           ports.c_str(),
                           "enable_directory_listing",
                           "no",
                           "cgi_pattern",
                           "",
                           "ssi_pattern",
                           "",
                           "access_control_allow_origin",
                           "",
                           "index_files",
                           "",
                           nullptr};
  mg_callbacks callbacks;
  std::memset(&callbacks, 0, sizeof(callbacks));
  callbacks.begin_request = BeginRequest;
  callbacks.log_message = LogMessage;
  mg_context* c = mg_start(&callbacks, nullptr, options);
  if (!c)
    std::fprintf(stderr,
                 "Failed to start civetweb. Maybe some options are assigned bad values?\n"
                 "Try to run with '-e error_log.txt' and check error_log.txt for more information.\n");
  return c;
}

}  // namespace

void startHttpServer(const char* documentRoot, long /*sink*/, char* /*hash*/) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (ctx || g_starting) return;
  if (g_closed) {
    ++g_startsFailed;
    g_changed.notify_all();
    return;
  }
  g_starting = true;
  g_cancelStart = false;
  init_server_name();
  exit_flag = 0;
  const std::string root = documentRoot ? documentRoot : "";
  const int port = g_portSetting;
  const std::string host = g_hostSetting;
  g_stopping = false;
  const std::function<void()> hook = g_startHook;
  lock.unlock();
  if (hook) hook();
  mg_context* started = start_server(root, host, port);
  lock.lock();
  if (started && g_cancelStart) {
    // Stopped while it came up: its threads end before the stop that waits for this returns.
    lock.unlock();
    mg_stop(started);
    started = nullptr;
    lock.lock();
  }
  g_cancelStart = false;
  g_starting = false;
  if (!started) {
    ++g_startsFailed;
    g_changed.notify_all();
    return;
  }
  ctx = started;
  std::fprintf(stderr, "%s started on port(s) %s with web root [%s]\n", server_name,
               mg_get_option(ctx, "listening_ports"), mg_get_option(ctx, "document_root"));
  g_changed.notify_all();
  g_changed.wait(lock, [] { return exit_flag != 0; });
}

void StopHttpServer() {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_starting) {
    // A server coming up now stops as soon as it is up; this returns once its threads ended.
    g_cancelStart = true;
    g_changed.wait(lock, [] { return !g_starting; });
  }
  if (!ctx) return;
  exit_flag = 1;
  g_changed.notify_all();
  std::fprintf(stderr, "Exiting on signal %d, waiting for all threads to finish...", exit_flag);
  std::fflush(stderr);
  mg_context* c = ctx;
  ctx = nullptr;
  g_stopping = true;  // reads waiting for the engine end, so the workers can finish
  lock.unlock();
  mg_stop(c);
  std::fprintf(stderr, " done.\n");
}

void CloseHttpServer() {
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_closed = true;
  }
  StopHttpServer();
}

void ReopenHttpServerForTest() {
  std::lock_guard<std::mutex> g(g_mutex);
  g_closed = false;
}

void SetHttpServerStartHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_startHook = std::move(hook);
}

bool SetHttpServerHost(const char* host) {
  if (!host || !IsLoopbackHost(host)) {
    std::fprintf(stderr, "HttpServer: refused the listening address %s (loopback only)\n", host ? host : "(null)");
    return false;
  }
  std::lock_guard<std::mutex> g(g_mutex);
  g_hostSetting = host;
  return true;
}

std::string GetHttpServerHost() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_hostSetting;
}

bool HttpServerAddFilm(const char* hash, long sinkId) {
  if (!hash || !IsHashText(hash) || sinkId <= 0) return false;
  std::lock_guard<std::mutex> g(g_filmsMutex);
  // Films that have finished arriving, or whose sinks have gone, leave the table.
  std::erase_if(g_films, [](const auto& entry) { return FilmFinished(entry.second.sinkId); });
  ServedFilm& film = g_films[UpperHash(hash)];
  film.sinkId = sinkId;
  return true;
}

size_t HttpServerFilmCount() {
  std::lock_guard<std::mutex> g(g_filmsMutex);
  return g_films.size();
}

void SetHttpServerPort(int port) {
  std::lock_guard<std::mutex> g(g_mutex);
  g_portSetting = port;
}

int GetHttpServerPort() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (ctx) {
    mg_server_port ports[1];
    if (mg_get_server_ports(ctx, 1, ports) >= 1) return ports[0].port;
  }
  return g_portSetting;
}

bool IsHttpServerRunning() {
  std::lock_guard<std::mutex> g(g_mutex);
  return ctx != nullptr;
}

bool WaitHttpServerStarted(double seconds) {
  std::unique_lock<std::mutex> lock(g_mutex);
  const int failed = g_startsFailed;
  g_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                     [failed] { return ctx != nullptr || g_startsFailed != failed; });
  return ctx != nullptr;
}
