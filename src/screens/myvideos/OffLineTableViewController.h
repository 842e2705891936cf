// The offline download list: one row per download record (poster, name, state text, sizes and a
// striped progress bar), reread from the store once a second while it is on screen. A tap plays
// a finished item, pauses the running transfer or resumes a paused one; the play button over the
// poster plays an item at once; a swipe deletes one item with its files; the tab's delete-all
// empties the list. The scheduler of the application object runs the transfers.
//
// Main thread only. Every action finds its record by the row's key, never by the display name;
// files are named by the downloader's own rule, so no name reaches outside the Caches folder.
#pragma once

#include <memory>
#include <string>

#include "screens/myvideos/MyVideoCell.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/Value.h"
#include "ui/view/StripedProgressBar.h"
#include "ui/view/TableViewController.h"

namespace app {
class FMDBTool;
}

namespace screens::myvideos {

class OfflinePlayAtOnceButton : public ui::Button {
 public:
  OfflinePlayAtOnceButton() : ui::Button(ui::ButtonType::Custom) {}
  std::string offLineVideoLink, offLineVideoID, offLineVideoName;
};

class OffLineCell : public MyVideoCell {
 public:
  static constexpr double kBarRightMargin = 20;
  static constexpr double kStateRightMargin = 15;

  OffLineCell();
  std::shared_ptr<ui::StripedProgressBar> downloadProgressView;
  std::shared_ptr<ui::Label> downloadProgressLabel, downloadStatusLabel;
  std::string downloadLinkStr, downloadID;
  void layoutSubviews() override;
};

class OffLineTableViewController : public ui::TableViewController {
 public:
  static constexpr double kRefreshSeconds = 1.0;
  static constexpr double kPlayDelay = 1.0;
  static constexpr const char* kQueuedText = "排队等待";
  static constexpr const char* kFinishedText = "任务完成";
  static constexpr const char* kPausedText = "任务暂停";
  // What a transfer shows while nothing arrives (an engine transfer's speed text is empty then).
  static constexpr const char* kNoSpeedText = "0KB/s";

  OffLineTableViewController();
  ~OffLineTableViewController() override;

  ui::Dictionary userDownloadDic;
  std::vector<std::string> userDownloadKeyArr;
  std::shared_ptr<ui::Timer> offLineVideoDataTimer;
  bool isPlay = false;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void readVideoDownloadPlist();
  void reloadOffLineInfoData();
  void startRefreshTimer();
  void stopRefreshTimer(bool reload);

  int numberOfRows(ui::TableView&, int) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  double heightForRow(ui::TableView&, const ui::IndexPath&) override { return MyVideoCell::kRowHeight; }
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;
  bool canEditRow(ui::TableView&, const ui::IndexPath&) override { return true; }
  void commitEditingStyle(ui::TableView&, ui::TableViewCellEditingStyle, const ui::IndexPath&) override;
  void willBeginEditingRow(ui::TableView&, const ui::IndexPath&) override;

  // The row actions, by record key.
  void tapItem(const std::string& key);
  void playItem(const std::string& key, bool fromButton);
  void deleteItem(const std::string& key);
  void deleteAllOffLineVideoItems();
  void editTableView(const ui::Notification& note);

  // The state text of a record, as a row shows it: the queue's, the pause's or the finish's
  // word, else the transfer's speed.
  static std::string stateText(const ui::Value& record);

 private:
  std::weak_ptr<OffLineTableViewController> weakSelf();
  void fillCell(OffLineCell& cell, const std::string& key, const ui::Value& record);
  // The download record copied into the history under key; an existing record's position stays.
  void insertVideoItemToHistory(const std::string& key, const ui::Value& record);
  std::shared_ptr<app::FMDBTool> fmdbTool_;
  ui::ScopedObservation observation_;
};

}  // namespace screens::myvideos
