// The favourites list: one row per favourite (poster, name, grade as a bar of stars), in
// numeric order of the film ids. A tap asks the tab to open the film's details; a swipe deletes
// that favourite; the tab's delete-all deletes the whole store.
//
// Main thread only. A swipe deletes the row's own record, found by its key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "screens/myvideos/MyVideoCell.h"
#include "ui/NotificationCenter.h"
#include "ui/Value.h"
#include "ui/view/TableViewController.h"

namespace app {
class FMDBTool;
}

namespace screens::myvideos {

class CollectionsCell : public MyVideoCell {
 public:
  CollectionsCell();
  std::shared_ptr<ui::Label> gradeLabel;
  std::shared_ptr<ui::View> greyStars, colourStars;
  std::string collectionVideoID;
};

class CollectionsTableViewController : public ui::TableViewController {
 public:
  static constexpr double kStarsX = 130;
  static constexpr double kStarsY = 61;
  static constexpr double kStarsWidth = 105;
  static constexpr double kStarsHeight = 15;

  CollectionsTableViewController();
  ~CollectionsTableViewController() override;

  ui::Dictionary userCollectionDic;
  std::vector<std::string> userCollectionKeyArr;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void readVideoCollectionPlist();
  int numberOfRows(ui::TableView&, int) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  double heightForRow(ui::TableView&, const ui::IndexPath&) override { return MyVideoCell::kRowHeight; }
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;
  bool canEditRow(ui::TableView&, const ui::IndexPath&) override { return true; }
  void commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle, const ui::IndexPath&) override;

  void deleteItem(const std::string& key);
  void deleteAllCollectionVideoItems();
  void videoReload();
  void editTableView(const ui::Notification& note);
  // The picture of the coloured stars: night mode first, then the skin.
  std::string starPicture();

 private:
  std::shared_ptr<app::FMDBTool> fmdbTool_;
  ui::ScopedObservation observation_;
};

}  // namespace screens::myvideos
