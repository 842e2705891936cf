#include "screens/category/VideoOptionViewController.h"

namespace screens::category {

void VideoOptionViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect(0, 0, kWidth, 0));
  root->setIdentifier("category.option.panel");
  // The rows show as the panel grows, so it drops down rather than appearing whole.
  root->setClipsToBounds(true);
  root->setBackgroundColor(ui::Color::clear());
  setView(root);
}

void VideoOptionViewController::addStrip(const std::shared_ptr<SingleOptionContentViewController>& strip) {
  addChildViewController(strip);
  strip->beginAppearanceTransition(true, false);
  view()->addSubview(strip->view());
  strip->endAppearanceTransition();
  strips_.push_back(strip);
}

}  // namespace screens::category
