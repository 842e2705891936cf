// The registration page: user name, e-mail, password and its confirmation, each checked when
// its editing ends; the signed registration request; on success the account in the keychain
// (the user is signed in) and a return to the root of the navigation stack.
#pragma once

#include <memory>
#include <string>

#include "screens/account/AccountForm.h"
#include "ui/view/Button.h"
#include "ui/view/ScrollView.h"

namespace screens {

class RegisterViewController : public AccountFormPage {
 public:
  static constexpr int kEmailTag = 2000;
  static constexpr int kUserInfoTag = 2001;
  static constexpr int kSecurityTag = 2002;
  static constexpr int kConfirmTag = 2003;
  static constexpr double kPopDelaySeconds = 2.0;
  static constexpr double kScrollUpOffset = 100;

  // Its title "注册" shows the title picture.
  RegisterViewController();

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  void registerAndLogin();
  void registerErrorChain(int code);
  void saveAuthorizeDataToKeychain();
  void scrollUpTextField();
  void scrollDownTextField();

  bool textFieldShouldBeginEditing(ui::TextField& field) override;
  bool textFieldShouldEndEditing(ui::TextField& field) override;

  std::string userName;   // last found valid
  std::string Email;      // last found valid
  std::string cipherStr;  // the password last found valid
  std::string password;   // the password last confirmed

  std::shared_ptr<ui::ScrollView> registerScrollView;
  std::shared_ptr<ClientCenterTextField> registerUserInfoTextField, registerUserEmailTextField,
      registerUserSecurityTextField, registerUserConfirmTextField;
  std::shared_ptr<ui::View> registerUserInfoBGView, registerUserEmailBGView, registerUserSecurityBGView,
      registerUserConfirmBGView;
  std::shared_ptr<ui::Button> registerUserInfoStatus, registerUserEmailStatus, registerUserSecurityStatus,
      registerUserConfirmStatus;
  std::shared_ptr<ui::Button> registerAndLoginBtn;

 private:
  ui::Button* statusOf(const ui::TextField& field) const;
  // A changed field is unchecked again; a changed password also unconfirms the confirmation.
  void fieldChanged(ClientCenterTextField& field);
};

}  // namespace screens
