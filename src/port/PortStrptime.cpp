// Date parser with the POSIX strptime conversions.
#include "port/PortStrptime.h"

#include <strings.h>
#include <cctype>
#include <cstring>

namespace {

const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

// Reads a number of at most maxDigits digits (after optional white space) and checks it lies in
// [lo, hi]. Returns the position after it, or null.
const char* ReadNumber(const char* p, int maxDigits, int lo, int hi, int* out) {
  p = SkipSpace(p);
  if (!IsDigit(*p)) return nullptr;
  int value = 0;
  // At most 4 digits are read, so value stays below 10^4.
  for (int n = 0; n < maxDigits && IsDigit(*p); ++n, ++p) value = value * 10 + (*p - '0');
  if (value < lo || value > hi) return nullptr;
  *out = value;
  return p;
}

// Matches a full or three-letter English name, any case; longer (full) names are tried first.
const char* ReadName(const char* p, const char* const* names, int count, int* out) {
  for (int i = 0; i < count; ++i) {
    const size_t len = std::strlen(names[i]);
    if (strncasecmp(p, names[i], len) == 0) {
      *out = i;
      return p + len;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (strncasecmp(p, names[i], 3) == 0) {
      *out = i;
      return p + 3;
    }
  }
  return nullptr;
}

struct ParseState {
  int century = -1;  // from %C
  int yy = -1;       // from %y
};

void StoreYear(const ParseState& st, struct tm* tm) {
  int year;
  if (st.yy >= 0) {
    year = (st.century >= 0 ? st.century * 100 : (st.yy < 69 ? 2000 : 1900)) + st.yy;
  } else {
    year = st.century * 100;
  }
  tm->tm_year = year - 1900;
}

const char* Parse(const char* p, const char* fmt, struct tm* tm, ParseState& st);

const char* ParseConversion(const char* p, char conv, struct tm* tm, ParseState& st) {
  int v = 0;
  switch (conv) {
    case '%': return *p == '%' ? p + 1 : nullptr;
    case 'a':
    case 'A':
      if (!(p = ReadName(p, kDayNames, 7, &v))) return nullptr;
      tm->tm_wday = v;
      return p;
    case 'b':
    case 'B':
    case 'h':
      if (!(p = ReadName(p, kMonthNames, 12, &v))) return nullptr;
      tm->tm_mon = v;
      return p;
    case 'C':
      if (!(p = ReadNumber(p, 2, 0, 99, &v))) return nullptr;
      st.century = v;
      StoreYear(st, tm);
      return p;
    case 'c': return Parse(p, "%x %X", tm, st);
    case 'D':
    case 'x': return Parse(p, "%m/%d/%y", tm, st);
    case 'd':
    case 'e':
      if (!(p = ReadNumber(p, 2, 1, 31, &v))) return nullptr;
      tm->tm_mday = v;
      return p;
    case 'H':
    case 'k':
      if (!(p = ReadNumber(p, 2, 0, 23, &v))) return nullptr;
      tm->tm_hour = v;
      return p;
    case 'I':
    case 'l':
      if (!(p = ReadNumber(p, 2, 1, 12, &v))) return nullptr;
      tm->tm_hour = v == 12 ? 0 : v;
      return p;
    case 'j':
      if (!(p = ReadNumber(p, 3, 1, 366, &v))) return nullptr;
      tm->tm_yday = v - 1;
      return p;
    case 'M':
      if (!(p = ReadNumber(p, 2, 0, 59, &v))) return nullptr;
      tm->tm_min = v;
      return p;
    case 'm':
      if (!(p = ReadNumber(p, 2, 1, 12, &v))) return nullptr;
      tm->tm_mon = v - 1;
      return p;
    case 'n':
    case 't': return SkipSpace(p);
    case 'p':
      if (strncasecmp(p, "AM", 2) == 0) {
        if (tm->tm_hour == 12) tm->tm_hour = 0;
      } else if (strncasecmp(p, "PM", 2) == 0) {
        if (tm->tm_hour < 12) tm->tm_hour += 12;
      } else {
        return nullptr;
      }
      return p + 2;
    case 'R': return Parse(p, "%H:%M", tm, st);
    case 'r': return Parse(p, "%I:%M:%S %p", tm, st);
    case 'S':
      if (!(p = ReadNumber(p, 2, 0, 61, &v))) return nullptr;
      tm->tm_sec = v;
      return p;
    case 'T':
    case 'X': return Parse(p, "%H:%M:%S", tm, st);
    case 'U':
    case 'W': return ReadNumber(p, 2, 0, 53, &v);
    case 'w':
      if (!(p = ReadNumber(p, 1, 0, 6, &v))) return nullptr;
      tm->tm_wday = v;
      return p;
    case 'Y':
      if (!(p = ReadNumber(p, 4, 0, 9999, &v))) return nullptr;
      tm->tm_year = v - 1900;
      st.century = -1;
      st.yy = -1;
      return p;
    case 'y':
      if (!(p = ReadNumber(p, 2, 0, 99, &v))) return nullptr;
      st.yy = v;
      StoreYear(st, tm);
      return p;
    default: return nullptr;  // unknown conversion, or the format ended after '%'
  }
}

// The expansions (%c, %D, %R, %r, %T, %X, %x) hold no further expansions of their own but for
// %c's %x and %X, so recursion is at most two levels deep whatever the input.
const char* Parse(const char* p, const char* fmt, struct tm* tm, ParseState& st) {
  while (*fmt) {
    const char f = *fmt++;
    if (IsSpace(f)) {
      p = SkipSpace(p);
      continue;
    }
    if (f != '%') {
      if (*p != f) return nullptr;
      ++p;
      continue;
    }
    char conv = *fmt;
    if (conv == '\0') return nullptr;
    ++fmt;
    if (conv == 'E' || conv == 'O') {  // locale modifiers: ignored
      conv = *fmt;
      if (conv == '\0') return nullptr;
      ++fmt;
    }
    p = ParseConversion(p, conv, tm, st);
    if (!p) return nullptr;
  }
  return p;
}

}  // namespace

const char* PortStrptime(const char* text, const char* format, struct tm* tm) {
  if (!text || !format || !tm) return nullptr;
  ParseState st;
  return Parse(text, format, tm, st);
}
