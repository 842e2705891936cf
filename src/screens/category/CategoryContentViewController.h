// The page of one category: a sort bar, an options panel (kind, area, year), and a grid of
// poster tiles filled fifteen at a time from the search host, with a load-more footer at the
// end of the grid and a pull-to-refresh header above it. A tapped tile asks for the details
// screen of its film.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/VideoRecords.h"
#include "screens/category/CategoryModel.h"
#include "screens/common/NetworkActivityShare.h"
#include "screens/common/VideoItemViewController.h"
#include "ui/HttpClient.h"
#include "ui/NotificationCenter.h"
#include "ui/view/ActivityIndicatorView.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/RefreshHeaderView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/ViewController.h"

namespace app {
class PosterLoader;
}
namespace ui {
class OperationQueue;
}

namespace screens::category {

class CategoryContentViewController : public ui::ViewController,
                                      public ui::ScrollViewDelegate,
                                      public ui::RefreshHeaderDelegate {
 public:
  static constexpr double kSortBarHeight = 37;
  static constexpr double kOriginalContentHeight = 697;
  static constexpr double kFooterHeight = 50;
  static constexpr double kRowPitch = 127;
  static constexpr double kOptionRowHeight = 40;
  static constexpr double kBatchDelay = 0.5;
  static constexpr double kLoadingSeconds = 2.0;
  static constexpr double kRefreshDelay = 1.0;
  static constexpr const char* kTextLoading = "向上拖拽加载视频";

  // useDivideBtn is NO for "电影", YES for the others (kept for the details screen). Posters
  // come through loader when given (it must outlive the page), else the application's loader.
  explicit CategoryContentViewController(bool useDivideBtn, app::PosterLoader* loader = nullptr);
  ~CategoryContentViewController() override;

  void setNaviTitle(std::string title) { naviTitle_ = std::move(title); }
  void setCategoryNameStr(std::string name) { categoryNameStr_ = std::move(name); }
  const std::string& naviTitle() const { return naviTitle_; }
  bool isDivideBtn() const { return isDivideBtn_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Requests the current page of the current query.
  void initCategoryInfoDownload();
  // The sort bar: 0 热门, 1 更新, 2 评分.
  void sortDidChange(int tag);
  // The options panel.
  void showAndHiddenOption();
  void searchOption(int row, const std::string& title);
  // One load-more, as a drag that ends at the bottom of the grid starts it.
  void pullUpAtBottom();
  void backAction();

  // ScrollViewDelegate (the grid).
  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void scrollViewDidScroll(ui::ScrollView&) override;
  void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;
  // RefreshHeaderDelegate (the header above the grid).
  void refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) override;
  bool refreshHeaderIsLoading(ui::RefreshHeaderView&) override { return reloading_; }

  // For tests and scripts.
  const CategoryQuery& query() const { return query_; }
  const CategoryPaging& paging() const { return paging_; }
  size_t tileCount() const { return tiles_.size(); }
  const std::vector<std::shared_ptr<VideoItemViewController>>& tiles() const { return tiles_; }
  bool isLoading() const { return isLoading_; }
  bool isOptionSelected() const { return isOptionSelected_; }
  const std::shared_ptr<ui::ScrollView>& grid() const { return grid_; }
  const std::shared_ptr<ui::Label>& footerLabel() const { return refreshLabel_; }
  const std::shared_ptr<ui::View>& footer() const { return refreshHeaderView_; }
  const std::vector<std::vector<std::string>>& optionRows() const { return optionRows_; }

 private:
  class ParseDelegate;
  enum class Batch { FirstPage, LoadMore, Refresh };

  std::weak_ptr<CategoryContentViewController> weakSelf() {
    return std::static_pointer_cast<CategoryContentViewController>(shared_from_this());
  }
  void addSortViewOnTop();
  void addBarbuttonItem();
  void addPullToRefreshHeader();
  void initLogo();
  void sendQuery(Batch kind);
  void replyArrived(uint64_t generation, Batch kind, const ui::HttpResponse& reply);
  void handleLoadedVideoInfo(uint64_t generation, Batch kind, std::vector<app::VideoBasicRecord> records);
  void handleTotalNum(uint64_t generation, std::optional<int> total);
  void handleError();
  void startNewQuery();
  void removeTiles();
  std::shared_ptr<VideoItemViewController> addTile(const ui::Rect& frame);
  void layoutFirstPage(int n);
  void startLoading();
  void buildBatch(uint64_t generation);
  void stopLoading();
  void loadMoreFailed();
  void addOptionView();
  void removeOptionView();
  void showVideoDetails(const ui::Value& userInfo);
  void playSound(const char* name);
  double tileShift() const { return kOptionRowHeight * static_cast<double>(optionRows_.size()) - kOptionRowHeight; }

  app::PosterLoader* loader_;
  bool isDivideBtn_;
  std::string naviTitle_, categoryNameStr_;
  CategoryQuery query_;
  CategoryPaging paging_;
  uint64_t generation_ = 0;        // bumped by every new query; older replies are dropped
  uint64_t request_ = 0;           // the feed request in flight
  NetworkActivityShare activity_;  // on while the current query's request is out
  std::shared_ptr<ui::OperationQueue> queue_;
  std::shared_ptr<ParseDelegate> parseDelegate_;

  std::shared_ptr<ui::ScrollView> grid_;
  std::vector<std::shared_ptr<VideoItemViewController>> tiles_;    // every tile in the grid
  std::vector<std::shared_ptr<VideoItemViewController>> castDic_;  // the batch in hand
  bool isSort_ = true, isOption_ = false, isSortOrOptionFlag_ = false;
  bool isLoading_ = false, isDragging_ = false, reloading_ = false;
  std::optional<CategoryPaging::Step> loadStep_;
  double videoItemAddOriginalHeight_ = 0;
  double orignialFreshHeaderY_ = 0;

  std::shared_ptr<ui::View> refreshHeaderView_;
  std::shared_ptr<ui::Label> refreshLabel_;
  std::shared_ptr<ui::ImageView> refreshArrow_;
  std::shared_ptr<ui::ActivityIndicatorView> refreshSpinner_;
  std::shared_ptr<ui::RefreshHeaderView> topHeader_;

  std::shared_ptr<ui::Button> hotestBtn_, newestBtn_, numberBtn_, optionButton_;
  std::shared_ptr<ui::ImageView> logoImageView_;

  std::vector<std::vector<std::string>> optionRows_;
  std::string optionDisplay_[3] = {"全部", "全部", "全部"};
  bool isOptionSelected_ = false;
  std::shared_ptr<ui::View> optionPanel_, optionCover_;

  ui::ObserverId detailsObserver_ = 0;
};

}  // namespace screens::category
