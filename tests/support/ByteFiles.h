// Bytes for tests: seeded random contents, and whole files read and written in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// n bytes from a Mersenne twister seeded with seed: the same seed gives the same bytes.
Bytes RandomBytes(size_t n, uint32_t seed);

// The whole file (empty when it cannot be read).
Bytes ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
// Replaces the file's contents; false when it cannot be written.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);
bool WriteFileText(const std::string& path, const std::string& text);
// Whether anything (file, folder, link) exists at path.
bool FileExists(const std::string& path);

}  // namespace testsupport
