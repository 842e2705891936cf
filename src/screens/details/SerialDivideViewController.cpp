/*
 * Cuts an episode count into ranges of twenty and shows them as a row of selectable buttons in a
 * scrolling strip with an arrow at each end. The usual path is episodeRanges, then buildRanges
 * with its result, then selectRange when the selection is to move. The buttons are not kept in a
 * list of their own: the scroll view's subviews are the record, and rangeButtons reads them back.
 * The arrow images change with the scroll offset.
 */
#include "screens/details/SerialDivideViewController.h"

#include "app/Utility.h"

namespace screens {

namespace {

constexpr int kRangeSize = 20;

ui::Image png(const char* name) { return ui::Image::named(name); }

}  // namespace

// For 45 episodes this gives 1~20, 21~40 and 41~45 with a total of 5; for 41 the last range is
// titled just "41". A count of zero never enters the loop.
std::vector<EpisodeRange> episodeRanges(size_t count) {
  std::vector<EpisodeRange> out;
  // Counts past what a strip can hold are never fed; cap anyway so no arithmetic overflows.
  const int n = static_cast<int>(std::min<size_t>(count, 1'000'000));
  for (int first = 1; first <= n; first += kRangeSize) {
    EpisodeRange r;
    r.prior = first;
    r.last = std::min(n, first + kRangeSize - 1);
    r.total = r.last - first + 1;
    r.title = r.total == 1 ? std::to_string(first) : std::to_string(first) + "~" + std::to_string(r.last);
    out.push_back(r);
  }
  return out;
}

// The background goes in first so that it lies behind the rest. The scroll view covers x 30 to
// 290, between the arrows, and no image is set until buildRanges runs.
void SerialDivideViewController::loadView() {
  auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 320, kHeight});
  root->setIdentifier("divide.strip");
  serialBGImageView = std::make_shared<ui::ImageView>(root->bounds());
  serialLeftArrowView = std::make_shared<ui::ImageView>(ui::Rect{5, 5, 15, 30});
  serialLeftArrowView->setIdentifier("divide.left");
  serialRightArrowView = std::make_shared<ui::ImageView>(ui::Rect{300, 5, 15, 30});
  serialRightArrowView->setIdentifier("divide.right");
  serialDivideScrollView = std::make_shared<ui::ScrollView>(ui::Rect{30, 3, 260, 34});
  serialDivideScrollView->setIdentifier("divide.ranges");
  serialDivideScrollView->setClipsToBounds(true);
  root->addSubview(serialBGImageView);
  root->addSubview(serialDivideScrollView);
  root->addSubview(serialLeftArrowView);
  root->addSubview(serialRightArrowView);
  setView(root);
}

std::vector<std::shared_ptr<DivideButton>> SerialDivideViewController::buildRanges(
    const std::vector<EpisodeRange>& ranges, const std::shared_ptr<ui::Responder>& target,
    std::function<void(DivideButton&)> onTap) {
  // Called for its side effect: it makes sure loadView has run, since the next line dereferences
  // the scroll view created there.
  view();
  ui::ScrollView& strip = *serialDivideScrollView;
  strip.setBackgroundColor(ui::Color::clear());
  strip.setScrollEnabled(true);
  strip.setBounces(true);
  strip.setShowsHorizontalScrollIndicator(false);
  strip.setShowsVerticalScrollIndicator(false);
  serialBGImageView->setImage(png("divideBG"));
  // Clears the buttons of an earlier call, so a rebuild does not stack new ones on top of them.
  for (const auto& b : rangeButtons()) b->removeFromSuperview();

  const ui::Rect frame = strip.frame();
  const ui::Color label = app::ViewHelpers::uiColor(app::Palette::colorForOffLineSerialBtnLabel());
  std::vector<std::shared_ptr<DivideButton>> buttons;
  // One shared copy of the callback serves all the buttons and lives as long as any of their
  // actions does.
  auto tap = std::make_shared<std::function<void(DivideButton&)>>(std::move(onTap));
  for (size_t i = 0; i < ranges.size(); ++i) {
    const EpisodeRange& r = ranges[i];
    // The strip's frame starts at x 30, so buttons land at x 2, 62, 122 and so on: 55 wide with a
    // gap of 5.
    auto b = std::make_shared<DivideButton>(
        ui::Rect{frame.origin.x - 28 + kButtonStep * static_cast<double>(i), frame.origin.y + 4, 55, 25});
    b->setIdentifier("divide.range." + std::to_string(i));
    b->setBackgroundColor(ui::Color::clear());
    b->setBorderWidth(0);
    b->setCornerRadius(5);
    b->titleLabel()->setFont(ui::Font::named("Helvetica-Bold", 12));
    // The tag is the range's index, and selectRange matches on it.
    b->setTag(static_cast<int>(i));
    b->setTitle(r.title);
    b->priorInt = r.prior;
    b->lastInt = r.last;
    b->totalInt = r.total;
    b->setTitleColor(label, ui::ControlStateNormal);
    b->setTitleColor(ui::Color::white(), ui::ControlStateSelected);
    b->setBackgroundImage(png("divideBtnBG"), ui::ControlStateSelected);
    b->setSelected(i == 0);
    // A tap runs onTap and nothing else; the highlight stays put until selectRange is called.
    b->addTarget(target, ui::ControlEventTouchUpInside, [tap](ui::Control& c) {
      if (auto* d = dynamic_cast<DivideButton*>(&c)) (*tap)(*d);
    });
    strip.addSubview(b);
    buttons.push_back(b);
  }
  serialLeftArrowView->setImage(png("leftNoSpace"));
  const double wanted = kButtonStep * static_cast<double>(ranges.size());
  // Four ranges want 240, which fits the 260 wide strip. Five want 300, so the content becomes 310
  // wide and the right arrow shows there is more.
  if (frame.size.width < wanted) {
    strip.setContentSize({wanted + 10, frame.size.height});
    serialRightArrowView->setImage(png("rightSpace"));
  } else {
    strip.setContentSize(frame.size);
    serialRightArrowView->setImage(png("rightNoSpace"));
  }
  return buttons;
}

// Compares tags rather than addresses, so a tag that no button carries leaves the whole strip
// deselected.
void SerialDivideViewController::selectRange(const DivideButton& button) {
  for (const auto& b : rangeButtons()) b->setSelected(b->tag() == button.tag());
}

std::vector<std::shared_ptr<DivideButton>> SerialDivideViewController::rangeButtons() const {
  // Before the view is loaded there is no scroll view, and the answer is an empty list.
  if (!serialDivideScrollView) return {};
  return serialDivideScrollView->subviewsOfType<DivideButton>();
}

// Needs a loaded view, as the scroll view is used unchecked.
void SerialDivideViewController::willBeginDragging() {
  if (serialDivideScrollView->contentOffset().x > 0) serialRightArrowView->setImage(png("rightSpace"));
  else serialLeftArrowView->setImage(png("leftSpace"));
}

void SerialDivideViewController::didEndDecelerating() {
  if (serialDivideScrollView->contentOffset().x > 0) {
    serialRightArrowView->setImage(png("rightNoSpace"));
    serialLeftArrowView->setImage(png("leftSpace"));
  } else {
    serialRightArrowView->setImage(png("rightSpace"));
    serialLeftArrowView->setImage(png("leftNoSpace"));
  }
}

}  // namespace screens
