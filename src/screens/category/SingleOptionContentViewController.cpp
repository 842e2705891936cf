/*
 * Builds one option strip and switches its edge arrows as it is dragged. The controller is the
 * scroll view's delegate: the start of a drag changes one arrow, and the end of the glide sets
 * both from the horizontal offset. The title buttons are not made here.
 */
#include "screens/category/SingleOptionContentViewController.h"

#include "app/toolbox/Palette.h"
#include "app/toolbox/ViewHelpers.h"

namespace screens::category {

void SingleOptionContentViewController::loadView() {
  auto root = ui::View::make<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
  // Added to the root before the arrows, so the arrows lie over the scrolling content; the right
  // one starts at 320 - 15 = 305.
  sortScrollView = ui::View::make<ui::ScrollView>(ui::Rect(0, 0, kWidth, kHeight));
  sortScrollView->setClipsToBounds(true);
  sortScrollView->setBackgroundColor(ui::Color::clear());
  optionLeftArrowView = ui::View::make<ui::ImageView>(ui::Rect(0, 5, 15, 30));
  optionRightArrowView = ui::View::make<ui::ImageView>(ui::Rect(kWidth - 15, 5, 15, 30));
  root->addSubview(sortScrollView);
  root->addSubview(optionLeftArrowView);
  root->addSubview(optionRightArrowView);
  setView(root);
}

void SingleOptionContentViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  sortScrollView->setShowsHorizontalScrollIndicator(false);
  sortScrollView->setShowsVerticalScrollIndicator(false);
  sortScrollView->setDelegate(std::dynamic_pointer_cast<ui::ScrollViewDelegate>(shared_from_this()));
  // With an alpha of 0 the arrows stay unseen, although their images are still switched below.
  optionLeftArrowView->setAlpha(0);
  optionRightArrowView->setAlpha(0);
}

void SingleOptionContentViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  view()->setBackgroundColor(app::ViewHelpers::uiColor(app::Palette::colorForViewBackground()));
}

void SingleOptionContentViewController::scrollViewWillBeginDragging(ui::ScrollView& scrollView) {
  // Only the arrow of the side being left changes now; the other waits for the glide to end.
  if (scrollView.contentOffset().x <= 0) optionLeftArrowView->setImage(ui::Image::named("leftSpace"));
  else optionRightArrowView->setImage(ui::Image::named("rightSpace"));
}

void SingleOptionContentViewController::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
  // An offset of 0 or less is the strip's start, while any positive one, such as 40, counts as
  // scrolled.
  if (scrollView.contentOffset().x <= 0) {
    optionRightArrowView->setImage(ui::Image::named("rightSpace"));
    optionLeftArrowView->setImage(ui::Image::named("leftNoSpace"));
  } else {
    optionRightArrowView->setImage(ui::Image::named("rightNoSpace"));
    optionLeftArrowView->setImage(ui::Image::named("leftSpace"));
  }
}

}  // namespace screens::category
