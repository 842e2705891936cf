// Fixture of the overlay and GL view tests: the view tests' headless application and frozen
// clock, with the overlay's resources as the bundle, and helpers for the quarter-turned panels.
#pragma once

#include <string>

#include "ViewTestSupport.h"
#include "ui/view/View.h"

namespace playeruitest {

class PlayeruiTest : public uitest::ViewTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static std::string resourcesDir();  // src/playerui/resources
  static std::string testsDir();      // tests/playerui (reference pictures)

  // The screen point of a point in view's own coordinates (through every transform).
  static ui::Point onScreen(const ui::View& view, ui::Point local);
  static ui::Point centreOnScreen(const ui::View& view);
  // Turns view a quarter turn (from identity) and gives it frame in window coordinates, as the
  // application object places the panels.
  static void quarterTurn(ui::View& view, const ui::Rect& windowFrame);
};

}  // namespace playeruitest
