// Where the account screens send their requests, and the client identifier mixed into every
// account signature: the application's settings (user defaults with built-in values).
#pragma once

#include <string>

namespace screens {

class AccountSettings {
 public:
  AccountSettings() = delete;

  // "name" or "name:port" (the "VexoAccountHost" setting).
  static std::string accountHost();
  // 25 lower-case letters and underscores (the "VexoAccountClientId" setting).
  static std::string clientId();
};

}  // namespace screens
