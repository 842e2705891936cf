// The play road of the details screen: the gates (network, links, the cost of a mobile network),
// the web page of another site's link, the history record and the start of the player.
#include <cstdio>

#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "screens/details/DetailsViewController.h"
#include "ui/view/NavigationController.h"

namespace screens {

namespace {

constexpr int kPlayAlertTag = 0;

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

}  // namespace

std::string DetailsViewController::playRecordId() const {
  return videoPressNum != 0 ? detailsID + std::to_string(videoPressNum) : detailsID;
}

std::string DetailsViewController::playDisplayName() const {
  return videoPressNum != 0 ? videoName + "." + std::to_string(videoPressNum) : videoName;
}

void DetailsViewController::playAtOnce() { checkEnvironmentBeforePlay(); }

void DetailsViewController::checkEnvironmentBeforePlay() {
  if (!services_.isConnection()) {
    services_.netNotGood();
    return;
  }
  // The links have not arrived, or the chosen source has none: still loading, never an empty
  // list read.
  auto chosen = listDic.find(userSelectThirdPart);
  if (!isReceiveVideoLink || videoLinkArr.empty() || chosen == listDic.end() || chosen->second.empty()) {
    services_.dataLoading();
    return;
  }
  const std::optional<std::string> kind = services_.whichKindNetName();
  if (kind && *kind == "ReachableViaWWAN") {
    const std::string id = videoLinkArr.size() >= 2 ? detailsID + "1" : playRecordId();
    if (!app::Utility::downLoadStatus(id)) {
      costAlert_ = std::make_shared<ui::AlertView>("", kCostAlertText,
                                                   std::static_pointer_cast<DetailsViewController>(shared_from_this()),
                                                   kCostCancel, std::vector<std::string>{kCostContinue});
      costAlert_->setTag(kPlayAlertTag);
      costAlert_->setIdentifier("details.costAlert");
      costAlert_->show();
      return;
    }
  }
  passGates();
}

void DetailsViewController::alertViewClickedButton(ui::AlertView& alert, int buttonIndex) {
  if (alert.tag() == details_roads::kDownloadAlertTag) {
    downloadAlertAnswer(alert, buttonIndex);
    return;
  }
  if (alert.tag() != kPlayAlertTag) return;
  if (buttonIndex == alert.cancelButtonIndex()) return;
  alert.dismiss(buttonIndex, false);
  if (fmdbTool_) fmdbTool_->updateFlowData("1");
  passGates();
}

void DetailsViewController::passGates() {
  thirdPartName = userSelectThirdPart;
  auto chosen = listDic.find(userSelectThirdPart);
  if (userSelectThirdPart == kOwnSource) {
    // The own source's links play whatever their scheme (a film link or a plain HTTP film).
    playVideoAtOnce();
    return;
  }
  if (chosen == listDic.end() || chosen->second.empty() || videoLinkArr.empty()) {
    services_.dataLoading();
    return;
  }
  openWebPage(chosen->second.front());
  app::Utility::mobLogEvent("HTML5VideoPlay", videoName);
  if (videoLinkArr.size() >= 2) videoPressNum = 1;
  videoLinkStr = videoLinkArr.front();
  initVideoHistoryPlist();
}

void DetailsViewController::playVideoAtOnce() {
  if (isPlay || playAtOnceBtn->isSelected()) return;
  if (videoLinkArr.empty()) {
    services_.dataLoading();
    return;
  }
  playAtOnceBtn->setSelected(true);
  if (videoLinkArr.size() >= 2) {
    videoPressNum = 1;
    videoLinkStr = videoLinkArr.front();
  }
  const std::string name = playDisplayName();
  app::Utility::mobLogEvent("DetailPlay", name);
  initVideoHistoryPlist();
  isPlay = true;
  // The start may run the whole film (the decoding path returns when it ends): the screen stays
  // alive for it, and is only touched afterwards if it still exists.
  auto self = std::static_pointer_cast<DetailsViewController>(shared_from_this());
  services_.startPlayback(videoLinkStr, detailsSerialID, name, playSecondForSeek);
  std::weak_ptr<DetailsViewController> weak = self;
  ui::RunLoop::postAfter(kPlayReleaseSeconds, [weak] {
    if (auto s = weak.lock()) s->isPlay = false;
  });
  playAtOnceBtn->setSelected(false);
}

void DetailsViewController::initVideoHistoryPlist() {
  detailsSerialID = playRecordId();
  playSecondForSeek = 0;
  // An episode's key is the film id with the episode number after it, so its digits can be
  // another film's record (film 12 episode 34 and film 123 episode 4): such a record keeps its
  // position and fields, and this episode plays from its start.
  if (videoPressNum != 0) {
    const ui::Value stored = app::RecordStore::history().record(detailsSerialID);
    if (!stored.isNull() && !recordIsEpisode(stored, playDisplayName(), videoLinkStr)) {
      std::fprintf(stderr, "episode record %s belongs to another film; not written\n", detailsSerialID.c_str());
      return;
    }
  }
  if (fmdbTool_) {
    std::optional<std::string> resume = fmdbTool_->queryPlayAtWhenData();
    if (resume && *resume == "1") playSecondForSeek = app::Utility::timeVideoPlay(detailsSerialID);
  }
  char grade[64];
  std::snprintf(grade, sizeof grade, "%f", static_cast<double>(gradeFloat));
  ui::Dictionary record{
      {app::kCategoryVideoImageLink, videoImgLink},  {app::kDetailsVideoName, playDisplayName()},
      {app::kDetailsVideoLink, videoLinkStr},        {app::kDetailsVideoDate, ui::Date::now()},
      {app::kDetailsVideoGrade, std::string(grade)}, {app::kCategoryVideoUseDivideKey, isSerialDivideFlag},
      {app::kDetailsPartName, thirdPartName},
  };
  if (!app::AppFolders::isSafeFilmId(detailsID)) return;
  app::RecordStore::history().addOrRefreshDate(detailsSerialID, record);
}

void DetailsViewController::showNoLinkBesidePlayBtn() {
  const ui::Rect play = playAtOnceBtn->frame();
  auto label = std::make_shared<NoLinkLabel>(ui::Rect{play.origin.x + play.size.width + 15, play.origin.y, 200, 30});
  label->setIdentifier("details.noLink");
  label->setText(kNoLinkText);
  label->setBackgroundColor(ui::Color::clear());
  label->setFont(ui::Font::named("Helvetica", 13));
  label->setTextColor(uiColor(app::Palette::colorForDetailsLabelHeader()));
  label->setUserInteractionEnabled(false);
  detailsScrollView->addSubview(label);
}

}  // namespace screens
