/*
 * Fills buffers with repeatable pseudo-random bytes and moves whole files between disk and memory
 * through binary streams. Binary mode keeps newlines and zero bytes as they are, so the text and
 * byte variants differ in their container, not in what they transfer.
 */
#include "support/ByteFiles.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

namespace testsupport {

Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  // Each 32-bit draw gives one byte, its low eight bits, so with the same seed a shorter buffer is
  // a prefix of a longer one.
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace testsupport
