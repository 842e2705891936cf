// Variant, IOBuffer, format and timegm: conversions, map rules, the text dump and buffer growth.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "live/amf/FormatUtil.h"
#include "live/amf/IOBuffer.h"
#include "live/amf/Variant.h"

namespace {

// Checks the value type, its helpers and the byte buffer that the AMF code builds on, with small
// inputs whose results can be worked out by hand. Dates start from this helper, which takes
// calendar years and months and shifts them to the struct's own bases, so 2013 and 11 become 113
// and 10. The tests share no state; each builds its own values and often checks one object again
// after every change, so the order of statements within a test matters.
struct tm MakeTm(int y, int mo, int d, int h, int mi, int s) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

TEST(Variant, IndexingNullMakesMapWithNullEntry) {
  Variant v;
  EXPECT_EQ(V_NULL, v.GetType());
  Variant& code = v["code"];
  EXPECT_EQ(V_NULL, code.GetType());
  EXPECT_EQ(V_MAP, v.GetType());
  EXPECT_EQ(1u, v.MapSize());
  (void)v["missing"];  // reading a missing key creates it
  EXPECT_EQ(2u, v.MapSize());
  EXPECT_TRUE(v.HasKey("missing"));
}

TEST(Variant, HasKeyCaseRules) {
  Variant v;
  v["code"] = 1;
  EXPECT_TRUE(v.HasKey("Code", false));
  EXPECT_FALSE(v.HasKey("Code", true));
  // Asking a value that is not a map answers false instead of failing.
  EXPECT_FALSE(Variant(5).HasKey("code"));
}

TEST(Variant, DenseSizeStopsAtFirstGap) {
  Variant v;
  v[0u] = 1;
  v[1u] = 2;
  v[3u] = 4;
  EXPECT_EQ(3u, v.MapSize());
  // Counting runs up from index 0 and ends at the first missing one: 0 and 1 are there, 2 is not,
  // so the result is 2 of 3 entries.
  EXPECT_EQ(2u, v.MapDenseSize());
  v.RemoveAt(0);
  // Removal does not shift later entries down. Indexes 1 and 3 keep their keys, and without 0 the
  // dense run is empty.
  EXPECT_EQ(0u, v.MapDenseSize());
  EXPECT_TRUE(v.HasKey("__index__value__1"));
}

// Three outcomes: a scalar ignores the flag, null turns into an empty map that carries it, and a
// typed map ignores it and keeps its class name.
TEST(Variant, IsArrayOnlyOnMapOrNull) {
  Variant i(static_cast<int32_t>(7));
  i.IsArray(true);
  EXPECT_EQ(V_INT32, i.GetType());
  EXPECT_FALSE(i.IsArray());
  Variant n;
  n.IsArray(true);
  EXPECT_EQ(V_MAP, n.GetType());
  EXPECT_TRUE(n.IsArray());
  Variant t = Variant::MakeTypedMap("Cls");
  t.IsArray(true);
  EXPECT_FALSE(t.IsArray());
  EXPECT_EQ("Cls", t.GetTypeName());
}

TEST(Variant, Conversions) {
  EXPECT_EQ("1.000", static_cast<std::string>(Variant(1.0)));
  EXPECT_EQ(-2, static_cast<int>(Variant(-2.9)));
  EXPECT_EQ(1.0, static_cast<double>(Variant(true)));
  // Text is not parsed as a number, so "12" gives 0.
  EXPECT_EQ(0, static_cast<int>(Variant("12")));
  EXPECT_EQ(0.0, static_cast<double>(Variant("12")));
  EXPECT_EQ(-1, static_cast<int>(Variant(static_cast<int8_t>(-1))));
  EXPECT_EQ(65535, static_cast<int>(Variant(static_cast<uint16_t>(65535))));
  EXPECT_EQ(4294967295ull, static_cast<unsigned long long>(Variant(static_cast<uint32_t>(0xFFFFFFFF))));
  EXPECT_EQ(-5ll, static_cast<long long>(Variant(static_cast<int32_t>(-5))));
  // Narrowing keeps the low 32 bits of the value.
  EXPECT_EQ(0x89ABCDEFu, static_cast<unsigned int>(Variant(static_cast<uint64_t>(0x0123456789ABCDEFull))));
  EXPECT_EQ("-7", static_cast<std::string>(Variant(static_cast<int16_t>(-7))));
  EXPECT_EQ("4294967295", static_cast<std::string>(Variant(static_cast<uint32_t>(0xFFFFFFFF))));
  EXPECT_EQ("-9000000000", static_cast<std::string>(Variant(static_cast<int64_t>(-9000000000ll))));
  EXPECT_EQ("true", static_cast<std::string>(Variant(true)));
  EXPECT_FALSE(static_cast<bool>(Variant(0.0)));
  // Negative zero equals 0.0 in a comparison, so this result depends on testing the stored bits,
  // where the sign bit is set.
  EXPECT_TRUE(static_cast<bool>(Variant(-0.0)));  // a set bit in the value slot
  EXPECT_FALSE(static_cast<bool>(Variant("x")));
  // NaN and out-of-range doubles convert to 0 rather than to an undefined value.
  EXPECT_EQ(0ll, static_cast<long long>(Variant(1e300)));
  const struct tm t = MakeTm(2013, 11, 10, 10, 12, 8);
  EXPECT_EQ("2013-11-10T10:12:08.000", static_cast<std::string>(Variant(t, V_TIMESTAMP)));
  EXPECT_EQ("2013-11-10", static_cast<std::string>(Variant(t, V_DATE)));
  EXPECT_EQ("10:12:08.000", static_cast<std::string>(Variant(t, V_TIME)));
  // A value that is not a date yields a zeroed struct.
  struct tm zero = static_cast<struct tm>(Variant(3));
  EXPECT_EQ(0, zero.tm_year);
}

TEST(Variant, CopiesAreDeep) {
  Variant a;
  a["inner"]["x"] = "one";
  Variant b = a;
  b["inner"]["x"] = "two";
  EXPECT_EQ("one", static_cast<std::string>(a["inner"]["x"]));
  // The source lives inside the map being replaced, so its content has to be secured before the
  // old map is released.
  a = a["inner"];  // assigning one of its own entries
  EXPECT_EQ("one", static_cast<std::string>(a["x"]));
  // The explicit length 4 carries the zero byte; a length found by scanning would end at 2.
  Variant r = Variant::MakeByteArray("ab\0c", 4);
  Variant r2 = r;
  EXPECT_EQ(std::string("ab\0c", 4), static_cast<std::string>(r2));
}

TEST(Variant, TextDump) {
  Variant m;
  m["a"] = static_cast<int32_t>(5);
  EXPECT_EQ("<MAP name=\"x\" isArray=\"false\">\n    <INT32 name=\"a\">5</INT32>\n</MAP>", m.ToString("x", 0));
}

// Starting at level 1 indents every line by four more spaces. Children come out sorted by name,
// not in insertion order, and a byte array shows its size instead of its content.
TEST(Variant, TextDumpNested) {
  Variant t = Variant::MakeTypedMap("Cls");
  t["d"] = 1.0;
  t["b"] = Variant::MakeByteArray("xyz", 3);
  t["n"] = Variant();
  EXPECT_EQ(
      "    <TYPED_MAP name=\"t\" typename=\"Cls\" isArray=\"false\">\n"
      "        <BYTEARRAY name=\"b\">3 bytes</BYTEARRAY>\n"
      "        <DOUBLE name=\"d\">1.000</DOUBLE>\n"
      "        <NULL name=\"n\"></NULL>\n"
      "    </TYPED_MAP>",
      t.ToString("t", 1));
}

TEST(FormatUtil, FormatGrowsPastFirstBuffer) {
  EXPECT_EQ("a=5 b=x", live::format("a=%d b=%s", 5, "x"));
  const std::string big(1000, 'q');
  EXPECT_EQ(big + "!", live::format("%s!", big.c_str()));
}

TEST(FormatUtil, TimegmMatchesTheCalendar) {
  struct tm epoch = MakeTm(1970, 1, 1, 0, 0, 0);
  EXPECT_EQ(0, live::timegm(&epoch));
  struct tm leap = MakeTm(2000, 3, 1, 0, 0, 0);
  EXPECT_EQ(951868800, live::timegm(&leap));
  struct tm t = MakeTm(2013, 11, 10, 10, 12, 8);
  // The system function may normalise the struct it is given, so it gets a copy.
  struct tm copy = t;
  EXPECT_EQ(static_cast<int32_t>(::timegm(&copy)), live::timegm(&t));
  struct tm far = MakeTm(2100, 3, 1, 0, 0, 0);  // 2100 is not a leap year
  copy = far;
  // This date is 4107542400 seconds after the epoch, beyond the signed 32-bit range, so the
  // expected value is the wrapped one, -187424896.
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(::timegm(&copy))), live::timegm(&far));
  struct tm hostile = MakeTm(1970, 1, 1, 0, 0, 0);
  hostile.tm_year = 2000000000;  // answered at once, not after two billion turns
  (void)live::timegm(&hostile);
}

TEST(IOBuffer, GrowthAndCompaction) {
  IOBuffer b;
  EXPECT_EQ(0u, b.GetCapacity());
  char ten[10] = {};
  b.ReadFromBuffer(ten, 10);
  EXPECT_EQ(4096u, b.GetCapacity());

  IOBuffer c;
  std::string block(4000, 'a');
  c.ReadFromString(block);
  c.Ignore(3000);
  // Steps back over the 3000 consumed bytes to the start of the storage. It must be taken before
  // the next append, which moves the data.
  const uint8_t* before = c.GetPointer() - 3000;
  std::string more(200, 'b');
  // 4000 + 200 bytes exceed the capacity of 4096, but only 1000 are unread, so moving them to the
  // front makes room without a new allocation.
  c.ReadFromString(more);
  EXPECT_EQ(4096u, c.GetCapacity());
  EXPECT_EQ(0u, c.GetConsumed());
  EXPECT_EQ(1200u, c.GetAvailableBytesCount());
  EXPECT_EQ(before, c.GetPointer());  // same memory, unread bytes moved to the front
  EXPECT_EQ('a', c.GetPointer()[999]);
  EXPECT_EQ('b', c.GetPointer()[1000]);

  // Growth by a third when the shortfall is small, else by what is needed.
  IOBuffer d;
  d.ReadFromRepeat('x', 4096);
  d.ReadFromByte('y');
  EXPECT_EQ(8192u, d.GetCapacity());  // a third (1365) raised to the minimum growth
  d.ReadFromRepeat('z', 100000);
  // With 4097 bytes held, 4095 are free and 95905 are lacking. That exceeds a third of 8192, so
  // the buffer grows by exactly the shortfall.
  EXPECT_EQ(4097u + 100000u, d.GetCapacity());
  EXPECT_EQ(4097u + 100000u, d.Put("", 0));
}

}  // namespace
