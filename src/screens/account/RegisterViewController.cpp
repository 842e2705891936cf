/*
 * Builds a four-field sign-up form in a scroll view, checks a field when its editing ends, and
 * sends the registration once all four are marked valid. The isValid flag of each field is the
 * shared state: typing clears it, a passed check sets it, and registerAndLogin reads it. The
 * strings that are sent are the ones saved by the passed checks, not the texts now in the fields,
 * so the flags must be cleared on an edit to keep the two in step. A reply with a positive code
 * goes on to finishSignIn.
 */
#include "screens/account/RegisterViewController.h"

#include "app/toolbox/TextFormats.h"
#include "app/toolbox/Validators.h"
#include "screens/account/AccountService.h"

namespace screens {

RegisterViewController::RegisterViewController()
    : AccountFormPage("RegisterViewController", "注册", "register-title") {}

void RegisterViewController::viewDidLoad() {
  const AccountLook lk = loadForm();
  ui::View& root = *view();
  auto weak = weakAs<RegisterViewController>();

  registerScrollView = ui::View::make<ui::ScrollView>(root.bounds());
  registerScrollView->setIdentifier("registerScrollView");
  registerScrollView->setAutoresizingMask(ui::FlexibleSize);
  root.addSubview(registerScrollView);
  ui::View& form = *registerScrollView;

  FormRow name =
      makeFormRow(form, 30, "registerUserInfo", kUserInfoTag, false, "输入用户名: 字母开头，5-15个字符。", false);
  FormRow email = makeFormRow(form, 85, "registerUserEmail", kEmailTag, false, "输入E-mail: 5-32个字符。", false);
  FormRow secret =
      makeFormRow(form, 140, "registerUserSecurity", kSecurityTag, true, "输入密码: 至少6位，不能为空。", true);
  FormRow confirm =
      makeFormRow(form, 195, "registerUserConfirm", kConfirmTag, true, "确认密码: 与密码输入一致。", true);
  registerUserInfoBGView = name.background;
  registerUserInfoTextField = name.field;
  registerUserInfoStatus = name.status;
  registerUserEmailBGView = email.background;
  registerUserEmailTextField = email.field;
  registerUserEmailStatus = email.status;
  registerUserSecurityBGView = secret.background;
  registerUserSecurityTextField = secret.field;
  registerUserSecurityStatus = secret.status;
  registerUserConfirmBGView = confirm.background;
  registerUserConfirmTextField = confirm.field;
  registerUserConfirmStatus = confirm.status;
  for (auto* f : {registerUserInfoTextField.get(), registerUserEmailTextField.get(),
                  registerUserSecurityTextField.get(), registerUserConfirmTextField.get()}) {
    // The status members must be assigned before this loop, because statusOf picks them by the
    // field's tag and the loop dereferences its result. The action below may hold the field as a
    // raw pointer: the page owns the field, and the page is locked before the pointer is used.
    f->setDelegate(weakAs<ui::TextFieldDelegate>());
    f->addAction(ui::ControlEventEditingChanged, [weak, f](ui::Control&) {
      if (auto self = weak.lock()) self->fieldChanged(*static_cast<ClientCenterTextField*>(f));
    });
    showStatus(*statusOf(*f), lk.notValid());
  }

  // Laid out for the tall screen; the short one has the button higher, above the keyboard while
  // the form is scrolled up for the password fields.
  const double up = app::TextFormats::isiPhone5() ? 0 : app::TextFormats::iPhone5MoreHeight();
  registerAndLoginBtn = makeAccountButton({{20, 340 - up}, {280, 40}}, "registerAndLoginBtn", "注册并登录");
  registerAndLoginBtn->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->registerAndLogin();
  });
  form.addSubview(registerAndLoginBtn);
  registerScrollView->setContentSize(root.bounds().size);
  registerScrollView->setBounces(true);
}

void RegisterViewController::viewWillDisappear(bool animated) {
  app::BaseViewController::viewWillDisappear(animated);
  navigationItem().setTitleView(nullptr);
}

// Gives null for a tag that is not one of the four; textFieldShouldEndEditing uses this to let
// other fields pass unchecked.
ui::Button* RegisterViewController::statusOf(const ui::TextField& field) const {
  switch (field.tag()) {
    case kEmailTag: return registerUserEmailStatus.get();
    case kUserInfoTag: return registerUserInfoStatus.get();
    case kSecurityTag: return registerUserSecurityStatus.get();
    case kConfirmTag: return registerUserConfirmStatus.get();
    default: return nullptr;
  }
}

// The saved strings stay as they are; the flag and the status button change. The confirmation has
// to end its editing again even if the password is typed back to the same text.
void RegisterViewController::fieldChanged(ClientCenterTextField& field) {
  const std::string notValid = look().notValid();
  field.isValid = false;
  if (ui::Button* status = statusOf(field)) showStatus(*status, notValid);
  if (field.tag() == kSecurityTag && registerUserConfirmTextField->isValid) {
    registerUserConfirmTextField->isValid = false;
    showStatus(*registerUserConfirmStatus, notValid);
  }
}

void RegisterViewController::scrollUpTextField() { registerScrollView->setContentOffset({0, kScrollUpOffset}, true); }

void RegisterViewController::scrollDownTextField() { registerScrollView->setContentOffset({0, 0}, true); }

// The two upper rows, at 30 and 85, are shown unscrolled. The password rows, at 140 and 195, move
// up by 100 and appear at 40 and 95.
bool RegisterViewController::textFieldShouldBeginEditing(ui::TextField& field) {
  if (field.tag() == kEmailTag || field.tag() == kUserInfoTag) scrollDownTextField();
  if (field.tag() == kSecurityTag || field.tag() == kConfirmTag) scrollUpTextField();
  return true;
}

bool RegisterViewController::textFieldShouldEndEditing(ui::TextField& textField) {
  auto* field = dynamic_cast<ClientCenterTextField*>(&textField);
  ui::Button* status = statusOf(textField);
  if (!field || !status) return true;
  const AccountLook lk = look();
  const std::string text = field->text();
  bool valid = false;
  switch (field->tag()) {
    case kEmailTag:
      if ((valid = app::Validators::clientValidateEmail(text))) Email = text;
      break;
    case kUserInfoTag:
      if ((valid = app::Validators::clientValidateHypocorism(text))) userName = text;
      break;
    case kSecurityTag:
      if ((valid = app::Validators::clientCipher(text))) cipherStr = text;
      break;
    case kConfirmTag:
      // cipherStr keeps the last good password even after the field is changed, so a match alone
      // is not enough: the password field must be valid now as well.
      if ((valid = !text.empty() && text == cipherStr && registerUserSecurityTextField->isValid)) password = cipherStr;
      break;
  }
  // A failed check need not clear the flag, since fieldChanged did that at the edit.
  if (valid) field->isValid = true;
  showStatus(*status, valid ? lk.validAfterSend() : lk.notValid());
  return true;
}

void RegisterViewController::registerAndLogin() {
  registerScrollView->setContentOffset({0, 0}, true);
  if (!registerUserInfoTextField->isValid || !registerUserEmailTextField->isValid ||
      !registerUserSecurityTextField->isValid || !registerUserConfirmTextField->isValid) {
    ClientCenterErrorViewController::show(*view(), "注册输入内容有误!", "fail");
    return;
  }
  // requestId_ is non-zero while a request is under way, so a second tap sends nothing.
  if (requestId_ != 0) return;
  auto weak = weakAs<RegisterViewController>();
  // Copies, because the user may edit the form while the request runs; the sign-in must use the
  // name and password that were registered.
  const std::string user = userName, email = Email, secret = password;
  requestId_ = AccountService::registerAccount(user, email, secret, [weak, user, secret](int code) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before the code is looked at, so that a refused registration can be sent again.
    self->requestId_ = 0;
    self->registerErrorChain(code);
    if (code > 0) self->finishSignIn(user, secret, "注册成功!", kPopDelaySeconds);
  });
}

void RegisterViewController::registerErrorChain(int code) {
  if (auto message = AccountService::registerMessage(code))
    ClientCenterErrorViewController::show(*view(), *message, "fail");
}

void RegisterViewController::saveAuthorizeDataToKeychain() { AccountService::saveAuthorizeData(userName, password); }

}  // namespace screens
