// Texts and small numbers every screen shares: byte sizes, transfer speeds, the two halves of a
// rating, two-digit time fields, the push token text, and the taller-screen figures.
#pragma once

#include <string>
#include <string_view>

#include "ui/Value.h"

namespace app {

class TextFormats {
 public:
  TextFormats() = delete;

  // "%0.0fB" below 1024; "%0.1fKB", "%0.1fMB", "%0.1fGB" while the scaled value is below
  // 1024; "" from 1024 GB on.
  static std::string mediaSizeFix(double bytes);
  // Bytes per second: "" for 0; "%0.0fB/s" below 1024; "%0.2fKB/s" while value/1024 (integer
  // division) is below 1024; "%0.2fMB/s" while value/1048576 is at most 1023; else "".
  static std::string speedFix(int bytesPerSecond);
  // A rating (text or number, read as a float) printed "%0.1f": the text before the "." and the
  // text from the "." on (8.5 gives "8" and ".5").
  static std::string bigNumberAtVideoItem(const ui::Value& rating);
  static std::string smallNumberAtVideoItem(const ui::Value& rating);
  // "0%d" below 10, else "%d".
  static std::string getCorrectNumStr(int value);
  static int maxFromA(int a, int b, int c);

  // The 568-point-high screen and its extra height over 480 points.
  static bool isiPhone5();
  static constexpr float iPhone5MoreHeight() { return 88.0f; }
};

}  // namespace app
