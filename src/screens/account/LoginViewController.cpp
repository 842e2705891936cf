/*
 * Runs the login form: it builds the rows, the checkbox and the buttons, checks the input, sends
 * it and acts on the answer. validate copies accepted text into userName and password, login sends
 * copies of these, and the completion either shows a refusal or goes on to finishSignIn.
 * requestId_ is non-zero while a request is under way and blocks a second one. The automatic login
 * switch lives in the database and is written as soon as the checkbox is tapped.
 */
#include "screens/account/LoginViewController.h"

#include <cstdlib>

#include "app/toolbox/Palette.h"
#include "app/toolbox/TextFormats.h"
#include "app/toolbox/Validators.h"
#include "app/toolbox/ViewHelpers.h"
#include "screens/account/AccountService.h"
#include "screens/account/RegisterViewController.h"
#include "ui/view/Font.h"
#include "ui/view/NavigationController.h"

namespace screens {

LoginViewController::LoginViewController() : AccountFormPage("LoginViewController", "登陆", "login-title") {}

void LoginViewController::viewDidLoad() {
  const AccountLook lk = loadForm();
  ui::View& root = *view();
  auto weak = weakAs<LoginViewController>();

  FormRow name = makeFormRow(root, 15, "loginUserInfo", kUserInfoTag, false, "输入用户名或Email", false);
  FormRow secret = makeFormRow(root, 63, "loginUserSecurity", kSecurityTag, true, "输入密码", true);
  loginUserInfoBGView = name.background;
  loginUserInfoTextField = name.field;
  loginUserInfoStatus = name.status;
  loginUserSecurityBGView = secret.background;
  loginUserSecurityTextField = secret.field;
  loginUserSecurityStatus = secret.status;
  for (auto* f : {loginUserInfoTextField.get(), loginUserSecurityTextField.get()}) {
    f->setDelegate(weakAs<ui::TextFieldDelegate>());
    // A changed text counts as unchecked until it is checked again.
    f->addAction(ui::ControlEventEditingChanged, [weak, f](ui::Control&) {
      auto self = weak.lock();
      if (!self) return;
      // The plain pointer f is good here because the action belongs to the very field it points
      // to.
      static_cast<ClientCenterTextField*>(f)->isValid = false;
      showStatus(f == self->loginUserInfoTextField.get() ? *self->loginUserInfoStatus : *self->loginUserSecurityStatus,
                 self->look().notValid());
    });
  }
  showStatus(*loginUserInfoStatus, lk.notValid());
  showStatus(*loginUserSecurityStatus, lk.notValid());

  loginCheckbox = ui::View::make<ui::Button>(ui::Rect{{24, 112}, {24, 24}});
  loginCheckbox->setIdentifier("loginCheckbox");
  // One picture for each state, so setSelected alone changes what the checkbox shows.
  loginCheckbox->setBackgroundImage(ui::Image::named(lk.notValid()), ui::ControlStateNormal);
  loginCheckbox->setBackgroundImage(ui::Image::named(lk.validAfterSend()), ui::ControlStateSelected);
  loginCheckbox->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->autoLoginCheckbox();
  });
  autoLoginLabel = ui::View::make<ui::Label>(ui::Rect{{56, 112}, {140, 24}});
  autoLoginLabel->setIdentifier("autoLoginLabel");
  autoLoginLabel->setText("自动登录");
  autoLoginLabel->setFont(ui::Font::named("Helvetica-Bold", 15));
  autoLoginLabel->setTextColor(app::ViewHelpers::uiColor(app::Palette::colorForClientCenterBtnTitle()));
  autoLoginLabel->setBackgroundColor(ui::Color::clear());
  root.addSubview(loginCheckbox);
  root.addSubview(autoLoginLabel);

  // The buttons stay above the keyboard while a field is edited.
  const double down = app::TextFormats::isiPhone5() ? app::TextFormats::iPhone5MoreHeight() : 0;
  // Both buttons move down by the same extra height, which is 0 unless the device is an iPhone 5.
  // They are 130 wide with 20 between them: 20 to 150 and 170 to 300.
  loginBtn = makeAccountButton({{20, 150 + down}, {130, 40}}, "loginBtn", "登  陆");
  registerBtn = makeAccountButton({{170, 150 + down}, {130, 40}}, "registerBtn", "注  册");
  loginBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->login();
  });
  registerBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->registerViewShow();
  });
  root.addSubview(loginBtn);
  root.addSubview(registerBtn);

  // Prefill: with automatic login on, the saved name and the keychain's password.
  const auto autoLogin = fmdbTool->queryAutoLoginData();
  // No stored value counts like "0": the box stays clear and the fields are not filled.
  if (autoLogin && std::atoi(autoLogin->c_str()) != 0) {
    loginCheckbox->setSelected(true);
    const ui::Dictionary saved = fmdbTool->readAutoLoginData();
    const std::string savedName = saved[app::FMDBTool::kRegisterUsernameKey].stringValue();
    if (!savedName.empty()) {
      loginUserInfoTextField->setText(savedName);
      // The password field gets an empty text when the keychain has no password, as after a logout
      // that kept the name. Prefilled text is not checked here; login() validates it when the
      // button is tapped.
      loginUserSecurityTextField->setText(AccountService::keychainPassword());
    }
  } else {
    loginCheckbox->setSelected(false);
  }
}

void LoginViewController::viewWillDisappear(bool animated) {
  app::BaseViewController::viewWillDisappear(animated);
  // With the title view taken away, the plain title set below is what the navigation item has left
  // to show.
  navigationItem().setTitleView(nullptr);
  setTitle("返回");
}

// Checks both fields without stopping at the first bad one, so both status pictures are brought up
// to date. A rejected text leaves the earlier userName or password in place, so these may be used
// only while both isValid flags are true. afterSend changes nothing but the picture for valid
// text.
void LoginViewController::validate(bool afterSend) {
  const AccountLook lk = look();
  const std::string validImage = afterSend ? lk.validAfterSend() : lk.validAfterEditing();
  const std::string nameText = loginUserInfoTextField->text();
  loginUserInfoTextField->isValid = app::Validators::clientValidateHypocorism(nameText);
  if (loginUserInfoTextField->isValid) userName = nameText;
  showStatus(*loginUserInfoStatus, loginUserInfoTextField->isValid ? validImage : lk.notValid());
  const std::string secretText = loginUserSecurityTextField->text();
  loginUserSecurityTextField->isValid = app::Validators::clientCipher(secretText);
  if (loginUserSecurityTextField->isValid) password = secretText;
  showStatus(*loginUserSecurityStatus, loginUserSecurityTextField->isValid ? validImage : lk.notValid());
}

void LoginViewController::login() {
  // Checked again on each tap, because prefilled text has not been checked yet and an edit resets
  // isValid.
  validate(true);
  if (!loginUserInfoTextField->isValid || !loginUserSecurityTextField->isValid) {
    ClientCenterErrorViewController::show(*view(), "登陆输入内容有误!", "fail");
    return;
  }
  // One request at a time; the page stays usable meanwhile.
  if (requestId_ != 0) return;
  auto weak = weakAs<LoginViewController>();
  // Copies, because a validate at the end of an edit can overwrite both members while the request
  // is running.
  const std::string user = userName, secret = password;
  requestId_ = AccountService::login(user, secret, [weak, user, secret](int code) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared for every outcome, before the code is looked at; left set, it would block all later
    // logins from this page.
    self->requestId_ = 0;
    self->loginErrorChain(code);
    // What was sent is what is kept, whatever the fields hold now.
    if (code > 0) self->finishSignIn(user, secret, "登陆成功!", kPopDelaySeconds);
  });
}

// Shows a panel only for codes that have a message: -2 gives 密码错误, while a positive code gives
// none, so a success passes through silently.
void LoginViewController::loginErrorChain(int code) {
  if (auto message = AccountService::loginMessage(code))
    ClientCenterErrorViewController::show(*view(), *message, "fail");
}

void LoginViewController::saveAuthorizeDataToKeychain() { AccountService::saveAuthorizeData(userName, password); }

// Writes the new state at once as "1" or "0", the form viewDidLoad reads back with atoi.
void LoginViewController::autoLoginCheckbox() {
  if (loginCheckbox->isSelected()) {
    loginCheckbox->setSelected(false);
    fmdbTool->updateAutoLoginData("0");
  } else {
    loginCheckbox->setSelected(true);
    fmdbTool->updateAutoLoginData("1");
  }
}

void LoginViewController::registerViewShow() {
  auto page = std::make_shared<RegisterViewController>();
  page->naviTitle = "注册";
  // Outside a navigation controller nothing is pushed and the new page is simply released.
  if (navigationController()) navigationController()->pushViewController(page, true);
}

// Leaving either field checks both. The answer is true even for bad input, so the user is never
// held in a field; only the status pictures tell.
bool LoginViewController::textFieldShouldEndEditing(ui::TextField&) {
  validate(false);
  return true;
}

}  // namespace screens
