// Scroll views: content size, offset and insets; dragging by a pan that takes the touch from the
// content; deceleration, bounce and paging on the run loop's clock; animated offsets; scroll
// indicators; the delegate's scrolling calls; wheel scrolling on the desktop.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/view/GestureRecognizer.h"
#include "ui/view/View.h"

namespace ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewWillBeginDragging(ScrollView&) {}
  virtual void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) { (void)willDecelerate; }
  virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

class ScrollView : public View {
 public:
  // Deceleration per millisecond of the velocity after a fling.
  static constexpr double kDecelerationNormal = 0.998;
  static constexpr double kDecelerationFast = 0.99;

  ScrollView();
  explicit ScrollView(const Rect& frame);
  ~ScrollView() override;

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size);
  Point contentOffset() const { return bounds().origin; }
  // Animated: over 0.3 s with a scroll call per frame and the end-of-animation call.
  void setContentOffset(Point offset, bool animated = false);
  EdgeInsets contentInset() const { return inset_; }
  void setContentInset(const EdgeInsets& inset);
  // The offsets the content may rest at.
  Point minimumContentOffset() const;
  Point maximumContentOffset() const;

  bool bounces() const { return bounces_; }
  void setBounces(bool on) { bounces_ = on; }
  bool alwaysBounceVertical() const { return alwaysBounceV_; }
  void setAlwaysBounceVertical(bool on) { alwaysBounceV_ = on; }
  bool alwaysBounceHorizontal() const { return alwaysBounceH_; }
  void setAlwaysBounceHorizontal(bool on) { alwaysBounceH_ = on; }
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool on) { paging_ = on; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool on);
  bool showsHorizontalScrollIndicator() const { return showsH_; }
  void setShowsHorizontalScrollIndicator(bool on) { showsH_ = on; }
  bool showsVerticalScrollIndicator() const { return showsV_; }
  void setShowsVerticalScrollIndicator(bool on) { showsV_ = on; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool on) { scrollsToTop_ = on; }
  double decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(double rate);

  bool isDragging() const { return dragging_; }
  bool isDecelerating() const {
    return motion_ == Motion::Decelerate || motion_ == Motion::Bounce || motion_ == Motion::Page;
  }
  bool isTracking() const;

  // Scrolls as little as needed to show rect (content coordinates).
  void scrollRectToVisible(const Rect& rect, bool animated);
  void flashScrollIndicators();
  // Stops a fling, a bounce or an offset animation where it is.
  void stopScrolling();

  void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
  PanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }

  // One wheel step (points): scrolls within the limits; false when this view cannot scroll
  // that way (an outer scroll view may).
  bool scrollByWheel(double dx, double dy);

  void setBounds(const Rect& bounds) override;
  std::string describe() const override;

 protected:
  void drawOverlay(DrawingContext& context, const Rect& rect) override;
  // Called after every change of the offset (before the delegate hears of it).
  virtual void contentOffsetChanged() {}

 private:
  enum class Motion { None, Decelerate, Bounce, Page, Animate };

  void setup();
  void handlePan(PanGestureRecognizer& pan);
  bool canScrollHorizontally() const;
  bool canScrollVertically() const;
  Point clampOffset(Point p) const;
  void startMotion(Motion m);
  bool step(uint64_t now);
  void endMotion(bool notify);
  void tweenTo(Point target, double seconds, Motion m);
  void showIndicators();
  // True when a scroll bar would be drawn: its axis shows one and the content is longer than the view.
  bool hasIndicator() const;
  void setOffsetInternal(Point p);

  Size contentSize_;
  EdgeInsets inset_;
  bool bounces_ = true;
  bool alwaysBounceV_ = false;
  bool alwaysBounceH_ = false;
  bool paging_ = false;
  bool scrollEnabled_ = true;
  bool showsH_ = true;
  bool showsV_ = true;
  bool scrollsToTop_ = true;
  double decelerationRate_ = kDecelerationNormal;

  bool dragging_ = false;
  Point dragStartOffset_;
  Motion motion_ = Motion::None;
  uint64_t link_ = 0;
  uint64_t lastStep_ = 0;
  Point velocity_;  // points per second of the content offset
  Point tweenFrom_, tweenTo_;
  uint64_t tweenStart_ = 0;
  double tweenMs_ = 0;
  uint64_t indicatorsUntil_ = 0;
  uint64_t indicatorLink_ = 0;
  bool notifyingScroll_ = false;

  std::shared_ptr<PanGestureRecognizer> pan_;
  std::weak_ptr<ScrollViewDelegate> delegate_;
};

}  // namespace ui
