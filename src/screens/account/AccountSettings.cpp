#include "screens/account/AccountSettings.h"

#include <cstdio>

#include "app/data/AppSettings.h"
#include "ui/UserDefaults.h"

namespace screens {

std::string AccountSettings::accountHost() {
  const std::string v = ui::UserDefaults::standard().string(kAccountHostKey);
  if (v.empty()) return kDefaultAccountHost;
  if (!app::AppSettings::isValidHost(v)) {
    std::fprintf(stderr, "account: setting %s is not a host, using %s\n", kAccountHostKey, kDefaultAccountHost);
    return kDefaultAccountHost;
  }
  return v;
}

std::string AccountSettings::clientId() {
  const std::string v = ui::UserDefaults::standard().string(kClientIdKey);
  if (v.empty()) return kDefaultClientId;
  for (unsigned char c : v) {
    if (c <= 0x20 || c >= 0x7f) {
      // The value is a secret shared with the service: say which setting, never what it holds.
      std::fprintf(stderr, "account: setting %s is not plain text, using the built-in value\n", kClientIdKey);
      return kDefaultClientId;
    }
  }
  return v;
}

}  // namespace screens
