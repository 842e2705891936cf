// UTF-8 and UTF-32 conversions over hostile bytes: the decoder never reads past the input,
// its output is always valid scalar values, and valid output survives a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "port/UtfConverter.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Low-level decoder straight on the input bytes (no copy, so a read past the end is seen),
  // into a target one unit short of what it may need.
  {
    std::vector<UTF32> out(size);
    const UTF8* src = data;
    UTF32* dst = out.data();
    const UTF32* dstEnd = out.data() + (size ? size - 1 : 0);
    const ConversionResult r =
        ConvertUTF8toUTF32(&src, data + size, &dst, const_cast<UTF32*>(dstEnd), strictConversion);
    Require(src >= data && src <= data + size && dst >= out.data() && dst <= dstEnd);
    Require(r == conversionOK || r == sourceExhausted || r == targetExhausted || r == sourceIllegal);
    for (size_t k = 1; k <= 4 && k <= size; ++k) isLegalUTF8(data, static_cast<int>(k));
  }

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = UtfConverter::FromUtf8(bytes);
  for (wchar_t c : wide) {
    const uint32_t v = static_cast<uint32_t>(c);
    Require(v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF));
  }
  const std::string back = UtfConverter::ToUtf8(wide);
  Require(UtfConverter::FromUtf8(back) == wide);
  // Without replaced values, re-encoding gives back a prefix of the input.
  bool replaced = false;
  for (wchar_t c : wide) replaced = replaced || static_cast<uint32_t>(c) == 0xFFFD;
  if (!replaced) Require(bytes.compare(0, back.size(), back) == 0);

  // The same bytes as UTF-32 units (little-endian groups of four).
  std::wstring units;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    units.push_back(static_cast<wchar_t>(static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                                         static_cast<uint32_t>(data[i + 2]) << 16 |
                                         static_cast<uint32_t>(data[i + 3]) << 24));
  }
  const std::string enc = UtfConverter::ToUtf8(units);
  const std::wstring dec = UtfConverter::FromUtf8(enc);
  Require(UtfConverter::ToUtf8(dec) == enc);

  // The text-level helpers.
  const std::string narrow = UtfConverter::ConvertFromUTF8(bytes);
  Require(UtfConverter::FromUtf8(narrow).size() <= bytes.size());
  const std::string bin = UtfConverter::Convert2UTF8_bin(bytes);
  Require(bin.find('\0') == std::string::npos);
  return 0;
}
