/*
 * Builds fonts from a name and a size, and measures text with the same layout code that drawing
 * uses, so measured and drawn sizes agree. The factories clean the size and settle boldness once;
 * the measuring methods then look up metrics from the finished value.
 */
#include "ui/view/Font.h"

#include <cmath>
#include <cstdio>

#include "ui/view/private/TextLayout.h"

namespace ui {

namespace {

// NaN, infinite, zero and negative sizes become 12, and 900 becomes 500.
double usableSize(double size) { return std::isfinite(size) && size > 0 ? std::min(size, 500.0) : 12; }

bool boldName(std::string_view name) {
  // Matching is by substring and case: "Semibold" counts as bold through "bold", while "BOLD" does
  // not.
  for (const char* w : {"Bold", "bold", "Heavy", "Black", "Medium"})
    if (name.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

Font Font::named(std::string_view name, double size) {
  return Font(std::string(name.empty() ? "System" : name), usableSize(size), boldName(name));
}

Font Font::system(double size) { return Font("System", usableSize(size), false); }
Font Font::boldSystem(double size) { return Font("System-Bold", usableSize(size), true); }

Font Font::withSize(double size) const { return Font(name_, usableSize(size), bold_); }

double Font::lineHeight() const { return metricsOf(*this).lineSpacing(); }
double Font::ascender() const { return metricsOf(*this).ascent(); }
double Font::descender() const { return -metricsOf(*this).descent(); }

double Font::widthOf(std::string_view text) const { return metricsOf(*this).horizontalAdvance(qstr(text)); }

Size Font::sizeOf(std::string_view text) const {
  const TextLines t = layoutText(qstr(text), *this, 0, 1, 0, LineBreakMode::Clip);
  return {std::ceil(t.width), std::ceil(t.lineHeight)};
}

Size Font::sizeOf(std::string_view text, Size constraint, LineBreakMode mode) const {
  const TextLines t = layoutText(qstr(text), *this, constraint.width, 0, constraint.height, mode);
  return {std::ceil(t.width), std::ceil(t.height())};
}

std::string Font::toString() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, " %g", size_);
  return name_ + buf;
}

}  // namespace ui
