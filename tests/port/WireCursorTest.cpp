#include "port/WireCursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A heap block of exactly n bytes, so that the address sanitizer sees any access past it.
struct ExactBlock {
  // Filled with fill, or with 0x10, 0x11, ... when fill is 0 (no byte of it is 0).
  explicit ExactBlock(size_t n, uint8_t fill = 0) : size(n), data(new uint8_t[n ? n : 1]) {
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(fill ? fill : 0x10 + i);
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

struct ReadOp {
  const char* name;
  size_t width;
  std::function<uint64_t(CWireReader&)> read;
};

const std::vector<ReadOp>& ReadOps() {
  static const std::vector<ReadOp> ops = {
      {"Get8", 1, [](CWireReader& r) { return r.Get8(); }},
      {"GetBE16", 2, [](CWireReader& r) { return r.GetBE16(); }},
      {"GetBE24", 3, [](CWireReader& r) { return r.GetBE24(); }},
      {"GetBE32", 4, [](CWireReader& r) { return r.GetBE32(); }},
      {"GetBE64", 8, [](CWireReader& r) { return r.GetBE64(); }},
      {"GetLE16", 2, [](CWireReader& r) { return r.GetLE16(); }},
      {"GetLE24", 3, [](CWireReader& r) { return r.GetLE24(); }},
      {"GetLE32", 4, [](CWireReader& r) { return r.GetLE32(); }},
      {"GetLE64", 8, [](CWireReader& r) { return r.GetLE64(); }},
      {"GetBEDouble", 8,
       [](CWireReader& r) {
         const double d = r.GetBEDouble();
         uint64_t bits;
         std::memcpy(&bits, &d, sizeof bits);
         return bits;
       }},
      {"GetBytes", 5,
       [](CWireReader& r) {
         uint8_t b[5];
         std::memset(b, 0xAA, sizeof b);
         r.GetBytes(b, sizeof b);
         uint64_t v = 0;
         for (uint8_t x : b) v = v << 8 | x;
         return v;
       }},
      {"Take", 6,
       [](CWireReader& r) {
         const uint8_t* p = r.Take(6);
         return p ? GetBE32(p) + 1 : 0;  // + 1: a view of zero bytes still differs from none
       }},
      {"Skip", 7,
       [](CWireReader& r) {
         r.Skip(7);
         return r.ok() ? 1 : 0;
       }},
  };
  return ops;
}

}  // namespace

// Each read at the exact end of a span succeeds with the bytes there; one byte further it
// returns 0, fails, and leaves the cursor at the end. The span is an exact heap block, so the
// address sanitizer stops any access outside it.
TEST(WireCursor, ReadsAtTheEndSucceedAndOnePastFails) {
  for (const ReadOp& op : ReadOps()) {
    SCOPED_TRACE(op.name);
    for (size_t size : {op.width, op.width + 3}) {
      ExactBlock block(size);
      CWireReader atEnd(block.data.get(), size);
      atEnd.Skip(size - op.width);
      const uint64_t v = op.read(atEnd);
      EXPECT_TRUE(atEnd.ok());
      EXPECT_NE(v, 0u);
      EXPECT_EQ(atEnd.Offset(), size);
      EXPECT_EQ(atEnd.Remaining(), 0u);

      CWireReader pastEnd(block.data.get(), size);
      pastEnd.Skip(size - op.width + 1);
      ASSERT_TRUE(pastEnd.ok());
      EXPECT_EQ(op.read(pastEnd), 0u);
      EXPECT_FALSE(pastEnd.ok());
      EXPECT_EQ(pastEnd.Remaining(), 0u);
      EXPECT_EQ(pastEnd.Offset(), size);
    }
  }
}

// A failure stays: after it, even a read that the span could serve gives 0.
TEST(WireCursor, ReadFailureIsSticky) {
  ExactBlock block(8);
  for (const ReadOp& op : ReadOps()) {
    SCOPED_TRACE(op.name);
    CWireReader r(block.data.get(), block.size);
    r.Skip(9);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(op.read(r), 0u);
    EXPECT_FALSE(r.ok());
  }
  // Not even a read of nothing succeeds after it.
  CWireReader r(block.data.get(), block.size);
  EXPECT_EQ(r.GetBE64(), 0x1011121314151617u);
  EXPECT_EQ(r.Get8(), 0);
  EXPECT_EQ(r.Take(0), nullptr);
  EXPECT_FALSE(r.ok());
  // A text without its zero byte fails the cursor as well.
  r = CWireReader(block.data.get(), block.size);
  std::string text;
  EXPECT_FALSE(r.GetText(text));
  EXPECT_FALSE(r.ok());
}

// Lengths near the top of size_t would overflow an offset + n test; they fail cleanly.
TEST(WireCursor, HugeLengthsFailWithoutWrapping) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  ExactBlock block(16);
  for (size_t before : {size_t{0}, size_t{1}, size_t{15}, size_t{16}}) {
    // before + n wraps to 0 for the second length (to kMax for before 0).
    for (size_t n : {kMax, before ? kMax - before + 1 : kMax, kMax - 1, kMax / 2 + 1}) {
      SCOPED_TRACE(testing::Message() << "after " << before << ", n " << n);
      CWireReader r(block.data.get(), block.size);
      r.Skip(before);
      EXPECT_EQ(r.Take(n), nullptr);
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.GetBE16(), 0);

      ExactBlock out(16, 0xEE);
      CWireWriter w(out.data.get(), out.size);
      w.Zeros(before);
      w.Zeros(n);
      w.PutBytes(block.data.get(), n);  // refused before a byte of the source is read
      w.Put8(1);
      EXPECT_FALSE(w.ok());
      for (size_t i = before; i < out.size; ++i) EXPECT_EQ(out.data[i], 0xEE) << i;

      std::vector<uint8_t> v(before, 7);
      CWireWriter app(v);
      app.Zeros(n);
      EXPECT_FALSE(app.ok());
      EXPECT_EQ(v.size(), before);
    }
  }
}

// Spans: a negative or zero length and a null pointer are empty, reads of nothing succeed.
TEST(WireCursor, EmptyAndNegativeSpans) {
  uint8_t b[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    CWireReader reader;
    size_t size;
  } cases[] = {
      {"negative int", CWireReader(b, -1), 0},
      {"int minimum", CWireReader(b, std::numeric_limits<int>::min()), 0},
      {"zero", CWireReader(b, 0), 0},
      {"null data", CWireReader(nullptr, 4), 0},
      {"uint32_t", CWireReader(b, uint32_t{4}), 4},
      {"size_t", CWireReader(b, sizeof b), 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reader.Remaining(), c.size);
    c.reader.Skip(0);
    c.reader.GetBytes(nullptr, 0);
    if (c.size) {
      EXPECT_EQ(c.reader.Take(0), b);
    }
    EXPECT_TRUE(c.reader.ok());
    c.reader.Skip(c.size);
    EXPECT_TRUE(c.reader.ok());
    EXPECT_EQ(c.reader.Get8(), 0);
    EXPECT_FALSE(c.reader.ok());
  }
  CWireWriter nullOut(nullptr, 64);
  nullOut.Put8(1);
  EXPECT_FALSE(nullOut.ok());
  CWireWriter negative(b, -5);
  negative.Put8(9);
  EXPECT_FALSE(negative.ok());
  EXPECT_EQ(b[0], 1);
}

struct WriteOp {
  const char* name;
  size_t width;
  std::function<void(CWireWriter&)> write;
};

// Each write at the exact end of the room lands there; one byte further it writes nothing at
// all (not even the bytes that would fit), fails, and every later write is dropped. The bytes
// after the room are never touched.
TEST(WireCursor, WritesAtTheEndLandAndOnePastWritesNothing) {
  const uint8_t src[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  const WriteOp ops[] = {
      {"Put8", 1, [](CWireWriter& w) { w.Put8(0x81); }},
      {"PutBE16", 2, [](CWireWriter& w) { w.PutBE16(0x8182); }},
      {"PutBE24", 3, [](CWireWriter& w) { w.PutBE24(0x818283); }},
      {"PutBE32", 4, [](CWireWriter& w) { w.PutBE32(0x81828384); }},
      {"PutBE64", 8, [](CWireWriter& w) { w.PutBE64(0x8182838485868788); }},
      {"PutLE16", 2, [](CWireWriter& w) { w.PutLE16(0x8182); }},
      {"PutLE24", 3, [](CWireWriter& w) { w.PutLE24(0x818283); }},
      {"PutLE32", 4, [](CWireWriter& w) { w.PutLE32(0x81828384); }},
      {"PutLE64", 8, [](CWireWriter& w) { w.PutLE64(0x8182838485868788); }},
      {"PutBEDouble", 8, [](CWireWriter& w) { w.PutBEDouble(-1.5); }},
      {"PutBytes", 6, [&](CWireWriter& w) { w.PutBytes(src, sizeof src); }},
      {"Zeros", 5, [](CWireWriter& w) { w.Zeros(5); }},
  };
  constexpr size_t kGuard = 8;
  for (const WriteOp& op : ops) {
    SCOPED_TRACE(op.name);
    for (size_t cap : {op.width, op.width + 2}) {
      ExactBlock out(cap + kGuard, 0xEE);
      CWireWriter atEnd(out.data.get(), cap);
      atEnd.Zeros(cap - op.width);
      op.write(atEnd);
      EXPECT_TRUE(atEnd.ok());
      EXPECT_EQ(atEnd.Offset(), cap);
      bool changed = false;
      for (size_t i = cap - op.width; i < cap; ++i) changed |= out.data[i] != 0xEE;
      EXPECT_TRUE(changed);
      for (size_t i = cap; i < cap + kGuard; ++i) EXPECT_EQ(out.data[i], 0xEE) << i;

      ExactBlock out2(cap + kGuard, 0xEE);
      CWireWriter pastEnd(out2.data.get(), cap);
      pastEnd.Zeros(cap - op.width + 1);
      ASSERT_TRUE(pastEnd.ok());
      op.write(pastEnd);
      EXPECT_FALSE(pastEnd.ok());
      pastEnd.Put8(0x11);  // would fit if the failure did not stay
      EXPECT_FALSE(pastEnd.ok());
      for (size_t i = cap - op.width + 1; i < cap + kGuard; ++i) EXPECT_EQ(out2.data[i], 0xEE) << i;
    }
  }
}

// A record that cannot fit whole is refused before its first byte: Reserve fails the writer
// and the writes after it are dropped, so the room keeps what it held.
TEST(WireCursor, ReserveRefusesARecordBeforeItsFirstByte) {
  ExactBlock out(8, 0xEE);
  CWireWriter w(out.data.get(), 6);
  w.Reserve(6);
  EXPECT_TRUE(w.ok());
  w.Reserve(7);
  EXPECT_FALSE(w.ok());
  w.PutBE32(1);
  for (size_t i = 0; i < out.size; ++i) EXPECT_EQ(out.data[i], 0xEE) << i;

  std::vector<uint8_t> v(3, 1);
  CWireWriter app(v);
  app.Reserve(1000);
  EXPECT_TRUE(app.ok());
  EXPECT_GE(v.capacity(), 1003u);
  EXPECT_EQ(v.size(), 3u);
  app.Reserve(std::numeric_limits<size_t>::max());
  EXPECT_FALSE(app.ok());
}

// The byte order of every width, by the free functions and through the cursors, which agree.
TEST(WireCursor, ByteOrderOfEveryWidth) {
  const uint8_t b[8] = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0x88};
  EXPECT_EQ(GetBE16(b), 0x0182u);
  EXPECT_EQ(GetBE24(b), 0x018203u);
  EXPECT_EQ(GetBE32(b), 0x01820384u);
  EXPECT_EQ(GetBE64(b), 0x0182038405860788u);
  EXPECT_EQ(GetLE16(b), 0x8201u);
  EXPECT_EQ(GetLE24(b), 0x038201u);
  EXPECT_EQ(GetLE32(b), 0x84038201u);
  EXPECT_EQ(GetLE64(b), 0x8807860584038201u);

  // A double is its IEEE 754 bits, most significant byte first.
  const uint8_t oneAndHalf[8] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(GetBEDouble(oneAndHalf), 1.5);

  std::vector<uint8_t> out;
  CWireWriter w(out);
  w.PutBE16(0x0182);
  w.PutBE24(0x018203);
  w.PutBE32(0x01820384);
  w.PutBE64(0x0182038405860788u);
  w.PutLE16(0x8201);
  w.PutLE24(0x038201);
  w.PutLE32(0x84038201);
  w.PutLE64(0x8807860584038201u);
  w.PutBEDouble(1.5);
  w.Put8(0x7F);
  ASSERT_TRUE(w.ok());
  const std::vector<uint8_t> expect = {0x01, 0x82, 0x01, 0x82, 0x03, 0x01, 0x82, 0x03, 0x84, 0x01, 0x82,
                                       0x03, 0x84, 0x05, 0x86, 0x07, 0x88, 0x01, 0x82, 0x01, 0x82, 0x03,
                                       0x01, 0x82, 0x03, 0x84, 0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07,
                                       0x88, 0x3F, 0xF8, 0,    0,    0,    0,    0,    0,    0x7F};
  EXPECT_EQ(out, expect);
  EXPECT_EQ(w.Offset(), expect.size());

  CWireReader r(out.data(), out.size());
  EXPECT_EQ(r.GetBE16(), 0x0182u);
  EXPECT_EQ(r.GetBE24(), 0x018203u);
  EXPECT_EQ(r.GetBE32(), 0x01820384u);
  EXPECT_EQ(r.GetBE64(), 0x0182038405860788u);
  EXPECT_EQ(r.GetLE16(), 0x8201u);
  EXPECT_EQ(r.GetLE24(), 0x038201u);
  EXPECT_EQ(r.GetLE32(), 0x84038201u);
  EXPECT_EQ(r.GetLE64(), 0x8807860584038201u);
  EXPECT_EQ(r.GetBEDouble(), 1.5);
  EXPECT_EQ(r.Get8(), 0x7F);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.Remaining(), 0u);

  // Doubles keep every bit, infinities and the sign of zero included.
  for (double d : {-0.0, 1e-310, -1.0 / 3, std::numeric_limits<double>::infinity(), 6.02214076e23}) {
    uint8_t x[8];
    PutBEDouble(x, d);
    const double back = GetBEDouble(x);
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << d;
  }
}

// Appending writes after what the vector held, and Offset() counts only this writer's bytes.
TEST(WireCursor, AppendingWriterGrowsTheVector) {
  std::vector<uint8_t> v = {9, 9};
  CWireWriter w(v);
  w.PutBE32(0x01020304);
  w.Zeros(3);
  w.PutBytes("ab", 2);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.Offset(), 9u);
  EXPECT_EQ(v, (std::vector<uint8_t>{9, 9, 1, 2, 3, 4, 0, 0, 0, 'a', 'b'}));
}

// Texts end at their zero byte, which is read too; a text the span cuts is refused.
TEST(WireCursor, TextsEndAtTheirZeroByte) {
  const uint8_t b[] = {'a', 'b', 0, 0, 'c', 'd'};
  CWireReader r(b, sizeof b);
  std::string s = "x";
  ASSERT_TRUE(r.GetText(s));
  EXPECT_EQ(s, "ab");
  ASSERT_TRUE(r.GetText(s));
  EXPECT_EQ(s, "");
  EXPECT_EQ(r.Offset(), 4u);
  EXPECT_FALSE(r.GetText(s));
  EXPECT_EQ(s, "") << "a refused text leaves the string as it was";
  EXPECT_FALSE(r.ok());
}
