// The history list: one row per history record, newest first, with its poster, name and a line
// telling how far the film was watched ("观看至:  %@", "观看完毕") or which site it came from. The
// play button over the poster plays the film again from its stored position through the player,
// or opens another site's page through the tab; a tap elsewhere opens the details through the
// tab; rows are deleted one at a time or all at once with the engine data and leftover download
// files that belong to them, unless the item is an offline item too.
//
// Main thread only. Deletions find their record by the row's key, never by the display name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "screens/myvideos/MyVideoCell.h"
#include "ui/NotificationCenter.h"
#include "ui/Value.h"
#include "ui/view/AlertView.h"
#include "ui/view/TableViewController.h"

namespace app {
class FMDBTool;
}

namespace screens::myvideos {

class HistoryPlayAtOnceButton : public ui::Button {
 public:
  HistoryPlayAtOnceButton() : ui::Button(ui::ButtonType::Custom) {}
  std::string historyVideoLink, historyVideoName, historyVideoID, historyVideoThirdPart;
};

class HistoryCell : public MyVideoCell {
 public:
  HistoryCell();
  std::shared_ptr<ui::Label> cellDetailLabel;
  std::shared_ptr<ui::ImageView> cellImageThirdPart;
  std::string historyID, cellHistoryLink;
};

class HistoryTableViewController : public ui::TableViewController, public ui::AlertViewDelegate {
 public:
  static constexpr double kPlayReleaseSeconds = 1.0;
  static constexpr const char* kWatchedToText = "观看至:  %@";
  static constexpr const char* kWatchedAllText = "观看完毕";
  static constexpr const char* kSourceText = "来源于:           %@";
  static constexpr const char* kCostAlertText = "在2G/3G下观看视频，将产生流量费用你确定要开启2G/3G下观看下载视频吗?";

  HistoryTableViewController();
  ~HistoryTableViewController() override;

  ui::Dictionary userHistoryDic;
  std::vector<std::string> userHistoryKeyArr;
  bool isPlay = false;
  std::string historyVideoID, historyVideoName, historyVideoLink;
  double videoPlayTimeDou = 0;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void readVideoHistoryPlist();
  int numberOfRows(ui::TableView&, int) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  double heightForRow(ui::TableView&, const ui::IndexPath&) override { return MyVideoCell::kRowHeight; }
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;
  bool canEditRow(ui::TableView&, const ui::IndexPath&) override { return true; }
  void commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle, const ui::IndexPath&) override;

  // The detail line of a record.
  static std::string detailText(const ui::Value& record);
  void historyVideoPlay(const HistoryPlayAtOnceButton& button);
  void alertViewClickedButton(ui::AlertView& alert, int buttonIndex) override;
  void playHistoryCellVideo();
  void deleteItem(const std::string& key);
  void deleteAllHistoryVideoItems();
  void editTableView(const ui::Notification& note);

 private:
  std::shared_ptr<app::FMDBTool> fmdbTool_;
  std::shared_ptr<ui::AlertView> costAlert_;
  ui::ScopedObservation observation_;
};

}  // namespace screens::myvideos
