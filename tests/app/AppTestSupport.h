// Fixture of the application-core tests: the platform layer's private home and main run loop,
// the keychain's encrypted file store inside that home, and a resources folder whose Info.plist
// gives the version the version check compares.
#pragma once

#include <string>

#include "UiTestSupport.h"
#include "ui/Value.h"

namespace apptest {

class AppTest : public uitest::UiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes <home>/resources/Info.plist with these values and makes it the bundle's.
  void setInfo(const ui::Dictionary& info);
  std::string resources_;
};

}  // namespace apptest
