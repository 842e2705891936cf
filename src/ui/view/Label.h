// Labels: text in a font and colour, aligned and broken or cut by a line-break mode over a set
// number of lines, centred vertically in the bounds; measurement for sizeToFit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/view/Font.h"
#include "ui/view/View.h"

namespace ui {

class Label : public View {
 public:
  Label();
  explicit Label(const Rect& frame);
  ~Label() override;

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return font_; }
  void setFont(const Font& font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(const Color& color);
  const Color& highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(const Color& color);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode mode);
  // 0: as many lines as the bounds hold. Default 1.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int lines);
  // One-line text that is too wide is drawn smaller, down to the minimum size.
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void setAdjustsFontSizeToFitWidth(bool on);
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double size);
  const Color& shadowColor() const { return shadowColor_; }
  void setShadowColor(const Color& color);
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size offset);

  // Where the text is drawn within bounds.
  Rect textRectForBounds(const Rect& bounds) const;
  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;
  std::string visibleText() const override { return text_; }

 private:
  struct Layout;
  const Layout& layoutFor(const Rect& bounds) const;
  Font effectiveFont(double width) const;
  void changed();
  void setup();

  std::string text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  Color highlightedTextColor_;
  Color shadowColor_;
  Size shadowOffset_{0, -1};
  bool highlighted_ = false;
  bool enabled_ = true;
  TextAlignment alignment_ = TextAlignment::Left;
  LineBreakMode lineBreak_ = LineBreakMode::TailTruncation;
  int lines_ = 1;
  bool adjusts_ = false;
  double minimumFontSize_ = 0;
  mutable std::unique_ptr<Layout> cache_;
};

}  // namespace ui
