// Alert views: a title, a message and buttons in a panel over a dimmed screen, in a window
// above every other; a tap on a button tells the delegate its index and dismisses the alert.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/view/Button.h"
#include "ui/view/Label.h"
#include "ui/view/View.h"

namespace ui {

class AlertView;
class Window;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void alertViewClickedButton(AlertView&, int buttonIndex) { (void)buttonIndex; }
  virtual void alertViewWillPresent(AlertView&) {}
  virtual void alertViewDidPresent(AlertView&) {}
  virtual void alertViewWillDismiss(AlertView&, int buttonIndex) { (void)buttonIndex; }
  virtual void alertViewDidDismiss(AlertView&, int buttonIndex) { (void)buttonIndex; }
};

class AlertView : public View {
 public:
  // Buttons: the cancel button first (index 0) when given, then the others in order.
  AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
            std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});
  ~AlertView() override;

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  void setMessage(std::string message);
  void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }
  int addButton(std::string title);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  std::string buttonTitle(int index) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  int firstOtherButtonIndex() const;

  // Shows it (kept alive until dismissed); alerts shown later lie above earlier ones.
  void show();
  // As if the button was tapped, without telling the delegate of a click.
  void dismiss(int buttonIndex, bool animated);
  bool isVisible() const { return visible_; }
  // The alerts on screen, oldest first.
  static std::vector<std::shared_ptr<AlertView>> visibleAlerts();

  // The button views (tests tap them).
  const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }

  void layoutSubviews() override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  void tapped(int index);
  void finish(int index, bool animated);

  std::string title_, message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  int cancelIndex_ = -1;
  std::shared_ptr<Label> titleLabel_, messageLabel_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::shared_ptr<Window> window_;
  bool visible_ = false;
};

}  // namespace ui
