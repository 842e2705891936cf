// The settings tab: "软件信息" (feedback, about, rating, version check) and "系统设置" (the
// resume, auto-next, push and mobile-network switches, the no-auto-lock, prompt and shake pages,
// and the cache row with its size and cleaning after a confirmation sheet).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/FMDBTool.h"
#include "screens/settings/SettingsPage.h"
#include "ui/view/ActionSheet.h"
#include "ui/view/AlertView.h"
#include "ui/view/Label.h"

namespace screens {
class LogoutConfirmation;
}

namespace screens::settings {

class MoreTableViewController : public SettingsTablePage, public ui::AlertViewDelegate, public ui::ActionSheetDelegate {
 public:
  static constexpr const char* kName = "MoreTableViewController";
  static constexpr int kVersionAlertTag = 0;
  static constexpr int kFlowAlertTag = 1;
  static constexpr const char* kFlowMessage = "在2G/3G下观看视频，将可能产生流量费用。你确定要开启2G/3G下观看视频吗?";
  static constexpr const char* kVersionTitle = "软件版本检测";
  static constexpr const char* kNewVersionMessage = "检测到有新版本，是否升级?";
  static constexpr const char* kLatestMessage = "目前已经是最新版本";
  static constexpr const char* kCleanTitle = "清除缓存数据会提升用户一些使用流量";
  static constexpr const char* kCleanCancel = "取  消";
  static constexpr const char* kCleanConfirm = "确  认";

  MoreTableViewController();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int numberOfSections(ui::TableView&) override;
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, const ui::IndexPath&) override;
  std::string titleForHeader(ui::TableView&, int section) override;
  ui::ViewPtr viewForHeader(ui::TableView&, int section) override;
  double heightForHeader(ui::TableView&, int section) override;
  void didSelectRow(ui::TableView&, const ui::IndexPath&) override;

  void alertViewClickedButton(ui::AlertView&, int buttonIndex) override;
  void actionSheetClickedButton(ui::ActionSheet&, int buttonIndex) override;

  // The switches' value-changed targets.
  void updateSwitchPlayAndWhen(ui::Switch& s);
  void updateSwitchAutoNext(ui::Switch& s);
  void updateSwitchFlow(ui::Switch& s);
  void updateSwitchPush(ui::Switch& s);

  // The version check of row 0.3 (its answer arrives later, on the main thread).
  void checkVersion();
  bool isCheckingVersion() const { return checking_; }
  // The cache row's size label (the last one built).
  std::shared_ptr<ui::Label> cacheSizeLabel() const { return cacheLabel_.lock(); }

  const std::vector<std::string>& tableSectionList() const { return sections_; }
  const std::vector<std::string>& tableInfoList() const { return infoList_; }
  const std::vector<std::string>& tableConfigList() const { return configList_; }
  const std::string& accountRowText() const { return accountTitle_; }

 private:
  // The last section's one row, the account row: it opens the login page, or asks before logging
  // the stored account out. Where the login page opens from is ours to choose: this row is its one
  // way in.
  static constexpr int kAccountSection = 2;
  static std::string accountRowTitle();
  void openAccount();
  void openRatingPage();
  void showCleanSheet();
  void startCacheSizeJob(const std::shared_ptr<ui::Label>& label);
  void pushPage(const std::shared_ptr<ui::ViewController>& page);

  std::vector<std::string> sections_, infoList_, configList_;
  std::string accountTitle_;
  std::shared_ptr<app::FMDBTool> fmdbTool_;
  std::weak_ptr<ui::Label> cacheLabel_;
  bool checking_ = false;
  std::shared_ptr<screens::LogoutConfirmation> logout_;
};

}  // namespace screens::settings
