// One connection of the block-map downloader: its URL parts, its current block and its HTTP
// exchange, with the probe that follows redirects and finds the size and range support.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "media/downloader/DownloaderSettings.h"
#include "media/downloader/HttpConnection.h"

namespace downloader {

// The size recorded when a server gives no usable size.
constexpr int64_t kUnknownSize = 2147483647;
// Larger sizes are refused (block and state-file arithmetic stays far from overflow).
constexpr int64_t kMaxFileSize = int64_t{1} << 50;

struct conn_record {
  conn_record();
  ~conn_record();
  conn_record(const conn_record&) = delete;
  conn_record& operator=(const conn_record&) = delete;

  conf_record* settings = nullptr;
  int proto = 2;  // 1 FTP, 2 HTTP
  int port = 0;
  int proxy = 0;
  std::string host, dir, file, user, password;
  http_record http;
  int64_t size = 0;          // the size the probe found
  int64_t current_byte = 0;  // the next byte this connection writes
  int64_t last_byte = 0;     // the last byte of its block (inclusive)
  int64_t block = -1;        // the block it works on; -1 none
  int fd = -1;
  int block_done = 0;
  int enabled = 0;
  int ranges_supported = 0;
  int size_known = 0;                     // the probe found the size (always so with ranges)
  int setup_failed = 0;                   // the last setup got no usable answer
  int fatal = 0;                          // ... and no later one can get one (the file changed on the server)
  int64_t retry_at_ms = 0;                // a failed setup is tried again from this tick on
  std::atomic<int64_t> last_transfer{0};  // seconds of the last data or setup start
  const std::string* message = nullptr;   // the last error text
  std::string local_if;
  std::atomic<int> setup_running{0};
  std::thread setup_thread;
  // Readable while the connection's setup is asked to give up (an eventfd).
  int cancel_fd = -1;
  // Set by a setup that finished (success or failure); the download thread is woken by it.
  int wake_fd = -1;
};

// Parses url into the connection; 0 when it cannot be parsed (why says why), else 1.
int conn_set(conn_record& conn, const std::string& url, std::string* why = nullptr);
// The connection's URL, credentials included (never for messages: see url_redact).
std::string conn_url(const conn_record& conn);
// Chooses direct or proxy connection and opens it; 1 on success.
int conn_init(conn_record& conn);
// Opens the connection when it is closed, then builds the request for current_byte..last_byte.
int conn_setup(conn_record& conn);
// Sends the request and reads the head; 1 when the status is 2xx and, for a request that starts
// past byte 0, the answer is the asked range (206, Content-Range from the first byte asked).
int conn_exec(conn_record& conn);
// The probe: redirects, size, range support. 1 on success, else 0 with the error in message.
int conn_info(conn_record& conn);
void conn_disconnect(conn_record& conn);

}  // namespace downloader
