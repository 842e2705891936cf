/*
 * Builds a small transparent view holding a white activity indicator with a text label to its
 * right.
 */
#include "playerui/overlay/BufferViewController.h"

#include "ui/view/Color.h"

namespace playerui {

void BufferViewController::loadView() {
  auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 140, 40));
  view->setOpaque(false);
  view->setBackgroundColor(ui::Color::clear());
  bufferIndicator_ = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::White);
  bufferIndicator_->setFrame(ui::Rect(10, 10, 20, 20));
  // Starts 8 past the indicator's right edge at 30 and ends at 138, inside the view's width of
  // 140.
  bufferPercentLabel_ = std::make_shared<ui::Label>(ui::Rect(38, 10, 100, 20));
  bufferPercentLabel_->setBackgroundColor(ui::Color::clear());
  bufferPercentLabel_->setOpaque(false);
  view->addSubview(bufferIndicator_);
  view->addSubview(bufferPercentLabel_);
  setView(view);
}

}  // namespace playerui
