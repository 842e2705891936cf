// MD5 digests of texts as 32 lower-case hexadecimal characters, as the login and registration
// requests and the device identifier use them.
#pragma once

#include <string>
#include <string_view>

namespace app {

class StringMD5 {
 public:
  StringMD5() = delete;
  // MD5 of the UTF-8 bytes; the empty text gives the digest of no bytes.
  static std::string md5(std::string_view text);
  // The same digest; "" (no digest) for the empty text.
  static std::string stringFromMD5(std::string_view text);
};

}  // namespace app
