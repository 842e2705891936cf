// Helpers shared by the tracker and query tests: hex texts of byte strings and fixed ids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::string ToHex(const uint8_t* p, int n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Hex text with spaces allowed (for readable goldens) to bytes.
inline std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string NormHex(const std::string& text) {
  const auto b = FromHex(text);
  return ToHex(b.data(), static_cast<int>(b.size()));
}

// Peer id 01 02 .. 14 and info hash a0 a1 .. b3.
inline void TestPeerId(uint8_t out[20]) {
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(i + 1);
}
inline void TestHash(uint8_t out[20]) {
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
}

constexpr const char* kPeerHex = "0102030405060708090a0b0c0d0e0f1011121314";
constexpr const char* kHashHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";
