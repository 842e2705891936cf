// The details screen's tab bar: "简介", "剧集" and "推荐" over a thin line, with an indicator that
// slides under the chosen tab. A tap posts "detailsCateShowNotify" with the tab's number under
// "detailsCateShowKey", sent by the screen the bar belongs to.
#pragma once

#include <memory>

#include "ui/view/Button.h"
#include "ui/view/View.h"

namespace screens {

class CateView : public ui::View {
 public:
  using ui::View::View;
  static constexpr double kIndicatorSeconds = 0.3;

  std::shared_ptr<ui::Button> introBtn;      // tag 0
  std::shared_ptr<ui::Button> episodeBtn;    // tag 1
  std::shared_ptr<ui::Button> recommendBtn;  // tag 2
  std::shared_ptr<ui::View> underLine;
  std::shared_ptr<ui::View> underIndicator;
  // The screen whose notification the bar posts.
  const void* screen = nullptr;

  // Builds the bar on its first pass.
  void layoutSubviews() override;
  // Builds the bar now if no layout pass has yet.
  void build();
  void btnSelected(ui::Button& sender);
  // Shows "剧集" as chosen without telling anyone.
  void episodeForRecomend();
  // The tag of the selected tab (-1 before the bar is built).
  int selectedTab() const;

 private:
  void selectTab(int tag);
  bool built_ = false;
};

}  // namespace screens
