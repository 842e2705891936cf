#include "crypto/MD5Wrapper.h"

#include <mbedtls/md5.h>

namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 0x0F];
  }
  return s;
}

}  // namespace

int CMD5Wrapper::GetMD5(const void* data, size_t len, unsigned char* out16) {
  static const unsigned char kEmpty = 0;
  // A null buffer is only meaningful with length 0; hash it as the empty message.
  const unsigned char* p = data ? static_cast<const unsigned char*>(data) : &kEmpty;
  if (data == nullptr) len = 0;
  // The software MD5 of the library cannot fail.
  (void)mbedtls_md5_ret(p, len, out16);
  return 1;
}

std::string CMD5Wrapper::GetMD5(const void* data, size_t len) {
  MD4_V digest;
  GetMD5(data, len, digest);
  return Hex(digest, sizeof(digest));
}

std::string CMD5Wrapper::HashToString(const MD4_V& hash, int flag) {
  std::string s = flag ? "md5:" : "";
  s += Hex(hash, sizeof(MD4_V));
  return s;
}
