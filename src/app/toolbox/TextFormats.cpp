/*
 * Turns numbers into short display texts by picking a unit through rising limits and printing with
 * format. The limits are tested in order, so each branch relies on the earlier ones having failed.
 */
#include "app/toolbox/TextFormats.h"

#include <algorithm>
#include <cmath>

#include "app/toolbox/StringOps.h"
#include "ui/Device.h"

namespace app {

std::string TextFormats::mediaSizeFix(double value) {
  if (value < 1024) return format("%0.0fB", value);
  if (value / 1024 < 1024) return format("%0.1fKB", value / 1024);
  if (value / 1048576 < 1024) return format("%0.1fMB", value / 1048576);
  if (value / 1073741824 < 1024) return format("%0.1fGB", value / 1073741824);
  return "";
}

std::string TextFormats::speedFix(int value) {
  if (value == 0) return "";
  if (value < 1024) return format("%0.0fB/s", static_cast<double>(value));
  // The integer quotient only picks the unit; dividing by 1024.0 keeps the fraction, so 1536
  // prints as "1.50KB/s".
  if (value / 1024 < 1024) return format("%0.2fKB/s", value / 1024.0);
  if (value / 1048576 <= 1023) return format("%0.2fMB/s", value / 1048576.0);
  return "";
}

namespace {

// Both halves of a rating are cut from this one rounded text, so they agree: 9.96 becomes "10.0",
// giving "10" and ".0".
std::string ratingText(const ui::Value& rating) { return format("%0.1f", static_cast<double>(rating.floatValue())); }

}  // namespace

std::string TextFormats::bigNumberAtVideoItem(const ui::Value& rating) {
  const std::string t = ratingText(rating);
  return t.substr(0, t.find('.'));
}

std::string TextFormats::smallNumberAtVideoItem(const ui::Value& rating) {
  const std::string t = ratingText(rating);
  const size_t dot = t.find('.');
  return dot == std::string::npos ? "" : t.substr(dot);
}

std::string TextFormats::getCorrectNumStr(int value) { return value < 10 ? format("0%d", value) : format("%d", value); }

int TextFormats::maxFromA(int a, int b, int c) { return std::max({a, b, c}); }

// The height is a floating-point value, hence a tolerance instead of ==.
bool TextFormats::isiPhone5() { return std::fabs(ui::Device::screen().height - 568.0) <= 1e-10; }

}  // namespace app
