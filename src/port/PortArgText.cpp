/*
 * Splits the argument into characters before measuring it, so the limit and the cut count whole
 * UTF-8 sequences and never split one; escaping happens only as each piece is appended.
 */
#include "port/PortArgText.h"

#include <cstdio>
#include <vector>

namespace {

constexpr size_t kHeadChars = 48;
constexpr size_t kTailChars = 16;

// The argument split into characters (UTF-8 sequences; a stray byte is one character).
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    // Continuation bytes (10xxxxxx) join the byte before them, up to four in all: E2 82 AC gives n
    // = 3.
    size_t n = 1;
    while (i + n < s.size() && n < 4 && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

void append(std::string& out, std::string_view c) {
  if (c.size() != 1) {
    out += c;
    return;
  }
  const unsigned char b = static_cast<unsigned char>(c[0]);
  if (b == '\n') out += "\\n";
  else if (b == '\t') out += "\\t";
  else if (b == '\r') out += "\\r";
  else if (b < 0x20 || b == 0x7F) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\x%02X", b);
    out += esc;
  } else {
    out += c;
  }
}

}  // namespace

std::string ArgText(std::string_view arg) {
  const std::vector<std::string_view> chars = characters(arg);
  std::string out = "'";
  if (chars.size() <= kArgTextWholeLimit) {
    for (std::string_view c : chars) append(out, c);
    return out + "'";
  }
  // More than 80 characters here, so head and tail cannot overlap: 100 characters show 0 to 47 and
  // 84 to 99.
  for (size_t i = 0; i < kHeadChars; ++i) append(out, chars[i]);
  out += "...";
  for (size_t i = chars.size() - kTailChars; i < chars.size(); ++i) append(out, chars[i]);
  return out + "' (" + std::to_string(chars.size()) + " characters)";
}
