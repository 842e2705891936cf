// Percent-encoding of query values and its inverse: every byte of the UTF-8 text other than the
// ASCII letters, the digits and "-", ".", "_", "~" becomes %XX, so "+", "%", "&" and blanks
// survive a round trip through any query the screens build.
#pragma once

#include <string>
#include <string_view>

namespace app {

class UrlCoding {
 public:
  UrlCoding() = delete;

  // "a b+c" -> "a%20b%2Bc"; "中" -> "%E4%B8%AD"; "" -> "". Upper-case hexadecimal digits.
  static std::string urlEncode(std::string_view text);
  // "%XX" (either case) becomes its byte; "+" stays "+" (it is not a blank here); a "%" not
  // followed by two hexadecimal digits is kept as it stands. The bytes are not checked as UTF-8:
  // use isValidUtf8 where text must be shown.
  static std::string urlDecode(std::string_view text);
  static bool isValidUtf8(std::string_view bytes);
};

}  // namespace app
