// The status-bar message on screen: each toast is a label in the key window, grown and shrunk
// by view animations as the toolbox's sequence asks. Its frame is taken on the screen as the
// phone is held: while the screen is turned (a film plays in landscape) the label is turned with
// it and stands upright below the turned status bar, as it does in portrait.
#pragma once

#include <map>
#include <memory>

#include "app/shell/StatusBarToast.h"
#include "ui/view/Label.h"

namespace app {

class StatusBarToastPresenter : public ToastPresenter {
 public:
  double statusBarHeight() override;
  double keyWindowWidth() override;
  int addLabel(const std::string& text, const ToastFrame& frame, const ToastStyle& style) override;
  void animateHeight(int label, double height, double seconds, std::function<void()> done) override;
  void removeLabel(int label) override;

  // The label of a handle (null once removed).
  std::shared_ptr<ui::Label> label(int handle) const;

 private:
  struct Shown {
    std::shared_ptr<ui::Label> label;
    ToastFrame frame;  // on the screen as the phone is held
  };
  std::map<int, Shown> labels_;
  int next_ = 0;
};

}  // namespace app
