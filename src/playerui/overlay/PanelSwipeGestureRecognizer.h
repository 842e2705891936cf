// The panels' up-or-down swipe: judged in the panel's own coordinates, so a panel turned into
// landscape takes the landscape up and down, and a drag along it (the seek slider) is no swipe.
#pragma once

#include "ui/view/GestureRecognizer.h"

namespace playerui {

class PanelSwipeGestureRecognizer : public ui::GestureRecognizer {
 public:
  unsigned direction() const { return direction_; }
  void setDirection(unsigned mask) { direction_ = mask; }

  void touchesBegan(const ui::TouchSet& touches, const ui::Event& event) override;
  void touchesMoved(const ui::TouchSet& touches, const ui::Event& event) override;
  void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

 private:
  unsigned direction_ = ui::SwipeUp | ui::SwipeDown;
  ui::Point start_;
  double startTime_ = 0;
};

}  // namespace playerui
