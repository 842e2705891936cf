// Whole-file replacement that a crash or a kill at any moment leaves as the old or the new
// content, never a mix: write a temporary file beside the target, fsync, rename, fsync the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/Value.h"

namespace ui {

class AtomicFile {
 public:
  // Replaces path with the bytes; mode is applied to the new file (0600 for secrets). The
  // folder must exist. Answers false (and leaves the old file) on any failure.
  static bool write(const std::string& path, const uint8_t* data, size_t size, unsigned mode = 0644);
  static bool write(const std::string& path, const Data& data, unsigned mode = 0644) {
    return write(path, data.data(), data.size(), mode);
  }
  static bool write(const std::string& path, const std::string& text, unsigned mode = 0644) {
    return write(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), mode);
  }

  // Reads a whole regular file; nullopt when missing, unreadable or larger than maxSize.
  static std::optional<Data> read(const std::string& path, size_t maxSize = 256u << 20);
};

}  // namespace ui
