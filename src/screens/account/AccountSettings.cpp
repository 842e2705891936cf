/*
 * Passes on the account host and client identifier, asking the application settings afresh on each
 * call.
 */
#include "screens/account/AccountSettings.h"

#include "app/data/AppSettings.h"

namespace screens {

std::string AccountSettings::accountHost() { return app::AppSettings::accountHost(); }

std::string AccountSettings::clientId() { return app::AppSettings::accountClientId(); }

}  // namespace screens
