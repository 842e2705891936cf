// The episode picker: a scroll view the application object fills with one button per episode;
// any scrolling of the list sets the panel's countdown back, as a touch does.
#pragma once

#include <memory>

#include "playerui/overlay/BaseControlViewController.h"
#include "ui/view/ScrollView.h"

namespace playerui {

class EpisodeViewController : public BaseControlViewController, public ui::ScrollViewDelegate {
 public:
  // Builds the picker's view (230 x 140 points) with its scroll view filling it.
  void loadView() override;
  void viewDidLoad() override;
  void scrollViewDidScroll(ui::ScrollView& scrollView) override;

  const std::shared_ptr<ui::ScrollView>& episodeScrollView() const { return episodeScrollView_; }
  void setEpisodeScrollView(std::shared_ptr<ui::ScrollView> v) { episodeScrollView_ = std::move(v); }

 private:
  std::shared_ptr<ui::ScrollView> episodeScrollView_;
};

}  // namespace playerui
