// The date parser over HTTP dates, time stamps and every conversion it knows.
#include "port/PortStrptime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int kUnset = -77;  // fields the format does not name keep this

struct Fields {
  int year = kUnset, mon = kUnset, mday = kUnset, hour = kUnset, min = kUnset, sec = kUnset, wday = kUnset,
      yday = kUnset;
};

tm Blank() {
  tm t;
  std::memset(&t, 0, sizeof(t));
  t.tm_year = t.tm_mon = t.tm_mday = t.tm_hour = t.tm_min = t.tm_sec = t.tm_wday = t.tm_yday = kUnset;
  return t;
}

struct Case {
  const char* text;
  const char* format;
  int consumed;  // -1: mismatch (null)
  Fields want;
};

Fields F(int year, int mon, int mday, int hour, int min, int sec, int wday = kUnset, int yday = kUnset) {
  Fields f;
  f.year = year, f.mon = mon, f.mday = mday, f.hour = hour, f.min = min, f.sec = sec, f.wday = wday, f.yday = yday;
  return f;
}

Fields Only(int Fields::*field, int value) {
  Fields f;
  f.*field = value;
  return f;
}

Fields Hour(int h) { return Only(&Fields::hour, h); }
Fields Year(int y) { return Only(&Fields::year, y); }

}  // namespace

TEST(PortStrptime, Table) {
  const Case cases[] = {
      // The engine's two formats.
      {"Tue, 15 Nov 1994 08:12:31 GMT", "%a, %d %b %Y %H:%M:%S GMT", 29, F(94, 10, 15, 8, 12, 31, 2)},
      {"2024-02-29 23:59:59", "%Y-%m-%d %H:%M:%S", 19, F(124, 1, 29, 23, 59, 59)},
      // The pointer returned is just after the parsed text.
      {"Tue, 15 Nov 1994 08:12:31 GMT; rest", "%a, %d %b %Y %H:%M:%S GMT", 29, F(94, 10, 15, 8, 12, 31, 2)},
      // Names: full or three letters, any case.
      {"tuesday 15 NOVEMBER 1994", "%A %e %B %Y", 24, F(94, 10, 15, kUnset, kUnset, kUnset, 2)},
      {"sAt jAn", "%a %h", 7, F(kUnset, 0, kUnset, kUnset, kUnset, kUnset, 6)},
      // Two-digit years, centuries.
      {"68", "%y", 2, Year(168)},
      {"69", "%y", 2, Year(69)},
      {"1999", "%C%y", 4, Year(99)},
      {"05 19", "%y %C", 5, Year(5)},
      {"20", "%C", 2, Year(100)},
      {"0", "%Y", 1, Year(-1900)},
      // Composite conversions.
      {"11/15/94", "%D", 8, F(94, 10, 15, kUnset, kUnset, kUnset)},
      {"11/15/94 08:12:31", "%c", 17, F(94, 10, 15, 8, 12, 31)},
      {"23:05", "%R", 5, F(kUnset, kUnset, kUnset, 23, 5, kUnset)},
      {"08:12:31", "%T", 8, F(kUnset, kUnset, kUnset, 8, 12, 31)},
      {"01:02:03 pm", "%r", 11, F(kUnset, kUnset, kUnset, 13, 2, 3)},
      // 12-hour clock and AM/PM (followed by more text too).
      {"12:05 AM", "%I:%M %p", 8, F(kUnset, kUnset, kUnset, 0, 5, kUnset)},
      {"12:05 PM GMT", "%I:%M %p GMT", 12, F(kUnset, kUnset, kUnset, 12, 5, kUnset)},
      {"10 PM", "%l %p", 5, Hour(22)},
      {" 7", "%k", 2, Hour(7)},
      // Day of year, weekday, week numbers (checked, not stored), seconds up to 61.
      {"032", "%j", 3, Only(&Fields::yday, 31)},
      {"366", "%j", 3, Only(&Fields::yday, 365)},
      {"6", "%w", 1, Only(&Fields::wday, 6)},
      {"53", "%U", 2, Fields{}},
      {"61", "%S", 2, Only(&Fields::sec, 61)},
      // Modifiers, white space, literal percent.
      {"94", "%Ey", 2, Year(94)},
      {"15", "%Od", 2, Only(&Fields::mday, 15)},
      {"  \t 5%", "%n%d%%", 6, Only(&Fields::mday, 5)},
      {"5", " %d ", 1, Only(&Fields::mday, 5)},  // format white space matches none, too
      // Numbers stop at the field's width: "123" as %d%M reads 12, then 3.
      {"123", "%d%M", 3, F(kUnset, kUnset, 12, kUnset, 3, kUnset)},
      // Mismatches.
      {"32", "%d", -1, {}},
      {"0", "%d", -1, {}},
      {"13", "%m", -1, {}},
      {"24", "%H", -1, {}},
      {"0", "%I", -1, {}},
      {"60", "%M", -1, {}},
      {"62", "%S", -1, {}},
      {"367", "%j", -1, {}},
      {"7", "%w", -1, {}},
      {"54", "%W", -1, {}},
      {"Foo", "%a", -1, {}},
      {"Mo", "%a", -1, {}},
      {"XM", "%p", -1, {}},
      {"x", "%d", -1, {}},
      {"", "%Y", -1, {}},
      {"2024/01", "%Y-%m", -1, {}},
      {"12", "%Q", -1, {}},   // unknown conversion
      {"12", "12%", -1, {}},  // format ends after '%'
      {"12", "12%E", -1, {}},
      {"gmt", "GMT", -1, {}},  // literals are case-sensitive
  };
  for (const Case& c : cases) {
    tm t = Blank();
    const char* end = PortStrptime(c.text, c.format, &t);
    if (c.consumed < 0) {
      EXPECT_EQ(end, nullptr) << "'" << c.text << "' by '" << c.format << "'";
      continue;
    }
    ASSERT_NE(end, nullptr) << "'" << c.text << "' by '" << c.format << "'";
    EXPECT_EQ(end - c.text, c.consumed) << "'" << c.text << "' by '" << c.format << "'";
    const Fields& w = c.want;
    EXPECT_EQ(t.tm_year, w.year) << c.text;
    EXPECT_EQ(t.tm_mon, w.mon) << c.text;
    EXPECT_EQ(t.tm_mday, w.mday) << c.text;
    EXPECT_EQ(t.tm_hour, w.hour) << c.text;
    EXPECT_EQ(t.tm_min, w.min) << c.text;
    EXPECT_EQ(t.tm_sec, w.sec) << c.text;
    EXPECT_EQ(t.tm_wday, w.wday) << c.text;
    EXPECT_EQ(t.tm_yday, w.yday) << c.text;
  }
}

TEST(PortStrptime, NullArgumentsAreRefused) {
  tm t = Blank();
  EXPECT_EQ(PortStrptime(nullptr, "%Y", &t), nullptr);
  EXPECT_EQ(PortStrptime("1994", nullptr, &t), nullptr);
  EXPECT_EQ(PortStrptime("1994", "%Y", nullptr), nullptr);
  EXPECT_EQ(t.tm_year, kUnset);
}
