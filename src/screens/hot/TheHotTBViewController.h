// The first tab's root: a table of six rows, the auto-advancing banner in row 0 and one poster
// strip in each of rows 1 to 5. A strip's items come from this run's archive, else (offline)
// from the feed's cached copy, else from the catalogue host; a fetched strip is archived for
// the rest of the run. A tapped poster opens the details screen, a strip's title button the
// category page; scrolling down hides the navigation and tab bars, scrolling up shows them. A
// strip or the banner that a failed feed leaves with nothing to show brings the network message.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/Value.h"
#include "ui/view/RefreshHeaderView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/TableViewController.h"

namespace app {
class PosterLoader;
}

namespace screens::hot {

class CycleScrollViewController;

class TheHotTBViewController : public ui::TableViewController, public ui::RefreshHeaderDelegate {
 public:
  static constexpr int kStrips = 5;
  static constexpr size_t kMaxItems = 20;
  static constexpr double kBannerRowHeight = 160;
  static constexpr double kStripRowHeight = 291;
  static constexpr double kBarsThreshold = 20;
  static constexpr double kRefreshSeconds = 1.0;

  explicit TheHotTBViewController(app::PosterLoader* loader = nullptr);
  ~TheHotTBViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  int numberOfRows(ui::TableView&, int) override { return kStrips + 1; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& table, const ui::IndexPath& path) override;
  double heightForRow(ui::TableView&, const ui::IndexPath& path) override;
  void scrollViewDidScroll(ui::ScrollView& sv) override;
  void scrollViewDidEndDragging(ui::ScrollView& sv, bool willDecelerate) override;

  void refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) override;
  bool refreshHeaderIsLoading(ui::RefreshHeaderView&) override { return reloading_; }
  void doneLoadingTableViewData();
  // A strip or the banner has nothing to show after its feed failed: the network message,
  // once a load round (the screen's first load, then each refresh).
  void tellLoadFailed();
  bool failureTold() const { return failureTold_; }

  // "theHotVideoDetailsNotify": opens the details screen of the tapped poster.
  void showVideoDetails(const ui::Value& userInfo);
  // A strip's title button (index 0 to 4).
  void showCateFromHot(int strip);

  // The strip's items as they were laid out (at most kMaxItems) and its content width.
  static double stripContentWidth(size_t items);
  static ui::Rect itemFrame(size_t index);

  const std::array<std::string, kStrips>& cateFeedArr() const { return cateFeedArr_; }
  const std::array<std::string, kStrips>& cateTitleArr() const { return cateTitleArr_; }
  const std::array<std::string, kStrips>& catePushArr() const { return catePushArr_; }
  bool isConnection() const { return isConnection_; }
  bool isReloading() const { return reloading_; }
  double previousOffSet() const { return previousOffSet_; }
  const std::shared_ptr<CycleScrollViewController>& cycleScrollViewController() const { return banner_; }
  // The strip archive's path for strip k ("TheHotDir/<feed name less .xml>").
  std::string archivePath(int strip) const;
  std::string xmlCachePath(int strip) const;

 private:
  void fillStrip(int strip, const std::shared_ptr<ui::ScrollView>& sv, const ui::Array& items);
  void loadStrip(int strip, const std::shared_ptr<ui::ScrollView>& sv);

  app::PosterLoader* loader_;
  std::shared_ptr<ui::RefreshHeaderView> refreshHeaderView_;
  bool reloading_ = false;
  std::shared_ptr<ui::ImageView> logoImageView_;
  std::shared_ptr<CycleScrollViewController> banner_;
  std::array<std::string, kStrips> cateFeedArr_, cateTitleArr_, catePushArr_;
  bool isUseDivideBtn_ = true;
  bool isConnection_ = false;
  bool failureTold_ = false;
  double previousOffSet_ = 0;
  // Strips parsed this run (the archive's content) and fetches under way, by strip.
  std::array<std::optional<ui::Array>, kStrips> parsed_;
  std::array<bool, kStrips> inFlight_{};
  std::array<std::weak_ptr<ui::ScrollView>, kStrips> stripViews_;
};

}  // namespace screens::hot
