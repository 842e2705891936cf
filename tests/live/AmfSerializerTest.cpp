// AMF0 and AMF3 byte vectors: property order, ECMA arrays, long strings, U29 edges, and the
// AMF0 reader's stops (truncation, unsupported markers, depth, value budget).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "live/amf/AMF0Serializer.h"
#include "live/amf/AMF3Serializer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the unread bytes into a vector, so the result stays valid after the local buffer it came
// from is destroyed.
Bytes Of(const IOBuffer& b) { return Bytes(b.GetPointer(), b.GetPointer() + b.GetAvailableBytesCount()); }

// Concatenates byte pieces and texts into one vector.
struct B {
  Bytes v;
  // Taking int lets marker values and character literals mix in one list without narrowing errors;
  // each is cut to its low byte. Returning the builder allows chained calls.
  B& operator()(std::initializer_list<int> bytes) {
    for (int x : bytes) v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  B& operator()(const std::string& text) {
    v.insert(v.end(), text.begin(), text.end());
    return *this;
  }
  // Writes a 16-bit big-endian length and then the text, with no type marker: "level" gives 00 05
  // and five letters. AMF0 uses this form for property names and class names, so a text here must
  // stay within 65535 bytes.
  B& key(const std::string& k) {
    (*this)({static_cast<int>(k.size() >> 8), static_cast<int>(k.size() & 0xFF)});
    return (*this)(k);
  }
  B& str(const std::string& s) { return (*this)({0x02}).key(s); }
};

// A failed write is recorded as a test failure, yet the bytes written so far are still returned,
// so the caller's comparison shows how far it got.
Bytes Amf0(const Variant& v) {
  IOBuffer b;
  AMF0Serializer s;
  EXPECT_TRUE(s.Write(b, v));
  return Of(b);
}

// The three names separate the two rules. "level" precedes "description" although it was inserted
// later and sorts later, so a table decides there; "a" comes last although it sorts first, because
// names outside the table follow it. The int32 1 goes out as the double 3F F0.
TEST(Amf0Write, ObjectKeysTableOrderThenSorted) {
  Variant o;
  o["description"] = "d";
  o["level"] = "l";
  o["a"] = static_cast<int32_t>(1);
  B want;
  want({0x03})
      .key("level")
      .str("l")
      .key("description")
      .str("d")
      .key("a")({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})({0x00, 0x00, 0x09});
  EXPECT_EQ(want.v, Amf0(o));
}

TEST(Amf0Write, EcmaArrayStripsIndexPrefix) {
  Variant a;
  a[0u] = "x";
  a["version"] = "3";
  // The flag selects marker 0x08 with a 32-bit count instead of the plain object's 0x03. The count
  // of 2 covers the indexed and the named entry together.
  a.IsArray(true);
  B want;
  want({0x08, 0, 0, 0, 2}).key("0").str("x").key("version").str("3")({0, 0, 9});
  EXPECT_EQ(want.v, Amf0(a));
}

TEST(Amf0Write, ScalarForms) {
  // Integers of either width become a big-endian double: 5 is 1.25 times 2 to the power 2, so the
  // exponent field is 1023 + 2 = 0x401 and the fraction starts with 4, giving 40 14.
  EXPECT_EQ((Bytes{0x00, 0x40, 0x14, 0, 0, 0, 0, 0, 0}), Amf0(Variant(static_cast<int32_t>(5))));
  EXPECT_EQ((Bytes{0x00, 0x40, 0x14, 0, 0, 0, 0, 0, 0}), Amf0(Variant(static_cast<uint64_t>(5))));
  EXPECT_EQ((Bytes{0x01, 0x01}), Amf0(Variant(true)));
  EXPECT_EQ((Bytes{0x05}), Amf0(Variant()));
  Variant u;
  // Resetting with true gives undefined, which has its own marker 0x06; a default Variant is null
  // and writes 0x05.
  u.Reset(true);
  EXPECT_EQ((Bytes{0x06}), Amf0(u));
  struct tm t;
  std::memset(&t, 0, sizeof t);
  // Years count from 1900, so 70 is 1970, and the zeroed month is January. The two bytes after the
  // double are the time zone, written as zero.
  t.tm_year = 70;
  t.tm_mday = 2;  // one day: 86400000 ms
  EXPECT_EQ((Bytes{0x0B, 0x41, 0x94, 0x99, 0x70, 0x00, 0, 0, 0, 0, 0}), Amf0(Variant(t, V_DATE)));
}

// 65535 is the largest length that 16 bits hold. One byte more has to switch to marker 0x0C with a
// 32-bit length, or the length would wrap to 0.
TEST(Amf0Write, LongStringFrom65536Bytes) {
  const Bytes s65535 = Amf0(Variant(std::string(65535, 'a')));
  EXPECT_EQ((Bytes{0x02, 0xFF, 0xFF}), Bytes(s65535.begin(), s65535.begin() + 3));
  EXPECT_EQ(3u + 65535u, s65535.size());
  const Bytes s65536 = Amf0(Variant(std::string(65536, 'a')));
  EXPECT_EQ((Bytes{0x0C, 0x00, 0x01, 0x00, 0x00}), Bytes(s65536.begin(), s65536.begin() + 5));
  EXPECT_EQ(5u + 65536u, s65536.size());
}

TEST(Amf0Write, TypedObjectAndByteArray) {
  Variant t = Variant::MakeTypedMap("C");
  t["k"] = false;
  B want;
  want({0x10}).key("C").key("k")({0x01, 0x00})({0, 0, 9});
  EXPECT_EQ(want.v, Amf0(t));
  // Marker 0x11 switches to AMF3 for this one value. There 0x0C is a byte array, and 0x07 is the
  // length 3 shifted left with the low bit set for inline data.
  EXPECT_EQ((Bytes{0x11, 0x0C, 0x07, 'a', 'b', 'c'}), Amf0(Variant::MakeByteArray("abc", 3)));
}

// The cases sit on both sides of each change in length. The first three bytes carry 7 bits each
// under a continuation bit and a fourth carries 8, so 0x200000 needs four bytes: 0x40 shifted left
// by 15, in the second byte, gives the value back.
TEST(Amf3Write, U29Edges) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  const Case cases[] = {{0x00, {0x00}},
                        {0x7F, {0x7F}},
                        {0x80, {0x81, 0x00}},
                        {0x3FFF, {0xFF, 0x7F}},
                        {0x4000, {0x81, 0x80, 0x00}},
                        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
                        {0x200000, {0x80, 0xC0, 0x80, 0x00}},
                        {0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const auto& c : cases) {
    IOBuffer b;
    AMF3Serializer s;
    EXPECT_TRUE(s.WriteU29(b, c.value)) << c.value;
    EXPECT_EQ(c.bytes, Of(b)) << c.value;
  }
  IOBuffer b;
  AMF3Serializer s;
  // This is 2 to the power 29, one past the largest value. It must be refused before a byte is
  // written, since a partial number would corrupt the stream.
  EXPECT_FALSE(s.WriteU29(b, 0x20000000));
  EXPECT_EQ(0u, b.GetAvailableBytesCount());
}

TEST(Amf3Write, Forms) {
  auto w = [](const Variant& v) {
    IOBuffer b;
    AMF3Serializer s;
    EXPECT_TRUE(s.Write(b, v));
    return Of(b);
  };
  EXPECT_EQ((Bytes{0x06, 0x07, 'a', 'b', 'c'}), w(Variant("abc")));
  // Even a small integer is written as a double, marker 0x05, and not as an AMF3 integer.
  EXPECT_EQ((Bytes{0x05, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), w(Variant(static_cast<int8_t>(1))));
  EXPECT_EQ((Bytes{0x02}), w(Variant(false)));
  EXPECT_EQ((Bytes{0x03}), w(Variant(true)));
  EXPECT_EQ((Bytes{0x01}), w(Variant()));
  Variant obj;
  obj["b"] = "x";
  // 0x0B announces an inline object with inline traits, dynamic and without sealed members. The
  // 0x01 after it is the empty class name, and the last 0x01 is the empty key that ends the
  // properties.
  EXPECT_EQ((Bytes{0x0A, 0x0B, 0x01, 0x03, 'b', 0x06, 0x03, 'x', 0x01}), w(obj));
  Variant arr;
  arr[0u] = "p";
  arr[1u] = "q";
  arr["n"] = true;
  arr.IsArray(true);
  // 0x05 is the dense count 2 shifted left with the inline bit set. AMF3 puts named entries first,
  // closed by an empty key, so "n" precedes "p" and "q" although it was added last.
  EXPECT_EQ((Bytes{0x09, 0x05, 0x03, 'n', 0x03, 0x01, 0x06, 0x03, 'p', 0x06, 0x03, 'q'}), w(arr));
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = 70;
  t.tm_mday = 1;
  t.tm_sec = 1;
  EXPECT_EQ((Bytes{0x08, 0x01, 0x40, 0x8F, 0x40, 0, 0, 0, 0, 0}), w(Variant(t, V_TIME)));
}

TEST(Amf0Write, DepthIsBounded) {
  Variant deep;
  Variant* at = &deep;
  // Each turn steps into the entry it has just created, so the tree becomes one chain, five maps
  // deeper than the limit.
  for (int i = 0; i < AMF0Serializer::kMaxDepth + 5; ++i) at = &(*at)["x"];
  *at = 1.0;
  IOBuffer b;
  AMF0Serializer s;
  EXPECT_FALSE(s.Write(b, deep));
}

// The AMF0 reader over one payload; the values decoded.
std::vector<Variant> ReadAll(const Bytes& payload) {
  std::vector<Variant> values;
  AMF0Serializer s;
  // The outcome of the read is not checked here: values completed before a stop stay in the
  // vector, and the tests judge the reader by their number.
  s.ReadAll(payload.data(), static_cast<uint32_t>(payload.size()), values);
  return values;
}

Bytes ResultPayload() {
  Variant props;
  props["fmsVer"] = "FMS/3,0,1,123";
  props["capabilities"] = 31.0;
  Variant info;
  info["level"] = "status";
  info["code"] = "NetConnection.Connect.Success";
  IOBuffer b;
  AMF0Serializer s;
  // The truncation test computes where the third value starts from these first two: 3 + 7 bytes
  // for the string and 9 for the number. Changing either means changing that sum.
  s.Write(b, Variant("_result"));
  s.Write(b, Variant(1.0));
  s.Write(b, props);
  s.Write(b, info);
  return Of(b);
}

TEST(Amf0Read, ResultCommandGivesFourValues) {
  const auto v = ReadAll(ResultPayload());
  ASSERT_EQ(4u, v.size());
  EXPECT_EQ(V_STRING, v[0].GetType());
  EXPECT_EQ(V_DOUBLE, v[1].GetType());
  EXPECT_EQ(V_MAP, v[2].GetType());
  EXPECT_EQ(V_MAP, v[3].GetType());
  Variant info = v[3];
  EXPECT_EQ("NetConnection.Connect.Success", static_cast<std::string>(info["code"]));
  EXPECT_FALSE(v[3].IsArray());
}

TEST(Amf0Read, StopsAtTruncationAndUnreadMarkers) {
  Bytes p = ResultPayload();
  // Every cut inside the third value keeps exactly the first two.
  const size_t thirdStart = 3 + 7 + 9;
  size_t thirdEnd = thirdStart;
  {
    std::vector<Variant> v;
    AMF0Serializer s;
    // Reading the third value alone moves this position to its end, which spares the test a
    // hand-counted size.
    uint32_t pos = thirdStart;
    ASSERT_TRUE(s.Read(p.data(), static_cast<uint32_t>(p.size()), pos, v.emplace_back()));
    thirdEnd = pos;
  }
  for (size_t cut = thirdStart + 1; cut < thirdEnd; ++cut) {
    EXPECT_EQ(2u, ReadAll(Bytes(p.begin(), p.begin() + static_cast<long>(cut))).size()) << cut;
  }
  B sw;
  // The string "b" is well formed, so a count of one shows that reading ended at the marker and
  // did not skip ahead to it.
  sw.str("a")({0x11, 0x06, 0x03, 'x'}).str("b");
  EXPECT_EQ(1u, ReadAll(sw.v).size());
  for (int marker : {0x04, 0x07, 0x0D, 0x0E, 0x0F, 0x12, 0xFF}) {
    B m;
    m.str("a")({marker, 0, 0, 0, 0, 0, 0, 0, 0}).str("b");
    EXPECT_EQ(1u, ReadAll(m.v).size()) << marker;
  }
  // A long string or a string whose length runs past the payload.
  EXPECT_EQ(0u, ReadAll(Bytes{0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}).size());
  EXPECT_EQ(0u, ReadAll(Bytes{0x02, 0x00, 0x05, 'a'}).size());
  EXPECT_EQ(0u, ReadAll(Bytes{0x03, 0x00, 0x01, 'k'}).size());
  EXPECT_EQ(0u, ReadAll(Bytes{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}).size());
}

// All seven values share one payload, so each form must consume exactly its own bytes or the ones
// after it are misread.
TEST(Amf0Read, Forms) {
  B in;
  in({0x0C, 0, 0, 0, 3})("xyz");
  in({0x01, 0x07});                                                                   // any non-zero byte is true
  in({0x0A, 0, 0, 0, 2, 0x05, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0});                      // strict array [null, 2.0]
  // The announced count is far larger than the content; the end marker 00 00 09 closes the array,
  // not the count.
  in({0x08, 0xFF, 0xFF, 0xFF, 0xFF}).key("k").str("1").key("k").str("2")({0, 0, 9});  // repeated key replaces
  in({0x0B, 0x41, 0x94, 0x99, 0x70, 0x00, 0, 0, 0, 0x01, 0x2C});                      // 1970-01-02, zone ignored
  in({0x10}).key("Cls").key("z")({0x06})({0, 0, 9});
  // The end marker also begins with an empty key, so the reader can tell them apart only by the
  // byte that follows: 0x05 here, 0x09 at the end.
  in({0x03}).key("")({0x05})({0, 0, 9});  // an empty key with a value is a property
  const auto v = ReadAll(in.v);
  ASSERT_EQ(7u, v.size());
  EXPECT_EQ("xyz", static_cast<std::string>(v[0]));
  EXPECT_TRUE(static_cast<bool>(v[1]));
  Variant arr = v[2];
  EXPECT_TRUE(arr.IsArray());
  EXPECT_EQ(2u, arr.MapDenseSize());
  EXPECT_EQ(V_NULL, arr[0u].GetType());
  EXPECT_EQ(2.0, static_cast<double>(arr[1u]));
  Variant ecma = v[3];
  EXPECT_TRUE(ecma.IsArray());
  EXPECT_EQ(1u, ecma.MapSize());
  EXPECT_EQ("2", static_cast<std::string>(ecma["k"]));
  EXPECT_EQ(V_TIMESTAMP, v[4].GetType());
  EXPECT_EQ("1970-01-02T00:00:00.000", static_cast<std::string>(v[4]));
  EXPECT_EQ(V_TYPED_MAP, v[5].GetType());
  EXPECT_EQ("Cls", v[5].GetTypeName());
  EXPECT_EQ(V_UNDEFINED, Variant(v[5])["z"].GetType());
  EXPECT_TRUE(v[6].HasKey(""));
}

TEST(Amf0Read, HostileDatesAndDepth) {
  // NaN and huge dates read as a zero record rather than undefined conversions.
  for (uint8_t hi : {0x7F, 0xFF}) {
    // Both patterns have a full exponent and a non-zero fraction, so both are NaN and differ only
    // in sign.
    const auto v = ReadAll(Bytes{0x0B, hi, 0xF8, 0, 0, 0, 0, 0, 1, 0, 0});
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(V_TIMESTAMP, v[0].GetType());
  }
  // Ten thousand nested objects end reading without exhausting the stack.
  B deep;
  for (int i = 0; i < 10000; ++i) deep({0x03}).key("a");
  deep({0x05});
  EXPECT_EQ(0u, ReadAll(deep.v).size());
  B ok;
  for (int i = 0; i < AMF0Serializer::kMaxDepth; ++i) ok({0x03}).key("a");
  ok({0x05});
  // Each opened object needs its own end marker, or the payload would count as truncated. Exactly
  // kMaxDepth levels must still be read.
  for (int i = 0; i < AMF0Serializer::kMaxDepth; ++i) ok({0, 0, 9});
  EXPECT_EQ(1u, ReadAll(ok.v).size());
}

TEST(Amf0Read, ValueBudgetBoundsOneMessage) {
  // A strict array of more nulls than the budget stops there instead of growing a map.
  Bytes p = {0x0A, 0x00, 0x04, 0x00, 0x10};
  // The header announces 0x00040010 = 262160 elements, while the padding follows kMaxValues. If
  // that constant is raised past this count, the array fits the budget and the header must grow
  // too.
  p.resize(p.size() + AMF0Serializer::kMaxValues + 16, 0x05);
  EXPECT_EQ(0u, ReadAll(p).size());
  Bytes small = {0x0A, 0x00, 0x00, 0x10, 0x00};
  small.resize(small.size() + 4096, 0x05);
  EXPECT_EQ(1u, ReadAll(small).size());
}

TEST(Amf0, RoundTrip) {
  Variant v;
  v["s"] = "text";
  // Numbers here must be doubles: an int32 would be written as a double and come back with another
  // type in the dump.
  v["n"] = -3.5;
  v["b"] = true;
  v["nested"]["list"][0u] = "a";
  v["nested"]["list"][1u] = Variant();
  v["nested"]["list"].IsArray(true);
  const Bytes bytes = Amf0(v);
  const auto back = ReadAll(bytes);
  ASSERT_EQ(1u, back.size());
  // ECMA array elements travel under their bare index and come back under it.
  Variant want = v;
  // The reader keeps the wire names "0" and "1" as plain keys, so the expected tree trades its
  // indexed entries for those before the text dumps are compared.
  want["nested"]["list"].RemoveAt(0);
  want["nested"]["list"].RemoveAt(1);
  want["nested"]["list"]["0"] = "a";
  want["nested"]["list"]["1"] = Variant();
  EXPECT_EQ(want.ToString("v"), back[0].ToString("v"));
}

}  // namespace
