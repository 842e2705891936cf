// Fixture of the account-screen tests: the view tests' headless application and frozen clock,
// the keychain's encrypted file store in the private home, a settings database with its
// defaults, and the feed double's account service as the account host.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "app/data/FMDBTool.h"
#include "doubles/feed/FeedDouble.h"
#include "ui/view/NavigationController.h"

namespace accounttest {

class AccountTest : public uitest::ViewTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Pumps the main run loop (the clock stands still) until done() or the real-time bound.
  static bool waitFor(const std::function<bool()>& done, double seconds = 10);
  // The account requests the double has logged.
  std::vector<vexo_double::FeedRequestRecord> accountRequests() const;
  // A navigation stack in the key window: a plain root page, then `page` pushed over it.
  std::shared_ptr<ui::NavigationController> showPushed(const std::shared_ptr<ui::ViewController>& page);
  // Texts of the result panels now over the view (the label of each, in order of adding).
  static std::vector<std::string> panelTexts(ui::View& page);
  // The whole settings database file as bytes.
  std::string databaseBytes() const;

  std::unique_ptr<vexo_double::FeedDouble> double_;
  std::unique_ptr<app::FMDBTool> fmdb_;
};

}  // namespace accounttest
