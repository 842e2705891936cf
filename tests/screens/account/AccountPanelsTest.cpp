// The shared panels: the result panel's fade and removal, the confirmation panel's two answers
// and their notifications, the logout they lead to, and a screenshot of the login page.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AccountTestSupport.h"
#include "screens/account/AccountPanels.h"
#include "screens/account/AccountService.h"
#include "screens/account/LoginViewController.h"
#include "ui/Keychain.h"
#include "ui/NotificationCenter.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Image.h"
#include "ui/view/Screen.h"
#include "ui/view/ViewFinder.h"

namespace {

using namespace screens;

// Drives the account panels by calling their actions directly and moving time forward with
// EventInjector::advance, so what is seen depends on how far the clock has been moved before each
// check. The fixture counts the two answers a confirmation panel posts as notifications. The
// logout tests follow an answer further, to the callbacks, the page's subviews, the Keychain and
// the auto-login record, and the last test compares a drawn page with a stored picture.
class AccountPanelsTest : public accounttest::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    observation_ = std::make_unique<ui::ScopedObservation>();
    observation_->observe(kRegisterCancelYesNotification, [this](const ui::Notification&) { ++yes_; });
    observation_->observe(kRegisterCancelNoNotification, [this](const ui::Notification&) { ++no_; });
  }
  void TearDown() override {
    // Dropped before the base teardown because the callbacks hold this and write to the counters.
    observation_.reset();
    AccountTest::TearDown();
  }
  std::unique_ptr<ui::ScopedObservation> observation_;
  int yes_ = 0, no_ = 0;
};

TEST_F(AccountPanelsTest, ResultPanelFadesAndRemovesItself) {
  auto page = ui::View::make<ui::View>(ui::Rect{{0, 0}, {320, 400}});
  auto panel = ClientCenterErrorViewController::show(*page, "密码错误", "fail");
  std::weak_ptr<ClientCenterErrorViewController> weak = panel;
  // Without the test's own reference, the panel has to be kept alive by what show set up; the weak
  // pointer then tells when that ends.
  panel.reset();
  ASSERT_EQ(page->subviews().size(), 1u);
  // The middle of the 320 by 400 page.
  EXPECT_EQ(page->subviews()[0]->center().x, 160);
  EXPECT_EQ(page->subviews()[0]->center().y, 200);
  EXPECT_EQ(weak.lock()->clientCenterErrorLabel->text(), "密码错误");
  ui::EventInjector::advance(0.5);
  EXPECT_EQ(page->subviews().size(), 1u) << "still fading";
  // 1.1 seconds in total, by which time the fade is over and the view removed.
  ui::EventInjector::advance(0.6);
  EXPECT_TRUE(page->subviews().empty());
  EXPECT_TRUE(weak.expired()) << "the panel lives only until it has gone";
}

TEST_F(AccountPanelsTest, ConfirmationAnswers) {
  auto owned = std::make_shared<CancelClientCenterDataViewController>();
  CancelClientCenterDataViewController& panel = *owned;
  panel.view();
  EXPECT_EQ(panel.cancelClientCenterLabel->text(), "您要注销当前帐号吗?");
  EXPECT_EQ(panel.cancelClientCenterYesBtn->title(), "注  销");
  EXPECT_EQ(panel.cancelClientCenterNoBtn->title(), "取  消");
  EXPECT_TRUE(panel.cancelClientCenterIndicator->isHidden());

  panel.cancelAction();
  EXPECT_EQ(no_, 1) << "keep answers at once";
  EXPECT_EQ(panel.cancelClientCenterCueLabel->text(), "");

  // Both calls come before the clock moves, and each leads to its own delayed answer: none has
  // arrived at 0.9 seconds, both have at 1.1.
  panel.cancelRegister();
  panel.cancelRegister();
  EXPECT_EQ(panel.cancelClientCenterCueLabel->text(), "正在注销，请稍等...");
  EXPECT_FALSE(panel.cancelClientCenterIndicator->isHidden());
  ui::EventInjector::advance(0.9);
  EXPECT_EQ(yes_, 0);
  ui::EventInjector::advance(0.2);
  EXPECT_EQ(yes_, 2) << "two taps, two answers";
  EXPECT_EQ(panel.cancelClientCenterCueLabel->text(), "");
  EXPECT_TRUE(panel.cancelClientCenterIndicator->isHidden());
}

TEST_F(AccountPanelsTest, ConfirmedLogoutKeepsTheNameAndDropsTheSecrets) {
  AccountService::saveAuthorizeData("tester1", "secret1");
  auto page = ui::View::make<ui::View>(ui::Rect{{0, 0}, {320, 400}});
  int reloads = 0;
  bool finished = false;
  auto confirmation = LogoutConfirmation::present(
      *page, [&] { ++reloads; }, [&] { finished = true; });
  // The cover and the panel; the cover comes first, so it lies beneath the panel.
  ASSERT_EQ(page->subviews().size(), 2u);
  EXPECT_EQ(page->subviews()[0]->frame().size.width, 320) << "the cover lies over the page";
  confirmation->panel()->cancelRegister();
  // Long enough for the delayed answer, which comes by 1.1 seconds, and for the removal after it.
  ui::EventInjector::advance(1.4);
  EXPECT_TRUE(finished);
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(page->subviews().empty());
  EXPECT_FALSE(ui::Keychain::password("TornelKeyChain", "UserID"));
  EXPECT_FALSE(ui::Keychain::password("TornelKeyChain", "Password"));
  const ui::Dictionary saved = fmdb_->readAutoLoginData();
  EXPECT_EQ(saved[app::FMDBTool::kRegisterUsernameKey].stringValue(), "tester1");
  EXPECT_EQ(saved[app::FMDBTool::kRegisterPasswordKey].stringValue(), "");
  // An empty password field does not prove that the text has left the stored bytes, so those are
  // searched as well.
  EXPECT_EQ(databaseBytes().find("secret1"), std::string::npos);
}

TEST_F(AccountPanelsTest, KeptAccountChangesNothing) {
  AccountService::saveAuthorizeData("tester1", "secret1");
  auto page = ui::View::make<ui::View>(ui::Rect{{0, 0}, {320, 400}});
  int reloads = 0;
  bool finished = false;
  auto confirmation = LogoutConfirmation::present(
      *page, [&] { ++reloads; }, [&] { finished = true; });
  confirmation->panel()->cancelAction();
  ui::EventInjector::advance(0.3);
  EXPECT_TRUE(finished);
  EXPECT_EQ(reloads, 0);
  EXPECT_TRUE(page->subviews().empty());
  EXPECT_EQ(ui::Keychain::password("TornelKeyChain", "Password"), "secret1");
  // Saving and then keeping the account leaves this record empty, so the name found after a
  // confirmed logout is written on the logout path.
  EXPECT_TRUE(fmdb_->readAutoLoginData().empty());
}

// The login page as drawn, compared with its reference picture (half size) with a tolerance.
TEST_F(AccountPanelsTest, LoginPageMatchesTheReference) {
#ifndef VEXO_RESOURCES_DIR
  GTEST_SKIP() << "the client's pictures are not built";
#else
  auto page = std::make_shared<LoginViewController>();
  page->naviTitle = "登陆";
  showPushed(page);
  ui::EventInjector::advance(1);
  const ui::Image shot = ui::Screen::main().snapshot();
  ASSERT_TRUE(shot);
  const ui::Image half = shot.scaledToPixels(320, 480);
  const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/account/reference/login.png";
  // Any value turns this on, even an empty one, since getenv gives null only for an unset
  // variable. The run ends as skipped because a picture compared with itself would prove nothing.
  if (std::getenv("VEXO_UPDATE_REFERENCE")) {
    ASSERT_TRUE(half.writePNG(reference));
    GTEST_SKIP() << "reference written: " << reference;
  }
  const ui::Image expected = ui::Image::fromFile(reference);
  ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
  const double diff = ui::imageDifference(half, expected, 24);
  // The limit is a fraction: 0.005 of 320 by 480 pixels lets 768 of them differ.
  EXPECT_LE(diff, 0.005) << diff * 100 << "% of the pixels differ";
#endif
}

}  // namespace
