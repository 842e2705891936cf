// UTF-8 <-> UTF-32 conversions: well-formed text, every kind of ill-formed input, and the
// narrow-text helpers built on them.
#include "port/UtfConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring W(std::initializer_list<uint32_t> cps) {
  std::wstring w;
  for (uint32_t c : cps) w.push_back(static_cast<wchar_t>(c));
  return w;
}

}  // namespace

TEST(UtfConverter, FromUtf8Table) {
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"abc", W({'a', 'b', 'c'})},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", W({0x4F60, 0x597D})},
      {"\xC3\xA9\xF0\x9F\x98\x80", W({0xE9, 0x1F600})},
      {"\xF4\x8F\xBF\xBF", W({0x10FFFF})},
      {std::string("a\0b", 3), W({'a', 0, 'b'})},
      // Truncated: a text whose third byte starts a truncated sequence keeps two characters.
      {"ab\xE4\xBD", W({'a', 'b'})},
      {"ab\xF0\x9F\x98", W({'a', 'b'})},
      // Ill-formed: conversion stops there.
      {"a\xC0\xAF"
       "b",
       W({'a'})},  // overlong '/'
      {"a\xE0\x80\xAF"
       "b",
       W({'a'})},  // overlong, three bytes
      {"a\xF0\x80\x80\xAF"
       "b",
       W({'a'})},  // overlong, four bytes
      {"a\xED\xA0\x80"
       "b",
       W({'a'})},  // high surrogate
      {"a\xED\xBF\xBF"
       "b",
       W({'a'})},  // low surrogate
      {"a\x80"
       "b",
       W({'a'})},  // stray continuation byte
      {"a\xC3"
       "b",
       W({'a'})},  // lead byte without its continuation
      {"a\xF8\x88\x80\x80\x80"
       "b",
       W({'a'})},  // five-byte form
      {"a\xFF"
       "b",
       W({'a'})},
      // Above U+10FFFF: replaced, and the conversion goes on.
      {"a\xF4\x90\x80\x80"
       "b",
       W({'a', 0xFFFD, 'b'})},
      {"\xF7\xBF\xBF\xBF", W({0xFFFD})},
      {"\xF4\x90\x80", W({})},  // ... but a truncated one still stops
  };
  for (const Case& c : cases) EXPECT_EQ(UtfConverter::FromUtf8(c.in), c.out) << c.in;
}

TEST(UtfConverter, ToUtf8Table) {
  struct Case {
    std::wstring in;
    std::string out;
  } cases[] = {
      {W({'A', 0xE9, 0x4F60, 0x1F600}), "A\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80"},
      {W({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"},
      {W({'a', 0xD800, 'b'}), "a"},  // a surrogate stops the conversion
      {W({'a', 0xDFFF}), "a"},
      {W({'a', 0x110000, 'b'}),
       "a\xEF\xBF\xBD"
       "b"},  // above U+10FFFF: U+FFFD, going on
      {W({0xFFFFFFFFu}), "\xEF\xBF\xBD"},
      {W({}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UtfConverter::ToUtf8(c.in), c.out);
}

TEST(UtfConverter, EveryScalarValueRoundTrips) {
  std::wstring all;
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    all.push_back(static_cast<wchar_t>(cp));
  }
  const std::string utf8 = UtfConverter::ToUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte and 1048576 four-byte values.
  EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_EQ(UtfConverter::FromUtf8(utf8), all);
}

TEST(UtfConverter, ReferenceRoutinesReportWhereAndWhy) {
  struct Case {
    std::string in;
    size_t targetRoom;
    ConversionResult result;
    size_t consumed;
    size_t produced;
  } cases[] = {
      {"ab", 8, conversionOK, 2, 2},
      {"a\xE4\xBD", 8, sourceExhausted, 1, 1},
      {"a\xE4\x41", 8, sourceIllegal, 1, 1},  // not a valid start, though short
      {"a\xED\xA0\x80", 8, sourceIllegal, 1, 1},
      {"a\xF4\x90\x80\x80"
       "b",
       8, sourceIllegal, 6, 3},  // replaced, went on
      {"abc", 2, targetExhausted, 2, 2},
      {"", 0, conversionOK, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<UTF32> out(c.targetRoom + 1, 0xABCDEF);
    const UTF8* src = reinterpret_cast<const UTF8*>(c.in.data());
    const UTF8* srcBegin = src;
    UTF32* dst = out.data();
    const ConversionResult r =
        ConvertUTF8toUTF32(&src, src + c.in.size(), &dst, out.data() + c.targetRoom, strictConversion);
    EXPECT_EQ(r, c.result) << c.in;
    EXPECT_EQ(static_cast<size_t>(src - srcBegin), c.consumed) << c.in;
    EXPECT_EQ(static_cast<size_t>(dst - out.data()), c.produced) << c.in;
    EXPECT_EQ(out[c.targetRoom], 0xABCDEFu) << "wrote past the target: " << c.in;
  }

  // UTF-32 to UTF-8: no room for a three-byte character leaves the source on it.
  const UTF32 wide[] = {'a', 0x4F60};
  UTF8 buf[3];
  const UTF32* s = wide;
  UTF8* d = buf;
  EXPECT_EQ(ConvertUTF32toUTF8(&s, wide + 2, &d, buf + 3, strictConversion), targetExhausted);
  EXPECT_EQ(s, wide + 1);
  EXPECT_EQ(d, buf + 1);
  // Lenient: a surrogate becomes U+FFFD; strict: it stops there.
  const UTF32 sur[] = {0xDC00, 'z'};
  UTF8 out[8];
  s = sur;
  d = out;
  EXPECT_EQ(ConvertUTF32toUTF8(&s, sur + 2, &d, out + 8, lenientConversion), conversionOK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(d - out)), "\xEF\xBF\xBDz");
  s = sur;
  d = out;
  EXPECT_EQ(ConvertUTF32toUTF8(&s, sur + 2, &d, out + 8, strictConversion), sourceIllegal);
  EXPECT_EQ(s, sur);
}

TEST(UtfConverter, IsLegalUtf8) {
  struct Case {
    std::string bytes;
    bool legal;
  } cases[] = {
      {"A", true},
      {"\x80", false},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\xBF", false},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},
      {"\xF0\x90\x80\x80", true},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xC3\xA9", true},
      {"\xC3", false},  // length does not match the lead byte
      {"AB", false},    // two sequences, not one
      {"\xF8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLegalUTF8(reinterpret_cast<const UTF8*>(c.bytes.data()), static_cast<int>(c.bytes.size())), c.legal)
        << c.bytes;
  }
  EXPECT_FALSE(isLegalUTF8(nullptr, 1));
}

TEST(UtfConverter, NarrowTextHelpers) {
  const std::string path = "/Caches/\xE4\xB8\xAD\xE6\x96\x87 film.mp4";
  // UTF-8 paths and names pass through unchanged.
  EXPECT_EQ(UtfConverter::Convert2UTF8_bin(path), path);
  EXPECT_EQ(UtfConverter::ConvertFromUTF8(path), path);
  EXPECT_EQ(ws2s(s2ws(path)), path);
  EXPECT_EQ(s2ws("\xE4\xB8\xAD"), W({0x4E2D}));
  // Zero bytes are dropped.
  EXPECT_EQ(UtfConverter::Convert2UTF8_bin(std::string("a\0b", 3)), "ab");

  struct Case {
    std::string in;
    std::string out;
  } escapes[] = {
      {"%E4%BD%A0", "\xE4\xBD\xA0"},  // resolved before decoding
      {"name%20x", "name x"},
      {"a%2", "a\x02"},  // one digit at the end
      {"a%4z"
       "b",
       "a\x04"
       "b"},  // leading hex digits only; both characters are used up
      {"a%zz"
       "b",
       "ab"},  // no hex digit: no byte
      {"a%00"
       "b",
       "ab"},  // value 0: no byte
      {"a%", "a"},
      {"%E4%BD", ""},        // the decoded bytes are a truncated sequence
      {"ok%C0%AFno", "ok"},  // an overlong form stops the conversion
  };
  for (const Case& c : escapes) EXPECT_EQ(UtfConverter::ConvertFromUTF8(c.in), c.out) << c.in;
}
