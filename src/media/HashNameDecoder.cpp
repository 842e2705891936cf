// Film links.
#include "media/HashNameDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/HashText.h"
#include "crypto/StringDecrypto.h"
#include "port/PortUtil.h"

namespace {

constexpr size_t kMaxHashValue = 1023;
constexpr size_t kMinInfoPlain = 5;
constexpr uint64_t kMaxSize = 9223372036854775807ull;  // the sink keeps sizes as signed 64-bit

// What a keyed field does, by the first name in this list that begins with its key.
enum class KeyEffect { None, Hash, Name, Size };
struct KeyName {
  const char* pName;
  KeyEffect eEffect;
};
constexpr KeyName kKeyNames[] = {
    {"cmd", KeyEffect::None},      {"surl", KeyEffect::None},     {"spurl", KeyEffect::None},
    {"wnd", KeyEffect::None},      {"curt", KeyEffect::None},     {"hashid", KeyEffect::Hash},
    {"hid", KeyEffect::Hash},      {"feetype", KeyEffect::None},  {"zzid", KeyEffect::None},
    {"zyid", KeyEffect::None},     {"cnl", KeyEffect::None},      {"name", KeyEffect::Name},
    {"na", KeyEffect::Name},       {"size", KeyEffect::Size},     {"si", KeyEffect::Size},
    {"type", KeyEffect::None},     {"keyword", KeyEffect::None},  {"keyword2", KeyEffect::None},
    {"keyword3", KeyEffect::None}, {"keyword4", KeyEffect::None}, {"keyword5", KeyEffect::None},
    {"user", KeyEffect::None},     {"pwd", KeyEffect::None},      {"cook", KeyEffect::None},
    {"adt", KeyEffect::None},      {"cp", KeyEffect::None},       {"title", KeyEffect::None},
    {"url", KeyEffect::None},      {"text", KeyEffect::None},     {"width", KeyEffect::None},
    {"height", KeyEffect::None},   {"aud", KeyEffect::None},      {"lan", KeyEffect::None},
    {"fid", KeyEffect::None},      {"seqid", KeyEffect::None},    {"filmname", KeyEffect::None},
    {"total", KeyEffect::None},
};

KeyEffect SelectKey(const std::string& key) {
  for (const KeyName& k : kKeyNames) {
    const size_t n = std::strlen(k.pName);
    if (key.size() <= n && std::memcmp(k.pName, key.data(), key.size()) == 0) return k.eEffect;
  }
  return KeyEffect::None;
}

bool StartsWithHttpNoCase(const std::string& text, size_t from) {
  static const char kHttp[] = "http://";
  if (text.size() - from < sizeof(kHttp) - 1) return false;
  for (size_t i = 0; i + 1 < sizeof(kHttp); ++i) {
    char c = text[from + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttp[i]) return false;
  }
  return true;
}

// Decimal size: leading blanks and '+' skipped, digits up to the first other character, a
// negative value 0, saturated at the largest signed 64-bit value.
uint64_t ReadSize(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '-') return 0;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // v * 10 + d stays within uint64 while v <= kMaxSize, which the check keeps true.
    if (v > (kMaxSize - d) / 10) return kMaxSize;
    v = v * 10 + d;
  }
  return v;
}

std::string DecodeName(const std::string& value) { return HtmlCode2Ascii(value.c_str()); }

// The hash a link names, in the one spelling every cache file, table key and engine task uses
// (Base32 text reads letters of either case as the same value): upper case, or empty when the
// text is no film hash.
std::string FilmHashOf(const std::string& text) {
  if (!IsFilmHashText(text)) return std::string();
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// True when walking the field in characters (a byte with its top bit set takes the next byte
// with it) would end past its last byte: its last byte is the first of a two-byte character.
bool EndsInsideDoubleByte(const std::string& field) {
  size_t i = 0;
  while (i < field.size()) i += (static_cast<unsigned char>(field[i]) & 0x80) ? 2 : 1;
  return i > field.size();
}

}  // namespace

bool IsFilmHashText(const std::string& text) {
  if (text.size() != kHashTextLen) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
    if (!ok) return false;
  }
  unsigned char raw[20];
  return HashFromString(text.data(), text.size(), raw) == 1;
}

void HashNameDecoder(const char* link, std::string& hash, std::string& name, unsigned long long& size) {
  std::string text = link ? link : "";

  // The enciphered info field: its plaintext takes the field's place in the link.
  const size_t bar = text.find("|info");
  if (bar != std::string::npos) {
    const size_t start = bar + 6;  // after "|info" and one more character
    const size_t end = start < text.size() ? text.find('|', start) : std::string::npos;
    std::string field;
    if (start < text.size()) field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string plain = StringDecrypto(field);
    if (plain.size() < kMinInfoPlain) return;
    const size_t replaceEnd = end == std::string::npos ? text.size() : end;
    text.replace(bar + 1, replaceEnd - (bar + 1), plain);
  }

  if (!text.empty() && text.back() == '/') text.pop_back();

  const size_t colon = text.find(':');
  const size_t from = colon == std::string::npos ? 0 : std::min(colon + 3, text.size());
  const char sep = (StartsWithHttpNoCase(text, from) || text.find('|', from) != std::string::npos) ? '|' : '/';

  // Fields: runs of separators count as one; no empty field at either end.
  std::vector<std::string> fields;
  for (size_t i = from; i < text.size();) {
    if (text[i] == sep) {
      ++i;
      continue;
    }
    const size_t e = text.find(sep, i);
    const size_t stop = e == std::string::npos ? text.size() : e;
    fields.emplace_back(text, i, stop - i);
    i = stop;
  }

  std::string outHash, outName;
  uint64_t outSize = 0;
  size_t position = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string field = fields[i];
    // A name's two-byte character may have the separator as its second byte: join the parts.
    if (i > 0) {
      while (EndsInsideDoubleByte(field) && i + 1 < fields.size()) {
        field += sep;
        field += fields[++i];
      }
    }
    const size_t eq = field.find('=');
    if (eq == std::string::npos) {
      switch (position) {
        case 0:
          if (!StartsWithHttpNoCase(field, 0) && field.size() == kHashTextLen)
            outHash = FilmHashOf(field);
          break;
        case 1:
          if (field.find('.') != std::string::npos) {
            outName = DecodeName(field);
            outSize = 0;
            ++position;  // the next field counts as position 3
          } else {
            outSize = ReadSize(field);
          }
          break;
        case 2: outName = DecodeName(field); break;
        default: break;
      }
    } else {
      const std::string key = field.substr(0, eq);
      const std::string value = field.substr(eq + 1);
      switch (SelectKey(key)) {
        case KeyEffect::Hash: {
          const std::string h = value.substr(0, kMaxHashValue);
          outHash = FilmHashOf(h);
          break;
        }
        case KeyEffect::Name: outName = DecodeName(value); break;
        case KeyEffect::Size: outSize = ReadSize(value); break;
        case KeyEffect::None: break;
      }
    }
    ++position;
  }

  hash = outHash;
  name = outName;
  size = outSize;
}
