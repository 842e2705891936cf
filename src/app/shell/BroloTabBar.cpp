/*
 * Lays out one equal-width button per tab over a background and keeps one selected index for the
 * buttons and the arrow. A tap stores the index and tells the delegate, but changes neither the
 * marks nor the arrow; that happens in moveIndicatorToIndex, which the bar's owner calls once it
 * accepts the selection. Buttons are looked up by tag, so an index means the place in tabItems_,
 * not the place among the subviews, where the background comes first.
 */
#include "app/shell/BroloTabBar.h"

#include "app/shell/BroloTabBtn.h"
#include "app/shell/TabBarItemAdditions.h"
#include "ui/view/Font.h"

namespace app {

std::shared_ptr<BroloTabBar> BroloTabBar::initWithFrame(const ui::Rect& frame,
                                                        std::vector<std::shared_ptr<ui::ViewController>> tabItems) {
  auto bar = View::make<BroloTabBar>(frame);
  bar->setIdentifier(kIdentifier);
  bar->tabItems_ = std::move(tabItems);
  bar->createTabBar();
  return bar;
}

void BroloTabBar::createTabBar() {
  auto background = std::make_shared<ui::ImageView>(ui::Image::named("tb_background"));
  background->setAlpha(kBackgroundAlpha);
  addSubview(background);

  // An empty list gives width 0 instead of a division by zero; five tabs on a bar 320 wide get 64
  // each.
  const double width = tabItems_.empty() ? 0 : frame().width() / static_cast<double>(tabItems_.size());
  // The bar holds its buttons as subviews, so their handlers keep only a weak reference to it; a
  // strong one would form an ownership cycle.
  std::weak_ptr<BroloTabBar> self = std::static_pointer_cast<BroloTabBar>(shared());
  for (size_t i = 0; i < tabItems_.size(); ++i) {
    const auto& item = tabItems_[i];
    // A null entry gets no button, but its slot stays open because tag and position both come from
    // i: with entry 1 null, the button of entry 2 still has tag 324 and starts at 2 * width.
    if (!item) continue;
    auto btn = View::make<BroloTabBtn>();
    btn->setBackgroundColor(ui::Color::clear());
    btn->setExclusiveTouch(true);
    btn->setTag(kButtonTagBase + static_cast<int>(i));
    btn->setIdentifier(buttonIdentifier(i));
    btn->setFrame(ui::Rect(width * static_cast<double>(i), 0, width, frame().height()));
    btn->setImage(item->tabBarItem().image(), ui::ControlStateNormal);
    btn->setImage(TabBarItemAdditions::selectedOrangeImg(item->tabBarItem()), ui::ControlStateSelected);
    btn->addTarget(shared(), ui::ControlEventTouchUpInside, [self](ui::Control& sender) {
      if (auto bar = self.lock()) bar->tabBarButtonClicked(static_cast<BroloTabBtn&>(sender));
    });
    btn->setTitle(item->tabBarItem().title(), ui::ControlStateNormal);
    btn->titleLabel()->setFont(ui::Font::system(12));
    // The title under the image: both moved by the other's size as laid out now.
    const ui::Rect image = btn->imageView()->frame(), title = btn->titleLabel()->frame();
    btn->setTitleEdgeInsets({0, -image.width(), -image.height(), 0});
    btn->setImageEdgeInsets({-title.height(), 0, 0, -title.width()});
    addSubview(btn);
  }
  // No button is marked yet, although the arrow below already stands under the first slot until
  // moveIndicatorToIndex places it.
  selectIndex_ = kNoSelection;

  indicatorView_ = std::make_shared<ui::ImageView>(ui::Image::named("tb_arrow.png"));
  indicatorView_->setIdentifier(kIndicatorIdentifier);
  const ui::Size arrow = indicatorView_->frame().size;
  const double firstCentre = width / 2;
  // Centred on the first slot with its lower edge on the bar's: for a slot 64 wide and an arrow 12
  // wide, x is 32 - 6 = 26.
  indicatorView_->setFrame(
      ui::Rect(firstCentre - arrow.width / 2, bounds().height() - arrow.height, arrow.width, arrow.height));
  addSubview(indicatorView_);
}

std::string BroloTabBar::buttonIdentifier(size_t index) {
  constexpr size_t kNamed = sizeof(kButtonIdentifiers) / sizeof(kButtonIdentifiers[0]);
  return index < kNamed ? kButtonIdentifiers[index] : "tab." + std::to_string(index);
}

BroloTabBtn* BroloTabBar::button(int index) {
  for (const auto& v : subviews()) {
    if (v->tag() == kButtonTagBase + index) return dynamic_cast<BroloTabBtn*>(v.get());
  }
  return nullptr;
}

void BroloTabBar::setBadgeValue(const std::optional<std::string>& text, int index) {
  if (BroloTabBtn* b = button(index)) b->setBadgeString(text);
}

void BroloTabBar::tabBarButtonClicked(BroloTabBtn& btn) {
  // Undoes the tag given in createTabBar: tag 324 is index 2.
  const int index = btn.tag() - kButtonTagBase;
  selectIndex_ = index;
  // Holds the bar through the delegate call, since the delegate may replace the bar and drop its
  // own reference.
  auto keep = shared();
  if (index >= 0) {
    if (auto d = delegate_.lock()) d->tabBarDidSelectIndex(*this, selectIndex_);
  }
}

void BroloTabBar::moveIndicatorToIndex(int index, bool animated) {
  selectIndex_ = index;
  resestSelectedBar();
  BroloTabBtn* b = button(selectIndex_);
  // A tab without a button, such as a null entry, leaves the arrow where it is.
  if (!b || !indicatorView_) return;
  // Only x follows the button; y is the arrow's own, so it slides level along the bottom of the
  // bar.
  const ui::Point target{b->center().x, indicatorView_->center().y};
  auto arrow = indicatorView_;
  if (animated) {
    View::animate(kIndicatorSeconds, [arrow, target] { arrow->setCenter(target); });
  } else {
    arrow->setCenter(target);
  }
}

void BroloTabBar::resestSelectedBar() {
  for (size_t i = 0; i < tabItems_.size(); ++i) {
    // Goes over all tabs rather than just the old and the new one, so the marks come out right
    // whatever was selected before.
    if (BroloTabBtn* b = button(static_cast<int>(i))) b->setSelected(static_cast<int>(i) == selectIndex_);
  }
}

}  // namespace app
