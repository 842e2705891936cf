// Conversions between UTF-8, wide text (one 32-bit code point per wchar_t) and the system's
// narrow multibyte text, with the strict UTF-8/UTF-32 routines underneath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

static_assert(sizeof(wchar_t) == 4, "wide text holds one 32-bit code point per character");

using UTF8 = unsigned char;
using UTF32 = uint32_t;

// Results of the conversion routines.
enum ConversionResult {
  conversionOK = 0,     // the whole source was converted
  sourceExhausted = 1,  // the source ended inside a sequence
  targetExhausted = 2,  // no room left in the target
  sourceIllegal = 3,    // an ill-formed sequence or value in the source
};

enum ConversionFlags {
  strictConversion = 0,  // surrogates stop the conversion
  lenientConversion,     // surrogates become U+FFFD
};

// True when the `length` bytes at `source` form one well-formed UTF-8 sequence (shortest form,
// no surrogates, at most U+10FFFF; length 1 to 4).
bool isLegalUTF8(const UTF8* source, int length);

// Convert from *sourceStart up to sourceEnd into the target range. Both start pointers are
// moved past what was converted; on sourceExhausted and sourceIllegal the source stops at the
// first byte (or unit) of the offending sequence. A complete four-byte sequence whose value lies
// above U+10FFFF is written as U+FFFD and the conversion goes on; the result is then
// sourceIllegal unless a later stop reports its own reason.
// Other ill-formed UTF-8 (stray continuation bytes, overlong forms, surrogates, lead bytes
// F8..FF) stops it. When converting to UTF-8, a value above U+10FFFF is written as U+FFFD
// (result sourceIllegal, conversion goes on); a surrogate stops it (strict) or becomes U+FFFD.
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);

// Narrow multibyte text of this system <-> wide text. Narrow text is UTF-8 here (file names and
// texts from the network are UTF-8), so these are the strict UTF-8 conversions and leave the
// process locale alone; conversion stops at the first ill-formed sequence.
std::wstring s2ws(const std::string& text);
std::string ws2s(const std::wstring& text);

class UtfConverter {
 public:
  // Strict UTF-8 to wide text: stops at the first ill-formed or truncated sequence, keeping what
  // came before it; a four-byte value above U+10FFFF becomes U+FFFD.
  static std::wstring FromUtf8(const std::string& utf8);
  // Wide text to UTF-8: a surrogate stops the conversion; a value above U+10FFFF becomes U+FFFD.
  static std::string ToUtf8(const std::wstring& wide);
  // Narrow text to UTF-8 (s2ws, then ToUtf8), dropping any zero bytes.
  static std::string Convert2UTF8_bin(const std::string& text);
  // Resolves URL escapes ('%' and the two characters after it become the byte their leading hex
  // digits give; nothing when the first is not a hex digit or the value is 0), then FromUtf8 and
  // ws2s.
  static std::string ConvertFromUTF8(const std::string& text);
};
