// Property lists: the XML form read strictly and written byte for byte as the phone and
// Python's plistlib write it, the binary form for archives, and whole-file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/Value.h"

namespace ui {

class PropertyList {
 public:
  enum class Format { Xml, Binary };

  // Parses XML or binary ("bplist00") bytes. Malformed, truncated or hostile input (entity
  // declarations, nesting beyond 512 levels, reference cycles) gives nullopt.
  static std::optional<Value> parse(const uint8_t* data, size_t size);
  static std::optional<Value> parse(const Data& data) { return parse(data.data(), data.size()); }
  static std::optional<Value> parse(const std::string& text) {
    return parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  // XML text: tab indents, dictionary keys sorted, reals in their shortest form ("100.0"),
  // dates to the second, data as base64 lines. Strings are written as UTF-8 with invalid
  // sequences and control characters other than tab and line feed replaced by U+FFFD.
  // nullopt when the tree holds a null or a date outside the years 1 to 9999.
  static std::optional<std::string> toXml(const Value& value);
  static std::optional<Data> toBinary(const Value& value);

  // A missing, unreadable or damaged file reads as nullopt.
  static std::optional<Value> readFile(const std::string& path);
  // Atomic replacement (AtomicFile); false when the value cannot be written or the write fails.
  static bool writeFile(const std::string& path, const Value& value, Format format = Format::Xml);
};

}  // namespace ui
