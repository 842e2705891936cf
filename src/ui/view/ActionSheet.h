// Action sheets: a title and a column of buttons (a destructive one first, the cancel one
// last) sliding up from the bottom over a dimmed screen; a tap tells the delegate the index.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/view/Button.h"
#include "ui/view/Label.h"
#include "ui/view/View.h"

namespace ui {

class ActionSheet;
class Window;

class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void actionSheetClickedButton(ActionSheet&, int buttonIndex) { (void)buttonIndex; }
  virtual void actionSheetWillDismiss(ActionSheet&, int buttonIndex) { (void)buttonIndex; }
  virtual void actionSheetDidDismiss(ActionSheet&, int buttonIndex) { (void)buttonIndex; }
};

class ActionSheet : public View {
 public:
  // Indices: the destructive button (when given) 0, the others next, the cancel button last.
  ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate, std::string cancelButtonTitle,
              std::string destructiveButtonTitle, std::vector<std::string> otherButtonTitles = {});
  ~ActionSheet() override;

  const std::string& title() const { return title_; }
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  std::string buttonTitle(int index) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  int destructiveButtonIndex() const { return destructiveIndex_; }
  const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }

  // Shown over the screen whatever the view (it names the window the sheet belongs to).
  void showInView(View* view);
  void dismiss(int buttonIndex, bool animated);
  bool isVisible() const { return visible_; }
  static std::vector<std::shared_ptr<ActionSheet>> visibleSheets();

  void layoutSubviews() override;
  void draw(DrawingContext& context, const Rect& rect) override;

 private:
  void tapped(int index);
  void finish(int index, bool animated);

  std::string title_;
  std::weak_ptr<ActionSheetDelegate> delegate_;
  int cancelIndex_ = -1, destructiveIndex_ = -1;
  std::shared_ptr<Label> titleLabel_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::shared_ptr<Window> window_;
  bool visible_ = false;
  double height_ = 0;
};

}  // namespace ui
