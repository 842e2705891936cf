// Encoders and decoders behind PropertyList: the XML form (read strictly, written byte for byte
// as the platform's and Python's writers do) and the binary "bplist00" form used by archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/Value.h"

namespace ui::detail {

std::optional<Value> decodeXmlPlist(const uint8_t* data, size_t size);
// Fails (nullopt) for a null anywhere in the tree or a date outside the years 1 to 9999.
std::optional<std::string> encodeXmlPlist(const Value& value);

// uidDicts: a dictionary that is exactly {"CF$UID": integer} stands for an archive reference
// (both ways: decoding turns references into such dictionaries, encoding turns them back).
std::optional<Value> decodeBinaryPlist(const uint8_t* data, size_t size);
std::optional<Data> encodeBinaryPlist(const Value& value, bool uidDicts);

// Calendar helpers shared by both forms (proleptic Gregorian, UTC).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// Seconds between 1970-01-01 and 2001-01-01, the reference date of binary plists.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Hostile-input limits of the decoders.
constexpr int kMaxPlistDepth = 512;
constexpr size_t kMaxDecodedNodes = 1u << 20;

}  // namespace ui::detail
