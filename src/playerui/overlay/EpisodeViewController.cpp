/*
 * Builds a translucent panel around one scroll view and listens to that scroll view as its
 * delegate, so that scrolling keeps the panel's countdown from running out. loadView must have
 * made the scroll view, or a setter supplied it, before viewDidLoad attaches the delegate; without
 * one that step is skipped.
 */
#include "playerui/overlay/EpisodeViewController.h"

#include "playerui/overlay/OverlayNotifications.h"
#include "ui/view/Color.h"

namespace playerui {

namespace {
constexpr double kPickerWidth = 230;
constexpr double kPickerHeight = 140;
}  // namespace

void EpisodeViewController::loadView() {
  auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kPickerWidth, kPickerHeight));
  view->setOpaque(false);
  episodeScrollView_ = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, kPickerWidth, kPickerHeight));
  episodeScrollView_->setBackgroundColor(ui::Color::clear());
  episodeScrollView_->setOpaque(false);
  // Lets the list follow the panel when the panel is resized.
  episodeScrollView_->setAutoresizingMask(ui::FlexibleSize);
  view->addSubview(episodeScrollView_);
  setView(view);
}

void EpisodeViewController::viewDidLoad() {
  BaseControlViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::rgb(3 / 255.0, 3 / 255.0, 3 / 255.0, 0.5));
  if (episodeScrollView_) {
    // The delegate handle shares this controller's ownership (none for an unshared one).
    std::shared_ptr<ui::ScrollViewDelegate> self(weak_from_this().lock(), static_cast<ui::ScrollViewDelegate*>(this));
    if (self) episodeScrollView_->setDelegate(self);
  }
}

void EpisodeViewController::scrollViewDidScroll(ui::ScrollView&) { setBackCountInt(kPanelCountdownSeconds); }

}  // namespace playerui
