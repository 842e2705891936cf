// Helpers shared by the engine tests: a scratch folder removed at the end of the test and
// small file utilities.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexo_engine_XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    if (p) m_path = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

#include "crypto/ZrCipher.h"

// Produces the enciphered form of a configuration text (the producer's side, which the
// program itself never needs): plain + "," + check, XORed with the key, Base64 with '.'
// for '+'. Returns empty when a byte would XOR to zero (the reader would cut the text).
inline std::string EncipherConfigText(const std::string& plain) {
  CZrCipher c;
  c.InitKey();
  c.SetDefaultKey();
  const unsigned char* key = c.GetKey();
  std::string bytes = plain + ",0";
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(bytes[i] ^ key[i % 64]);
    if (bytes[i] == 0) return std::string();
  }
  static const char* kAlpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned v = b[i] << 16;
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = b[i] << 16 | b[i + 1] << 8;
    out += kAlpha[v >> 18];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += "=";
  }
  for (char& ch : out)
    if (ch == '+') ch = '.';
  return out;
}
