/*
 * Points the main bundle at the overlay's resources while a test runs, and helps tests place
 * turned panels and find their points on the screen.
 */
#include "PlayeruiTestSupport.h"

#include <cmath>

#include "ui/Bundle.h"
#include "ui/view/Image.h"
#include "ui/view/Window.h"

namespace playeruitest {

void PlayeruiTest::SetUp() {
  ViewTest::SetUp();
  ui::Bundle::main().setResourcePathForTest(resourcesDir());
}

void PlayeruiTest::TearDown() {
  ui::Bundle::main().setResourcePathForTest("");
  ViewTest::TearDown();
}

std::string PlayeruiTest::resourcesDir() { return std::string(VEXO_SOURCE_DIR) + "/src/playerui/resources"; }

std::string PlayeruiTest::testsDir() { return std::string(VEXO_SOURCE_DIR) + "/tests/playerui"; }

ui::Point PlayeruiTest::onScreen(const ui::View& view, ui::Point local) {
  const ui::Point inWindow = view.convertPoint(local, nullptr);
  // A view outside a window has no screen position, so the converted point is returned as it is.
  return view.window() ? view.window()->convertToScreen(inWindow) : inWindow;
}

ui::Point PlayeruiTest::centreOnScreen(const ui::View& view) {
  const ui::Rect b = view.bounds();
  return onScreen(view, {b.midX(), b.midY()});
}

void PlayeruiTest::quarterTurn(ui::View& view, const ui::Rect& windowFrame) {
  view.setTransform(ui::AffineTransform::identity());
  view.setTransform(ui::AffineTransform::rotation(M_PI / 2));
  // Set after the rotation because the frame is the turned box: 83 x 480 here gives bounds of 480
  // x 83.
  view.setFrame(windowFrame);
}

}  // namespace playeruitest
