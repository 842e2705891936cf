// The registration page against the double: the checks at the end of each field's editing, the
// refusal of an incomplete form, the request, the reply messages, the account in the keychain
// and the return to the navigation root; a changed field counts again only once checked.
#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "screens/account/RegisterViewController.h"
#include "ui/Keychain.h"
#include "ui/view/EventInjector.h"

namespace {

using screens::RegisterViewController;

// Drives the page through its text field callbacks, because this form counts a field as valid only
// after its editing has ended.
class RegisterScreenTest : public accounttest::AccountTest {
 protected:
  void open() {
    page_ = std::make_shared<RegisterViewController>();
    page_->naviTitle = "注册";
    nav_ = showPushed(page_);
  }
  // Types the text into the field and ends its editing.
  void enter(screens::ClientCenterTextField& field, const std::string& text) {
    page_->textFieldShouldBeginEditing(field);
    field.setText(text);
    // Reports the change as typing would. The order is fixed: begin, new text, change, end, so
    // that the check at the end sees the new text.
    field.sendActions(ui::ControlEventEditingChanged);
    page_->textFieldShouldEndEditing(field);
  }
  // The password has to be entered before its confirmation, since a confirmation is compared with
  // a password already found valid.
  void fillForm(const std::string& user, const std::string& email, const std::string& password) {
    enter(*page_->registerUserInfoTextField, user);
    enter(*page_->registerUserEmailTextField, email);
    enter(*page_->registerUserSecurityTextField, password);
    enter(*page_->registerUserConfirmTextField, password);
  }
  // For attempts that should reach the service. Tests of a refused form call registerAndLogin()
  // directly, as no request starts that would need waiting for.
  void tapRegister() {
    page_->registerAndLogin();
    ASSERT_TRUE(waitFor([&] { return !page_->isSending(); }));
  }

  std::shared_ptr<RegisterViewController> page_;
  std::shared_ptr<ui::NavigationController> nav_;
};

TEST_F(RegisterScreenTest, IncompleteFormIsRefusedBeforeAnyRequest) {
  open();
  page_->registerAndLogin();
  EXPECT_EQ(panelTexts(*page_->view()), std::vector<std::string>{"注册输入内容有误!"});
  // Three valid fields and a user name never found valid.
  enter(*page_->registerUserInfoTextField, "1bad");
  enter(*page_->registerUserEmailTextField, "new1@example.com");
  enter(*page_->registerUserSecurityTextField, "pass.word1");
  enter(*page_->registerUserConfirmTextField, "pass.word1");
  page_->registerAndLogin();
  // The panel of the first attempt is still there because the clock hasn't moved, so the second
  // attempt makes two.
  EXPECT_EQ(panelTexts(*page_->view()).size(), 2u);
  EXPECT_TRUE(accountRequests().empty());
}

TEST_F(RegisterScreenTest, FieldChecks) {
  open();
  // The flag picks the field: true for e-mail, false for user name. The last part of an address
  // may have two letters ("cn") or four ("info"), but not one ("c") or five ("comxy"). A name of
  // four letters is too short, five are enough, and it can't start with an underscore.
  const struct {
    bool email;
    const char* text;
    bool valid;
  } cases[] = {
      {true, "a@example", false},   {true, "a@example.c", false}, {true, "a@example.comxy", false},
      {true, "a@example.cn", true}, {true, "a.b+c@x.info", true}, {true, "", false},
      {false, "abcd", false},       {false, "abcde", true},       {false, "_abcde", false},
  };
  for (const auto& c : cases) {
    auto& field = c.email ? *page_->registerUserEmailTextField : *page_->registerUserInfoTextField;
    // Starts each case as not valid, so a true result can't be left over from the case before.
    field.isValid = false;
    enter(field, c.text);
    EXPECT_EQ(field.isValid, c.valid) << c.text;
  }
  // A confirmation typed before any valid password stays not valid.
  enter(*page_->registerUserConfirmTextField, "");
  EXPECT_FALSE(page_->registerUserConfirmTextField->isValid);
  // Well formed, but the password field hasn't been filled in this test, so there is nothing it
  // could confirm.
  enter(*page_->registerUserConfirmTextField, "pass.word1");
  EXPECT_FALSE(page_->registerUserConfirmTextField->isValid);
}

TEST_F(RegisterScreenTest, EditingScrollsTheForm) {
  open();
  // The half second lets the scrolling end before the offset is read: 100 for the password field,
  // and back to 0 for the e-mail field above it.
  page_->textFieldShouldBeginEditing(*page_->registerUserSecurityTextField);
  ui::EventInjector::advance(0.5);
  EXPECT_EQ(page_->registerScrollView->contentOffset().y, 100);
  page_->textFieldShouldBeginEditing(*page_->registerUserEmailTextField);
  ui::EventInjector::advance(0.5);
  EXPECT_EQ(page_->registerScrollView->contentOffset().y, 0);
}

TEST_F(RegisterScreenTest, SuccessSignsTheUserInAndReturnsToTheRoot) {
  open();
  fillForm("newuser1", "a+b%c@example.com", "pass.word1");
  tapRegister();
  const auto log = accountRequests();
  ASSERT_EQ(log.size(), 1u);
  // "+" and "%" have a meaning of their own in a query, so the address arrives unchanged only if
  // both were escaped.
  EXPECT_EQ(log[0].Query().at("email"), "a+b%c@example.com");
  EXPECT_EQ(log[0].target.find("pass.word1"), std::string::npos);
  EXPECT_EQ(panelTexts(*page_->view()), std::vector<std::string>{"注册成功!"});
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "UserID"), "newuser1");
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "Password"), "pass.word1");
  EXPECT_EQ(databaseBytes().find("pass.word1"), std::string::npos);
  // The two steps enclose the 2.0 s delay: after 1.5 s both pages are still there, after 2.1 s
  // only the root is.
  ui::EventInjector::advance(1.5);
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
  ui::EventInjector::advance(0.6);
  EXPECT_EQ(nav_->viewControllers().size(), 1u) << "back at the root 2.0 s later";
}

TEST_F(RegisterScreenTest, RefusalsShowTheirMessages) {
  open();
  // Each case is wrong in one respect only, so the message can't come from another check. The
  // first two have a fresh address, the last two a fresh name.
  const struct {
    const char* user;
    const char* email;
    const char* message;
  } cases[] = {
      {"tester1", "fresh1@example.com", "用户名已经存在"},
      {"vexofan1", "fresh2@example.com", "包含不允许注册的词语"},
      {"fresh_one", "x@blocked.example.org", "Email 不允许注册"},
      {"fresh_two", "viewer02@example.com", "该 Email 已经被注册"},
  };
  for (const auto& c : cases) {
    fillForm(c.user, c.email, "pass.word1");
    tapRegister();
    const auto texts = panelTexts(*page_->view());
    ASSERT_FALSE(texts.empty()) << c.user;
    EXPECT_EQ(texts.back(), c.message);
    // Lets the panel go before the next case; the comparison after the loop expects exactly one
    // text.
    ui::EventInjector::advance(1.6);
  }
  double_->SetClientId("another_client_identifier");
  // Neither this name nor this address was used above, which leaves the signature as the only
  // reason to refuse.
  fillForm("fresh_three", "fresh3@example.com", "pass.word1");
  tapRegister();
  EXPECT_EQ(panelTexts(*page_->view()), std::vector<std::string>{"签名错误"});
  // Looked up once at the end, this covers all five refusals.
  EXPECT_FALSE(ui::Keychain::password("TornelKeyChain", "Password"));
}

TEST_F(RegisterScreenTest, RequestCarriesWhatTheFieldsShow) {
  open();
  fillForm("newuser1", "new1@example.com", "pass.word1");
  // A different valid password unconfirms the confirmation until it is typed again.
  enter(*page_->registerUserSecurityTextField, "other.pass2");
  // The confirmation still holds "pass.word1", which no longer matches. If it kept its check, the
  // account would get a password the user hadn't confirmed.
  EXPECT_FALSE(page_->registerUserConfirmTextField->isValid);
  page_->registerAndLogin();
  EXPECT_TRUE(accountRequests().empty());
  enter(*page_->registerUserConfirmTextField, "other.pass2");
  // A valid name edited into an invalid one no longer counts.
  enter(*page_->registerUserInfoTextField, "9lives");
  // The rest of the form is valid again at this point, so the name "9lives", which starts with a
  // digit, is the only thing that stops the request.
  page_->registerAndLogin();
  EXPECT_TRUE(accountRequests().empty());
  enter(*page_->registerUserInfoTextField, "newuser2");
  tapRegister();
  // Exactly one request: the two attempts before it sent nothing.
  ASSERT_EQ(accountRequests().size(), 1u);
  EXPECT_EQ(accountRequests()[0].Query().at("username"), "newuser2");
  // The password entered last is the one kept, not the first one that was found valid.
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "Password"), "other.pass2");
}

}  // namespace
