// Payload bytes of the six statistics reports, and texts cut to their buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/query/StatReport.h"
#include "engine/tracker/TrackerTestUtil.h"

namespace {

// Checks the statistics builders, which write a payload into a caller's buffer and return its
// length. This helper runs one builder with ample room and turns exactly the returned number of
// bytes into hex, so both a wrong length and a wrong byte show up in the comparison. The length
// test calls the builders directly instead, because there the room and the cut matter more than
// the content.
std::string Build(int (*fn)(uint8_t*, int)) {
  std::vector<uint8_t> buf(4096, 0xEE);
  const int n = fn(buf.data(), 4096);
  return ToHex(buf.data(), n);
}

// Numbers come first even where the text is the first argument, and a null text is written as a
// lone zero byte. The ad report stores its numbers in 16 bits, keeping the low half: 0x10001
// becomes 0001 and -1 becomes ffff.
TEST(StatReport, GoldenPayloads) {
  const std::string token(64, 'T');
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"notify set, 64-character token",
       Build([](uint8_t* o, int c) { return StatBuildNotifyReport(std::string(64, 'T').c_str(), false, o, c); }),
       "00" + ToHex(reinterpret_cast<const uint8_t*>(token.data()), 64) + "00"},
      {"notify flag 1", Build([](uint8_t* o, int c) { return StatBuildNotifyReport("ab", true, o, c); }), "01616200"},
      {"click", Build([](uint8_t* o, int c) { return StatBuildClickReport("a", nullptr, 7, o, c); }), "00000007610000"},
      {"click with two texts", Build([](uint8_t* o, int c) { return StatBuildClickReport("a", "bc", 1, o, c); }),
       "000000016100626300"},
      {"play end", Build([](uint8_t* o, int c) { return StatBuildPlayEndReport("xy", 1, 2, o, c); }),
       "0000000100000002787900"},
      {"player session", Build([](uint8_t* o, int c) { return StatBuildPlayerSessionReport(1, 2, o, c); }),
       "0000000100000002"},
      {"ad show", Build([](uint8_t* o, int c) { return StatBuildAdShowReport(1, 2, 3, 4, nullptr, 5, nullptr, o, c); }),
       "000100020003000400050000"},
      {"ad show with texts",
       Build([](uint8_t* o, int c) { return StatBuildAdShowReport(0x10001, -1, 0, 0, "a", 6, "b", o, c); }),
       "0001ffff00000000000661006200"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Overlong texts are shortened, not refused. The limit is the smaller of the payload maximum and
// the buffer: with 20 bytes, play end writes 8 of numbers, 11 characters and a zero. With 8 bytes
// not even an empty text's zero fits, so the result is 0.
TEST(StatReport, LongTextsAreCutNotOverflowed) {
  const std::string huge(5000, 'x');
  std::vector<uint8_t> buf(4096, 0xEE);
  struct Case {
    const char* name;
    int len;
    int want;
  } cases[] = {
      {"token of 300", StatBuildNotifyReport(std::string(300, 't').c_str(), true, buf.data(), 4096),
       STAT_MAX_TOKEN + 2},
      {"click", StatBuildClickReport(huge.c_str(), huge.c_str(), 1, buf.data(), 4096), STAT_MAX_PAYLOAD},
      {"play end", StatBuildPlayEndReport(huge.c_str(), 1, 1, buf.data(), 4096), STAT_MAX_PAYLOAD},
      {"ad show", StatBuildAdShowReport(1, 1, 1, 1, huge.c_str(), 1, huge.c_str(), buf.data(), 4096), STAT_MAX_PAYLOAD},
      {"small buffer", StatBuildPlayEndReport(huge.c_str(), 1, 1, buf.data(), 20), 20},
      {"buffer below the fixed part", StatBuildPlayEndReport("a", 1, 1, buf.data(), 8), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.len, c.want) << c.name;
  // The cut text still ends with its zero byte inside the buffer.
  std::fill(buf.begin(), buf.end(), 0xEE);
  // The first text must leave room for the second's zero byte: 4 bytes of number, 94 characters,
  // then the two zeros at 98 and 99. Byte 100 keeps its filler, which shows that the write stopped
  // at the given room.
  const int n = StatBuildClickReport(huge.c_str(), "", 1, buf.data(), 100);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(buf[98], 0);
  EXPECT_EQ(buf[99], 0);
  EXPECT_EQ(buf[100], 0xEE);
}

}  // namespace
