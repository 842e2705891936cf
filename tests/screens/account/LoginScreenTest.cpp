// The login page against the double: the form's checks, the request it sends, the messages of
// the replies, the account kept in the keychain (never in the settings database), the return to
// the navigation root, the automatic-login checkbox and the prefill.
#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "screens/account/AccountScreens.h"
#include "screens/account/AccountService.h"
#include "screens/account/LoginViewController.h"
#include "screens/account/RegisterViewController.h"
#include "ui/Keychain.h"
#include "ui/view/EventInjector.h"
#include "ui/view/ViewFinder.h"

namespace {

using screens::AccountService;
using screens::LoginViewController;
using vexo_double::FeedFault;

// Holds the page under test and its navigation stack; open() must come before the other helpers,
// which use the page unchecked.
class LoginScreenTest : public accounttest::AccountTest {
 protected:
  // Calling it again in the same test puts a new page in a new stack, which is how the prefill
  // test has the stored settings read afresh.
  void open() {
    page_ = std::make_shared<LoginViewController>();
    page_->naviTitle = "登陆";
    nav_ = showPushed(page_);
  }
  // Sets the texts without any editing event, so they are checked only when the page is told to
  // log in or to end editing.
  void fill(const std::string& user, const std::string& password) {
    page_->loginUserInfoTextField->setText(user);
    page_->loginUserSecurityTextField->setText(password);
  }
  // Taps the login button and waits for the request's end.
  void tapLogin() {
    page_->login();
    // A refused form isn't sending either and ends this wait at once. Tests that need a request
    // must therefore look at the log or at the result.
    ASSERT_TRUE(waitFor([&] { return !page_->isSending(); }));
  }

  std::shared_ptr<LoginViewController> page_;
  std::shared_ptr<ui::NavigationController> nav_;
};

TEST_F(LoginScreenTest, InvalidInputIsRefusedBeforeAnyRequest) {
  open();
  const struct {
    const char* user;
    const char* password;
  } cases[] = {
      {"abcd", "secret1"},                   // 4 characters
      {"1abcde", "secret1"},                 // starts with a digit
      {"me@example.com", "secret1"},         // an e-mail address
      {"abcdefghijklmnop", "secret1"},       // 16 characters
      {"tester1", "abcd"},                   // 4 characters
      {"tester1", "abcdefghijklmnopqrstu"},  // 21 characters
      {"tester1", "with space"},
      {"tester1", "with-hyphen"},
      {"", ""},
  };
  // The clock stands still between the attempts, so no panel goes away and their number grows by
  // one each time, up to nine.
  size_t panels = 0;
  for (const auto& c : cases) {
    fill(c.user, c.password);
    page_->login();
    // The refusal happens within login() itself, so there is nothing to wait for.
    EXPECT_FALSE(page_->isSending()) << c.user << " / " << c.password;
    const auto texts = panelTexts(*page_->view());
    ASSERT_EQ(texts.size(), ++panels) << c.user << " / " << c.password;
    EXPECT_EQ(texts.back(), "登陆输入内容有误!");
  }
  EXPECT_TRUE(accountRequests().empty());
  // Each panel fades and removes itself within its second and a half.
  ui::EventInjector::advance(1.6);
  EXPECT_TRUE(panelTexts(*page_->view()).empty());
}

TEST_F(LoginScreenTest, BoundaryLengthsAreAccepted) {
  open();
  fill("abcdefghijklmno", "a@!#$%^&*.~bcdefghij");  // 15 and 20 characters
  tapLogin();
  // Only the number of requests matters: it shows that the form let the values through, whatever
  // the service answers.
  ASSERT_EQ(accountRequests().size(), 1u);
  fill("abcde", "ab.~1");  // 5 and 5
  tapLogin();
  // The log isn't cleared in between, so 2 means one more request.
  EXPECT_EQ(accountRequests().size(), 2u);
}

TEST_F(LoginScreenTest, SuccessKeepsTheAccountInTheKeychainAndReturnsToTheRoot) {
  open();
  fill("tester1", "secret1");
  tapLogin();
  const auto log = accountRequests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[0].Query().at("username"), "tester1");
  EXPECT_EQ(log[0].target.find("secret1"), std::string::npos);
  EXPECT_EQ(panelTexts(*page_->view()), std::vector<std::string>{"登陆成功!"});
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "UserID"), "tester1");
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "Password"), "secret1");
  // Searching the raw file covers all tables at once, whichever one a plain password might have
  // been written to.
  EXPECT_EQ(databaseBytes().find("secret1"), std::string::npos);
  // The clock hasn't moved since the reply, so the login page still lies over the root. The 0.6 s
  // that follow pass the 0.5 s delay and leave the root alone.
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
  ui::EventInjector::advance(0.6);
  EXPECT_EQ(nav_->viewControllers().size(), 1u) << "back at the root 0.5 s later";
}

TEST_F(LoginScreenTest, RefusalsShowTheirMessageAndStoreNothing) {
  open();
  const struct {
    const char* user;
    const char* password;
    const char* message;
  } cases[] = {
      {"tester1", "wrong11", "密码错误"},
      {"nobody1", "secret1", "用户不存在，或者被删除"},
  };
  for (const auto& c : cases) {
    fill(c.user, c.password);
    tapLogin();
    const auto texts = panelTexts(*page_->view());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.message);
    // Longer than a panel's 1.5 s, so the next attempt starts without one. The exact comparison
    // after the loop relies on this, as it expects a single text.
    ui::EventInjector::advance(1.6);
  }
  // The name and password that follow are right, so only the signature is left to be refused.
  double_->SetClientId("another_client_identifier");
  fill("tester1", "secret1");
  tapLogin();
  EXPECT_EQ(panelTexts(*page_->view()), std::vector<std::string>{"签名错误"});
  EXPECT_FALSE(ui::Keychain::password("TornelKeyChain", "UserID"));
  EXPECT_FALSE(ui::Keychain::password("TornelKeyChain", "Password"));
  // Twice the delay after which a successful login returns to the root. Both pages must still be
  // there, so a refusal starts no return.
  ui::EventInjector::advance(1.0);
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
}

TEST_F(LoginScreenTest, AnErrorPageOrNoNumberShowsNothingAndStoresNothing) {
  open();
  fill("tester1", "secret1");
  // These faults all read as reply code 0, which has no message, so unlike a refusal the page
  // stays silent.
  for (FeedFault fault : {FeedFault::NotFound, FeedFault::HtmlError, FeedFault::Empty, FeedFault::Refused}) {
    double_->SetFault(fault, "/api/");
    tapLogin();
    EXPECT_TRUE(panelTexts(*page_->view()).empty()) << vexo_double::FeedFaultName(fault);
    // Without this the last fault would still be in force at the later try, which has to succeed.
    double_->ClearFaults();
  }
  EXPECT_FALSE(ui::Keychain::password("TornelKeyChain", "Password"));
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
  // The form keeps its contents and a later try succeeds.
  tapLogin();
  // The form isn't filled again for this try, so the stored password shows that its contents
  // outlived the four failures.
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "Password"), "secret1");
}

TEST_F(LoginScreenTest, ChangedFieldIsUncheckedUntilCheckedAgain) {
  open();
  fill("tester1", "secret1");
  // Only the name field's end of editing is reported, yet the password field is expected to be
  // valid too at the end of the test.
  page_->textFieldShouldEndEditing(*page_->loginUserInfoTextField);
  EXPECT_TRUE(page_->loginUserInfoTextField->isValid);
  EXPECT_EQ(page_->userName, "tester1");
  // Typed text goes to the field that has the focus, so this must come first. Unlike setText(),
  // typing also raises the editing event that takes back the check.
  page_->loginUserInfoTextField->becomeFirstResponder();
  ui::EventInjector::typeText("x");
  EXPECT_FALSE(page_->loginUserInfoTextField->isValid);
  EXPECT_TRUE(page_->loginUserSecurityTextField->isValid) << "only the edited field";
}

TEST_F(LoginScreenTest, CheckboxWritesTheAutomaticLoginSetting) {
  open();
  // Selected at first because the fixture stored "1" as the automatic-login setting. Each toggle
  // is written to the database at once, without a login.
  ASSERT_TRUE(page_->loginCheckbox->isSelected());
  page_->autoLoginCheckbox();
  EXPECT_EQ(fmdb_->queryAutoLoginData(), "0");
  EXPECT_FALSE(page_->loginCheckbox->isSelected());
  page_->autoLoginCheckbox();
  EXPECT_EQ(fmdb_->queryAutoLoginData(), "1");
}

TEST_F(LoginScreenTest, PrefillTakesTheSavedNameAndTheKeychainPassword) {
  AccountService::saveAuthorizeData("tester1", "secret1");
  // No saved name: empty form, even with a password in the keychain.
  open();
  EXPECT_EQ(page_->loginUserInfoTextField->text(), "");
  EXPECT_EQ(page_->loginUserSecurityTextField->text(), "");
  EXPECT_TRUE(page_->loginCheckbox->isSelected());

  // The password stored with the name is empty, so the "secret1" shown in the form can only come
  // from the keychain.
  ASSERT_TRUE(fmdb_->insertAutoLoginDataUserName("tester1", ""));
  open();
  EXPECT_EQ(page_->loginUserInfoTextField->text(), "tester1");
  EXPECT_EQ(page_->loginUserSecurityTextField->text(), "secret1");
  EXPECT_FALSE(page_->loginUserInfoTextField->isValid) << "checked only when sent or edited";

  // With automatic login off the form stays empty, though the name and the password are both still
  // stored.
  ASSERT_TRUE(fmdb_->updateAutoLoginData("0"));
  open();
  EXPECT_EQ(page_->loginUserInfoTextField->text(), "");
  EXPECT_FALSE(page_->loginCheckbox->isSelected());
}

TEST_F(LoginScreenTest, RegisteredFactoriesOpenTheAccountPages) {
  // The pages are then created by class name, which works through the factories registered here.
  screens::registerAccountScreens();
  auto login = std::dynamic_pointer_cast<LoginViewController>(ui::ViewController::instantiate("LoginViewController"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->naviTitle, "登陆");
  nav_ = showPushed(login);
  login->registerViewShow();
  ui::EventInjector::advance(0.6);
  // The plain root, the login page and the registration page pushed over it.
  ASSERT_EQ(nav_->viewControllers().size(), 3u);
  auto reg = std::dynamic_pointer_cast<screens::RegisterViewController>(nav_->viewControllers().back());
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->naviTitle, "注册");
  for (const char* name :
       {"RegisterViewController", "CancelClientCenterDataViewController", "CancelRegisterCoverViewController"})
    EXPECT_TRUE(ui::ViewController::instantiate(name)) << name;
}

TEST_F(LoginScreenTest, TapsReachTheButtonsAndASwipeGoesBack) {
  open();
  // Looks the view up among those shown and taps the middle of it on the screen, so the touch has
  // to find its way to the button. The assertion leaves only this lambda: after a miss the test
  // itself goes on.
  auto tapOn = [](const char* identifier) {
    ui::View* v = ui::ViewFinder::shownByIdentifier(identifier);
    ASSERT_TRUE(v) << identifier;
    ui::EventInjector::tap(ui::ViewFinder::screenCenter(*v));
    ui::EventInjector::advance(0.1);
  };
  tapOn("loginBtn");
  EXPECT_EQ(panelTexts(*page_->view()), std::vector<std::string>{"登陆输入内容有误!"});
  tapOn("loginCheckbox");
  // The fixture stored "1", so a single tap that arrives turns it to "0".
  EXPECT_EQ(fmdb_->queryAutoLoginData(), "0");
  tapOn("registerBtn");
  ui::EventInjector::advance(0.6);
  EXPECT_EQ(nav_->viewControllers().size(), 3u);
  tapOn("backButton");
  ui::EventInjector::advance(0.6);
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
  const ui::Point mid = ui::ViewFinder::screenCenter(*page_->view());
  // Moves 200 points to the right in 0.2 s, from 100 left of the page's centre to 100 right of it,
  // and so doesn't depend on the page's size in its direction or length.
  ui::EventInjector::drag({mid.x - 100, mid.y + 60}, {mid.x + 100, mid.y + 60}, 0.2);
  ui::EventInjector::advance(0.6);
  EXPECT_EQ(nav_->viewControllers().size(), 1u) << "a rightward swipe goes back";
}

}  // namespace
