// The episode download picker: the episodes of a series in ranges of twenty, ticked ones queued
// for offline viewing, one download record each. The details screen pushes it from its download
// button for a programme with two or more links, after setting the fields below.
//
// Main thread only. Episode records are keyed by the film id followed by the episode number, the
// form the record files use; since those digits can run together with another film's (film 12
// episode 34 and film 123 episode 4 both give "1234"), a key that holds a record is never
// ticked, and a record that arrived under it meanwhile is never replaced.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/BaseViewController.h"
#include "screens/details/SerialDivideViewController.h"
#include "ui/Value.h"
#include "ui/view/AlertView.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/ScrollView.h"
#include "ui/view/ViewController.h"

namespace app {
class FMDBTool;
}

namespace screens::myvideos {

// The picker's outside calls; the defaults reach the application object and the toolbox.
struct DownLoadServices {
  std::function<bool()> isConnection;
  std::function<std::optional<std::string>()> whichKindNetName;
  std::function<void()> netNotGood;
  std::function<void(const ui::Dictionary& request)> startOffLineDownLoad;
  std::function<void()> videoDownLoad;        // "视频开始下载"
  std::function<void()> videoDownLoadCancel;  // "视频取消下载"
  static DownLoadServices standard();
};

// A full-screen page: the tab bar goes while it is shown, so nothing lies over its bottom bar.
class DownLoadViewController : public app::BaseViewController,
                               public ui::ScrollViewDelegate,
                               public ui::AlertViewDelegate {
 public:
  static constexpr const char* kName = "DownLoadViewController";
  static constexpr const char* kConfirmTitle = "开始下载";
  static constexpr const char* kCancelTitle = "取  消";
  static constexpr const char* kCostAlertText = "在2G/3G下观看视频，将产生流量费用你确定要开启2G/3G下观看下载视频吗?";
  static constexpr int kCostAlertTag = 1;
  static constexpr double kBuildDelay = 0.1;

  DownLoadViewController();
  ~DownLoadViewController() override;

  void setServices(DownLoadServices services) { services_ = std::move(services); }

  // ---- What the details screen sets before the push.
  std::string naviTitle;                  // "下载"
  std::vector<std::string> videoLinkArr;  // episode N at index N - 1
  std::string videoID;                    // the film id
  std::string videoName;
  std::string videoDetailsImageLink;
  float gradeFloat = 0;
  bool isSerialDivideFlag = false;

  // ---- Working state: entry i of the three lists belongs to the same ticked episode.
  std::vector<std::string> downloadBtnIDArr;
  std::vector<ui::Dictionary> downLoadArray;             // start requests
  std::vector<ui::Dictionary> downLoadVideoDownloadArr;  // {record id: download record}
  std::string videoIDInPlist;
  std::string serialVideoName;
  std::string videoLink;
  std::shared_ptr<SerialButton> serialBtn;
  int videoDivideBtnNum = 0;
  std::shared_ptr<SerialDivideViewController> serialDivideViewController;
  std::shared_ptr<ui::Button> downLoadConfirmBtn, downLoadCancelBtn;
  std::shared_ptr<ui::ImageView> logoImageView;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void backAction();
  void initDivideBtn();
  void showSerialBtn(DivideButton& button);
  void initSerialBtn(int count, int priorNum);
  void downLoadSingleVideo(SerialButton& button);
  // A record is stored under the episode's key (this film's or, by the run-together digits,
  // another's).
  bool judgeSerialBtnStatus(const std::string& episode) const;
  void initVideoDownloadPlist();
  void confirmDownLoad();
  void cancelConfirm();
  void alertViewClickedButton(ui::AlertView& alert, int buttonIndex) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override;
  void scrollViewDidEndDecelerating(ui::ScrollView&) override;

  // The record id of an episode: the film id followed by its number.
  std::string recordId(const std::string& episode) const { return videoID + episode; }
  std::vector<std::shared_ptr<SerialButton>> serialButtons() const;

 private:
  void initLogo();
  void addBackBarbuttonItem();
  void initDownLoadConfirmView();
  void queueTicked();
  // The selected background: as built, "serialHit" after an untick or cancel, "serialDownloaded"
  // after a confirmation.
  enum class Look { Keep, Hit, Downloaded };
  void showStatus(SerialButton& button, int status, Look look);
  void refreshConfirmButton();
  std::optional<std::string> linkOf(const std::string& episode) const;

  DownLoadServices services_;
  std::shared_ptr<app::FMDBTool> fmdbTool_;
  std::shared_ptr<ui::AlertView> costAlert_;
  uint64_t buildGeneration_ = 0;
};

}  // namespace screens::myvideos
