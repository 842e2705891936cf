// A sort button of the category page's own row under the sort bar: a plain button that, made in
// code, draws a one-point border with rounded corners and clips to them.
#pragma once

#include "ui/view/Button.h"

namespace screens::category {

class VideoSortButton : public ui::Button {
 public:
  static constexpr double kBorderWidth = 1;
  static constexpr double kCornerRadius = 5;

  VideoSortButton();
  explicit VideoSortButton(const ui::Rect& frame);
};

}  // namespace screens::category
