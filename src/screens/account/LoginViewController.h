// The login page: user name and password checked on the spot, the automatic-login checkbox, the
// signed login request, and on success the account in the keychain and a return to the root of
// the navigation stack. It also opens the registration page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/data/FMDBTool.h"
#include "screens/account/AccountPanels.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/TextField.h"
#include "ui/view/ViewController.h"

namespace screens {

class LoginViewController : public ui::ViewController, public ui::TextFieldDelegate {
 public:
  static constexpr int kUserInfoTag = 1000;
  static constexpr int kSecurityTag = 1001;
  static constexpr double kPopDelaySeconds = 0.5;

  ~LoginViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Button actions.
  void login();
  void autoLoginCheckbox();
  void registerViewShow();
  void backAction();

  // Shows the message of a refusal code; nothing for other values.
  void loginErrorChain(int code);
  void saveAuthorizeDataToKeychain();

  bool textFieldShouldEndEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;

  // True while a login request is on its way.
  bool isSending() const { return requestId_ != 0; }

  std::string naviTitle;  // "登陆" shows the title picture
  std::string userName;   // last found valid
  std::string password;   // last found valid; goes only to the keychain
  std::unique_ptr<app::FMDBTool> fmdbTool;
  bool isDefaultOrSpring = false;

  std::shared_ptr<ui::ImageView> logoImageView;
  std::shared_ptr<ui::View> loginUserInfoBGView, loginUserSecurityBGView;
  std::shared_ptr<ClientCenterTextField> loginUserInfoTextField, loginUserSecurityTextField;
  std::shared_ptr<ui::Button> loginUserInfoStatus, loginUserSecurityStatus;
  std::shared_ptr<ui::Button> loginCheckbox;
  std::shared_ptr<ui::Label> autoLoginLabel;
  std::shared_ptr<ui::Button> loginBtn, registerBtn;

 private:
  // Checks both fields and shows the result on their status buttons.
  void validate(bool afterSend);
  AccountLook look() const;

  uint64_t requestId_ = 0;
};

}  // namespace screens
