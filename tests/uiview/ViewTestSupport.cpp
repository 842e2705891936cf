/*
 * Puts the shared application, clock, keyboard, image cache and screen height into a known state
 * before a test, undoes this afterwards, and supplies the window that tests hang their views in.
 */
#include "ViewTestSupport.h"

#include "ui/Device.h"
#include "ui/view/Image.h"
#include "ui/view/Keyboard.h"

namespace uitest {

void ViewTest::SetUp() {
  // The Qt application must be a GUI one, made before the run loop makes a plain one.
  ui::Application::initHeadless();
  UiTest::SetUp();
  ui::Device::setScreenHeightForTest(480);
  ui::EventInjector::freezeClock();
  ui::Application::shared().resetForTest();
  ui::Keyboard::resetForTest();
  ui::Image::clearCacheForTest();
}

void ViewTest::TearDown() {
  // window_ is null in a test that did not call showWindow(). Otherwise the window is hidden and
  // let go before the application is reset.
  if (window_) {
    window_->setRootViewController(nullptr);
    window_->setHidden(true);
    window_.reset();
  }
  ui::Application::shared().resetForTest();
  ui::Keyboard::resetForTest();
  ui::EventInjector::pump();
  ui::EventInjector::releaseClock();
  ui::Device::setScreenHeightForTest(0);
  UiTest::TearDown();
}

std::shared_ptr<ui::Window> ViewTest::showWindow() {
  window_ = std::make_shared<ui::Window>();
  window_->setBackgroundColor(ui::Color::white());
  window_->makeKeyAndVisible();
  return window_;
}

std::string ViewTest::sourceDir() { return std::string(VEXO_SOURCE_DIR) + "/tests/uiview"; }

}  // namespace uitest
