// Input checks of the feedback, login and registration forms (each tests the whole text) and
// the link-kind test that picks the HTTP or the engine download.
#pragma once

#include <string_view>

namespace app {

class Validators {
 public:
  Validators() = delete;

  // Optional fields: the empty text passes.
  static bool validatePhone(std::string_view text);  // "1\d{10}"
  static bool validateQQ(std::string_view text);     // "[1-9][0-9]{4,}"
  static bool validateEmail(std::string_view text);  // "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4}"
  // Account fields: the empty text fails.
  static bool clientValidateEmail(std::string_view text);
  static bool clientValidateHypocorism(std::string_view text);  // "^[a-zA-Z][0-9a-zA-Z_]{4,14}"
  static bool clientCipher(std::string_view text);              // "^[\@A-Za-z0-9\!\#\$%\^\&\*\.\~]{5,20}$"

  // 1 for a product film link ("vxfi"), 0 for "http" and anything else.
  static int downLoadStyle(std::string_view link);
};

}  // namespace app
