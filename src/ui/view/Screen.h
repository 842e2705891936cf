// The phone screen the windows sit on: its bounds in points (320 x 480, or 320 x 568 for the
// tall screen), its scale (2 pixels a point), screenshots of everything shown on it, and the
// screen as the phone is held (turned with the application's interface orientation).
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

  // What a person holding the phone sees: every visible window (the status bar and the keyboard
  // included), after a layout pass, at the screen's scale, turned the way the phone is held:
  // 640 x 960 pixels for the standard screen upright, 960 x 640 held in landscape.
  Image snapshot() const;
  bool writeSnapshotPNG(const std::string& path) const;
  // The same, unturned: pixels at the windows' own (portrait) places.
  Image portraitSnapshot() const;

  // The screen's size as the phone is held (480 x 320 in landscape), and points moved between
  // that turned picture and the screen's own coordinates.
  Size shownSize() const;
  Point fromShown(Point shown) const;
  Point toShown(Point screen) const;

 private:
  Screen() = default;
};

}  // namespace ui
