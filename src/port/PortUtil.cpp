// Random numbers, text helpers, list splitting and version numbers.
#include "port/PortUtil.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "port/PortSimTime.h"

int GetRandomNum(int lo, int hi) {
  if (hi < lo || hi < 0) return lo;
  // hi + 1 is taken in 64 bits so hi == INT_MAX cannot overflow.
  const int64_t r = static_cast<int64_t>(std::rand()) % (static_cast<int64_t>(hi) + 1);
  if (r >= lo) return static_cast<int>(r);
  // Here 0 <= r < lo <= hi, so both spans are positive and fit in 64 bits.
  const int64_t span = std::min<int64_t>(static_cast<int64_t>(lo) - r, static_cast<int64_t>(hi) - lo + 1);
  return static_cast<int>(lo + static_cast<int64_t>(std::rand()) % span);
}

namespace {

// A 64-bit mixer (the finaliser of splitmix64): every input bit moves about half the output bits.
uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

unsigned ProcessRandomSeed() {
  static std::mutex lock;
  static pid_t madeFor = 0;
  static unsigned seed = 0;
  const pid_t pid = ::getpid();
  std::lock_guard<std::mutex> g(lock);
  if (madeFor != pid) {
    uint64_t entropy = 0;
    if (::getrandom(&entropy, sizeof entropy, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof entropy)) entropy = 0;
    const auto ns = std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    const uint64_t mixed = Mix64(Mix64(static_cast<uint64_t>(ns) ^ entropy) ^ static_cast<uint64_t>(pid));
    seed = static_cast<unsigned>(mixed ^ (mixed >> 32));
    madeFor = pid;
  }
  return seed;
}

void SeedRandomGenerator() { std::srand(PortSimOn() ? 1u : ProcessRandomSeed()); }

std::string makeLower(const std::string& text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void strTrim(char* text, const char* chars) {
  if (!text || !chars) return;
  size_t len = std::strlen(text);
  while (len > 0 && std::strchr(chars, text[len - 1])) --len;
  text[len] = '\0';
  size_t start = 0;
  while (start < len && std::strchr(chars, text[start])) ++start;
  if (start > 0) std::memmove(text, text + start, len - start + 1);
}

void strTrim(std::string& text, const char* chars) {
  if (!chars) return;
  // strchr would match the terminating NUL; a NUL inside the string is never trimmed.
  auto isTrim = [chars](char c) { return c != '\0' && std::strchr(chars, c) != nullptr; };
  size_t end = text.size();
  while (end > 0 && isTrim(text[end - 1])) --end;
  size_t start = 0;
  while (start < end && isTrim(text[start])) ++start;
  text = text.substr(start, end - start);
}

const char* strnstr(const char* text, const char* needle, int n) {
  if (!text || !needle || n <= 0) return nullptr;
  if (needle[0] == '\0') return text;
  for (int i = 0; i < n && text[i] != '\0'; ++i) {
    if (text[i] != needle[0]) continue;
    // Compare up to the needle's end; a text that ends first stops at its NUL (mismatch).
    int k = 1;
    while (needle[k] != '\0' && text[i + k] == needle[k]) ++k;
    if (needle[k] == '\0') return text + i;
  }
  return nullptr;
}

const char* strrchr_range(const char* start, const char* pos, char ch) {
  if (!start || !pos || pos < start) return nullptr;
  for (const char* p = pos;; --p) {
    if (*p == ch) return p;
    if (p == start) return nullptr;
  }
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HtmlCode2Ascii(const char* text) {
  if (!text) return std::string();
  constexpr size_t kMaxCopy = 2047;
  const std::string in(text, strnlen(text, kMaxCopy));
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Read up to two hex digits after the '%', stopping at the first non-digit or the end.
    int value = 0;
    size_t digits = 0;
    while (digits < 2 && i + 1 + digits < in.size()) {
      const int h = HexValue(in[i + 1 + digits]);
      if (h < 0) break;
      value = value * 16 + h;
      ++digits;
    }
    if (digits == 0 || value == 0 || value >= 128) {
      out.push_back(c);  // kept as it is; the next characters are copied on their own turn
      continue;
    }
    out.push_back(static_cast<char>(value));
    // The escape spans the '%' and the two characters after it (fewer at the end of the text).
    i += std::min<size_t>(2, in.size() - 1 - i);
  }
  return out;
}

uint32_t MakeVersionNum(const char* text) {
  if (!text) return 0;
  const std::string in(text, strnlen(text, 127));
  int parts[4] = {0, 0, 0, 0};
  size_t start = 0;
  for (int k = 0; k < 4 && start <= in.size(); ++k) {
    size_t dot = in.find('.', start);
    if (dot == std::string::npos) dot = in.size();
    const std::string part = in.substr(start, dot - start);
    // atoi's value, but defined for out-of-range digits (strtol clamps; the cast keeps 32 bits).
    parts[k] = static_cast<int>(std::strtol(part.c_str(), nullptr, 10));
    start = dot + 1;
  }
  return static_cast<uint32_t>(parts[1] & 0xFF) << 16 | static_cast<uint32_t>(parts[2] & 0xFF) << 8 |
         static_cast<uint32_t>(parts[3] & 0xFF);
}

void ParseString2List(const char* text, std::vector<std::string>& list, const char* delims) {
  list.clear();
  if (!text) return;
  if (!delims) delims = "";
  const char* p = text;
  while (*p) {
    const size_t skip = std::strspn(p, delims);
    p += skip;
    if (!*p) break;
    const size_t len = std::strcspn(p, delims);
    list.emplace_back(p, len);
    p += len;
  }
}

void ParseString2List_P(char* text, std::vector<char*>& list, char ch, int max) {
  if (!text || text[0] == '\0' || text[0] == ch) return;
  // A NUL delimiter would never be found past the text's end; treat the text as one piece.
  if (ch == '\0') {
    list.push_back(text);
    return;
  }
  int added = 0;
  char* piece = text;
  for (;;) {
    if (max > 0 && added == max - 1) break;  // the rest is the last piece
    char* delim = std::strchr(piece, ch);
    if (!delim) break;
    *delim = '\0';
    if (delim[1] == '\0') return;  // trailing delimiter: the piece before it is not added
    if (delim[1] == ch) {          // empty field: the whole list is refused
      list.clear();
      return;
    }
    list.push_back(piece);
    ++added;
    piece = delim + 1;
  }
  list.push_back(piece);
}
