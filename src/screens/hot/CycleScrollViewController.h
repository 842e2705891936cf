// The hot tab's banner: six featured programmes, one picture a page, advancing by themselves
// every 5 s and wrapping from the last to the first; they can be swiped by hand, and a tap
// opens the programme's details. Eight pages lie side by side: pages 1 to 6 show items 0 to 5,
// page 0 repeats item 5 and page 7 repeats item 0, so a swipe past either end lands on a copy
// from which the pager jumps to the real page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/BroloPageControl.h"
#include "ui/RunLoop.h"
#include "ui/Value.h"
#include "ui/view/ImageView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/ViewController.h"

namespace app {
class PosterLoader;
}

namespace screens::hot {

// One banner page and the programme it stands for.
class ScrollImageView : public ui::ImageView {
 public:
  using ui::ImageView::ImageView;
  std::string videoID, videoName, imageURL, videoNumberStr, videoType;
  int videoInsideID = 0;
};

class CycleScrollViewController : public ui::ViewController, public ui::ScrollViewDelegate {
 public:
  static constexpr int kItems = 6;
  static constexpr int kPages = kItems + 2;
  static constexpr double kAdvanceSeconds = 5.0;
  static constexpr double kOfflineDelaySeconds = 1.0;
  static constexpr const char* kFeedPath = "/scrollviewdisplay.xml";
  static constexpr const char* kCacheName = "scrollviewdisplay.xml";

  explicit CycleScrollViewController(app::PosterLoader* loader = nullptr);
  ~CycleScrollViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Loads the banner feed: from the catalogue host when connected, else from its cached copy
  // (the pages then appear 1 s later). Only a reply that parses to items is kept.
  void theHotScrollDownload(const std::string& url, bool connected);
  // Builds the eight pages from exactly six items; any other count builds none.
  void loadScrollData(const std::vector<ui::Dictionary>& items);
  // Restarts the 5 s auto-advance.
  void imageLoaded();
  void scrollImageForTime();

  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void scrollViewDidEndDecelerating(ui::ScrollView&) override;

  // What a tapped page does (the hot tab opens the details screen).
  std::function<void(const ScrollImageView&)> onPageTap;
  // The banner's feed failed while the banner shows no page.
  std::function<void()> onLoadFailed;

  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<app::BroloPageControl>& pageControl() const { return pageControl_; }
  int kPageNow() const { return kPageNow_; }
  bool isTimerRunning() const { return timer_ && timer_->isValid(); }
  std::vector<std::shared_ptr<ScrollImageView>> pages() const;

 private:
  void stopTimer();
  void showPage(int page, bool animated);

  app::PosterLoader* loader_;
  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<app::BroloPageControl> pageControl_;
  std::shared_ptr<ui::ImageView> pageControlBG_;
  int kPageNow_ = 0;
  std::shared_ptr<ui::Timer> timer_;
  uint64_t generation_ = 0;  // bumped by every page build; older image answers are dropped
};

}  // namespace screens::hot
