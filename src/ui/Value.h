// Property-list values: string, integer, real, bool, date, data, array and an insertion-ordered
// dictionary, with the loose coercions (intValue, floatValue, boolValue) the application relies on.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace ui {

class Value;

using Data = std::vector<uint8_t>;
using Array = std::vector<Value>;

// A point in time: seconds since 1970-01-01 00:00:00 UTC, fractions allowed.
struct Date {
  double secondsSince1970 = 0;

  static Date now();
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

// String-keyed dictionary that keeps its keys in insertion order (setting an existing key
// keeps its place). Large dictionaries keep a hash index, so hostile inputs with many keys stay
// linear; small records are searched in order.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;

  Dictionary();
  Dictionary(std::initializer_list<Entry> entries);
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const;
  // The value stored under key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The value under key, or a shared null value when missing.
  const Value& operator[](std::string_view key) const;
  // Sets key to value; a new key goes last, an existing one keeps its position.
  void set(std::string key, Value value);
  // Removes key; answers whether it was there.
  bool remove(std::string_view key);
  void clear();

  std::vector<std::string> keys() const;
  const std::vector<Entry>& entries() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  bool operator==(const Dictionary& other) const;  // same keys and values, order ignored

 private:
  void reindexFrom(size_t first);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

class Value {
 public:
  enum class Type { Null, String, Integer, Real, Bool, Date, Data, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) : v_(static_cast<int64_t>(i)) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(double d) : v_(d) {}
  Value(ui::Date d) : v_(d) {}
  Value(ui::Data d) : v_(std::move(d)) {}
  Value(ui::Array a) : v_(std::move(a)) {}
  Value(ui::Dictionary d) : v_(std::move(d)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isString() const { return type() == Type::String; }
  bool isNumber() const { return type() == Type::Integer || type() == Type::Real || type() == Type::Bool; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Exact access: nullptr unless the value has that type.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const int64_t* integer() const { return std::get_if<int64_t>(&v_); }
  const double* real() const { return std::get_if<double>(&v_); }
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const ui::Date* date() const { return std::get_if<ui::Date>(&v_); }
  const ui::Data* data() const { return std::get_if<ui::Data>(&v_); }
  const ui::Array* array() const { return std::get_if<ui::Array>(&v_); }
  ui::Array* array() { return std::get_if<ui::Array>(&v_); }
  const ui::Dictionary* dictionary() const { return std::get_if<ui::Dictionary>(&v_); }
  ui::Dictionary* dictionary() { return std::get_if<ui::Dictionary>(&v_); }

  // Coercions as the application's callers use them on texts and numbers:
  // strings read a leading decimal number (white space skipped, junk after it ignored, none
  // gives 0); reals truncate towards zero; bools are 1 or 0; other types give 0.
  int intValue() const;          // saturates at the int range
  int64_t integerValue() const;  // 64-bit (longLongValue)
  float floatValue() const;
  double doubleValue() const;
  // Strings: true when, after white space, an optional sign and leading zeros, the text starts
  // with "Y", "y", "T", "t" or a digit 1-9. Numbers: non-zero. Other types: false.
  bool boolValue() const;
  // Strings as they are; integers in decimal; reals in the shortest form that reads back;
  // bools "1" or "0"; null and containers give an empty string.
  std::string stringValue() const;

  // Dictionary member or array element; a shared null value for a missing key, an index out
  // of range or a value of another type.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& at(size_t index) const;
  size_t count() const;  // elements of an array or dictionary, else 0

  bool operator==(const Value& other) const;  // same type and content

  static const Value& null();

 private:
  std::variant<std::monostate, std::string, int64_t, double, bool, ui::Date, ui::Data, ui::Array, ui::Dictionary> v_;
};

// Compares two texts the way a numeric search does: runs of ASCII digits compare by their
// numeric value ("9" < "10", "007" == "7"), everything else by code point. Answers <0, 0, >0.
int compareNumeric(std::string_view a, std::string_view b);

// Leading-number readers shared by the coercions (exposed for the record-store code).
int64_t leadingInteger(std::string_view text);
double leadingReal(std::string_view text);

// Shortest decimal text of d that reads back to the same double, written as Python's repr
// writes floats ("1.5", "100.0", "1e-05", "1e+16", "inf", "nan").
std::string shortestRealText(double d);

}  // namespace ui
