/*
 * Implements the dictionary and the variant-based value of property lists, with the text and
 * number conversions behind their coercions. A dictionary holds its entries in a vector and adds a
 * hash index of positions only when large, so whatever shifts an entry must also correct the
 * index. The numeric getters switch on the stored type and hand texts to leadingInteger() or
 * leadingReal(), while stringValue() uses shortestRealText() for reals. Lookups that miss return a
 * reference to one shared null, so chained lookups need no checks in between.
 */
#include "ui/Value.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

// Unlike the <cctype> functions, these tests ignore the locale and accept negative char values.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Saturating conversion of a real to a 64-bit integer (truncation towards zero, NaN -> 0).
int64_t realToInteger(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  // Casting an out-of-range real is undefined behaviour, so the checks above must come first. In
  // range, -2.9 gives -2.
  return static_cast<int64_t>(d);
}

int clampToInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

Date Date::now() {
  using namespace std::chrono;
  // The clock is cut to whole microseconds before the division: a count of 1500000 becomes 1.5
  // seconds.
  const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return Date{static_cast<double>(us) / 1e6};
}

// ---------------------------------------------------------------- Dictionary

Dictionary::Dictionary() = default;
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // Going through set() keeps keys unique: a repeated key ends up with its last value at its first
  // position.
  for (const auto& e : entries) set(e.first, e.second);
}
// Value is only forward-declared where the header defines Dictionary, so these members are
// defaulted here, where it is complete.
Dictionary::Dictionary(const Dictionary&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

size_t Dictionary::size() const { return entries_.size(); }
bool Dictionary::empty() const { return entries_.empty(); }
bool Dictionary::contains(std::string_view key) const { return find(key) != nullptr; }

// Small dictionaries (records of a few keys) are searched in order; an index is kept only once
// a dictionary grows past kIndexFrom entries, so hostile inputs with many keys stay linear.
constexpr size_t kIndexFrom = 16;

// The result points into entries_, so adding or removing an entry can invalidate it. An empty
// index_ means the dictionary is small, not that it has no keys.
const Value* Dictionary::find(std::string_view key) const {
  if (index_.empty()) {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

Value* Dictionary::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Dictionary*>(this)->find(key));
}

const Value& Dictionary::operator[](std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value::null();
}

void Dictionary::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // Once an index exists it must cover every entry. The 17th entry builds it from scratch, and
  // later ones are added singly.
  if (!index_.empty()) {
    index_.emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() > kIndexFrom) {
    reindexFrom(0);
  }
}

bool Dictionary::remove(std::string_view key) {
  size_t pos = entries_.size();
  if (!index_.empty()) {
    const auto it = index_.find(std::string(key));
    if (it != index_.end()) pos = it->second;
  } else {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) {
        pos = i;
        break;
      }
    }
  }
  if (pos == entries_.size()) return false;
  // The key is read from the entry itself, so the index has to drop it before the entry is erased.
  if (!index_.empty()) index_.erase(entries_[pos].first);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  if (!index_.empty()) {
    // Entries behind pos have moved down by one, so their positions are rewritten: removing
    // position 3 of 20 rewrites 3 to 18. Back at 16 entries the index is dropped and find() scans
    // again.
    if (entries_.size() > kIndexFrom) reindexFrom(pos);
    else index_.clear();
  }
  return true;
}

void Dictionary::clear() {
  entries_.clear();
  index_.clear();
}

void Dictionary::reindexFrom(size_t first) {
  for (size_t i = first; i < entries_.size(); ++i) index_[entries_[i].first] = i;
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

const std::vector<Dictionary::Entry>& Dictionary::entries() const { return entries_; }
std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const { return entries_.begin(); }
std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const { return entries_.end(); }

bool Dictionary::operator==(const Dictionary& other) const {
  if (size() != other.size()) return false;
  for (const auto& e : entries_) {
    // Keys are unique on both sides, so equal sizes plus a match for each entry here prove
    // equality in whatever order they stand.
    const Value* v = other.find(e.first);
    if (!v || !(*v == e.second)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- Value

const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

int64_t Value::integerValue() const {
  switch (type()) {
    // Reading stops at the first non-digit after the sign, so "1e3" gives 1 here but 1000 from
    // doubleValue().
    case Type::String: return leadingInteger(*string());
    case Type::Integer: return *integer();
    case Type::Real: return realToInteger(*real());
    case Type::Bool: return *boolean() ? 1 : 0;
    default: return 0;
  }
}

int Value::intValue() const {
  if (type() == Type::Real) return clampToInt(realToInteger(*real()));
  return clampToInt(integerValue());
}

double Value::doubleValue() const {
  switch (type()) {
    case Type::String: return leadingReal(*string());
    case Type::Integer: return static_cast<double>(*integer());
    case Type::Real: return *real();
    case Type::Bool: return *boolean() ? 1.0 : 0.0;
    default: return 0;
  }
}

float Value::floatValue() const { return static_cast<float>(doubleValue()); }

bool Value::boolValue() const {
  switch (type()) {
    case Type::String: {
      const std::string& s = *string();
      // The scan steps over what cannot decide the answer. " -007" reaches '7' and is true, "0.5"
      // stops at '.' and is false, and "000" runs off the end and is false.
      size_t i = 0;
      while (i < s.size() && isSpace(s[i])) ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      while (i < s.size() && s[i] == '0') ++i;
      if (i >= s.size()) return false;
      const char c = s[i];
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    case Type::Integer: return *integer() != 0;
    case Type::Real: return *real() != 0.0;  // NaN counts as non-zero, as a number object does
    case Type::Bool: return *boolean();
    default: return false;
  }
}

std::string Value::stringValue() const {
  switch (type()) {
    case Type::String: return *string();
    case Type::Integer: return std::to_string(*integer());
    case Type::Real: {
      std::string s = shortestRealText(*real());
      // Whole reals lose the ".0" that shortestRealText() adds: 100.0 gives "100", while 1e16
      // stays "1e+16".
      if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
      return s;
    }
    case Type::Bool: return *boolean() ? "1" : "0";
    default: return std::string();
  }
}

const Value& Value::operator[](std::string_view key) const {
  const ui::Dictionary* d = dictionary();
  return d ? (*d)[key] : null();
}

const Value& Value::at(size_t index) const {
  const ui::Array* a = array();
  return (a && index < a->size()) ? (*a)[index] : null();
}

size_t Value::count() const {
  if (const ui::Array* a = array()) return a->size();
  if (const ui::Dictionary* d = dictionary()) return d->size();
  return 0;
}

bool Value::operator==(const Value& other) const {
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Null: return true;
    case Type::Real: {
      // Two NaNs read from the same text are the same stored value.
      const double a = *real(), b = *other.real();
      return a == b || (std::isnan(a) && std::isnan(b));
    }
    // Arrays and dictionaries compare their elements through this same operator, so the NaN rule
    // also holds for reals inside them.
    default: return v_ == other.v_;
  }
}

// ---------------------------------------------------------------- free functions

int compareNumeric(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Digit runs are compared as text without their leading zeros, so a run of any length cannot
    // overflow. In "v007" and "v10" the runs become "7" and "10", and the shorter is the smaller
    // number; equal lengths compare digit by digit. A run of zeros becomes empty, so "0" equals
    // "00".
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ai = i, bj = j;
      while (ai < a.size() && a[ai] == '0') ++ai;
      while (bj < b.size() && b[bj] == '0') ++bj;
      size_t ae = ai, be = bj;
      while (ae < a.size() && isDigit(a[ae])) ++ae;
      while (be < b.size() && isDigit(b[be])) ++be;
      const size_t alen = ae - ai, blen = be - bj;
      if (alen != blen) return alen < blen ? -1 : 1;
      const int c = a.substr(ai, alen).compare(b.substr(bj, blen));
      if (c != 0) return c < 0 ? -1 : 1;
      i = ae;
      j = be;
      continue;
    }
    // Plain char may be signed, which would sort UTF-8 bytes from 0x80 up before ASCII. Unsigned
    // bytes give code point order.
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // When one text runs out first, the longer one is greater, so "1.2" comes before "1.2.0".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int64_t leadingInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate as a negative number so INT64_MIN is reachable; saturate on overflow.
  int64_t v = 0;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    const int d = s[i] - '0';
    // Asks whether v * 10 - d would fall below INT64_MIN, without computing it. With v at
    // -922337203685477580, a digit 8 still fits and reaches INT64_MIN exactly, while a 9 sets
    // overflow.
    if (v < (INT64_MIN + d) / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 - d;
  }
  if (overflow) return negative ? INT64_MIN : INT64_MAX;
  // INT64_MIN cannot be negated, so "9223372036854775808" gives INT64_MAX.
  if (!negative) return v == INT64_MIN ? INT64_MAX : -v;
  return v;
}

double leadingReal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  const size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digitsStart = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  size_t mantissaDigits = i - digitsStart;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t f = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    mantissaDigits += i - f;
  }
  // At least one mantissa digit is required, so ".", "-", "inf" and "nan" give 0, while "5." and
  // ".5" are read.
  if (mantissaDigits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is taken only if a digit follows, so "2e" and "2e+" both read as 2.
    size_t k = i + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && isDigit(s[k])) {
      while (k < s.size() && isDigit(s[k])) ++k;
      i = k;
    }
  }
  // from_chars takes no leading '+'.
  size_t from = start;
  if (s[from] == '+') ++from;
  double out = 0;
  const auto r = std::from_chars(s.data() + from, s.data() + i, out);
  // from_chars reports overflow and underflow with the same code and leaves out unchanged, so the
  // text has to be examined again to tell them apart.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity of the right sign, underflow a zero: the magnitude is the
    // position of the first significant digit plus the exponent.
    const bool neg = s[start] == '-';
    long magnitude = 0;
    size_t k = digitsStart;
    long intDigits = 0, leadingFractionZeros = 0;
    bool seenSignificant = false, inFraction = false;
    for (; k < i && s[k] != 'e' && s[k] != 'E'; ++k) {
      if (s[k] == '.') {
        inFraction = true;
        continue;
      }
      if (!seenSignificant && s[k] == '0') {
        if (inFraction) ++leadingFractionZeros;
        continue;
      }
      seenSignificant = true;
      if (!inFraction) ++intDigits;
    }
    long exponent = 0;
    if (k < i) {
      // The exponent text is digits only here; clamp it while reading.
      size_t e = k + 1;
      const bool expNeg = e < i && s[e] == '-';
      if (e < i && (s[e] == '+' || s[e] == '-')) ++e;
      for (; e < i; ++e) exponent = std::min(exponent * 10 + (s[e] - '0'), 100000L);
      if (expNeg) exponent = -exponent;
    }
    // "1e400" has one integer digit, giving 0 + 400 and an infinity. "0.001e-400" has two zeros
    // after the point, giving -3 - 400 and a zero.
    magnitude = (intDigits > 0 ? intDigits - 1 : -(leadingFractionZeros + 1)) + exponent;
    if (magnitude > 0) return neg ? -HUGE_VAL : HUGE_VAL;
    return neg ? -0.0 : 0.0;
  }
  return r.ec == std::errc() ? out : 0;
}

std::string shortestRealText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision argument to_chars writes the fewest digits that read back to d. One byte
  // is held back for the terminator that atoi needs below.
  const auto r = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific);
  *r.ptr = '\0';
  // buf holds "[-]D[.DDD]e(+|-)XX": split it into sign, digits and exponent.
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::string digits;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits.push_back(*p);
  const int exp10 = (p < r.ptr) ? std::atoi(p + 1) : 0;
  const int nd = static_cast<int>(digits.size());
  std::string out;
  out.reserve(32);
  if (negative) out.push_back('-');
  if (exp10 >= -4 && exp10 < 16) {  // Python's repr: fixed for -4 <= exponent < 16
    // decpt is the place of the decimal point within digits. For 0.05, digits "5" and decpt -1
    // give "0.", "0" and "5"; for 100, "1" and 3 give "100.0"; for 1234.5, "12345" and 4 give
    // "1234.5".
    const int decpt = exp10 + 1;
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-decpt), '0');
      out += digits;
    } else if (decpt >= nd) {
      out += digits;
      out.append(static_cast<size_t>(decpt - nd), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(decpt));
      out += '.';
      out += digits.substr(static_cast<size_t>(decpt));
    }
    return out;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char e[16];
  // The exponent has at least two digits, so 1.5e-7 becomes "1.5e-07".
  std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
  out += e;
  return out;
}

}  // namespace ui
