// The client as a person sees it, run headless with --script against the feed double in this
// process: pictures drawn once at their own size, texts that can be read on every panel, the
// keyboard each field asks for, controls that no bar or keyboard covers, the account pages' titles
// and hints. Each case compares its screenshots with the pictures in tests/app/reference
// (VEXO_UPDATE_REFERENCE=1 writes them) and runs the screen checks (check-readable,
// check-covered) where a person would look.
#include <gtest/gtest.h>

#include <string>

#include "ClientScriptFixture.h"
#include "ui/view/Image.h"

namespace {

class ClientLookScriptTest : public apptest::ClientScriptFixture {
 protected:
  // The look pictures are phone-sized screenshots.
  void expectLooksLike(const std::string& name) {
    const ui::Image full = ui::Image::fromFile(shot(name));
    ASSERT_TRUE(full) << shot(name);
    ASSERT_EQ(full.pixelWidth(), 640);
    ClientScriptFixture::expectLooksLike(name);
  }
};

constexpr const char* kPastLaunch = "advance 5\n";

// The settings tab's account row, scrolled into view.
constexpr const char* kToAccountRow =
    "tap tab.more\n"
    "advance 1\n"
    "scroll settings.autonextrow 0 900\n"
    "advance 1\n";

// Empty-state pictures, the no-results picture and the play-source logos are pattern fills of
// pictures from "@2x" files: each is drawn once, at its own size.
TEST_F(ClientLookScriptTest, PicturesAreDrawnOnceAtTheirOwnSize) {
  ASSERT_TRUE(run(std::string(kPastLaunch) +
                  "tap tab.myvideo\n"
                  "advance 1\n"
                  "tap myvideos.segment.collection\n"
                  "advance 1\n" +
                  screenshot("look-collection-empty") +
                  "tap tab.find\n"
                  "advance 1\n"
                  "tap search.field\n"
                  "type 没有结果\n"
                  "key return\n"
                  // The reply comes in real time (late among busy tests): the picture once it came.
                  "wait search.empty 20\n"
                  "advance 2\n" +
                  screenshot("look-search-none") +
                  "open-details 400002\n"
                  "wait-text 香港 20\n"
                  "wait details.source 20\n"
                  "advance 3\n"
                  "tap details.source\n"
                  "advance 1\n"
                  "wait details.sourceTile.1 5\n" +
                  screenshot("look-source-logos")));
  expectLooksLike("look-collection-empty");
  expectLooksLike("look-search-none");
  expectLooksLike("look-source-logos");
  // Each picture, where it stands: the empty-state pills and the strip of logos.
  expectAreaLooksLike("look-collection-empty", ui::Rect(80, 220, 160, 56));
  expectAreaLooksLike("look-search-none", ui::Rect(80, 225, 160, 60));
  expectAreaLooksLike("look-source-logos", ui::Rect(0, 250, 320, 50));
}

// The result panel of a refused login, and the logout confirmation with its progress text, are
// read on their own black; nothing on them is white on white.
TEST_F(ClientLookScriptTest, PanelsAndTheirMessagesCanBeRead) {
  ASSERT_TRUE(run(std::string(kPastLaunch) + kToAccountRow +
                  "tap settings.account\n"
                  "advance 1\n"
                  "tap loginBtn\n"
                  "advance 0.1\n"
                  "check-readable\n" +
                  screenshot("look-login-refused") +
                  "advance 2\n"
                  "tap registerBtn\n"
                  "advance 1\n"
                  "tap registerUserInfoTextField\n"
                  "type reader_01\n"
                  "tap registerUserEmailTextField\n"
                  "type reader@example.com\n"
                  "tap registerUserSecurityTextField\n"
                  "type secret1\n"
                  "tap registerUserConfirmTextField\n"
                  "type secret1\n"
                  "key return\n"
                  "advance 1\n"
                  "tap registerAndLoginBtn\n"
                  "advance 3\n"
                  "wait settings.autonextrow 5\n"
                  "scroll settings.autonextrow 0 900\n"
                  "advance 1\n"
                  "wait-text 注销账号（reader_01） 5\n"
                  "tap settings.account\n"
                  "advance 0.5\n"
                  "check-readable\n"
                  "tap cancelClientCenterYesBtn\n"
                  "advance 0.3\n"
                  "check-readable\n" +
                  screenshot("look-logout-progress") + "advance 2\n"));
  expectLooksLike("look-login-refused");
  expectLooksLike("look-logout-progress");
}

// Each field gets the keys it asks for, with their captions: the search bar's letters and search
// key (and no cancel button, which the search tab takes away), the comment writer's number pad
// for its code. The search key on an empty bar closes the keyboard.
TEST_F(ClientLookScriptTest, EachFieldGetsItsKeyboardWithItsKeysDrawn) {
  ASSERT_TRUE(run(std::string(kPastLaunch) +
                  "tap tab.find\n"
                  "advance 1\n"
                  "tap search.field\n"
                  "advance 1\n"
                  "wait keyboard 2\n" +
                  screenshot("look-search-keyboard") +
                  "key return\n"
                  "advance 1\n"
                  "wait-gone keyboard 2\n"
                  "open-details 100001\n"
                  "wait-text 大陆 20\n"
                  "advance 1\n"
                  "tap details.comment\n"
                  "wait comment.view 10\n"
                  "advance 2\n"
                  "tap comment.write\n"
                  "advance 2\n"
                  "wait-picture commentWrite.codeImage 20\n"
                  "tap commentWrite.code\n"
                  "advance 1\n" +
                  screenshot("look-code-numberpad")));
  expectLooksLike("look-search-keyboard");
  expectLooksLike("look-code-numberpad");
}

// The episode picker opened from the hot tab is a full-screen page: the tab bar goes, and its
// "取  消" and "开始下载" are reached; a confirmed episode's number stays readable. The login
// page's buttons stay above the keyboard, and so does the registration's while the form is
// scrolled up for the passwords.
TEST_F(ClientLookScriptTest, NoBarOrKeyboardCoversAControl) {
  ASSERT_TRUE(run(std::string(kPastLaunch) +
                  "wait hot.item.200045 20\n"
                  "advance 2\n"
                  "tap hot.item.200045\n"
                  "advance 1\n"
                  "wait details.download 20\n"
                  "wait-text 大陆 20\n"
                  "advance 1\n"
                  "tap details.download\n"
                  "advance 2\n"
                  "check-covered\n"
                  "tap-text 3\n"
                  "tap download.cancel\n"
                  "advance 1\n"
                  "tap-text 3\n"
                  "tap-text 5\n"
                  "tap download.confirm\n"
                  "advance 3\n"
                  "expect-record downloads 2000453\n"
                  "expect-record downloads 2000455\n"
                  "check-readable\n" +
                  screenshot("look-picker-confirmed") +
                  "swipe download.view right\n"
                  "advance 1\n"
                  "wait details.view 5\n" +
                  kToAccountRow +
                  "tap settings.account\n"
                  "advance 1\n"
                  "tap loginUserInfoTextField\n"
                  "advance 1\n"
                  "check-covered\n"
                  "tap loginBtn\n"
                  "advance 2\n"
                  "tap registerBtn\n"
                  "advance 1\n"
                  "tap registerUserSecurityTextField\n"
                  "advance 1\n"
                  "check-covered\n"));
  expectLooksLike("look-picker-confirmed");
}

// The account pages' title pictures are drawn at half their size, as every page's title is, and
// a hint too long for its field is drawn smaller instead of cut off.
TEST_F(ClientLookScriptTest, AccountPagesShowTheirTitlesAndWholeHints) {
  ASSERT_TRUE(run(std::string(kPastLaunch) + kToAccountRow +
                  "tap settings.account\n"
                  "advance 1\n" +
                  screenshot("look-login") +
                  "tap registerBtn\n"
                  "advance 1\n" +
                  screenshot("look-register")));
  expectLooksLike("look-login");
  expectLooksLike("look-register");
}

}  // namespace
