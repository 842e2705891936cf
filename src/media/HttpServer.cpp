// The local HTTP file server over civetweb.
#include "media/HttpServer.h"

#include <civetweb.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;  // everything below
std::condition_variable g_changed;
mg_context* ctx = nullptr;
int exit_flag = 0;
bool g_starting = false;
int g_startsFailed = 0;  // counts failed starts, so waiters see one
int g_portSetting = 9890;
char server_name[41];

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
    std::fprintf(stderr, "Invalid root directory: [%s]: %s\n", folder.c_str(),
                 std::strerror(errno ? errno : ENOTDIR));
    return false;
  }
  return true;
}

// Starts the library with the three options of the server (plus the ones that keep it a plain
// file server: no scripts of any kind run from the folder, no cross-site reads). Null on failure.
mg_context* start_server(const std::string& root, int port) {
  static std::once_flag libraryInit;
  std::call_once(libraryInit, [] { mg_init_library(0); });
  if (!verify_document_root(root)) return nullptr;
  const std::string ports = "127.0.0.1:" + std::to_string(port);
  const char* options[] = {"document_root", root.c_str(), "listening_ports", ports.c_str(),
                           "enable_directory_listing", "no", "cgi_pattern", "", "ssi_pattern", "",
                           "access_control_allow_origin", "", "index_files", "", nullptr};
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
  g_starting = true;
  init_server_name();
  exit_flag = 0;
  const std::string root = documentRoot ? documentRoot : "";
  const int port = g_portSetting;
  lock.unlock();
  mg_context* started = start_server(root, port);
  lock.lock();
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
  if (!ctx) return;
  exit_flag = 1;
  g_changed.notify_all();
  std::fprintf(stderr, "Exiting on signal %d, waiting for all threads to finish...", exit_flag);
  std::fflush(stderr);
  mg_context* c = ctx;
  ctx = nullptr;
  lock.unlock();
  mg_stop(c);
  std::fprintf(stderr, " done.\n");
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
