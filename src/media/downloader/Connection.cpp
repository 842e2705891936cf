// Connections of the block-map downloader.
#include "media/downloader/Connection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "media/downloader/HttpUrl.h"

namespace downloader {

namespace {

// Drives one connection through its HTTP exchange. The probe, conn_info, sets up, sends, closes
// and follows redirects until it knows the size and whether ranges work. A block transfer instead
// sets current_byte and last_byte, then calls conn_setup and conn_exec, which leaves the socket
// open for the body. Both paths open the socket through conn_init when fd says it is closed. Error
// text is kept in http.headers, which message points at, so a new error replaces the head that was
// there.
constexpr int kMaxRedirects = 5;
constexpr size_t kMaxLocation = 255;

// Writes the text over the response head, so whatever is still needed from the head must be read
// first.
void SetMessage(conn_record& conn, const std::string& text) {
  conn.http.headers = text;
  conn.message = &conn.http.headers;
}

}  // namespace

conn_record::conn_record() {
  cancel_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  message = &http.headers;
}

conn_record::~conn_record() {
  // Destroying a joinable std::thread ends the program, so the owner must join the setup thread
  // before it frees the record.
  assert(!setup_thread.joinable() && "a connection is freed while its setup thread runs");
  if (http.fd > 0) close(http.fd);
  if (cancel_fd >= 0) close(cancel_fd);
}

int conn_set(conn_record& conn, const std::string& url, std::string* why) {
  url_parts parts;
  // A URL that does not parse leaves the connection's fields as they were.
  if (!url_parse(url, parts, why)) return 0;
  conn.proto = parts.proto;
  conn.host = parts.host;
  conn.port = parts.port;
  conn.dir = parts.dir;
  conn.file = parts.file;
  conn.user = parts.user;
  conn.password = parts.password;
  return conn.port > 0 ? 1 : 0;
}

namespace {

url_parts PartsOf(const conn_record& conn) {
  url_parts parts;
  parts.proto = conn.proto;
  parts.host = conn.host;
  parts.port = conn.port;
  parts.dir = conn.dir;
  parts.file = conn.file;
  parts.user = conn.user;
  parts.password = conn.password;
  return parts;
}

}  // namespace

std::string conn_url(const conn_record& conn) { return url_build(PartsOf(conn)); }

int conn_init(conn_record& conn) {
  std::string proxy = conn.settings ? conn.settings->http_proxy : std::string();
  if (!proxy.empty() && conn.settings) {
    for (const std::string& host : conn.settings->no_proxy) {
      // An entry matches when it occurs anywhere in the host, and one match turns the proxy off.
      // An empty entry is skipped because it would match every host.
      if (!host.empty() && conn.host.find(host) != std::string::npos) {
        proxy.clear();
        break;
      }
    }
  }
  conn.proxy = proxy.empty() ? 0 : 1;
  if (conn.proto == 1 && !conn.proxy) return 1;  // no FTP transfer exists; conn_info refuses it
  conn.http.local_if = conn.local_if;
  const int ok = http_connect(conn.http, conn.proto, proxy, conn.host, conn.port, conn.user, conn.password);
  conn.fd = conn.http.fd;
  conn.message = &conn.http.headers;
  if (!ok) conn_disconnect(conn);
  return ok;
}

int conn_setup(conn_record& conn) {
  // conn_disconnect sets fd to -1, which makes the next setup reconnect; a socket still open is
  // reused for the new request.
  if (conn.fd <= 0 && !conn_init(conn)) return 0;
  conn.http.first_byte = conn.current_byte;
  conn.http.last_byte = conn.last_byte;
  http_get(conn.http, conn.dir + conn.file);
  if (conn.settings) {
    // Configured text goes in through %s, so a percent sign in it is not read as a format.
    http_addheader(conn.http, "User-Agent: %s", conn.settings->user_agent.c_str());
    for (int i = 0; i < conn.settings->add_header_count && i < kMaxAddHeaders; ++i)
      http_addheader(conn.http, "%s", conn.settings->add_header[i].c_str());
  }
  return 1;
}

int conn_exec(conn_record& conn) {
  if (conn.proto == 1 && !conn.proxy) return 0;
  if (!http_exec(conn.http)) {
    conn.message = &conn.http.headers;
    return 0;
  }
  if (conn.http.status / 100 != 2) return 0;
  // A request from byte 0 may be answered by a plain 200, whose body starts at that same byte. A
  // later block needs 206: asked for byte 262144, a 200 would deliver byte 0 first.
  if (conn.http.first_byte > 0) {
    // Bytes of another range written at this block's place would corrupt the output.
    int64_t first = 0, last = 0, total = 0;
    const bool haveRange = http_content_range(conn.http, first, last, total);
    if (conn.http.status != 206 || (haveRange && first != conn.http.first_byte)) {
      SetMessage(conn, "Server did not answer with the range asked for.\n");
      return 0;
    }
    // Blocks of another version of the file would be mixed into this one.
    if (haveRange && total >= 0 && conn.size > 0 && total != conn.size) {
      SetMessage(conn, "The file changed on the server.\n");
      conn.fatal = 1;
      return 0;
    }
  }
  return 1;
}

int conn_info(conn_record& conn) {
  if (conn.proto == 1 && !conn.proxy) {
    SetMessage(conn, "ftp:// downloads are not supported.\n");
    return 0;
  }
  int redirects = 0;
  for (;;) {
    // Byte 1 to the end is asked for, so the status shows whether the server honours ranges: 206
    // if it does, 200 with the whole file if not.
    conn.current_byte = 1;
    conn.last_byte = 0;
    if (!conn_setup(conn)) return 0;
    const int ok = http_exec(conn.http);
    // The body is not wanted, and a redirect may lead to another host, so the socket is closed in
    // either case. Status and headers are read after this, so the disconnect has to leave them in
    // place.
    conn_disconnect(conn);
    if (!ok) {
      conn.message = &conn.http.headers;
      return 0;
    }
    const int status = conn.http.status;
    if (status / 100 == 3) {
      const std::optional<std::string> location = http_header(conn.http, "location:");
      if (!location) {
        SetMessage(conn, "Redirect without a location.\n");
        return 0;
      }
      std::string target = location->substr(0, location->find_first_of(" \t"));
      if (target.size() > kMaxLocation) target.resize(kMaxLocation);
      // A relative target is resolved against the current URL, so this must come before conn_set
      // overwrites its parts.
      const std::string next = url_resolve(PartsOf(conn), target);
      std::string why;
      if (!conn_set(conn, next, &why)) {
        SetMessage(conn, "Redirect to an unusable URL (" + why + "): " + url_redact(next) + "\n");
        return 0;
      }
      // Four redirects are followed; the fifth brings the count to 5 and ends the probe, which
      // also stops redirect loops.
      if (++redirects >= kMaxRedirects) {
        SetMessage(conn, "Too many redirects.\n");
        return 0;
      }
      continue;
    }
    const int64_t length = http_size(conn.http);
    int64_t first = 0, last = 0, total = 0;
    // For a file of 1000 bytes the answer holds 999, and 999 + 1 gives the size.
    if (status == 206 && length >= 0) {
      conn.ranges_supported = 1;
      conn.size_known = 1;
      conn.size = length + 1;  // the answer covered bytes 1 to the end
    } else if (status == 200 || status == 206) {
      conn.ranges_supported = 0;
      // A plain answer's length is the whole file; without one the size stays unknown.
      conn.size_known = status == 200 && length >= 0;
      conn.size = conn.size_known ? length : kUnknownSize;
    } else if (status == 416 && http_content_range(conn.http, first, last, total) && first < 0 && total >= 0 &&
               total <= 1) {
      // Files of 0 and 1 byte have no byte 1 to ask for.
      conn.ranges_supported = 1;
      conn.size_known = 1;
      conn.size = total;
    } else {
      const size_t eol = conn.http.headers.find('\n');
      SetMessage(conn,
                 eol == std::string::npos ? std::string("Unknown HTTP error.\n") : conn.http.headers.substr(0, eol));
      return 0;
    }
    // kUnknownSize lies below this limit, so a server that gives no size still passes.
    if (conn.size > kMaxFileSize) {
      SetMessage(conn, "The server gives a size too large to download.\n");
      return 0;
    }
    return 1;
  }
}

void conn_disconnect(conn_record& conn) {
  if (conn.proto == 1 && !conn.proxy) return;
  http_disconnect(conn.http);
  conn.fd = -1;
}

}  // namespace downloader
