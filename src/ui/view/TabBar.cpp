/*
 * Draws a row of equal slots, one per item, and reports taps through onSelect. A tap does not move
 * the selection here; that takes a call to setSelectedIndex from outside. Items are raw pointers
 * watched through their onChange callback, so they must be alive whenever the bar draws, swaps its
 * items or is destroyed. Drawing and hit testing divide the width in the same way, which keeps a
 * tap on the slot that was drawn.
 */
#include "ui/view/TabBar.h"

#include <algorithm>
#include <cstdint>

#include "ui/view/ViewController.h"

namespace ui {

TabBar::TabBar() = default;

TabBar::TabBar(const Rect& frame) : View(frame) {}

TabBar::~TabBar() { unwatch(); }

void TabBar::unwatch() {
  // The callbacks hold a pointer to this bar, so they must be gone before the bar is.
  for (TabBarItem* i : items_) i->onChange = nullptr;
}

void TabBar::setItems(std::vector<TabBarItem*> items) {
  // Done before the new items are watched, so that an item in both lists ends up with its callback
  // set.
  unwatch();
  items_ = std::move(items);
  for (TabBarItem* i : items_) i->onChange = [this] { setNeedsDisplay(); };
  // A selection past the end of the new list falls back to the first slot.
  if (selected_ >= items_.size()) selected_ = 0;
  setNeedsDisplay();
}

void TabBar::setSelectedIndex(size_t index) {
  selected_ = index;
  setNeedsDisplay();
}

void TabBar::setBackgroundImage(const Image& image) {
  background_ = image;
  setNeedsDisplay();
}

Rect TabBar::slotRect(size_t index) const {
  const Rect b = bounds();
  if (items_.empty()) return Rect();
  // The empty case has returned by now, so the division is sound. The index is not checked: one
  // past the end gives a rectangle beyond the bar.
  const double w = b.width() / items_.size();
  return Rect(b.x() + w * index, b.y(), w, b.height());
}

size_t TabBar::indexAt(Point p) const {
  if (!bounds().contains(p) || items_.empty()) return items_.size();
  const double w = bounds().width() / items_.size();
  // In a 320-point bar with 4 items a slot is 80 wide, so x = 170 gives slot 2. The minimum guards
  // against rounding up to a slot past the last one near the right edge.
  return std::min(items_.size() - 1, static_cast<size_t>((p.x - bounds().x()) / w));
}

void TabBar::draw(DrawingContext& c, const Rect& rect) {
  if (background_) {
    c.drawImage(background_, rect);
  } else {
    // The two stops at 0.5 make a hard edge halfway down instead of a blend.
    c.drawLinearGradient(
        {{0, Color::gray(0.21)}, {0.5, Color::gray(0.1)}, {0.5, Color::gray(0.02)}, {1, Color::black()}}, {0, rect.y()},
        {0, rect.maxY()}, true, true);
  }
  const Font titleFont = Font::boldSystem(10);
  for (size_t i = 0; i < items_.size(); ++i) {
    const TabBarItem& item = *items_[i];
    const Rect slot = slotRect(i);
    const bool sel = i == selected_;
    // The lit patch belongs to the built-in look; over a background picture the selection shows in
    // the item's picture and title colour alone.
    if (sel && !background_) {
      c.setFillColor(Color::white().withAlpha(0.15));
      c.beginPath();
      c.addRoundedRect(slot.insetBy(2, 2), 3);
      c.fillPath();
    }
    const Image& img = sel && item.selectedImage() ? item.selectedImage() : item.image();
    double imageBottom = slot.y() + 4;
    if (img) {
      const Size s = img.size();
      // Without a title the picture is centred in the slot's height; with one it sits 4 points
      // from the top to leave room below.
      const Rect r(slot.midX() - s.width / 2, slot.y() + (item.title().empty() ? (slot.height() - s.height) / 2 : 4),
                   s.width, s.height);
      // Save and restore keep the fading of a disabled item to its picture.
      c.save();
      if (!item.isEnabled()) c.setAlpha(0.4);
      c.drawImage(img, r);
      c.restore();
      imageBottom = r.maxY();
    }
    if (!item.title().empty()) {
      const double w = titleFont.widthOf(item.title());
      // A title wider than its slot starts at the slot's left edge and runs over to the right
      // only.
      c.drawText(item.title(), Point{slot.midX() - std::min(w, slot.width()) / 2, slot.maxY() - 14}, titleFont,
                 sel ? Color::white() : Color::gray(0.6));
    }
    if (item.badgeValue() && !item.badgeValue()->empty()) {
      // A red oval with a white outline over the picture's top right corner.
      const Font bf = Font::boldSystem(13);
      const std::string& text = *item.badgeValue();
      const double h = 20, w = std::max(h, bf.widthOf(text) + 12);
      // The badge starts 5 points right of the middle but is pushed left to stay in its slot. In
      // an 80-point slot a badge 42 wide starts at 38 instead of 45.
      const Rect r(std::min(slot.midX() + 5, slot.maxX() - w), slot.y() + 1, w, h);
      (void)imageBottom;
      c.beginPath();
      c.addRoundedRect(r, h / 2);
      c.setFillColor(Color::rgb255(220, 20, 20));
      c.setStrokeColor(Color::white());
      c.setLineWidth(1.5);
      c.fillAndStrokePath();
      const double tw = bf.widthOf(text);
      c.drawText(text, Point{r.midX() - tw / 2, r.y() + (h - bf.lineHeight()) / 2}, bf, Color::white());
    }
  }
}

void TabBar::touchesBegan(const TouchSet& touches, const Event&) {
  if (touches.empty()) return;
  // A press outside the slots stores the item count, which touchesEnded turns down.
  pressed_ = indexAt(touches.front()->locationInView(this));
}

void TabBar::touchesMoved(const TouchSet&, const Event&) {}

void TabBar::touchesEnded(const TouchSet& touches, const Event&) {
  if (touches.empty()) return;
  const size_t at = indexAt(touches.front()->locationInView(this));
  const size_t pressed = pressed_;
  // Cleared before the handler runs, so that no press is left over whatever the handler does.
  pressed_ = SIZE_MAX;
  if (at != pressed || at >= items_.size() || !items_[at]->isEnabled()) return;
  if (onSelect) {
    // The copy keeps the function alive while it runs, even if the handler replaces or clears
    // onSelect.
    auto fn = onSelect;
    fn(at);
  }
}

void TabBar::touchesCancelled(const TouchSet&, const Event&) { pressed_ = SIZE_MAX; }

std::string TabBar::describe() const {
  std::string s = "selected=" + std::to_string(selected_);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->badgeValue()) s += " badge" + std::to_string(i) + "=\"" + *items_[i]->badgeValue() + "\"";
  return s;
}

}  // namespace ui
