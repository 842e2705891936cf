// The search tab's root screen: a search bar of its own with suggestions while the user types,
// up to three rows of hot keywords (fetched on every appearance, kept in the settings database
// for use offline, refreshed by pulling the page down) and the most recent search texts with
// a button that clears them. Every search sends one query to the search host and pushes a
// SearchResultViewController with the records of its reply.
//
// Each kind of request (hot keywords, search, suggestions) has its own request, reply and parse:
// a newer request of a kind replaces the older one, whose reply is dropped, so no reply is ever
// read as another kind's. The status bar's spinner turns while a request is out; a search that
// fails (no network, a time-out, an error reply) brings the network message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/data/FMDBTool.h"
#include "app/data/VideoRecords.h"
#include "screens/common/NetworkActivityShare.h"
#include "ui/HttpClient.h"
#include "ui/OperationQueue.h"
#include "ui/view/Button.h"
#include "ui/view/RefreshHeaderView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/SearchBar.h"
#include "ui/view/SearchDisplayController.h"
#include "ui/view/TableView.h"
#include "ui/view/ViewController.h"

namespace app {
class PosterLoader;
}

namespace screens::search {

class SearchResultViewController;

// A hot keyword's button: title left-aligned, cut in the middle.
class HotSearchBtn : public ui::Button {
 public:
  explicit HotSearchBtn(const ui::Rect& frame);
};

// A history text's button: title centred, cut at the end.
class HistorySearchBtn : public ui::Button {
 public:
  explicit HistorySearchBtn(const ui::Rect& frame);
};

class FindViewController : public ui::ViewController,
                           public ui::SearchBarDelegate,
                           public ui::SearchDisplayDelegate,
                           public ui::TableViewDataSource,
                           public ui::TableViewDelegate,
                           public ui::RefreshHeaderDelegate {
 public:
  static constexpr const char* kName = "FindViewController";
  static constexpr const char* kPlaceholder = "输入片名，主演，导演或关键字";
  // The most search texts the history keeps; older ones go when a new one comes.
  static constexpr size_t kHistoryLimit = 50;
  static constexpr double kRequestTimeoutSeconds = 10;
  static constexpr double kSuggestTimeoutSeconds = 30;
  static constexpr double kHotTop = 100, kHistoryTop = 335, kRowStep = 51, kButtonHeight = 31;

  FindViewController();
  // Result screens get their posters through loader (which must outlive them).
  explicit FindViewController(app::PosterLoader& loader);
  ~FindViewController() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // The four ways to search.
  void doSearch(const std::string& typed);            // the keyboard's search key
  void search(ui::Button& keywordButton);             // a hot keyword or history button
  void doSensitiveSearch(const std::string& chosen);  // a suggestion row
  void cleanHistorySearchContent();
  void initHotVideoFindDownload();

  // Frames of the keyword layouts for texts of the given widths on a screen W points wide:
  // hot keywords (at most three rows) and history (at most rowLimit rows); a text not shown
  // has no frame (the lists are cut there).
  static std::vector<ui::Rect> hotKeywordFrames(const std::vector<double>& widths, double W);
  static std::vector<ui::Rect> historyFrames(const std::vector<double>& widths, double W, int rowLimit);

  const std::vector<std::string>& sensitiveListContent() const { return sensitiveListContent_; }
  bool isSearch() const { return isSearch_; }
  const std::string& searchContentStr() const { return searchContentStr_; }
  const std::shared_ptr<ui::ScrollView>& findScrollView() const { return findScrollView_; }
  const std::shared_ptr<ui::SearchBar>& videoSearchBar() const { return videoSearchBar_; }
  const std::shared_ptr<ui::SearchDisplayController>& searchDisplayController() const { return display_; }
  std::vector<std::shared_ptr<ui::Button>> hotButtons() const;
  std::vector<std::shared_ptr<ui::Button>> historyButtons() const;

  // Search bar, display controller and suggestion table.
  void searchBarSearchButtonClicked(ui::SearchBar&) override;
  bool searchDisplayShouldReloadTable(ui::SearchDisplayController&, const std::string& text) override;
  void searchDisplayWillBeginSearch(ui::SearchDisplayController&) override;
  int numberOfRows(ui::TableView&, int) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;
  // Pull-to-refresh of the hot keywords.
  void scrollViewDidScroll(ui::ScrollView&) override;
  void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;
  void refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) override;
  bool refreshHeaderIsLoading(ui::RefreshHeaderView&) override { return reloading_; }

 private:
  class ParseRelay;
  enum class Kind { Hot, Search, Suggest };
  struct Request {
    uint64_t ticket = 0;            // the HTTP request in flight, 0 when none
    uint64_t generation = 0;        // bumped by every request of this kind; older replies are dropped
    NetworkActivityShare activity;  // on while this kind's request is out
  };

  void initSearchBar();
  void initHotSearchView();
  void initHistorySearchView();
  void initHistorySearchButton();
  void layoutHotKeywords(const std::vector<std::string>& keywords);
  void removeButtons(bool hot);
  void storeHistory(const std::string& text);
  void searchDataDownLoad(const std::string& text);
  void sensitiveSearchDataDownLoad(const std::string& text);
  void send(Kind kind, const std::string& url);
  void replyArrived(Kind kind, uint64_t generation, const ui::HttpResponse& reply);
  void handleLoadedVideoInfo(uint64_t generation, std::vector<app::VideoBasicRecord> records);
  void handleLoadedHotSearchVideoInfo(uint64_t generation, const std::vector<app::VideoSearchRecord>& records);
  void doneLoadingTableViewData();
  Request& request(Kind kind);
  std::shared_ptr<FindViewController> self();

  app::PosterLoader* loader_;
  app::FMDBTool fmdbTool_;
  std::shared_ptr<ui::View> videoSearchNaviBar_, hotSearchTitleBG_, historySearchTitleBG_;
  std::shared_ptr<ui::SearchBar> videoSearchBar_;
  std::shared_ptr<ui::SearchDisplayController> display_;
  std::shared_ptr<ui::ScrollView> findScrollView_;
  std::shared_ptr<ui::Button> historyCleanBtn_;
  std::shared_ptr<ui::RefreshHeaderView> refreshHeaderView_;
  bool reloading_ = false;
  std::vector<std::string> sensitiveListContent_;
  std::string searchContentStr_;
  bool isSearch_ = false;
  Request hot_, search_, suggest_;
  std::shared_ptr<ParseRelay> hotRelay_, searchRelay_;
  std::unique_ptr<ui::OperationQueue> queue_;
  double lastHistoryDate_ = 0;
};

}  // namespace screens::search
