// CSTLIniFile: the engine's INI reader and writer.
#include "engine/core/STLIniFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/StringDecrypto.h"

namespace {

// Deciphered configuration texts are at most this long.
constexpr size_t kMaxDecipheredLen = 8191;
// open_buffer ignores lines of this length or more.
constexpr size_t kMaxBufferLineLen = 2048;

// Strips both ends; a text made up only of the given characters becomes empty.
void TrimChars(std::string& s, const char* chars) {
  const size_t b = s.find_first_not_of(chars);
  if (b == std::string::npos) {
    s.clear();
    return;
  }
  const size_t e = s.find_last_not_of(chars);
  s = s.substr(b, e - b + 1);
}

void TrimLeft(std::string& s, const char* chars) {
  const size_t b = s.find_first_not_of(chars);
  s.erase(0, b == std::string::npos ? s.size() : b);
}

void TrimRight(std::string& s, const char* chars) {
  const size_t e = s.find_last_not_of(chars);
  s.erase(e == std::string::npos ? 0 : e + 1);
}

// strtoll with saturation; stops at the first non-digit like atoll.
long long ParseLL(const std::string& s) {
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  return v;  // strtoll saturates at LLONG_MIN/LLONG_MAX on overflow
}

// Narrows by saturating, so 3000000000 reads as INT_MAX instead of wrapping to a negative number.
int ClampToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool HasLineBreak(const char* s) { return s && (std::strchr(s, '\n') || std::strchr(s, '\r')); }

}  // namespace

// Parses one line into the map. The caller owns curSection and haveSection and must pass the same
// pair for each line of a text, since a key line takes its section from the last header seen.
void CSTLIniFile::analyzeini(const std::string& line, std::string& curSection, bool& haveSection) {
  const size_t lb = line.find('[');
  const size_t rb = line.rfind(']');
  const size_t eq = line.find('=');
  // A section header needs its '[' before its last ']' and no '=' ahead of the '['.
  if (lb != std::string::npos && rb != std::string::npos && lb < rb && (eq == std::string::npos || eq > lb)) {
    // The name runs from the first '[' to the last ']', so "[a]b]" names section "a]b". Blanks
    // inside the brackets are kept, and text outside them is dropped.
    curSection = line.substr(lb + 1, rb - lb - 1);
    haveSection = true;
    return;
  }
  if (!haveSection) return;  // lines before the first section header
  // Blank lines inside a section end up here too, so they raise the invalid count when the caller
  // passes them in.
  if (eq == std::string::npos) {
    ++m_nInvalidLines;
    return;
  }
  // Only the first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
  std::string key = line.substr(0, eq);
  std::string value = line.substr(eq + 1);
  TrimChars(key, " ");
  TrimChars(value, " ");
  TrimChars(key, " \t");
  if (key.empty()) {
    ++m_nInvalidLines;
    return;
  }
  // Leading blanks go before the comment search, so a mark at the very start of a value has no
  // blank ahead of it: "k= #5" stores "#5".
  TrimLeft(value, " \t");
  // A comment inside a value must follow a blank; the first pattern found anywhere wins.
  static const char* const kCommentMarks[] = {"\t#", " #", "\t//", " //"};
  for (const char* mark : kCommentMarks) {
    const size_t at = value.find(mark);
    if (at != std::string::npos) {
      value.erase(at);
      break;
    }
  }
  // Done after the comment cut to remove blanks left before it, and the '\r' of files with CRLF
  // line ends.
  TrimRight(value, " \t\r");
  // An empty value is not stored, so "k=1" followed by "k=" leaves 1 in place.
  if (value.empty()) {
    ++m_nInvalidLines;
    return;
  }
  // A repeated key takes the last value, and sections that appear twice are merged.
  m_mapValues[Key(curSection, key)] = value;
}

int CSTLIniFile::do_open(const char* path, bool enciphered) {
  if (!path || !*path) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::string content;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) content.append(chunk, n);
  std::fclose(f);

  m_mapValues.clear();
  m_nInvalidLines = 0;
  m_bModified = false;

  std::vector<std::string> lines;
  if (enciphered) {
    // The enciphered form is one text up to the first space.
    const size_t sp = content.find(' ');
    if (sp != std::string::npos) content.erase(sp);
    // The text may hold NUL bytes; only the part before the first counts.
    content = std::string(content.c_str());
    std::string plain = StringDecrypto(content);
    if (plain.size() > kMaxDecipheredLen) plain.resize(kMaxDecipheredLen);
    size_t start = 0;
    while (start <= plain.size()) {
      size_t nl = plain.find('\n', start);
      if (nl == std::string::npos) nl = plain.size();
      // Empty lines are dropped here, unlike in the plain branch, so they do not count as invalid.
      if (nl > start) lines.emplace_back(plain.substr(start, nl - start));
      start = nl + 1;
    }
  } else {
    size_t start = 0;
    // A final newline yields no extra empty line, because the loop ends once start reaches the
    // size.
    while (start < content.size()) {
      size_t nl = content.find('\n', start);
      if (nl == std::string::npos) nl = content.size();
      lines.emplace_back(content.substr(start, nl - start));
      start = nl + 1;
    }
  }
  std::string section;
  bool haveSection = false;
  for (const auto& l : lines) analyzeini(l, section, haveSection);
  return m_mapValues.empty() ? 0 : 1;
}

int CSTLIniFile::open_buffer(const char* text) { return open_buffer(text, text ? std::strlen(text) : 0); }

// Works from the length alone, so the text needs no terminator. A null text still leaves the map
// emptied.
int CSTLIniFile::open_buffer(const char* text, size_t length) {
  m_mapValues.clear();
  m_nInvalidLines = 0;
  m_bModified = false;
  if (!text) return 0;
  std::string section;
  bool haveSection = false;
  size_t start = 0;
  while (start < length) {
    const void* hit = std::memchr(text + start, '\n', length - start);
    const size_t nl = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text) : length;
    const size_t len = nl - start;
    // A line of 2047 bytes is parsed and one of 2048 is skipped without being counted. A skipped
    // header leaves the previous section in force.
    if (len < kMaxBufferLineLen && (hit || len > 0)) analyzeini(std::string(text + start, len), section, haveSection);
    start = nl + 1;
  }
  return m_mapValues.empty() ? 0 : 1;
}

// The pointer refers to the map's own string and is valid only until that entry is erased or the
// map is cleared.
const std::string* CSTLIniFile::find(const char* section, const char* key) const {
  if (!section || !key) return nullptr;
  auto it = m_mapValues.find(Key(section, key));
  return it == m_mapValues.end() ? nullptr : &it->second;
}

std::string CSTLIniFile::read(const char* section, const char* key, const char* def) const {
  if (const std::string* v = find(section, key)) return *v;
  return def ? std::string(def) : std::string();
}

// The default covers a missing or empty value only; text without a leading number, such as "abc",
// reads as 0.
int CSTLIniFile::readInt(const char* section, const char* key, int def) const {
  const std::string* v = find(section, key);
  if (!v || v->empty()) return def;
  return ClampToInt(ParseLL(*v));
}

// Only numbers count: "1" or "-1" is true, while "true" and "yes" parse as 0 and read as false.
bool CSTLIniFile::readBool(const char* section, const char* key, bool def) const {
  const std::string* v = find(section, key);
  if (!v || v->empty()) return def;
  return ParseLL(*v) != 0;
}

int64_t CSTLIniFile::readInt64(const char* section, const char* key, int64_t def) const {
  const std::string* v = find(section, key);
  if (!v || v->empty()) return def;
  return ParseLL(*v);
}

int CSTLIniFile::readIntInRange(const char* section, const char* key, int def, int lo, int hi) const {
  const std::string* v = find(section, key);
  if (!v || v->empty()) return def;
  // Compared at full width before narrowing, so 4294967297 is rejected rather than being cut to 1.
  const long long n = ParseLL(*v);
  if (n < lo || n > hi) {
    std::fprintf(stderr, "ini: [%s] %s=%lld out of range %d..%d, using %d\n", section, key, n, lo, hi, def);
    return def;
  }
  return static_cast<int>(n);
}

int CSTLIniFile::setkey(const char* section, const char* key, const char* value) {
  if (!section) return 0;
  if (!key) return delsection(section);
  if (!value) return delkey(section, key);
  if (HasLineBreak(section) || HasLineBreak(key) || std::strchr(key, '=') || HasLineBreak(value)) return 0;
  m_mapValues[Key(section, key)] = value;
  m_bModified = true;
  return 1;
}

int CSTLIniFile::setkey_int(const char* section, const char* key, int value) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", value);
  return setkey(section, key, buf);
}

int CSTLIniFile::setkey_int64(const char* section, const char* key, int64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(value));
  return setkey(section, key, buf);
}

int CSTLIniFile::delkey(const char* section, const char* key) {
  if (!section || !key) return 0;
  const size_t n = m_mapValues.erase(Key(section, key));
  if (n) m_bModified = true;
  return static_cast<int>(n);
}

int CSTLIniFile::delsection(const char* section) {
  if (!section) return 0;
  int n = 0;
  // An empty key sorts before every other, so this finds the section's first entry; its other
  // entries follow without a gap.
  auto it = m_mapValues.lower_bound(Key(section, std::string()));
  while (it != m_mapValues.end() && it->first.first == section) {
    // erase returns the next entry, as the erased iterator may no longer be used.
    it = m_mapValues.erase(it);
    ++n;
  }
  if (n) m_bModified = true;
  return n;
}

int CSTLIniFile::do_Write2File(const char* path) {
  if (!path || !*path) return 0;
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  // The map is ordered by (section, key), which is the written order.
  std::string out;
  // Points at a key inside the map, which stays valid because the loop changes nothing there.
  const std::string* cur = nullptr;
  for (const auto& [k, v] : m_mapValues) {
    // setkey can store an empty value, which the parser would reject on reading. Skipping it
    // before the header also keeps a section with only empty values out of the file.
    if (v.empty()) continue;
    if (!cur || *cur != k.first) {
      // A blank line separates sections: A with x=1 and B with y=2 become "[A]", "x=1", "", "[B]",
      // "y=2", "".
      if (cur) out += "\n";
      out += "[" + k.first + "]\n";
      cur = &k.first;
    }
    out += k.second + "=" + v + "\n";
  }
  if (cur) out += "\n";
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Each call stands left of && so that it runs even after an earlier failure; otherwise the file
  // could stay open. The flush must precede fsync, which sees only what has left the stdio buffer.
  ok = (std::fflush(f) == 0) && ok;
  ok = (::fsync(fileno(f)) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return 0;
  m_bModified = false;
  return 1;
}

int CSTLIniFile::Write2File(const char* path, bool safe) {
  if (!path || !*path) return 0;
  if (!safe) return do_Write2File(path);
  // The temporary file sits beside the target, so the rename normally stays within one file
  // system, as it must.
  const std::string tmp = std::string(path) + ".new";
  if (do_Write2File(tmp.c_str())) {
    // rename replaces the old file in one step, so the path always holds a whole file.
    if (std::rename(tmp.c_str(), path) == 0) return 1;
    std::fprintf(stderr, "ini: cannot rename %s to %s: %s\n", tmp.c_str(), path, std::strerror(errno));
  }
  // Reached when either the temporary write or the rename failed; the leftover is removed before
  // the path is written directly.
  std::remove(tmp.c_str());
  return do_Write2File(path);
}
