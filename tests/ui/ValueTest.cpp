// Value coercions, numeric comparison, real formatting and dictionary order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/Value.h"

using ui::Value;

namespace {

// Integer, real and truth value are read from a text by separate rules, so a row sets all three.
// "1e3" is 1 as an int, since the digits end at the e, but 1000 as a double; "YES" is true though
// both its numbers are 0, and " .5" is false though its double is 0.5.
TEST(ValueTest, CoercionsOfTextsAndNumbers) {
  struct Case {
    Value v;
    int i;
    double d;
    bool b;
  };
  // Out-of-range input saturates instead of wrapping: the text 99999999999 and the real 1e300 both
  // give the largest int. Fractions are cut towards zero, so -2.7 gives -2. Null and arrays coerce
  // to 0 and false.
  const Case cases[] = {
      {Value("42"), 42, 42, true},
      {Value("  -17abc"), -17, -17, true},
      {Value("+3.75"), 3, 3.75, true},
      {Value("abc"), 0, 0, false},
      {Value(""), 0, 0, false},
      {Value("0"), 0, 0, false},
      {Value("007"), 7, 7, true},  // leading zeros are skipped before the test digit
      {Value("YES"), 0, 0, true},
      {Value("true"), 0, 0, true},
      {Value("no"), 0, 0, false},
      {Value("99999999999"), std::numeric_limits<int>::max(), 99999999999.0, true},
      {Value("-99999999999"), std::numeric_limits<int>::min(), -99999999999.0, true},
      {Value("1e3"), 1, 1000, true},
      {Value(" .5"), 0, 0.5, false},
      {Value(100), 100, 100, true},
      {Value(99.9), 99, 99.9, true},
      {Value(-2.7), -2, -2.7, true},
      {Value(1e300), std::numeric_limits<int>::max(), 1e300, true},
      {Value(true), 1, 1, true},
      {Value(false), 0, 0, false},
      {Value(), 0, 0, false},
      {Value(ui::Array{Value(1)}), 0, 0, false},
  };
  for (const auto& c : cases) {
    // The expectations share one loop, so the row's text is what identifies a failure.
    SCOPED_TRACE(c.v.stringValue());
    EXPECT_EQ(c.v.intValue(), c.i);
    EXPECT_DOUBLE_EQ(c.v.doubleValue(), c.d);
    EXPECT_EQ(c.v.boolValue(), c.b);
  }
  // Both 64-bit limits must come out exactly, which a detour through double would spoil:
  // 9223372036854775807 has no exact double. Twenty nines lie beyond the range and stop at the
  // maximum.
  EXPECT_EQ(Value("9223372036854775807").integerValue(), INT64_MAX);
  EXPECT_EQ(Value("-9223372036854775808").integerValue(), INT64_MIN);
  EXPECT_EQ(Value("99999999999999999999").integerValue(), INT64_MAX);
  // NaN compares false with both limits, so range checks alone would not catch it, and casting it
  // to int is undefined in C++; the expected answer is 0.
  EXPECT_EQ(Value(std::nan("")).intValue(), 0);
  EXPECT_EQ(Value("1e999").doubleValue(), HUGE_VAL);
  EXPECT_EQ(Value("-1e999").doubleValue(), -HUGE_VAL);
  EXPECT_EQ(Value("1e-999").doubleValue(), 0.0);
  // A percent stored by the downloader reads as 100 either way.
  EXPECT_EQ(Value("100.000000").intValue(), 100);
  EXPECT_FLOAT_EQ(Value("99.9").floatValue(), 99.9f);
}

// Whole reals lose their fraction here: 100.0 gives "100", while shortestRealText gives "100.0"
// for the same number, so the two formats can't be swapped.
TEST(ValueTest, StringValueOfNumbers) {
  EXPECT_EQ(Value(int64_t{-5}).stringValue(), "-5");
  EXPECT_EQ(Value(1.5).stringValue(), "1.5");
  EXPECT_EQ(Value(100.0).stringValue(), "100");
  EXPECT_EQ(Value(true).stringValue(), "1");
  EXPECT_EQ(Value().stringValue(), "");
}

// Runs of digits compare by their value and the rest as text. "x99y" sorts before "x100y" because
// 99 is less than 100, although '9' follows '1' as a character; "007" equals "7".
TEST(ValueTest, NumericComparisonOfRecordIds) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // The last pair has 20 and 21 digits, more than 64 bits hold, so the comparison must not depend
  // on converting a run to an integer.
  const Case cases[] = {
      {"9", "10", -1},
      {"10", "9", 1},
      {"007", "7", 0},
      {"12a", "12b", -1},
      {"a2", "a10", -1},
      {"1234567", "123456", 1},
      {"", "1", -1},
      {"abc", "abc", 0},
      {"5011", "50110", -1},
      {"x99y", "x100y", -1},
      {"99999999999999999999", "100000000000000000000", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int r = ui::compareNumeric(c.a, c.b);
    // Reduces the result to -1, 0 or 1, as the size of a nonzero result is not fixed: 7 would
    // become 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(ValueTest, ShortestRealTextMatchesPythonRepr) {
  struct Case {
    double d;
    const char* text;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},
      {123456.789, "123456.789"},
      {2.5e-300, "2.5e-300"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {99.9, "99.9"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::shortestRealText(c.d), c.text);
  EXPECT_EQ(ui::shortestRealText(std::nan("")), "nan");
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndLookups) {
  ui::Dictionary d;
  d.set("b", 1);
  d.set("a", 2);
  d.set("c", 3);
  d.set("a", 20);  // replacing keeps the place
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(d["a"].intValue(), 20);
  EXPECT_TRUE(d["missing"].isNull());
  EXPECT_TRUE(d.remove("b"));
  EXPECT_FALSE(d.remove("b"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(d["c"].intValue(), 3);  // positions after a removal are re-indexed
  ui::Dictionary e{{"c", 3}, {"a", 20}};
  EXPECT_EQ(d, e);  // equality ignores order
  // Past the size where an index is kept, and back below it.
  ui::Dictionary big;
  // Keys k0 to k99 go in, then the 50 even ones come out, so the survivors' positions shift again
  // and again.
  for (int i = 0; i < 100; ++i) big.set("k" + std::to_string(i), i);
  big.set("k7", 700);
  for (int i = 0; i < 100; i += 2) EXPECT_TRUE(big.remove("k" + std::to_string(i)));
  ASSERT_EQ(big.size(), 50u);
  EXPECT_EQ(big.keys().front(), "k1");
  EXPECT_EQ(big["k7"].intValue(), 700);
  EXPECT_EQ(big["k99"].intValue(), 99);
  EXPECT_FALSE(big.contains("k98"));
  // Removes k1 to k89, 45 of the 50 left, so that five remain.
  for (int i = 1; i < 90; i += 2) big.remove("k" + std::to_string(i));
  EXPECT_EQ(big.keys(), (std::vector<std::string>{"k91", "k93", "k95", "k97", "k99"}));
  EXPECT_EQ(big["k95"].intValue(), 95);
  // Lookups that miss yield null, whether the index is past the end or a text key is used on an
  // array, so chained lookups need no check at each step.
  const Value nested(ui::Dictionary{{"list", ui::Array{Value("x"), Value(2)}}});
  EXPECT_EQ(nested["list"].at(0).stringValue(), "x");
  EXPECT_TRUE(nested["list"].at(9).isNull());
  EXPECT_TRUE(nested["list"]["key"].isNull());
}

}  // namespace
