// The category tab's root: the catalogue's categories as rows (icon, name, arrow) from the list
// feed, its cached copy when there is no network, or the built-in six; a tap pushes the
// category's page, a pull-down loads the list again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "screens/category/CategoryModel.h"
#include "screens/common/NetworkActivityShare.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/RefreshHeaderView.h"
#include "ui/view/TableViewCell.h"
#include "ui/view/TableViewController.h"

namespace app {
class PosterLoader;
}

namespace screens::category {

class CategoryTableViewCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "CustomCellIdentifier";
  CategoryTableViewCell();
  void setHighlighted(bool highlighted, bool animated) override;
  void layoutSubviews() override;

  std::shared_ptr<ui::View> cellBG, cellImageBG;
  std::shared_ptr<ui::ImageView> cellImage, cellSelectedImage;
  std::shared_ptr<ui::Label> cellTitleLabel;
};

class CategoryTableViewController : public ui::TableViewController, public ui::RefreshHeaderDelegate {
 public:
  static constexpr double kRowHeight = 50;
  static constexpr double kRefreshDelay = 1.0;

  CategoryTableViewController();
  // Icons through the given loader (which must outlive the screen).
  explicit CategoryTableViewController(app::PosterLoader& loader);
  ~CategoryTableViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Loads the list: the feed with a network, else the cache, else the built-in list. A failed or
  // unreadable reply keeps the rows and the cache as they are, and the status bar says so.
  void initRoughCategoryInfoDownload();
  void handleRefreshTap();

  int numberOfRows(ui::TableView&, int) override;
  double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;
  void scrollViewDidScroll(ui::ScrollView&) override;
  void scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) override;

  void refreshHeaderDidTriggerRefresh(ui::RefreshHeaderView&) override;
  bool refreshHeaderIsLoading(ui::RefreshHeaderView&) override { return reloading_; }

  const std::vector<CategoryEntry>& tableList() const { return tableList_; }
  bool isUseDivideBtn() const { return isUseDivideBtn_; }

 private:
  std::weak_ptr<CategoryTableViewController> weakSelf() {
    return std::static_pointer_cast<CategoryTableViewController>(shared_from_this());
  }
  void initLogo();
  void setList(std::vector<CategoryEntry> list);
  void listLoadFailed();

  app::PosterLoader* loader_;
  std::vector<CategoryEntry> tableList_;
  bool isUseDivideBtn_ = true;
  bool reloading_ = false;
  uint64_t listRequest_ = 0;       // the list request in flight (newer ones win)
  NetworkActivityShare activity_;  // on while the list request is out
  std::shared_ptr<ui::RefreshHeaderView> refreshHeaderView_;
};

}  // namespace screens::category
