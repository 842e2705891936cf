// The phone screen the windows sit on: its bounds in points (320 x 480, or 320 x 568 for the
// tall screen), its scale (2 pixels a point) and screenshots of everything shown on it.
#pragma once

#include <string>

#include "ui/view/Geometry.h"
#include "ui/view/Image.h"

namespace ui {

class Screen {
 public:
  static Screen& main();

  Rect bounds() const;
  double scale() const;
  // The bounds less the status bar when it shows.
  Rect applicationFrame() const;

  // Every visible window (the status bar and the keyboard included), after a layout pass,
  // at the screen's scale: 640 x 960 pixels for the standard screen.
  Image snapshot() const;
  bool writeSnapshotPNG(const std::string& path) const;

 private:
  Screen() = default;
};

}  // namespace ui
