// One-shot MD5 of a buffer, as 16 bytes or as 32 lower-case hexadecimal digits.
// Stateless: every function may run on any thread.
#pragma once

#include <cstddef>
#include <string>

#include "crypto/HashTypes.h"

class CMD5Wrapper {
 public:
  // MD5 of len bytes into out16. Returns 1.
  static int GetMD5(const void* data, size_t len, unsigned char* out16);
  // MD5 of len bytes as 32 lower-case hexadecimal digits.
  static std::string GetMD5(const void* data, size_t len);
  // 32 lower-case hexadecimal digits, byte 0 first; preceded by "md5:" when flag is non-zero.
  static std::string HashToString(const MD4_V& hash, int flag);
};
