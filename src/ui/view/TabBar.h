// The tab bar: one slot per tab item with its picture (the selected picture while selected),
// title and badge, the selected slot lit; a tap on a slot asks the owner to select it.
#pragma once

#include <functional>
#include <vector>

#include "ui/view/View.h"

namespace ui {

class TabBarItem;

class TabBar : public View {
 public:
  static constexpr double kHeight = 49;

  TabBar();
  explicit TabBar(const Rect& frame);
  ~TabBar() override;

  // Items stay owned by their controllers; the bar redraws when one changes.
  void setItems(std::vector<TabBarItem*> items);
  const std::vector<TabBarItem*>& items() const { return items_; }
  size_t selectedIndex() const { return selected_; }
  void setSelectedIndex(size_t index);
  // Runs when a tap lifts over a slot.
  std::function<void(size_t index)> onSelect;

  const Image& backgroundImage() const { return background_; }
  void setBackgroundImage(const Image& image);
  // The slot under a point, or items().size() when none.
  size_t indexAt(Point point) const;
  Rect slotRect(size_t index) const;

  void draw(DrawingContext& context, const Rect& rect) override;
  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesMoved(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;
  std::string describe() const override;

 private:
  void unwatch();
  std::vector<TabBarItem*> items_;
  size_t selected_ = 0;
  size_t pressed_ = SIZE_MAX;
  Image background_;
};

}  // namespace ui
