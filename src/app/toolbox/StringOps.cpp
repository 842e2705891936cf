/*
 * Scans texts byte by byte through views and returns results as new strings, so none points into
 * its input. Trimming asks one white-space test from both ends, forwards at the front and by trial
 * lengths at the back. No state is kept between calls.
 */
#include "app/toolbox/StringOps.h"

#include <cstdarg>
#include <cstdio>

namespace app {

namespace {

// Length of the white-space character starting at text[i], or 0.
size_t spaceAt(std::string_view t, size_t i) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto is = [&](std::string_view seq) { return t.substr(i, seq.size()) == seq; };
  if (is("\xc2\x85") || is("\xc2\xa0")) return 2;
  if (is("\xe2\x80\xa8") || is("\xe2\x80\xa9") || is("\xe3\x80\x80")) return 3;
  return 0;
}

// Length of the white-space character ending just before text[end], or 0.
size_t spaceBefore(std::string_view t, size_t end) {
  // A length counts only if the sequence starting there is exactly that long: for a text ending in
  // E2 80 A8, lengths 1 and 2 fail and 3 matches.
  for (size_t len : {size_t{1}, size_t{2}, size_t{3}}) {
    if (end >= len && spaceAt(t, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e) {
    const size_t n = spaceAt(text, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    const size_t n = spaceBefore(text, e);
    // Refusing a match that begins before b keeps e - b from wrapping.
    if (n == 0 || e - n < b) break;
    e -= n;
  }
  return std::string(text.substr(b, e - b));
}

std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
  if (what.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    // Resuming after the match keeps matches from overlapping: "aaa" with "aa" replaced by "b"
    // gives "ba".
    pos = hit + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  if (separator.empty()) {
    out.emplace_back(text);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(separator, pos);
    if (hit == std::string_view::npos) break;
    out.emplace_back(text.substr(pos, hit - pos));
    pos = hit + separator.size();
  }
  // Runs even when nothing is left, so "a,b," split at "," ends with an empty third piece.
  out.emplace_back(text.substr(pos));
  return out;
}

std::string dropLastCharacters(std::string_view text, size_t n) {
  size_t end = text.size();
  for (size_t k = 0; k < n; ++k) {
    if (end == 0) return "";
    // Step back over continuation bytes to the lead byte of the last character; a lone
    // continuation byte (broken text) counts as a character of its own.
    size_t start = end - 1;
    size_t back = 0;
    while (start > 0 && back < 3 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) {
      --start;
      ++back;
    }
    const unsigned char lead = static_cast<unsigned char>(text[start]);
    const size_t want = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    // The whole sequence goes only when its lead byte calls for exactly the bytes found: 61 E4 B8
    // AD shrinks from 4 bytes to 1, and 61 80 loses just the 80.
    end = (want == end - start) ? start : end - 1;
  }
  return std::string(text.substr(0, end));
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring call uses up ap, so the printing call needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // n leaves out the closing NUL, which lands on the string's own terminator.
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

bool isDigits(std::string_view text, size_t maxLen) {
  if (text.empty() || text.size() > maxLen) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace app
