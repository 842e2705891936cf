// The page of one category: a sort bar, an options panel (kind, area, year), and a grid of
// poster tiles filled fifteen at a time from the search host, with a load-more footer at the
// end of the grid and a pull-to-refresh header above it. A tapped tile asks for the details
// screen of its film.
//
// Main thread only: replies, parse results, timers and observers hold the page weakly, and a
// reply of a query the user has since replaced is dropped.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/VideoRecords.h"
#include "screens/category/CategoryModel.h"
#include "screens/category/SingleOptionContentViewController.h"
#include "screens/category/VideoOptionViewController.h"
#include "screens/category/VideoSortButton.h"
#include "screens/category/VideoSortViewController.h"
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
class ParseOperation;
}  // namespace app
namespace ui {
class OperationQueue;
}

namespace screens::category {

class CategoryContentViewController : public ui::ViewController,
                                      public ui::ScrollViewDelegate,
                                      public ui::RefreshHeaderDelegate,
                                      public CategoryPaging {
 public:
  static constexpr double kSortBarHeight = 37;
  static constexpr double kOriginalContentHeight = 697;
  static constexpr double kFooterHeight = 50;
  static constexpr double kRowPitch = 127;
  static constexpr double kOptionRowHeight = 40;
  static constexpr double kPanelSeconds = 0.3;
  static constexpr double kBatchDelay = 0.5;
  static constexpr double kLoadingSeconds = 2.0;
  static constexpr double kRefreshDelay = 1.0;
  static constexpr const char* kTextLoading = "向上拖拽加载视频";
  static constexpr const char* kAll = "全部";
  // The picture an empty result shows in the grid.
  static constexpr const char* kNoResultPicture = "SearchNo";

  // useDivideBtn is NO for "电影", YES for the others (kept for the details screen). Posters
  // come through loader when given (it must outlive the page), else the application's loader.
  explicit CategoryContentViewController(bool useDivideBtn, app::PosterLoader* loader = nullptr);
  ~CategoryContentViewController() override;

  // ---- Identity and opening (the opener sets both names before the push).
  std::string naviTitle;
  std::string categoryNameStr;
  bool isDivideBtn = true;
  std::shared_ptr<ui::ImageView> logoImageView;
  void setNaviTitle(std::string title) { naviTitle = std::move(title); }
  void setCategoryNameStr(std::string name) { categoryNameStr = std::move(name); }

  // ---- Feed and parsing (the paging counters come from CategoryPaging).
  std::vector<app::VideoBasicRecord> videoRecords;  // the records of the reply in hand
  std::shared_ptr<ui::OperationQueue> queue;        // runs the current reply's parse
  std::shared_ptr<app::ParseOperation> parser;      // the parse of the last reply

  // ---- The grid.
  std::shared_ptr<ui::ScrollView> categoryContentScrollView;
  // The batch in hand: tile key (videoItemNumOnScrollView + index in the batch) to its tile.
  std::map<int, std::shared_ptr<VideoItemViewController>> castDic;
  bool isSortOrOptionFlag = false;  // the next load-more first recomputes the remaining count
  double videoItemAddOriginalHeight = 0;
  double orignialScrollContentY = kOriginalContentHeight;
  double orignialFreshHeaderY = 0;
  // The load-more footer at the end of the grid and its parts.
  std::shared_ptr<ui::View> refreshHeaderView;
  std::shared_ptr<ui::Label> refreshLabel;
  std::shared_ptr<ui::ImageView> refreshArrow;
  std::shared_ptr<ui::ActivityIndicatorView> refreshSpinner;
  std::string textLoading = kTextLoading;
  bool isLoading = false;
  bool isDragging = false;
  // The pull-to-refresh header above the grid and its "reloading" answer.
  std::shared_ptr<ui::RefreshHeaderView> _refreshHeaderView;
  bool _reloading = false;

  // ---- Sort and options.
  int sortInt = 2;                                                      // "sb"
  std::string optionKindContent, optionZoneContent, optionTimeContent;  // "stp", "ar", "ft", encoded
  std::string optionKindContentDisplay = kAll, optionZoneContentDisplay = kAll, optionTimeContentDisplay = kAll;
  bool isSort = true;           // the next reply is laid out by the grid reset
  bool isOption = false;        // the next reply is laid out under the open options panel
  bool isSortSelected = false;  // the drop-down sort panel is open (nothing opens it)
  bool isOptionSelected = false;
  ui::Value optionDic;  // the category's option rows; null when the list has none
  int rowNumber = 0;
  std::shared_ptr<VideoOptionViewController> videoOptionViewController;                  // the open panel
  std::shared_ptr<SingleOptionContentViewController> singleOptionContentViewController;  // the strip being built
  std::shared_ptr<VideoSortViewController> videoSortViewController;                      // always empty
  // The sort bar's buttons (更新, 热门, 评分) and the navigation bar's option button.
  std::shared_ptr<ui::Button> hotestBtn, newestBtn, numberBtn, optionButton;
  // The older row of sort buttons under the bar, and their holder.
  std::shared_ptr<ui::View> sortBackgroundView;
  std::shared_ptr<VideoSortButton> hotSortBtn, updateSortBtn, gradeSortBtn;

  // ---- Life cycle and navigation.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void initLogo();
  void addBarbuttonItem();
  void backAction();

  // ---- The query and its replies.
  // Requests the current page of the current query.
  void initCategoryInfoDownload();
  void handleTotalNum(std::optional<int> total);
  void handleError();
  // "categoryVideoDetailsNotify": opens the details screen of one of this page's tiles.
  void showVideoDetails(const ui::Value& userInfo);

  // ---- The sort bar.
  void addSortViewOnTop();
  void initSortFeedContent();
  // A tap on the bar: 0 热门, 1 更新, 2 评分.
  void sortDidChange(int tag);
  // The grid reset: n empty tiles from the top of the grid.
  void addForScrollViewForVideoItemsSort(int n);
  void initSortBtns();
  void sortAction(VideoSortButton& sender);

  // ---- The options panel.
  void loadVideoCategoryPlistInfo();
  void initOptionFeedContent();
  void showAndHiddenOption();
  void addOptionView();
  void removeOptionView();
  // A title of panel row `row` was picked.
  void searchOption(int row, const std::string& title);
  void setOptionFeedAccording(int row, const std::string& title);
  // The option tile layout: n empty tiles under the open panel.
  void addForScrollViewForVideoItemsOption(int n);
  // The rows of optionDic, each row's titles in order.
  std::vector<std::vector<std::string>> optionRows() const { return category::optionRows(optionDic); }

  // ---- The grid, paging and refresh.
  void handleLoadedVideoInfo(const std::vector<app::VideoBasicRecord>& records);
  void addPullToRefreshHeader();
  // What the end of a drag at the bottom of the grid does.
  void pullUpAtBottom();
  void startLoading();
  void refresh();
  void stopLoading();
  void stopLoadingComplete();
  void pullSound();
  void playVideoLoadedSound();
  void reloadTableViewDataSource();
  void doneLoadingTableViewData();

  // ScrollViewDelegate (the grid).
  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void scrollViewDidScroll(ui::ScrollView&) override;
  void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;
  // RefreshHeaderDelegate (the header above the grid).
  void refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) override;
  bool refreshHeaderIsLoading(ui::RefreshHeaderView&) override { return _reloading; }

  // Every tile in the grid, in the order it was laid out.
  const std::vector<std::shared_ptr<VideoItemViewController>>& tiles() const { return tiles_; }
  size_t tileCount() const { return tiles_.size(); }

 private:
  class ParseDelegate;
  // What a request was for: the first page of a query, a load-more batch, or the current page
  // again (the pull-to-refresh).
  enum class Batch { FirstPage, LoadMore, Refresh };

  std::weak_ptr<CategoryContentViewController> weakSelf() {
    return std::static_pointer_cast<CategoryContentViewController>(shared_from_this());
  }
  CategoryQuery currentQuery() const;
  void sendQuery(Batch kind);
  void replyArrived(uint64_t generation, Batch kind, const ui::HttpResponse& reply);
  // One parsed reply on the main thread: its layout, its tiles filled, its total.
  void replyParsed(uint64_t generation, Batch kind, const std::vector<app::VideoBasicRecord>& records,
                   std::optional<int> total, bool errorSeen);
  void startNewQuery();
  void removeTiles();
  std::shared_ptr<VideoItemViewController> addTile(const ui::Rect& frame);
  void moveTiles(double dy);
  void addCover(double y);
  void removeCovers();
  void showNoResult();
  void buildBatch(uint64_t generation);
  void loadMoreFailed();
  void playSound(const char* name);
  double tileShift() const { return kOptionRowHeight * rowNumber - kOptionRowHeight; }

  app::PosterLoader* loader_;
  uint64_t generation_ = 0;        // bumped by every new query; older replies are dropped
  uint64_t request_ = 0;           // the feed request in flight
  NetworkActivityShare activity_;  // on while the current query's request is out
  std::shared_ptr<ParseDelegate> parseDelegate_;
  std::vector<std::shared_ptr<VideoItemViewController>> tiles_;  // every tile in the grid
  std::optional<CategoryPaging::Step> loadStep_;                 // the load-more under way
  ui::ObserverId detailsObserver_ = 0;
};

}  // namespace screens::category
