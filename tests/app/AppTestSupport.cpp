#include "AppTestSupport.h"

#include "app/shell/StatusBarToast.h"
#include "app/shell/TabBadge.h"
#include "app/shell/UsageStats.h"
#include "app/feeds/VersionInfoParser.h"
#include "ui/Bundle.h"
#include "ui/EncryptedFileKeychain.h"
#include "ui/Keychain.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"

namespace apptest {

void AppTest::SetUp() {
  UiTest::SetUp();
  ui::Keychain::setBackend(ui::EncryptedFileKeychain::inHome());
  resources_ = home_ + "/resources";
  ASSERT_TRUE(ui::Paths::createFolder(resources_));
  ui::Bundle::main().setResourcePathForTest(resources_);
}

void AppTest::TearDown() {
  app::StatusBarToast::setPresenter(nullptr);
  app::TabBadge::setPresenter(nullptr);
  app::UsageStats::setService(nullptr);
  app::VersionInfoParser::setPresenter(nullptr);
  ui::Bundle::main().setResourcePathForTest("");
  ui::Keychain::setBackend(nullptr);
  UiTest::TearDown();
}

void AppTest::setInfo(const ui::Dictionary& info) {
  ASSERT_TRUE(ui::PropertyList::writeFile(resources_ + "/Info.plist", ui::Value(info)));
}

}  // namespace apptest
