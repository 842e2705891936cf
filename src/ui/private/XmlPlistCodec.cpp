/*
 * Turns XML property lists into Value trees and back. For reading, libxml2 builds a document under
 * the settings from XmlSafety and a Decoder walks it recursively; an unknown element, malformed
 * text or a misplaced node fails the whole decode, so no partial tree comes out. For writing, an
 * Encoder appends the tree to one string and likewise gives up as a whole at the first value it
 * cannot express. Dates are held as seconds since 1970 and pass through daysFromCivil and
 * civilFromDays, which undo each other.
 */
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "ui/private/PlistCodec.h"
#include "ui/private/XmlSafety.h"

namespace ui::detail {

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Null content counts as blank.
bool isBlank(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (!isXmlSpace(static_cast<char>(*s))) return false;
  return true;
}

// An element in a namespace never matches, so a plist carrying a default xmlns ends up refused as
// an unknown element.
bool nameIs(xmlNodePtr n, const char* name) {
  return n->ns == nullptr && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// The text of an element that may hold only text (no child elements).
bool textOf(xmlNodePtr n, std::string& out) {
  // Comments and processing instructions split text into several nodes, so the pieces are joined:
  // ab<!--x-->cd gives "abcd". Any other node, such as a child element, fails.
  out.clear();
  for (xmlNodePtr c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) out += reinterpret_cast<const char*>(c->content);
    } else if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts an optional sign, then decimal digits or 0x and hex digits, with XML white space around
// them: " -0x10 " gives -16. Anything left over or outside int64_t fails.
bool parseInteger(std::string_view t, int64_t& out) {
  t = trim(t);
  if (t.empty()) return false;
  bool neg = false;
  if (t.front() == '+' || t.front() == '-') {
    neg = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this test; it is then read as decimal, stops at the x and fails
  // the end check.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return false;
  // The magnitude is read unsigned because that of INT64_MIN is one more than INT64_MAX.
  uint64_t mag = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), mag, base);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  if (neg) {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    // INT64_MIN is assigned directly, since its magnitude does not fit int64_t and could not be
    // negated there.
    out = mag == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  } else {
    if (mag > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(mag);
  }
  return true;
}

bool parseReal(std::string_view t, double& out) {
  t = trim(t);
  if (t.empty()) return false;
  std::string lower;
  // Lowercases ASCII by hand, so the result does not depend on the locale.
  for (char c : t) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower == "nan" || lower == "+nan" || lower == "-nan") {
    out = std::nan("");
    return true;
  }
  if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") {
    out = HUGE_VAL;
    return true;
  }
  if (lower == "-inf" || lower == "-infinity") {
    out = -HUGE_VAL;
    return true;
  }
  // std::from_chars takes a minus sign but no plus sign.
  if (t.front() == '+') t.remove_prefix(1);
  const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  // Checked before the range error: from_chars moves ptr past the whole number even when it is out
  // of range, so trailing characters are refused first.
  if (r.ptr != t.data() + t.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    out = leadingReal(t);  // saturates to an infinity or a zero
    return true;
  }
  return r.ec == std::errc();
}

// m must be 1 to 12, as it indexes the table. The year 2000 is a leap year, 1900 is not.
int daysInMonth(int64_t y, unsigned m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z", the date grammar both writers and readers accept.
bool parseDate(std::string_view t, double& out) {
  t = trim(t);
  // Reads exactly len digits at pos, so fields need their leading zeros; it fails at the end of
  // the text or at a non-digit.
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > t.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    return true;
  };
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (!num(0, 4, year)) return false;
  size_t p = 4;
  int* fields[] = {&month, &day, &hour, &minute, &second};
  const char seps[] = {'-', '-', 'T', ':', ':'};
  // Stops at the first separator that does not fit, leaving later fields at their defaults:
  // "2024-03Z" means 1 March 2024 at midnight.
  for (int f = 0; f < 5; ++f) {
    if (p < t.size() && t[p] == seps[f]) {
      if (!num(p + 1, 2, *fields[f])) return false;
      p += 3;
    } else {
      break;
    }
  }
  // Exactly one character, the Z, must remain. This also catches a wrong separator that ended the
  // loop early.
  if (p + 1 != t.size() || t[p] != 'Z') return false;
  // The month's range is tested before daysInMonth is called, because that function indexes its
  // table with it.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)) ||
      hour > 23 || minute > 59 || second > 59)
    return false;
  const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  out = static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
  return true;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Collects 6 bits per character and emits a byte once 8 are there. "TQ==" gives 19 and 16, so acc
// is 1232 with 12 bits; 1232 >> 4 is 77, the byte 'M', and the 4 spare bits are dropped. White
// space is skipped anywhere.
bool decodeBase64(std::string_view t, Data& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0, chars = 0;
  bool padding = false;
  for (char c : t) {
    if (isXmlSpace(c)) continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (padding) return false;  // data after the padding
    const int v = base64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    ++chars;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return chars % 4 != 1;  // a single leftover character cannot encode a byte
}

// Holds the node count for the whole tree, so each document needs a fresh Decoder.
struct Decoder {
  size_t nodes = 0;

  std::optional<Value> value(xmlNodePtr n, int depth) {
    // The top value has depth 0. Keys do not pass through here and so are not counted as nodes.
    if (depth > kMaxPlistDepth || ++nodes > kMaxDecodedNodes) return std::nullopt;
    std::string text;
    if (nameIs(n, "dict")) return dict(n, depth);
    if (nameIs(n, "array")) return array(n, depth);
    // White space or a comment inside the element is tolerated, other text is not.
    if (nameIs(n, "true") || nameIs(n, "false")) {
      if (!textOf(n, text) || !trim(text).empty()) return std::nullopt;
      return Value(nameIs(n, "true"));
    }
    if (!textOf(n, text)) return std::nullopt;
    // Strings keep their surrounding white space; only the other kinds trim or skip it.
    if (nameIs(n, "string")) return Value(std::move(text));
    if (nameIs(n, "integer")) {
      int64_t i = 0;
      if (!parseInteger(text, i)) return std::nullopt;
      return Value(i);
    }
    if (nameIs(n, "real")) {
      double d = 0;
      if (!parseReal(text, d)) return std::nullopt;
      return Value(d);
    }
    if (nameIs(n, "date")) {
      double s = 0;
      if (!parseDate(text, s)) return std::nullopt;
      return Value(Date{s});
    }
    if (nameIs(n, "data")) {
      Data d;
      if (!decodeBase64(text, d)) return std::nullopt;
      return Value(std::move(d));
    }
    return std::nullopt;  // unknown element
  }

  // Element children of a container; non-blank text between them makes the file damaged.
  static bool elementChildren(xmlNodePtr n, std::vector<xmlNodePtr>& out) {
    for (xmlNodePtr c = n->children; c; c = c->next) {
      switch (c->type) {
        case XML_ELEMENT_NODE: out.push_back(c); break;
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          if (!isBlank(c->content)) return false;
          break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE: break;
        default: return false;
      }
    }
    return true;
  }

  std::optional<Value> dict(xmlNodePtr n, int depth) {
    std::vector<xmlNodePtr> kids;
    // Children must alternate key and value, so an odd count means one of them is missing.
    if (!elementChildren(n, kids) || kids.size() % 2 != 0) return std::nullopt;
    Dictionary d;
    for (size_t i = 0; i < kids.size(); i += 2) {
      std::string key;
      if (!nameIs(kids[i], "key") || !textOf(kids[i], key)) return std::nullopt;
      auto v = value(kids[i + 1], depth + 1);
      // A failed child fails its container, and so on up to the root.
      if (!v) return std::nullopt;
      d.set(std::move(key), std::move(*v));  // a repeated key keeps the last value
    }
    return Value(std::move(d));
  }

  std::optional<Value> array(xmlNodePtr n, int depth) {
    std::vector<xmlNodePtr> kids;
    if (!elementChildren(n, kids)) return std::nullopt;
    Array a;
    a.reserve(kids.size());
    for (xmlNodePtr k : kids) {
      auto v = value(k, depth + 1);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
    }
    return Value(std::move(a));
  }
};

// ---------------------------------------------------------------- writer

void appendUtf8Cleaned(std::string& out, std::string_view s, bool escapeMarkup) {
  // Invalid UTF-8 and characters XML 1.0 cannot carry become U+FFFD; CR and CRLF become LF.
  static const char kReplacement[] = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\r') {
        // XML parsers turn CR and CRLF into LF on reading, so writing LF gives the text that will
        // be read back.
        out += '\n';
        i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        continue;
      }
      if (c < 0x20 && c != '\t' && c != '\n') {
        out += kReplacement;
      } else if (escapeMarkup && c == '&') {
        out += "&amp;";
      } else if (escapeMarkup && c == '<') {
        out += "&lt;";
      } else if (escapeMarkup && c == '>') {
        out += "&gt;";
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte gives the length and the top bits of the code point. A stray continuation
    // byte, or one from 0xF8 up, leaves len at 0 and is invalid.
    int len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // The length is checked against the end of the text before any continuation byte is read.
    bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Smallest code point each length may carry, indexed by len. It rejects overlong forms: C0
      // 80 decodes to 0, below 0x80. Surrogates, U+FFFE and U+FFFF are refused too, as XML 1.0
      // excludes them.
      const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    }
    if (ok) {
      out.append(s.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else {
      out += kReplacement;
      // Only one byte is skipped, so valid text right after a broken sequence survives: E2 41
      // becomes U+FFFD and then 'A'.
      ++i;
    }
  }
}

void encodeBase64Line(std::string& out, const uint8_t* p, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and two pads: 0x4D becomes "TQ==". Since value() cuts
  // data at multiples of 3, padding appears only on the last line.
  if (n - i == 1) {
    const uint32_t v = uint32_t(p[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
}

// Builds the document in out, one tab per level. When value() returns false, out holds a broken
// beginning and has to be thrown away.
struct Encoder {
  std::string out;

  void line(int level, std::string_view text) {
    out.append(static_cast<size_t>(level), '\t');
    out.append(text);
    out += '\n';
  }

  // Only text is cleaned and escaped; element goes out as given and must be a plain tag name.
  void simple(int level, const char* element, std::string_view text) {
    out.append(static_cast<size_t>(level), '\t');
    out += '<';
    out += element;
    out += '>';
    appendUtf8Cleaned(out, text, true);
    out += "</";
    out += element;
    out += ">\n";
  }

  bool value(const Value& v, int level) {
    switch (v.type()) {
      case Value::Type::String: simple(level, "string", *v.string()); return true;
      case Value::Type::Bool: line(level, *v.boolean() ? "<true/>" : "<false/>"); return true;
      case Value::Type::Integer: simple(level, "integer", std::to_string(*v.integer())); return true;
      case Value::Type::Real: simple(level, "real", shortestRealText(*v.real())); return true;
      case Value::Type::Date: {
        // Rounds down, not toward zero, so -0.5 becomes -1 and is written as 1969-12-31T23:59:59Z.
        const double s = std::floor(v.date()->secondsSince1970);
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (!(s >= -62135596800.0 && s <= 253402300799.0)) return false;  // years 1 to 9999
        const auto secs = static_cast<int64_t>(s);
        int64_t days = secs / 86400;
        int64_t rem = secs % 86400;
        // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For
        // -1, days 0 and rem -1 become days -1 and rem 86399.
        if (rem < 0) {
          rem += 86400;
          --days;
        }
        int64_t y = 0;
        unsigned m = 0, d = 0;
        civilFromDays(days, y, m, d);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                      static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60));
        simple(level, "date", buf);
        return true;
      }
      case Value::Type::Data: {
        const Data& d = *v.data();
        line(level, "<data>");
        // Python's writer: lines of at most 76 columns less the indent (a tab counts 8), never
        // below 16, each holding whole 3-byte groups.
        const int maxLine = std::max(16, 76 - 8 * level);
        // Four characters carry three bytes. Level 0 gives 76 columns and 57 bytes, level 1 gives
        // 68 and 51, and level 8 falls to the minimum of 16 and 12.
        const size_t perLine = static_cast<size_t>(maxLine / 4 * 3);
        for (size_t i = 0; i < d.size(); i += perLine) {
          std::string l;
          encodeBase64Line(l, d.data() + i, std::min(perLine, d.size() - i));
          line(level, l);
        }
        line(level, "</data>");
        return true;
      }
      case Value::Type::Array: {
        const Array& a = *v.array();
        if (a.empty()) {
          line(level, "<array/>");
          return true;
        }
        line(level, "<array>");
        for (const Value& e : a)
          if (!value(e, level + 1)) return false;
        line(level, "</array>");
        return true;
      }
      case Value::Type::Dictionary: {
        const Dictionary& d = *v.dictionary();
        if (d.empty()) {
          line(level, "<dict/>");
          return true;
        }
        line(level, "<dict>");
        // Keys sorted by code point (UTF-8 byte order), as the platform and Python write them.
        std::vector<const Dictionary::Entry*> sorted;
        // Pointers are sorted instead of entries, so the const dictionary keeps its own order and
        // no value is copied.
        for (const auto& e : d) sorted.push_back(&e);
        std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        for (const auto* e : sorted) {
          simple(level + 1, "key", e->first);
          if (!value(e->second, level + 1)) return false;
        }
        line(level, "</dict>");
        return true;
      }
      case Value::Type::Null: return false;
    }
    return false;
  }
};

}  // namespace

// Years are counted from March, which puts the leap day last, and grouped into eras of 400 years
// or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
// 146097 + 135080 - 719468 is 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Five months from March on hold 153 days, so (153 * mp + 2) / 5 is the number of days before
  // month mp: 31 for April, where mp is 1.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March years: day 0 gives doe 135080, yoe 369, doy
// 306 and mp 10, hence 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term keeps the era's final day,
  // 146096, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March year before, so they get one year added back.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

std::optional<Value> decodeXmlPlist(const uint8_t* data, size_t size) {
  // The upper limit is there because libxml2 takes the size as an int.
  if (!data || size == 0 || size > static_cast<size_t>(INT_MAX)) return std::nullopt;
  initLibxml();
  QuietXmlErrors quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return std::nullopt;
  hardenSaxHandler(ctxt->sax);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr,
                                    safeXmlOptions(false, true));
  // Read before the context is freed, since both tests look inside it. The document outlives the
  // context and is freed separately below.
  const bool ok = doc && ctxt->wellFormed && !entityDeclarationRefused(ctxt);
  xmlFreeParserCtxt(ctxt);
  std::optional<Value> result;
  if (ok) {
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr top = root;
    if (root && nameIs(root, "plist")) {
      std::vector<xmlNodePtr> kids;
      // A plist element must hold exactly one value. A root with any other name is tried as the
      // value itself, so a bare dict is accepted.
      top = (Decoder::elementChildren(root, kids) && kids.size() == 1) ? kids[0] : nullptr;
    }
    if (top) {
      Decoder dec;
      result = dec.value(top, 0);
    }
  }
  if (doc) xmlFreeDoc(doc);
  return result;
}

std::optional<std::string> encodeXmlPlist(const Value& value) {
  Encoder enc;
  enc.out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  // The top value is written at level 0, so it is not indented inside plist.
  if (!enc.value(value, 0)) return std::nullopt;
  enc.out += "</plist>\n";
  return std::move(enc.out);
}

}  // namespace ui::detail
