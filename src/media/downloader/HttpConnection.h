// One HTTP/1.0 exchange of the block-map downloader: TCP connect (direct or to a proxy), the GET
// request with Basic authorization and a byte range, and the response head read and parsed.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace downloader {

// Bounds of every wait on a socket: a wait ends early when one of the two descriptors becomes
// readable (a connection's cancel signal, the download's stop signal) or the deadline passes.
struct io_limits {
  int cancel_fd = -1;
  int stop_fd = -1;
  uint64_t deadline_ms = 0;  // GetTickCount64() value; 0 = none
};

// Waits until fd is ready for events. 1 ready, 0 deadline passed, -1 cancelled or failed.
int io_wait(int fd, short events, const io_limits& limits);

// The response head parser: bytes in, the head as kept text out. Carriage returns are dropped;
// the head ends at a line feed on an empty line. At most kMaxHead characters are kept, at most
// kMaxHeadBytes are read before the head counts as broken.
struct http_head_parser {
  static constexpr size_t kMaxHead = 2047;
  static constexpr size_t kMaxHeadBytes = 65536;
  std::string head;
  size_t line_len = 0;
  size_t consumed = 0;
  // Takes bytes until the head ends. Returns 1 when it ended (used = bytes of data that belong
  // to the head), 0 when more bytes are needed (all used), -1 when the head is too long.
  int feed(const char* data, size_t n, size_t& used);
};

struct http_record {
  std::string host;                       // server name, or "host:port" of the target through a proxy
  std::string auth;                       // Base64 of "user:password", empty without a user
  std::string request;                    // the request being built; after the head is read, its status line
  std::string headers;                    // the response head (lines end with '\n'), or the last error text
  int proto = 2;                          // 1 FTP, 2 HTTP
  int proxy = 0;                          // 1 through a proxy
  int64_t first_byte = 0, last_byte = 0;  // the requested range
  int status = 0;                         // the response status code
  int fd = -1;                            // the socket, -1 when closed
  std::string local_if;                   // local address to bind ("" any)
  io_limits limits;                       // bounds of every wait of this exchange
};

// Opens the TCP connection to host:port, or through proxy (a URL-like text; "" none). 1 on
// success; 0 with the error text in headers.
int http_connect(http_record& conn, int proto, const std::string& proxy, const std::string& host, int port,
                 const std::string& user, const std::string& password);
void http_disconnect(http_record& conn);
// Starts the request: the GET line for path (and the Host line), Authorization when auth is set,
// and the Range line for first_byte..last_byte (none when first_byte is 0).
void http_get(http_record& conn, const std::string& path);
// Appends one request line (cut to 1020 characters) and "\r\n", as far as 2047 characters allow.
void http_addheader(http_record& conn, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends the request and reads the response head; 1 when a head arrived (status set), 0 with
// the error text in headers.
int http_exec(http_record& conn);
// The status line parsed: the code after the first word ("%*s %3i"), 0 when none.
int http_parse_status(const std::string& head);
// The rest of the first line (after its first word, at most 31 characters) that equals name
// (with its colon) ignoring case, trimmed; none when no line has it.
std::optional<std::string> http_header(const http_record& conn, const char* name);
// Content-Length; -2 when absent or not a number.
int64_t http_size(const http_record& conn);
// Content-Range "bytes A-B/N" (first, last, total) or "bytes */N" (first = last = -1); total is
// -1 for "*". False when absent or malformed.
bool http_content_range(const http_record& conn, int64_t& first, int64_t& last, int64_t& total);
// "%XX" escapes decoded in place; every space written "%20" (at most 1023 characters out).
void http_decode(std::string& text);
void http_encode(std::string& text);
// Standard Base64 (RFC 4648).
std::string base64_encode(const std::string& bytes);

// Connects to host:port (bound to local_if when not empty); the socket (non-blocking) or -1.
int tcp_connect(const std::string& host, int port, const std::string& local_if, const io_limits& limits);

// printf-style text cut to max characters.
std::string text_vformat(size_t max, const char* format, va_list ap) __attribute__((format(printf, 2, 0)));
// pwrite of all n bytes at offset `at` (retrying short writes); false on an error.
bool pwrite_all(int fd, const void* data, size_t n, int64_t at);
bool file_exists(const std::string& path);

// Diagnostic lines of the downloader's inner layers (connects, block hand-outs): written to
// standard error when the running download's verbose setting is 2 or more.
void dl_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dl_set_trace_level(int verbose);

}  // namespace downloader
