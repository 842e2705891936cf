// Date parser over hostile texts and formats: the input is "format NUL text", or a bare text
// read with each of the formats the engine and the tests use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/PortStrptime.h"

namespace {

void Check(const std::string& text, const char* format) {
  tm t;
  std::memset(&t, 0, sizeof(t));
  const char* end = PortStrptime(text.c_str(), format, &t);
  if (!end) return;
  // The result points into the text, at most at its terminator.
  if (end < text.c_str() || end > text.c_str() + text.size()) std::abort();
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 0 || t.tm_mday > 31 || t.tm_hour < 0 || t.tm_hour > 23 ||
      t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 61 || t.tm_wday < 0 || t.tm_wday > 6 ||
      t.tm_yday < 0 || t.tm_yday > 365 || t.tm_year < -1900 || t.tm_year > 9999 - 1900) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const void* nul = size ? std::memchr(p, '\0', size) : nullptr;
  if (nul) {
    const size_t flen = static_cast<size_t>(static_cast<const char*>(nul) - p);
    const std::string format(p, flen);
    const std::string text(p + flen + 1, size - flen - 1);
    Check(text, format.c_str());
    return 0;
  }
  static const char* const kFormats[] = {
      "%a, %d %b %Y %H:%M:%S GMT", "%Y-%m-%d %H:%M:%S", "%c",         "%r",       "%C%y %j %U %W %w",
      "%A %B %e %k %l %p",         "%D %T %n%t%%",      "%Ey %Od %R", "%x %X %h",
  };
  const std::string text(p, size);
  for (const char* f : kFormats) Check(text, f);
  return 0;
}
