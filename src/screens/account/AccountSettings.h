// Where the account screens send their requests, and the client identifier mixed into every
// account signature: user-defaults settings with built-in defaults.
#pragma once

#include <string>

namespace screens {

class AccountSettings {
 public:
  static constexpr const char* kAccountHostKey = "VexoAccountHost";
  static constexpr const char* kClientIdKey = "VexoClientId";
  static constexpr const char* kDefaultAccountHost = "passport.vexo.net";
  // Shared with the account service; 25 lower-case letters and underscores.
  static constexpr const char* kDefaultClientId = "vexo_client_signature_key";

  AccountSettings() = delete;

  // "name" or "name:port"; a stored value that is not a plain host gives the default.
  static std::string accountHost();
  // A stored value that is empty or not printable ASCII gives the default.
  static std::string clientId();
};

}  // namespace screens
