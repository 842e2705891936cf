// The push side the toolbox answers for: the device token as the engine wants it (hexadecimal
// digits only) and whether alerts are among the enabled remote-notification types.
#pragma once

#include <string>
#include <string_view>

namespace app {

class PushToken {
 public:
  static constexpr unsigned kAlertType = 4;

  PushToken() = delete;

  // The token's description with every "<", ">" and " " removed.
  static std::string deviceToken(std::string_view description);
  // The remote-notification types the platform reports as enabled (the application object sets
  // them when it registers; 0 until then).
  static void setEnabledRemoteNotificationTypes(unsigned types);
  static bool isPushAlert();
};

}  // namespace app
