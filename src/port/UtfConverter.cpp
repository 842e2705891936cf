// Strict UTF-8 <-> UTF-32 conversion after the well-formed byte sequences of the Unicode
// standard, and the text-level conversions built on it.
#include "port/UtfConverter.h"

#include <algorithm>
#include <vector>

namespace {

constexpr UTF32 kReplacementChar = 0xFFFD;
constexpr UTF32 kMaxLegal = 0x10FFFF;

enum class SeqCheck { Ok, AboveRange, Truncated, Illegal };

// Checks the sequence starting at s (avail bytes available). On Ok and AboveRange, *len is the
// sequence's length and *value its code point (AboveRange: the value lies above U+10FFFF).
// Truncated: the available bytes are a valid beginning but the sequence runs past them.
SeqCheck CheckSequence(const UTF8* s, ptrdiff_t avail, int* len, UTF32* value) {
  const UTF8 lead = s[0];
  if (lead < 0x80) {
    *len = 1;
    *value = lead;
    return SeqCheck::Ok;
  }
  int n;
  UTF8 lo2 = 0x80;  // allowed range of the second byte
  UTF8 hi2 = 0xBF;
  UTF32 v;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    v = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    v = lead & 0x0F;
    if (lead == 0xE0) lo2 = 0xA0;  // shorter forms are overlong
    if (lead == 0xED) hi2 = 0x9F;  // ED A0..BF would be surrogates
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    n = 4;
    v = lead & 0x07;
    if (lead == 0xF0) lo2 = 0x90;  // shorter forms are overlong
  } else {
    return SeqCheck::Illegal;  // continuation byte, C0/C1 overlong lead, or F8..FF
  }
  for (int i = 1; i < n; ++i) {
    if (i >= avail) return SeqCheck::Truncated;
    const UTF8 b = s[i];
    const UTF8 lo = i == 1 ? lo2 : 0x80;
    const UTF8 hi = i == 1 ? hi2 : 0xBF;
    if (b < lo || b > hi) return SeqCheck::Illegal;
    v = (v << 6) | (b & 0x3F);  // at most 3 + 18 bits
  }
  *len = n;
  *value = v;
  return v > kMaxLegal ? SeqCheck::AboveRange : SeqCheck::Ok;
}

int Utf8Length(UTF32 ch) {
  if (ch < 0x80) return 1;
  if (ch < 0x800) return 2;
  if (ch < 0x10000) return 3;
  return 4;
}

}  // namespace

bool isLegalUTF8(const UTF8* source, int length) {
  if (!source || length < 1 || length > 4) return false;
  int len = 0;
  UTF32 value = 0;
  return CheckSequence(source, length, &len, &value) == SeqCheck::Ok && len == length;
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags /*flags*/) {
  // Surrogates are ill-formed in UTF-8 itself, so strict and lenient decoding agree.
  ConversionResult result = conversionOK;
  const UTF8* source = *sourceStart;
  UTF32* target = *targetStart;
  while (source < sourceEnd) {
    int len = 0;
    UTF32 value = 0;
    const SeqCheck check = CheckSequence(source, sourceEnd - source, &len, &value);
    if (check == SeqCheck::Truncated) {
      result = sourceExhausted;
      break;
    }
    if (check == SeqCheck::Illegal) {
      result = sourceIllegal;
      break;
    }
    if (target >= targetEnd) {
      result = targetExhausted;
      break;
    }
    if (check == SeqCheck::AboveRange) {
      result = sourceIllegal;
      value = kReplacementChar;
    }
    *target++ = value;
    source += len;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF32* source = *sourceStart;
  UTF8* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch = *source;
    bool replaced = false;
    if (ch >= 0xD800 && ch <= 0xDFFF) {
      if (flags == strictConversion) {
        result = sourceIllegal;
        break;
      }
      ch = kReplacementChar;
    } else if (ch > kMaxLegal) {
      ch = kReplacementChar;
      replaced = true;
    }
    const int n = Utf8Length(ch);
    if (targetEnd - target < n) {
      result = targetExhausted;
      break;
    }
    switch (n) {
      case 4:
        target[3] = static_cast<UTF8>(0x80 | (ch & 0x3F));
        target[2] = static_cast<UTF8>(0x80 | ((ch >> 6) & 0x3F));
        target[1] = static_cast<UTF8>(0x80 | ((ch >> 12) & 0x3F));
        target[0] = static_cast<UTF8>(0xF0 | (ch >> 18));
        break;
      case 3:
        target[2] = static_cast<UTF8>(0x80 | (ch & 0x3F));
        target[1] = static_cast<UTF8>(0x80 | ((ch >> 6) & 0x3F));
        target[0] = static_cast<UTF8>(0xE0 | (ch >> 12));
        break;
      case 2:
        target[1] = static_cast<UTF8>(0x80 | (ch & 0x3F));
        target[0] = static_cast<UTF8>(0xC0 | (ch >> 6));
        break;
      default: target[0] = static_cast<UTF8>(ch); break;
    }
    target += n;
    ++source;
    if (replaced) result = sourceIllegal;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

std::wstring UtfConverter::FromUtf8(const std::string& utf8) {
  // Every sequence yields at most one code point, so the target never runs out.
  std::vector<UTF32> buf(utf8.size());
  const UTF8* src = reinterpret_cast<const UTF8*>(utf8.data());
  UTF32* dst = buf.data();
  ConvertUTF8toUTF32(&src, src + utf8.size(), &dst, buf.data() + buf.size(), strictConversion);
  std::wstring out;
  out.reserve(static_cast<size_t>(dst - buf.data()));
  for (const UTF32* p = buf.data(); p < dst; ++p) out.push_back(static_cast<wchar_t>(*p));
  return out;
}

std::string UtfConverter::ToUtf8(const std::wstring& wide) {
  std::vector<UTF32> units(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) units[i] = static_cast<UTF32>(wide[i]);
  // Every code point takes at most 4 bytes (U+FFFD for out-of-range values takes 3).
  std::string out(wide.size() * 4, '\0');
  const UTF32* src = units.data();
  UTF8* begin = reinterpret_cast<UTF8*>(out.data());
  UTF8* dst = begin;
  ConvertUTF32toUTF8(&src, src + units.size(), &dst, begin + out.size(), strictConversion);
  out.resize(static_cast<size_t>(dst - begin));
  return out;
}

std::wstring s2ws(const std::string& text) { return UtfConverter::FromUtf8(text); }

std::string ws2s(const std::wstring& text) { return UtfConverter::ToUtf8(text); }

std::string UtfConverter::Convert2UTF8_bin(const std::string& text) {
  std::string out = ToUtf8(s2ws(text));
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UtfConverter::ConvertFromUTF8(const std::string& text) {
  std::string raw;
  raw.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      raw.push_back(text[i]);
      continue;
    }
    // The escape covers the '%' and up to two characters after it (fewer at the end).
    const size_t avail = std::min<size_t>(2, text.size() - 1 - i);
    int value = 0;
    for (size_t k = 0; k < avail; ++k) {
      const int h = HexDigit(text[i + 1 + k]);
      if (h < 0) break;
      value = value * 16 + h;
    }
    if (value != 0) raw.push_back(static_cast<char>(value));
    i += avail;
  }
  return ws2s(FromUtf8(raw));
}
