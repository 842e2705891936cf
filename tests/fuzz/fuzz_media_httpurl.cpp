// Hostile URLs and redirect targets: a parsed URL has a host, a port in 1..65535, a folder that
// starts and ends with '/', no control characters, and parses again the same once rebuilt;
// redaction leaves no user or password in the authority.
#include <cstdint>
#include <cstdio>
#include <string>

#include "media/downloader/HttpUrl.h"

namespace {

// The input that broke a rule, shown before the trap.
[[noreturn]] void Fail(const std::string& text, const char* rule) {
  std::fprintf(stderr, "fuzz_media_httpurl: %s broken by:", rule);
  for (unsigned char c : text) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace downloader;
  const std::string text(reinterpret_cast<const char*>(data), size);
  url_parts p;
  if (url_parse(text, p)) {
    if (p.host.empty() || p.port < 1 || p.port > 65535) Fail(text, "host and port");
    if (p.dir.empty() || p.dir.front() != '/' || p.dir.back() != '/') Fail(text, "folder");
    for (unsigned char c : p.dir + p.file + p.host)
      if (c < 0x20 || c == 0x7f) Fail(text, "control characters");
    url_parts again;
    const std::string rebuilt = url_build(p);
    if (p.host.find_first_of("/@:?#") == std::string::npos && p.user.find_first_of(":/@") == std::string::npos &&
        url_parse(rebuilt, again) &&
        (again.host != p.host || again.port != p.port || again.dir + again.file != p.dir + p.file))
      Fail(text, "rebuilt URL");
    // The redacted URL names no user or password: its authority holds no '@'.
    const std::string redacted = url_redact(text);
    const size_t sep = redacted.find("://");
    const size_t start = sep == std::string::npos ? 0 : sep + 3;
    if (redacted.substr(start, redacted.find('/', start) - start).find('@') != std::string::npos)
      Fail(text, "redaction");
    url_parts next;
    url_parse(url_resolve(p, text.substr(0, 255)), next);
  }
  return 0;
}
