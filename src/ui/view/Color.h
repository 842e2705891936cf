// Colours of the view layer: red, green, blue and alpha from 0 to 1, or a pattern that tiles
// an image (the way backgrounds are given by picture), with the named system colours.
#pragma once

#include <string>

#include "ui/view/Image.h"

namespace ui {

struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;   // a default colour is clear
  Image pattern;  // when set, painting tiles this image (alpha still applies)

  static Color rgb(double r, double g, double b, double a = 1);
  // Components on the 0-255 scale (the toolbox's colorWithRed:Green:Blue: form).
  static Color rgb255(double r, double g, double b, double a = 1);
  static Color gray(double white, double a = 1);
  static Color patternImage(const Image& image);

  static Color clear() { return {}; }
  static Color black() { return gray(0); }
  static Color white() { return gray(1); }
  static Color darkGray() { return gray(1.0 / 3); }
  static Color lightGray() { return gray(2.0 / 3); }
  static Color grayColor() { return gray(0.5); }
  static Color red() { return rgb(1, 0, 0); }
  static Color green() { return rgb(0, 1, 0); }
  static Color blue() { return rgb(0, 0, 1); }
  static Color yellow() { return rgb(1, 1, 0); }
  static Color orange() { return rgb(1, 0.5, 0); }

  Color withAlpha(double a) const;
  bool isClear() const { return a <= 0 && !pattern; }
  bool isPattern() const { return static_cast<bool>(pattern); }
  // Component-wise blend; a pattern colour jumps to the target at the end.
  static Color interpolate(const Color& from, const Color& to, double t);

  bool operator==(const Color& o) const;
  std::string toString() const;  // "rgba(r,g,b,a)" on the 0-255 scale, or "pattern"
};

}  // namespace ui
