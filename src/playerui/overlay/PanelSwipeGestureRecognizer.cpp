/*
 * Recognises a one-finger swipe from the distance and time since the first touch, and accepts it
 * only in a direction set in direction_. The verdict falls during the move, not when the finger
 * lifts.
 */
#include "playerui/overlay/PanelSwipeGestureRecognizer.h"

#include <cmath>

namespace playerui {

void PanelSwipeGestureRecognizer::touchesBegan(const ui::TouchSet& ts, const ui::Event& e) {
  if (state() != ui::GestureState::Possible) return;
  if (touches().size() > 1) {
    setState(ui::GestureState::Failed);
    return;
  }
  if (!ts.empty()) {
    start_ = locationInView(view());
    startTime_ = e.timestamp;
  }
}

void PanelSwipeGestureRecognizer::touchesMoved(const ui::TouchSet&, const ui::Event& e) {
  using ui::SwipeGestureRecognizer;
  if (state() != ui::GestureState::Possible || touches().size() != 1) return;
  if (e.timestamp - startTime_ > SwipeGestureRecognizer::kMaxDuration) {
    setState(ui::GestureState::Failed);
    return;
  }
  const ui::Point p = locationInView(view());
  const double dx = p.x - start_.x, dy = p.y - start_.y;
  const double adx = std::fabs(dx), ady = std::fabs(dy);
  const double minDistance = SwipeGestureRecognizer::kMinDistance;
  unsigned dir = 0;
  // One axis must reach the minimum distance while the other stays within half of it: given enough
  // distance, dx 60 with dy 20 is a right swipe, dx 60 with dy 40 is none.
  if (adx >= minDistance && ady <= adx * 0.5) dir = dx > 0 ? ui::SwipeRight : ui::SwipeLeft;
  else if (ady >= minDistance && adx <= ady * 0.5) dir = dy > 0 ? ui::SwipeDown : ui::SwipeUp;
  if (dir == 0) {
    // Long on both axes means a diagonal; anything shorter may still become a swipe.
    if (adx >= minDistance && ady >= minDistance) setState(ui::GestureState::Failed);
    return;
  }
  setState((direction_ & dir) ? ui::kGestureRecognized : ui::GestureState::Failed);
}

void PanelSwipeGestureRecognizer::touchesEnded(const ui::TouchSet&, const ui::Event&) {
  if (state() == ui::GestureState::Possible) setState(ui::GestureState::Failed);
}

}  // namespace playerui
