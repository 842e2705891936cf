/*
 * Gives each UI test a temporary home folder and puts shared state back afterwards. SetUp moves
 * the paths there before resetting the user defaults, so these start from the new home. Two
 * helpers let tests check file modes and list files.
 */
#include "UiTestSupport.h"

#include <filesystem>

#include <sys/stat.h>

#include "port/PortTick.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

namespace uitest {

void UiTest::SetUp() {
  homeDir_ = std::make_unique<testsupport::TempDir>("vexo-ui-test");
  ASSERT_TRUE(homeDir_->Ok());
  home_ = homeDir_->Path();
  ui::Paths::setHomeForTest(home_);
  ASSERT_TRUE(ui::Paths::ensureFolders());
  ui::UserDefaults::resetStandardForTest();
  ui::RunLoop::initMainThread();
}

void UiTest::TearDown() {
  ui::RunLoop::resetForTest();
  // Queued work may still use the folder and the clock, so it must finish before the lines below
  // take them away.
  EXPECT_TRUE(ui::DispatchQueue::waitForIdle(30));
  PortTickSetSourceForTest(nullptr);
  PortTickResetOffsetForTest();
  ui::UserDefaults::resetStandardForTest();
  ui::Paths::setHomeForTest("");
  homeDir_.reset();
}

unsigned fileMode(const std::string& path) {
  struct stat st {};
  // Drops the file type bits; 0 means stat failed.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> filesBelow(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing root sets ec, which gives an empty list instead of an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().string());
  }
  return out;
}

}  // namespace uitest
