// The page control: one dot per page (image views, so that a subclass may give them pictures),
// the current one lit; a tap left or right of the dots moves a page and sends value-changed.
#pragma once

#include "ui/view/Control.h"
#include "ui/view/ImageView.h"

namespace ui {

class PageControl : public Control {
 public:
  static constexpr double kDotSize = 7;
  static constexpr double kDotSpacing = 16;  // centre to centre

  PageControl();
  explicit PageControl(const Rect& frame);

  int numberOfPages() const { return pages_; }
  virtual void setNumberOfPages(int pages);
  int currentPage() const { return current_; }
  // Clamped to the pages.
  virtual void setCurrentPage(int page);
  bool hidesForSinglePage() const { return hidesSingle_; }
  void setHidesForSinglePage(bool on);
  void setPageIndicatorTintColor(const Color& c);
  void setCurrentPageIndicatorTintColor(const Color& c);
  Size sizeForNumberOfPages(int pages) const;

  void layoutSubviews() override;
  void endTracking(const Touch* touch, const Event& event) override;
  std::string describe() const override;

 private:
  void rebuildDots();
  void updateDotImages();
  // The drawn dot of a tint, kept until the tint changes: turning a page only hands the kept
  // pictures to the dots.
  struct DrawnDot {
    Color tint;
    Image image;
  };
  static const Image& dotFor(const Color& tint, DrawnDot& kept);

  int pages_ = 0;
  int current_ = 0;
  bool hidesSingle_ = false;
  Color dotTint_ = Color::gray(1, 0.4);
  Color currentTint_ = Color::white();
  DrawnDot litDot_, dimDot_;
};

}  // namespace ui
