/*
 * Builds, blends, compares and prints colours. Component colours are made through rgb(), which
 * clamps each part to 0 to 1.
 */
#include "ui/view/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {
// Infinity gives 0 like NaN does, not 1; std::clamp alone would let NaN through.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
}  // namespace

Color Color::rgb(double r, double g, double b, double a) {
  Color c;
  c.r = clamp01(r);
  c.g = clamp01(g);
  c.b = clamp01(b);
  c.a = clamp01(a);
  return c;
}

Color Color::rgb255(double r, double g, double b, double a) { return rgb(r / 255.0, g / 255.0, b / 255.0, a); }

Color Color::gray(double white, double a) { return rgb(white, white, white, a); }

// An empty image gives a clear colour. Otherwise alpha starts at 1, so withAlpha() can fade the
// pattern.
Color Color::patternImage(const Image& image) {
  Color c;
  c.a = image ? 1 : 0;
  c.pattern = image;
  return c;
}

Color Color::withAlpha(double alpha) const {
  Color c = *this;
  c.a = clamp01(alpha);
  return c;
}

// A pattern on either side can't be mixed, so the start colour holds until t reaches 1. Plain
// components move linearly: 0.2 to 0.6 at 0.25 gives 0.3.
Color Color::interpolate(const Color& from, const Color& to, double t) {
  if (t >= 1 || from.pattern || to.pattern) return t >= 1 ? to : from;
  if (t <= 0) return from;
  return rgb(from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
             from.a + (to.a - from.a) * t);
}

bool Color::operator==(const Color& o) const {
  return r == o.r && g == o.g && b == o.b && a == o.a && pattern.sameAs(o.pattern);
}

std::string Color::toString() const {
  if (pattern) return "pattern";
  char buf[64];
  // Components are rounded, so orange (1, 0.5, 0) prints as rgba(255,128,0,1).
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.2g)", static_cast<int>(std::lround(r * 255)),
                static_cast<int>(std::lround(g * 255)), static_cast<int>(std::lround(b * 255)), a);
  return buf;
}

}  // namespace ui
