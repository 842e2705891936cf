// The login page: user name and password checked on the spot, the automatic-login checkbox, the
// signed login request, and on success the account in the keychain and a return to the root of
// the navigation stack. It also opens the registration page.
#pragma once

#include <memory>
#include <string>

#include "screens/account/AccountForm.h"
#include "ui/view/Button.h"
#include "ui/view/Label.h"

namespace screens {

class LoginViewController : public AccountFormPage {
 public:
  static constexpr int kUserInfoTag = 1000;
  static constexpr int kSecurityTag = 1001;
  static constexpr double kPopDelaySeconds = 0.5;

  // Its title "登陆" shows the title picture.
  LoginViewController();

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  // Button actions.
  void login();
  void autoLoginCheckbox();
  void registerViewShow();

  // Shows the message of a refusal code; nothing for other values.
  void loginErrorChain(int code);
  void saveAuthorizeDataToKeychain();

  bool textFieldShouldEndEditing(ui::TextField& field) override;

  std::string userName;  // last found valid
  std::string password;  // last found valid; goes only to the keychain

  std::shared_ptr<ui::View> loginUserInfoBGView, loginUserSecurityBGView;
  std::shared_ptr<ClientCenterTextField> loginUserInfoTextField, loginUserSecurityTextField;
  std::shared_ptr<ui::Button> loginUserInfoStatus, loginUserSecurityStatus;
  std::shared_ptr<ui::Button> loginCheckbox;
  std::shared_ptr<ui::Label> autoLoginLabel;
  std::shared_ptr<ui::Button> loginBtn, registerBtn;

 private:
  // Checks both fields and shows the result on their status buttons.
  void validate(bool afterSend);
};

}  // namespace screens
