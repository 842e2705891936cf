// The drawn badge of a tab button: a red rounded shape with a white edge, a glossy top and the
// count in white; "0", empty and non-numeric texts draw nothing, counts above 800 draw "N".
#pragma once

#include <optional>
#include <string>

#include "ui/view/View.h"

namespace app {

class BroloBadgeView : public ui::View {
 public:
  static constexpr double kFontSize = 11;

  BroloBadgeView() = default;
  explicit BroloBadgeView(const ui::Rect& frame) : ui::View(frame) {}
  // Placed at the horizontal middle of the given view (the button) + 5, 4 points down, 17 x 17.
  static std::shared_ptr<BroloBadgeView> initWithSuperView(const ui::View& superView);

  // nullopt (the platform's nil) and the current text are ignored; another text is kept and the
  // badge is laid out again.
  void setBadgeString(const std::optional<std::string>& text);
  const std::optional<std::string>& badgeString() const { return badgeString_; }
  void setIsSelect(bool select);
  bool isSelect() const { return isSelect_; }

  ui::Color badgeTextColor, badgeFillColor, badgeSelectFillColor, badgeEdgeColor;
  bool isShinning = false;
  bool isEdge = false;
  double defaultWidth = 0;

  // Grows the frame to fit the text (never shrinks) and asks for a redraw.
  void layoutBadge();
  void draw(ui::DrawingContext& context, const ui::Rect& rect) override;
  // The count as drawn ("" when the badge draws nothing).
  std::string visibleText() const override;
  std::string describe() const override;

 private:
  void addOutline(ui::DrawingContext& c, const ui::Rect& r) const;
  void drawFillContext(ui::DrawingContext& c, const ui::Rect& r) const;
  void drawEdgeContext(ui::DrawingContext& c, const ui::Rect& r) const;
  void drawShinningContext(ui::DrawingContext& c, const ui::Rect& r) const;

  std::optional<std::string> badgeString_;
  bool isSelect_ = false;
  double iconOffset_ = 0;
};

}  // namespace app
