// One row of the category page's options panel: a 320 x 40 strip whose horizontally scrolling
// view holds the row's title buttons, with an arrow image at each edge that follows the strip's
// offset (the arrows are kept transparent).
#pragma once

#include <memory>

#include "ui/view/ImageView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/ViewController.h"

namespace screens::category {

class SingleOptionContentViewController : public ui::ViewController, public ui::ScrollViewDelegate {
 public:
  static constexpr double kWidth = 320;
  static constexpr double kHeight = 40;

  std::shared_ptr<ui::ScrollView> sortScrollView;
  std::shared_ptr<ui::ImageView> optionLeftArrowView;
  std::shared_ptr<ui::ImageView> optionRightArrowView;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // The strip's own drags: the arrows switch with the offset.
  void scrollViewWillBeginDragging(ui::ScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;
};

}  // namespace screens::category
