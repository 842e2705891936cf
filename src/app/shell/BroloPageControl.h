// The banner's page control: its dots are 8 x 8 pictures, "dotDefault.png" for the current page
// and "dotGray.png" for the others.
#pragma once

#include "ui/view/Image.h"
#include "ui/view/PageControl.h"

namespace app {

class BroloPageControl : public ui::PageControl {
 public:
  static constexpr double kDotSize = 8;

  using ui::PageControl::PageControl;

  void layoutSubviews() override;
  void setCurrentPage(int page) override;
  void updateDots();

  ui::Image activeImage, inactiveImage;
};

}  // namespace app
