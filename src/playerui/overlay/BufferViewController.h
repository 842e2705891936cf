// The buffering view shown over the film while the player waits for data: a spinner and a
// text ("加载中...", "缓冲 37%" ...) that the application object starts, writes and removes.
#pragma once

#include <memory>

#include "ui/view/ActivityIndicatorView.h"
#include "ui/view/Label.h"
#include "ui/view/ViewController.h"

namespace playerui {

class BufferViewController : public ui::ViewController {
 public:
  // Builds the view (140 x 40 points): the spinner at the left, the text beside it.
  void loadView() override;

  const std::shared_ptr<ui::ActivityIndicatorView>& bufferIndicator() const { return bufferIndicator_; }
  void setBufferIndicator(std::shared_ptr<ui::ActivityIndicatorView> v) { bufferIndicator_ = std::move(v); }
  const std::shared_ptr<ui::Label>& bufferPercentLabel() const { return bufferPercentLabel_; }
  void setBufferPercentLabel(std::shared_ptr<ui::Label> l) { bufferPercentLabel_ = std::move(l); }

 private:
  std::shared_ptr<ui::ActivityIndicatorView> bufferIndicator_;
  std::shared_ptr<ui::Label> bufferPercentLabel_;
};

}  // namespace playerui
