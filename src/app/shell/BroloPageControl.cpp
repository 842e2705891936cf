/*
 * Draws the dots of a page control as pictures. A page change goes to the base class first,
 * because updateDots reads currentPage() back to decide which subview, by its index, gets the
 * active image.
 */
#include "app/shell/BroloPageControl.h"

#include "ui/view/ImageView.h"

namespace app {

void BroloPageControl::layoutSubviews() {
  ui::PageControl::layoutSubviews();
  activeImage = ui::Image::named("dotDefault.png");
  inactiveImage = ui::Image::named("dotGray.png");
}

void BroloPageControl::setCurrentPage(int page) {
  ui::PageControl::setCurrentPage(page);
  updateDots();
}

void BroloPageControl::updateDots() {
  const auto& dots = subviews();
  for (size_t i = 0; i < dots.size(); ++i) {
    const ui::Rect f = dots[i]->frame();
    dots[i]->setFrame(ui::Rect(f.x(), f.y(), kDotSize, kDotSize));
    // Only an image view can take a picture; a subview of another class gets the new size and is
    // then skipped.
    auto* dot = dynamic_cast<ui::ImageView*>(dots[i].get());
    if (!dot) continue;
    if (static_cast<int>(i) == currentPage()) {
      activeImage = ui::Image::named("dotDefault.png");
      dot->setImage(activeImage);
    } else {
      inactiveImage = ui::Image::named("dotGray.png");
      dot->setImage(inactiveImage);
    }
  }
}

}  // namespace app
