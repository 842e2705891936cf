// URLs of the block-map downloader: parsed into scheme, user, password, host, port, folder and
// file name, rebuilt, shown without credentials, and redirect targets resolved.
#pragma once

#include <string>

namespace downloader {

struct url_parts {
  int proto = 2;  // 1 FTP, 2 HTTP
  std::string host;
  int port = 0;
  std::string dir;   // with a leading and a trailing '/'
  std::string file;  // after the last '/' of the path, query included
  std::string user, password;
};

// Parses text into parts. 1 on success; 0 with the reason in why: an unknown scheme, https://
// (not supported), a port outside 1..65535, control characters, a part over 1023 characters,
// an empty host. Without "://" the text is taken as an FTP URL.
int url_parse(const std::string& text, url_parts& out, std::string* why = nullptr);
// "http://" or "ftp://", "user:password@" when the user is neither empty nor "anonymous", then
// host:port, folder and file.
std::string url_build(const url_parts& parts);
// The same URL with any user and password left out (for messages and logs).
std::string url_redact(const std::string& text);
// The absolute URL a Location target names, seen from base: a full URL as it is, "//host/..."
// with base's scheme, "/path" on base's host and port, anything else inside base's folder.
// Credentials of base are kept only while the target stays on the same host and port.
std::string url_resolve(const url_parts& base, const std::string& target);

}  // namespace downloader
