// URL parsing, rebuilding, redaction and redirect resolution.
#include "media/downloader/HttpUrl.h"

#include <netdb.h>

#include <cctype>
#include <cstdio>

#include "media/downloader/DownloaderSettings.h"

namespace downloader {

namespace {

// Password of anonymous FTP URLs (no FTP transfer is made; the text only fills the field).
constexpr const char* kAnonymousPassword = "vexo@localhost";

// The false becomes the 0 that url_parse returns, and a null why just drops the reason.
bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// The cast matters because tolower is undefined for negative values, which a plain char can hold.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Looks the port up in the system's services database with a buffer of its own; the entry keeps it
// in network byte order, hence ntohs. The fallback serves when the name is not listed.
int ServicePort(const char* name, int fallback) {
  servent entry;
  servent* result = nullptr;
  char buffer[1024];
  if (getservbyname_r(name, "tcp", &entry, buffer, sizeof(buffer), &result) == 0 && result)
    return ntohs(static_cast<uint16_t>(result->s_port));
  return fallback;
}

}  // namespace

// Fields are filled as parsing goes on, so after a 0 out may hold some parts of the refused URL;
// use it only after a 1.
int url_parse(const std::string& text, url_parts& out, std::string* why) {
  out = url_parts();
  // Read as unsigned, bytes above 0x7f pass; as signed chars they would compare below 0x20 and be
  // refused.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return Fail(why, "the URL holds control characters");
  std::string rest = text;
  const size_t sep = text.find("://");
  if (sep != std::string::npos) {
    const std::string scheme = Lower(text.substr(0, sep));
    if (scheme == "https") return Fail(why, "https:// URLs are not supported (TLS is not available)");
    if (scheme == "http") out.proto = 2;
    else if (scheme == "ftp") out.proto = 1;
    else return Fail(why, "unknown URL scheme");
    rest = text.substr(sep + 3);
  } else {
    out.proto = 1;
  }
  // A fragment is never part of what is asked of the server.
  const size_t hash = rest.find('#');
  // Cut before the split below, so a '/', '?' or '@' inside the fragment cannot move the borders
  // of host, folder or file.
  if (hash != std::string::npos) rest.resize(hash);

  // The host part ends at the path or, without one, at the query.
  const size_t slash = rest.find_first_of("/?");
  std::string hostPart = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string("/")
                     : rest[slash] == '?'       ? "/" + rest.substr(slash)
                                                : rest.substr(slash);
  if (out.proto == 2) {
    // Spaces are written "%20" (a path that would grow past the limit is refused, not cut).
    std::string encoded;
    for (char c : path) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    path.swap(encoded);
  }

  // The folder ends at the last '/' before any query.
  const size_t query = path.find('?');
  // The search runs backwards from the '?', so slashes in the query don't count: "/a/b.bin?x=/1"
  // gives folder "/a/" and file "b.bin?x=/1". The path starts with '/' in every case above, so a
  // slash is always found.
  const size_t lastSlash = path.rfind('/', query == std::string::npos ? std::string::npos : query);
  out.dir = path.substr(0, lastSlash + 1);
  out.file = path.substr(lastSlash + 1);

  // The last '@' ends the credentials and the first ':' splits them, so "u:p@q@h" gives user "u",
  // password "p@q" and host "h".
  const size_t at = hostPart.rfind('@');
  if (at != std::string::npos) {
    out.user = hostPart.substr(0, at);
    hostPart = hostPart.substr(at + 1);
    const size_t colon = out.user.find(':');
    if (colon != std::string::npos) {
      // Copied out before user is shortened, as the password is still part of that string.
      out.password = out.user.substr(colon + 1);
      out.user.resize(colon);
    }
  } else if (out.proto == 1) {
    out.user = "anonymous";
    out.password = kAnonymousPassword;
  }

  const size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    const std::string digits = hostPart.substr(colon + 1);
    hostPart.resize(colon);
    // Five digits at most keep the sum below within 99999, so it cannot overflow; a value such as
    // 70000 is refused by the range check further down. A bare "h:" is refused too and gets no
    // default port.
    if (digits.empty() || digits.size() > 5) return Fail(why, "bad port in the URL");
    int port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return Fail(why, "bad port in the URL");
      port = port * 10 + (c - '0');
    }
    out.port = port;
  } else {
    out.port = out.proto == 2 ? ServicePort("www", 80) : ServicePort("ftp", 21);
  }
  out.host = hostPart;
  if (out.host.empty()) return Fail(why, "the URL names no host");
  if (out.port < 1 || out.port > 65535) return Fail(why, "bad port in the URL");
  // Measured after the split and the "%20" step, so each space in an HTTP path counts as three
  // characters.
  for (const std::string* s : {&out.host, &out.dir, &out.file, &out.user, &out.password})
    if (s->size() > kMaxText) return Fail(why, "the URL is too long");
  return true;
}

// The port is written even when it is the default one. The password appears in plain text, so log
// text goes through url_redact instead.
std::string url_build(const url_parts& parts) {
  std::string s = parts.proto == 1 ? "ftp://" : "http://";
  if (!parts.user.empty() && parts.user != "anonymous") s += parts.user + ":" + parts.password + "@";
  s += parts.host + ":" + std::to_string(parts.port) + parts.dir + parts.file;
  return s;
}

// A URL that parses comes back in rebuilt form: port added, fragment gone, and spaces escaped for
// HTTP.
std::string url_redact(const std::string& text) {
  url_parts parts;
  if (url_parse(text, parts)) {
    parts.user.clear();
    parts.password.clear();
    return url_build(parts);
  }
  // Not parsable: cut out whatever stands between "://" and the last '@' of the authority.
  const size_t sep = text.find("://");
  const size_t start = sep == std::string::npos ? 0 : sep + 3;
  const size_t end = text.find('/', start);
  // URLs the parser refuses, https ones among them, end up here: "u:p@h/x" after the scheme
  // becomes "h/x". An '@' past the first '/' belongs to the path and is not looked at.
  const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return text;
  return text.substr(0, start) + text.substr(at + 1);
}

std::string url_resolve(const url_parts& base, const std::string& target) {
  if (target.find("://") != std::string::npos) return target;
  const std::string scheme = base.proto == 1 ? "ftp:" : "http:";
  // Must come before the single '/' test, which would match as well. The target names its own
  // host, so base's credentials are not added.
  if (target.size() >= 2 && target[0] == '/' && target[1] == '/') return scheme + target;
  std::string origin = scheme + "//";
  if (!base.user.empty() && base.user != "anonymous") origin += base.user + ":" + base.password + "@";
  origin += base.host + ":" + std::to_string(base.port);
  if (!target.empty() && target[0] == '/') return origin + target;
  // A target that is only a query replaces the old one: file "b.bin?x=1" in "/a/" with target
  // "?y=2" gives "/a/b.bin?y=2".
  if (!target.empty() && target[0] == '?') return origin + base.dir + base.file.substr(0, base.file.find('?')) + target;
  return origin + base.dir + target;
}

}  // namespace downloader
