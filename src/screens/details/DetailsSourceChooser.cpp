// The details screen's play-source chooser: the source box opens a strip with one tile per
// source under it; a tile chooses its source, closes the strip, and the play road, the episode
// pane and the download button follow the new source's links.
#include "screens/details/DetailsSourceChooser.h"

#include "app/Utility.h"
#include "screens/details/DetailsViewController.h"
#include "ui/view/GestureRecognizer.h"

namespace screens {

namespace {

// Opens and closes a strip of source tiles inside the details scroll view, and switches the screen
// to the source that is tapped. The isSelected flag of thirdPartBackgroundView records whether the
// strip is open; opening and closing both test it, so a repeated call does nothing. Opening moves
// the views below the source box down and lengthens the page by kStripHeight, and closing takes
// back the same amount, so the two must stay in step. A tile's tap goes to handleSingleTap(),
// which closes the strip before it changes the links and the episode pane.
constexpr double kStripHeight = 57;
constexpr double kMoveSeconds = 0.2;

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

// A positive dy moves down. The target is worked out before the animation starts and captured by
// value, so the block sets a fixed frame and adds no second offset if run again.
void moveBy(const ui::ViewPtr& v, double dy, ui::Transition transition) {
  ui::AnimationOptions options;
  options.transition = transition;
  ui::Rect target = v->frame();
  target.origin.y += dy;
  ui::View::animate(kMoveSeconds, 0, options, [v, target] { v->setFrame(target); });
}

}  // namespace

// Layout may run many times, so the subviews are created once, while picture and text are set on
// each pass and follow a changed logoName.
void ThirdPartView::layoutSubviews() {
  ui::View::layoutSubviews();
  if (!thirdPartLogo) {
    thirdPartLogo = std::make_shared<ui::View>(ui::Rect{0, 0, 22, kHeight});
    // Neither subview takes touches, so a tap on the picture or the name reaches the tile, which
    // has the recognizer.
    thirdPartLogo->setUserInteractionEnabled(false);
    addSubview(thirdPartLogo);
  }
  // A source without a picture leaves the logo area empty.
  const ui::Image logo = ui::Image::fromBundle(logoName, "png");
  thirdPartLogo->setBackgroundColor(logo ? ui::Color::patternImage(logo) : ui::Color::clear());
  if (!thirdPartNameLabel) {
    thirdPartNameLabel = std::make_shared<ui::Label>(ui::Rect{25, 0, 55, kHeight});
    thirdPartNameLabel->setFont(ui::Font::named("Helvetica", 13));
    thirdPartNameLabel->setTextColor(uiColor(app::Palette::colorForDetailsLabelHeader()));
    thirdPartNameLabel->setTextAlignment(ui::TextAlignment::Left);
    thirdPartNameLabel->setBackgroundColor(ui::Color::clear());
    thirdPartNameLabel->setUserInteractionEnabled(false);
    addSubview(thirdPartNameLabel);
  }
  thirdPartNameLabel->setText(logoName);
}

void DetailsViewController::handleThirdPartSingleTap() {
  if (!thirdPartBackgroundView) return;
  if (thirdPartBackgroundView->isSelected) closeSourceStrip();
  else openSourceStrip();
}

// The views are shifted before the strip is added, so the strip itself is not moved by the loop.
void DetailsViewController::openSourceStrip() {
  if (!thirdPartBackgroundView || thirdPartBackgroundView->isSelected) return;
  const double width = view()->bounds().size.width;
  const ui::Size content = detailsScrollView->contentSize();
  detailsScrollView->setContentSize({width, content.height + kStripHeight});
  // The comparison is strict: with thirdPartViewBGFrameY at 100, a view at 100 stays and one at
  // 120 moves to 177.
  for (const ui::ViewPtr& v : detailsScrollView->subviews())
    if (v->frame().origin.y > thirdPartViewBGFrameY) moveBy(v, kStripHeight, ui::Transition::FlipFromTop);
  thirdPartBackgroundView->isSelected = true;
  if (thirdPartButtonIndicator)
    thirdPartButtonIndicator->setImage(ui::Image::fromBundle("thirdPartIndicatorUp", "png"));

  // The strip sits right under the source box.
  const ui::Rect box = thirdPartBackgroundView->frame();
  thirdPartContainer = std::make_shared<ui::View>(ui::Rect{0, box.origin.y + box.size.height, width, kStripHeight});
  thirdPartContainer->setIdentifier("details.sourceStrip");
  thirdPartContainer->setBackgroundColor(uiColor(app::Palette::colorForDetailsThirdPartContainerBG()));
  auto scroller = std::make_shared<ui::ScrollView>(thirdPartContainer->bounds());
  scroller->setBackgroundColor(ui::Color::clear());
  scroller->setShowsHorizontalScrollIndicator(false);
  // The width grows with the number of tiles, so a long list scrolls sideways. The height of 18 is
  // below the strip's 57, which leaves nothing to scroll vertically.
  scroller->setContentSize({static_cast<double>(logoNamesortedArray.size()) * ThirdPartView::kSpacing, 18});
  thirdPartContainer->addSubview(scroller);
  auto weak = weakSelf();
  for (size_t i = 0; i < logoNamesortedArray.size(); ++i) {
    auto tile = std::make_shared<ThirdPartView>(
        ui::Rect{static_cast<double>(i) * ThirdPartView::kSpacing + ThirdPartView::kLeft, ThirdPartView::kTop,
                 ThirdPartView::kWidth, ThirdPartView::kHeight});
    tile->logoName = logoNamesortedArray[i];
    tile->setTag(static_cast<int>(i));
    tile->setIdentifier("details.sourceTile." + std::to_string(i));
    tile->setBackgroundColor(ui::Color::clear());
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    const int index = static_cast<int>(i);
    // The controller is captured weakly because the tile sits in its own view tree. The index is a
    // position in logoNamesortedArray and is checked again when the tap arrives.
    tap->addAction([weak, index](ui::GestureRecognizer&) {
      if (auto self = weak.lock()) self->handleSingleTap(index);
    });
    tile->addGestureRecognizer(tap);
    tile->setNeedsLayout();
    scroller->addSubview(tile);
  }
  detailsScrollView->addSubview(thirdPartContainer);
}

// The strip leaves the scroll view before the loop, otherwise it would be shifted along with the
// page's own views.
void DetailsViewController::closeSourceStrip() {
  if (!thirdPartBackgroundView || !thirdPartBackgroundView->isSelected) return;
  if (thirdPartContainer) thirdPartContainer->removeFromSuperview();
  thirdPartContainer.reset();
  thirdPartBackgroundView->isSelected = false;
  if (thirdPartButtonIndicator)
    thirdPartButtonIndicator->setImage(ui::Image::fromBundle("thirdPartIndicatorDown", "png"));
  const ui::Size content = detailsScrollView->contentSize();
  detailsScrollView->setContentSize({view()->bounds().size.width, content.height - kStripHeight});
  // The limit includes the height added on opening: with thirdPartViewBGFrameY at 100 it is 157,
  // so the view moved from 120 to 177 returns to 120, while those at or above 100 are left alone.
  for (const ui::ViewPtr& v : detailsScrollView->subviews())
    if (v->frame().origin.y >= thirdPartViewBGFrameY + kStripHeight)
      moveBy(v, -kStripHeight, ui::Transition::FlipFromBottom);
}

void DetailsViewController::removeEpisodePane() {
  // The episode grid's view goes, and the page loses its height; the other panes' views (the
  // recommendation tiles are child screens too) stay.
  for (const ui::ViewPtr& v : std::vector<ui::ViewPtr>(detailsScrollView->subviews())) {
    // The pane is recognized by the type of the controller behind the view. A view without a
    // controller gives a null cast and is skipped.
    if (!dynamic_cast<DetailsDivideViewController*>(v->viewController())) continue;
    // The height is taken before removal and subtracted from the page: 1000 with a pane of 240
    // leaves 760.
    const double h = v->frame().size.height;
    v->removeFromSuperview();
    const ui::Size content = detailsScrollView->contentSize();
    detailsScrollView->setContentSize({detailsScrollView->bounds().size.width, content.height - h});
  }
}

// A tap on the current source, or an index outside the list, only closes the strip. Closing comes
// first so that the page is back to its normal height and positions before the pane is removed.
void DetailsViewController::handleSingleTap(int index) {
  closeSourceStrip();
  if (index >= 0 && static_cast<size_t>(index) < logoNamesortedArray.size() &&
      logoNamesortedArray[static_cast<size_t>(index)] != userSelectThirdPart) {
    userSelectThirdPart = logoNamesortedArray[static_cast<size_t>(index)];
    if (thirdPartLogoImageView) thirdPartLogoImageView->setImage(ui::Image::fromBundle(userSelectThirdPart, "png"));
    removeEpisodePane();
    // Uses find, so a source without an entry gives an empty list and listDic gains no new key.
    auto it = listDic.find(userSelectThirdPart);
    videoLinkArr = it != listDic.end() ? it->second : std::vector<std::string>{};
    // The play and download roads work on the new source's links: its one link, or none yet.
    videoLinkStr = videoLinkArr.size() == 1 ? videoLinkArr.front() : std::string();
    videoPressNum = 0;
    // A source without links counts as not yet received, so download() answers with the loading
    // message.
    isReceiveVideoLink = !videoLinkArr.empty();
    // Comes after the link members are set, so it works on the new source and not on the former
    // one.
    if (cateShowNum == 1) seeSerialAndDivide();
  }
  // Runs for an unchanged source too, which just sets the same state again.
  downloadBtnStatus();
}

}  // namespace screens
