/*
 * Gives a sort button its black, rounded, clipped edge; both constructors go through drawEdge, so
 * the look does not depend on having a frame.
 */
#include "screens/category/VideoSortButton.h"

namespace screens::category {

namespace {

void drawEdge(ui::Button& b) {
  b.setBorderWidth(VideoSortButton::kBorderWidth);
  b.setBorderColor(ui::Color::black());
  b.setCornerRadius(VideoSortButton::kCornerRadius);
  b.setClipsToBounds(true);
}

}  // namespace

VideoSortButton::VideoSortButton() { drawEdge(*this); }

VideoSortButton::VideoSortButton(const ui::Rect& frame) : ui::Button(frame) { drawEdge(*this); }

}  // namespace screens::category
