// Keyed archives of Value trees in the platform's archiver layout (a binary property list with
// $archiver, $top and $objects), read back without ever making objects of arbitrary types.
//
// Reading accepts only plain value classes: strings, numbers, data, dates, arrays,
// dictionaries and null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/Value.h"

namespace ui {

class KeyedArchive {
 public:
  // The root goes under the top key "root". Arrays and dictionaries are archived as the
  // mutable classes; a null anywhere becomes the archive's null reference.
  static std::optional<Data> archive(const Value& root);
  // Binary or XML archives. A damaged archive, a class outside the accepted set, a reference
  // cycle or a tree beyond the decoder's limits gives nullopt.
  static std::optional<Value> unarchive(const uint8_t* data, size_t size);
  static std::optional<Value> unarchive(const Data& data) { return unarchive(data.data(), data.size()); }

  static bool archiveToFile(const Value& root, const std::string& path);  // atomic write
  static std::optional<Value> unarchiveFile(const std::string& path);
};

}  // namespace ui
