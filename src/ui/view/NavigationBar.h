// The navigation bar: the top item's title (or title view) between its left and right bar
// button views, a back button to the item below, in the bar style, tint or background image.
// Views a screen adds to the bar itself (a title picture) stay where they are put.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/view/Button.h"
#include "ui/view/Label.h"
#include "ui/view/View.h"

namespace ui {

class NavigationItem;
class BarButtonItem;

enum class BarStyle { Default, Black, BlackTranslucent };

class NavigationBar : public View {
 public:
  static constexpr double kHeight = 44;

  NavigationBar();
  explicit NavigationBar(const Rect& frame);
  ~NavigationBar() override;

  BarStyle barStyle() const { return style_; }
  void setBarStyle(BarStyle style);
  const Color& tintColor() const { return tint_; }
  void setTintColor(const Color& color);
  const Image& backgroundImage() const { return background_; }
  void setBackgroundImage(const Image& image);
  const Font& titleFont() const { return titleFont_; }
  void setTitleFont(const Font& font);
  const Color& titleColor() const { return titleColor_; }
  void setTitleColor(const Color& color);

  // What the bar shows: the top item, and the item under it for the back button. The
  // navigation controller sets these; onBack runs when the back button is tapped.
  void setItems(NavigationItem* top, NavigationItem* previous);
  NavigationItem* topItem() const { return top_; }
  std::function<void()> onBack;

  // The views of the current items (tests and screens that look for them).
  const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
  ViewPtr leftView() const { return left_; }
  ViewPtr rightView() const { return right_; }
  const std::shared_ptr<Button>& backButton() const { return backButton_; }

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;

 private:
  void setup();
  void rebuild();
  ViewPtr viewForItem(const std::shared_ptr<BarButtonItem>& item);
  void removeOwned();

  BarStyle style_ = BarStyle::Default;
  Color tint_;
  Image background_;
  Font titleFont_ = Font::boldSystem(20);
  Color titleColor_ = Color::white();
  NavigationItem* top_ = nullptr;
  NavigationItem* previous_ = nullptr;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<Button> backButton_;
  ViewPtr titleView_, left_, right_;
  std::vector<ViewPtr> owned_;                         // views this bar added for its items
  std::vector<std::weak_ptr<BarButtonItem>> watched_;  // items whose changes rebuild the bar
};

}  // namespace ui
