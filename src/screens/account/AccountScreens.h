// The account pages by name, for the pages that open them (the settings tab's account row):
// "LoginViewController" (titled for the login), "RegisterViewController",
// "CancelClientCenterDataViewController" and "CancelRegisterCoverViewController".
#pragma once

namespace screens {

void registerAccountScreens();

}  // namespace screens
