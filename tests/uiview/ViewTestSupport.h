// Fixture of the view-layer tests: the headless application, a private home, a frozen run-loop
// clock, a key window of the standard screen, and the application's state reset between tests.
#pragma once

#include <memory>
#include <string>

#include "UiTestSupport.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Window.h"

namespace uitest {

class ViewTest : public UiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A visible key window of the screen's size with a white background.
  std::shared_ptr<ui::Window> showWindow();
  // Source folder of the tests (for reference images).
  static std::string sourceDir();

  std::shared_ptr<ui::Window> window_;
};

}  // namespace uitest
