// The pull-to-refresh header above a scroll view's content: pulling the content down past the
// trigger distance and letting go asks the delegate to refresh, and the header stays open,
// spinning, until told that loading has finished; it shows when the content was last updated.
#pragma once

#include <memory>

#include "ui/Value.h"
#include "ui/view/ActivityIndicatorView.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/ScrollView.h"

namespace ui {

class RefreshHeaderView;

class RefreshHeaderDelegate {
 public:
  virtual ~RefreshHeaderDelegate() = default;
  virtual void refreshHeaderDidTriggerRefresh(RefreshHeaderView&) = 0;
  virtual bool refreshHeaderIsLoading(RefreshHeaderView&) = 0;
  virtual Date refreshHeaderLastUpdated(RefreshHeaderView&) { return Date::now(); }
};

class RefreshHeaderView : public View {
 public:
  enum class State { Normal, Pulling, Loading };
  static constexpr double kTriggerDistance = 65;
  static constexpr double kLoadingHeight = 60;

  // Usually (0, -height, width, height) inside the scroll view: its content sits at the bottom.
  explicit RefreshHeaderView(const Rect& frame);

  void setDelegate(std::weak_ptr<RefreshHeaderDelegate> delegate) { delegate_ = std::move(delegate); }
  State state() const { return state_; }
  void refreshLastUpdatedDate();

  // The owner forwards these from its scroll view's delegate calls.
  void scrollViewDidScroll(ScrollView& scrollView);
  void scrollViewDidEndDragging(ScrollView& scrollView);
  void scrollViewDataSourceDidFinishLoading(ScrollView& scrollView);

  const std::shared_ptr<Label>& statusLabel() const { return status_; }
  const std::shared_ptr<Label>& lastUpdatedLabel() const { return updated_; }

  void layoutSubviews() override;

 private:
  void setState(State s);

  State state_ = State::Normal;
  std::shared_ptr<Label> status_, updated_;
  std::shared_ptr<ImageView> arrow_;
  std::shared_ptr<ActivityIndicatorView> spinner_;
  std::weak_ptr<RefreshHeaderDelegate> delegate_;
};

}  // namespace ui
