// The search results: one row per record of a search reply (poster, name, arrow), 72 points
// high, or the empty-state picture when the search found nothing. A tapped row opens the
// details screen of its film under the list title "搜索结果".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/data/VideoRecords.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/NavigationController.h"
#include "ui/view/TableViewCell.h"
#include "ui/view/TableViewController.h"

namespace app {
class PosterLoader;
}

namespace screens {
struct DetailsOpening;
}

namespace screens::search {

// Posted (no object) when a screen of the search tab asks for the details screen of a film;
// userInfo carries the film id, the list title and, when known, the programme's name.
inline constexpr const char* kOpenDetailsRequestNotification = "vexoOpenDetailsRequest";
inline constexpr const char* kOpenDetailsFilmIdKey = "filmId";
inline constexpr const char* kOpenDetailsListTitleKey = "listTitle";
inline constexpr const char* kOpenDetailsVideoNameKey = "videoName";
inline constexpr const char* kSearchResultListTitle = "搜索结果";

// A film id as the catalogue gives it: 1 to 18 decimal digits.
bool isFilmId(const std::string& id);
// The one road from the search tab to the details screen: posts the request notification and
// pushes the film's details screen on nav with what the row knew of the film (title, grade,
// poster link and picture, name). Ids that are no film id are refused (answers false, nothing
// posted or pushed).
bool openDetailsFromSearch(ui::NavigationController* nav, const std::string& id, const DetailsOpening& opening);

// One result row: its background, the poster in its frame, the name and the arrow.
class SearchCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "CustomCellIdentifier";
  static constexpr double kHeight = 72;

  SearchCell();

  void setHighlighted(bool highlighted, bool animated) override;

  const std::shared_ptr<ui::View>& cellBG() const { return cellBG_; }
  const std::shared_ptr<ui::View>& cellImageBG() const { return cellImageBG_; }
  const std::shared_ptr<ui::ImageView>& cellImage() const { return cellImage_; }
  const std::shared_ptr<ui::Label>& cellTitleLabel() const { return cellTitleLabel_; }
  const std::shared_ptr<ui::ImageView>& cellSelectedImage() const { return cellSelectedImage_; }
  std::string videoType;
  uint64_t posterTicket = 0;      // the poster request in flight for this cell, 0 when none
  uint64_t posterGeneration = 0;  // bumped by every fill; older answers are dropped

 private:
  std::shared_ptr<ui::View> cellBG_, cellImageBG_;
  std::shared_ptr<ui::ImageView> cellImage_, cellSelectedImage_;
  std::shared_ptr<ui::Label> cellTitleLabel_;
};

class SearchResultViewController : public ui::TableViewController {
 public:
  static constexpr const char* kName = "SearchResultViewController";

  // Posters through the application's loader, or through the one given (which must outlive
  // the screen).
  SearchResultViewController();
  explicit SearchResultViewController(app::PosterLoader& loader);

  void setVideoRecords(std::vector<app::VideoBasicRecord> records) { videoRecords_ = std::move(records); }
  const std::vector<app::VideoBasicRecord>& videoRecords() const { return videoRecords_; }
  void setSearchContentStr(std::string text) { searchContentStr_ = std::move(text); }
  const std::string& searchContentStr() const { return searchContentStr_; }

  // The poster URL of an image name from the feed: the image host's "/movies/126X168/" path
  // followed by the name, percent-encoded; empty for a name that could leave that path.
  static std::string posterURL(const std::string& imageName);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void backAction();

  int numberOfRows(ui::TableView&, int) override { return static_cast<int>(videoRecords_.size()); }
  double heightForRow(ui::TableView&, const ui::IndexPath&) override { return SearchCell::kHeight; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;

 private:
  void initLogo();
  void showEmptyState();
  void showPoster(SearchCell& cell, const std::string& url);

  app::PosterLoader* loader_;
  std::vector<app::VideoBasicRecord> videoRecords_;
  std::string searchContentStr_;
};

}  // namespace screens::search
