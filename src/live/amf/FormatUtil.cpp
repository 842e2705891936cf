#include "live/amf/FormatUtil.h"

#include <cstdio>
#include <vector>

namespace live {

std::string vFormat(const char* fmt, va_list args) {
  if (!fmt) return std::string();
  std::vector<char> buf(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buf.data(), buf.size(), fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    // Grow by half the size until the text and its terminator fit.
    size_t next = buf.size() + buf.size() / 2;
    if (next <= static_cast<size_t>(n)) next = static_cast<size_t>(n) + 1;
    buf.resize(next);
  }
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = vFormat(fmt, args);
  va_end(args);
  return out;
}

int32_t timegm(const struct tm* t) {
  if (!t) return 0;
  static const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  auto isLeap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int64_t year = static_cast<int64_t>(t->tm_year) + 1900;
  // Days of the whole years 1970 .. year - 1, counted in closed form (a hostile year
  // must not cost a loop of millions of turns).
  auto daysBefore = [](int64_t y) { return 365 * (y - 1) + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
  int64_t days = year > 1970 ? daysBefore(year) - daysBefore(1970) : 0;
  const int leap = isLeap(year) ? 1 : 0;
  const int mon = t->tm_mon >= 0 && t->tm_mon < 12 ? t->tm_mon : 0;
  for (int m = 0; m < mon; ++m) days += kMonthDays[leap][m];
  // 64-bit arithmetic; the result is cut to 32 bits as the system's clients do.
  const int64_t secs = t->tm_sec + 60 * (t->tm_min + 60 * (t->tm_hour + 24 * (days + t->tm_mday - 1)));
  return static_cast<int32_t>(static_cast<uint32_t>(secs));
}

}  // namespace live
