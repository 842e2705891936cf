/*
 * Builds the surroundings of an account test and gives the test ways to drive and inspect them.
 * Set-up goes from the view application through the keychain and the settings tables to a started
 * feed double, whose host is then written into the user defaults so that account requests reach
 * it. Two kinds of time are kept apart: waitFor polls in real time for network replies, while
 * showPushed and tear-down advance the event injector's time.
 */
#include "AccountTestSupport.h"

#include <chrono>
#include <thread>

#include "app/data/AppSettings.h"
#include "screens/account/AccountPanels.h"
#include "ui/Bundle.h"
#include "ui/EncryptedFileKeychain.h"
#include "ui/Keychain.h"
#include "ui/Paths.h"
#include "ui/UserDefaults.h"
#include "ui/view/EventInjector.h"
#include "ui/view/ViewFinder.h"

namespace accounttest {

void AccountTest::SetUp() {
  ViewTest::SetUp();
  ui::Keychain::setBackend(ui::EncryptedFileKeychain::inHome());
#ifdef VEXO_RESOURCES_DIR
  ui::Bundle::main().setResourcePathForTest(VEXO_RESOURCES_DIR);
#endif
  ASSERT_TRUE(ui::Paths::createFolder(ui::Paths::documents()));
  fmdb_ = std::make_unique<app::FMDBTool>();
  ASSERT_TRUE(fmdb_->createAutoLoginTable());
  ASSERT_TRUE(fmdb_->insertAutoLoginData("1"));
  ASSERT_TRUE(fmdb_->createAutoLoginDataTable());
  ASSERT_TRUE(fmdb_->createSkinTable());
  ASSERT_TRUE(fmdb_->insertSkinData("默认"));
  ASSERT_TRUE(fmdb_->createNightModeTable());
  ASSERT_TRUE(fmdb_->insertNightModeData("0"));
  double_ = std::make_unique<vexo_double::FeedDouble>(VEXO_FEED_FIXTURES);
  std::string error;
  // Port 0 lets the system choose a free port, so the host can be stored only after the start.
  ASSERT_TRUE(double_->Start("127.0.0.1", 0, &error)) << error;
  ui::UserDefaults::standard().set(app::AppSettings::kAccountHostKey, ui::Value(double_->host()));
}

void AccountTest::TearDown() {
  // Three seconds outlast the panels (1.5 s) and the longest delayed return to the root (2.0 s),
  // so that timed work ends while page and double still exist.
  ui::EventInjector::advance(3);
  ui::Keychain::setBackend(nullptr);
  ui::Bundle::main().setResourcePathForTest("");
  ViewTest::TearDown();
  // Null if an assertion ended set-up early, since tear-down runs even then.
  if (double_) double_->Stop();
  double_.reset();
}

bool AccountTest::waitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    ui::EventInjector::pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last pump and check, so a result that came in during the final sleep still counts.
  ui::EventInjector::pump();
  return done();
}

std::vector<vexo_double::FeedRequestRecord> AccountTest::accountRequests() const {
  return double_->RequestsTo("/api/mobilepost.php");
}

std::shared_ptr<ui::NavigationController> AccountTest::showPushed(const std::shared_ptr<ui::ViewController>& page) {
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  showWindow()->setRootViewController(nav);
  nav->pushViewController(page, false);
  ui::EventInjector::advance(0.5);
  return nav;
}

std::vector<std::string> AccountTest::panelTexts(ui::View& page) {
  std::vector<std::string> out;
  for (ui::View* v : ui::ViewFinder::allByIdentifier(page, "clientCenterErrorLabel"))
    out.push_back(static_cast<ui::Label*>(v)->text());
  return out;
}

std::string AccountTest::databaseBytes() const { return uitest::readBytes(fmdb_->dbPath()); }

}  // namespace accounttest
