// Fonts by the names the screens use ("Helvetica-Bold", the system font and its bold form),
// all drawn with one bundled CJK face so Chinese and Latin text measure the same on every run,
// and text measurement with wrapping and truncation.
#pragma once

#include <string>
#include <string_view>

#include "ui/view/Geometry.h"

namespace ui {

enum class TextAlignment { Left, Center, Right };

// How text that does not fit is broken or cut. The wrap modes make more lines; the truncation
// modes end the last line that fits with an ellipsis at its head, middle or tail; Clip cuts it.
enum class LineBreakMode { WordWrap, CharacterWrap, Clip, HeadTruncation, TailTruncation, MiddleTruncation };

class Font {
 public:
  Font() = default;  // the system font, 17 points

  // Any family name is drawn with the bundled face; names containing "Bold", "Heavy", "Black"
  // or "Medium" are bold. A size of 0 or less gives 12 points.
  static Font named(std::string_view name, double size);
  static Font system(double size);
  static Font boldSystem(double size);

  const std::string& name() const { return name_; }
  double pointSize() const { return size_; }
  bool bold() const { return bold_; }
  Font withSize(double size) const;

  double lineHeight() const;  // distance between baselines
  double ascender() const;
  double descender() const;  // negative, below the baseline

  // One line, no wrapping; both sides rounded up to whole points.
  Size sizeOf(std::string_view text) const;
  // Wrapped within constraint.width (lines of the text's own breaks too) and cut to the whole
  // lines that fit constraint.height; rounded up to whole points. A non-positive constraint
  // width means unbounded.
  Size sizeOf(std::string_view text, Size constraint, LineBreakMode mode) const;
  // Exact advance of one line of text.
  double widthOf(std::string_view text) const;

  bool operator==(const Font&) const = default;
  std::string toString() const;  // "Helvetica-Bold 13"

 private:
  Font(std::string name, double size, bool bold) : name_(std::move(name)), size_(size), bold_(bold) {}

  std::string name_ = "System";
  double size_ = 17;
  bool bold_ = false;
};

}  // namespace ui
