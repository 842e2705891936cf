// The details screen's download and favourite roads: a one-link film queued for offline viewing
// (its record, the My-videos badge, the scheduler), a series handed to the episode download
// picker, the download button's visibility and finished title, the badge after completions, and
// the favourite record.
#include "screens/details/DetailsRoads.h"

#include <cctype>
#include <cstdio>

#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/AppDelegate.h"
#include "screens/details/DetailsViewController.h"
#include "screens/myvideos/DownLoadViewController.h"
#include "ui/DispatchQueue.h"
#include "ui/view/Application.h"
#include "ui/view/NavigationController.h"

namespace screens {

using namespace details_roads;

// Taps on the download and favourite buttons become records in two stores,
// RecordStore::downloads() and RecordStore::collection(), both keyed by detailsID. download()
// passes a tap through checks on connection, link and source, then either pushes the episode
// picker or calls initVideoDownloadPlist(); the scheduler gets the request only when that call
// returns true. Completion notices come back through the observers set in installRoads() and are
// matched to this screen by record number. The functions built here look up the application
// delegate at each call and do nothing when there is none.
DetailsRoadServices DetailsRoadServices::standard() {
  DetailsRoadServices s;
  s.startOffLineDownLoad = [](const ui::Dictionary& request) {
    if (auto d = app::AppDelegate::appDelegate()) d->startOffLineDownLoad(request);
  };
  s.videoInQueue = [](const ui::Dictionary& request) {
    if (auto d = app::AppDelegate::appDelegate()) d->videoInQueue(request);
  };
  s.showCollectionOnStatusBar = [](const ui::Dictionary& notice) {
    if (auto d = app::AppDelegate::appDelegate()) d->showCollectionOnStatusBar(notice);
  };
  s.showMessage = [](const std::string& text) {
    if (auto d = app::AppDelegate::appDelegate()) d->showSendMessageOnStatusBar(text);
  };
  return s;
}

namespace details_roads {

bool isWebLink(const std::string& link) {
  if (link.size() < 4) return false;
  static const char kHttp[] = "http";
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(link[i])) != kHttp[i]) return false;
  return true;
}

// Only the first "%@" is replaced, and a text without one comes back unchanged. A "%@" inside the
// name itself is not expanded again.
std::string withName(const char* text, const std::string& name) {
  std::string s = text;
  const size_t at = s.find("%@");
  if (at != std::string::npos) s.replace(at, 2, name);
  return s;
}

// The comparison is made on text with the leading zeros cut, so "007" matches "7", and a long run
// of digits cannot overflow.
bool sameRecordNumber(const std::string& a, const std::string& b) {
  auto digits = [](const std::string& s) -> std::optional<std::string> {
    if (s.empty()) return std::nullopt;
    for (char c : s)
      if (c < '0' || c > '9') return std::nullopt;
    const size_t first = s.find_first_not_of('0');
    // For "000" there is no first non-zero digit, and substr(npos) would throw, so zero gets its
    // own result, "0".
    return first == std::string::npos ? std::string("0") : s.substr(first);
  };
  const auto x = digits(a), y = digits(b);
  // Both must have parsed: comparing the optionals alone would make two non-numeric ids equal.
  return x && y && *x == *y;
}

}  // namespace details_roads

namespace {

ui::Color uiColor(const app::Color& c) { return app::ViewHelpers::uiColor(c); }

// "%f" writes six decimals, so 8.5 becomes "8.500000". The largest float needs 39 digits before
// the point, which still fits in the 64 bytes.
std::string gradeText(float grade) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(grade));
  return text;
}

}  // namespace

// Needs both buttons built and the controller already owned by a shared_ptr, since
// shared_from_this() throws otherwise. Each call appends another set of observers to observers_.
void DetailsViewController::installRoads() {
  auto weak = weakSelf();
  // The handlers hold the controller weakly; a strong pointer stored in its own button would form
  // a cycle and keep the screen alive.
  downloadBtn->addTarget(shared_from_this(), ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->download();
  });
  collectionBtn->addTarget(shared_from_this(), ui::ControlEventTouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->collection();
  });
  // The scheduler's completion notices, from any sender.
  ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
  std::weak_ptr<void> owner = shared_from_this();
  // Both notices lead to the same check. Their content is not read, because finishDownLoadVideo()
  // looks at the download store instead.
  for (const char* name : {app::kOffLineSingleFinishNotify, app::kOffLineAllFinishNotify})
    observers_.push_back(center.addObserver(owner, name, [weak](const ui::Notification&) {
      if (auto self = weak.lock()) self->finishDownLoadVideo();
    }));
  observers_.push_back(
      center.addObserver(owner, app::kVideoDetailsFinishedBtnNotify, [weak](const ui::Notification& n) {
        if (auto self = weak.lock()) self->changeOffLineFinishBtn(n.userInfo);
      }));
  // Gives the favourite button its first state from the store, before any tap.
  syncCollectionBtn();
}

// ---- Download ------------------------------------------------------------------------------

namespace {

// The request for the scheduler and its queue message.
ui::Dictionary downloadRequest(const DetailsViewController& d) {
  // Reads the members at the moment of the call, so the request describes the source and link
  // selected then.
  return ui::Dictionary{{app::kDetailsVideoLink, d.videoLinkStr},
                        {app::kDetailsVideoName, d.videoName},
                        {app::kDetailsVideoIDStr, d.detailsID},
                        {app::kDetailsVideoIsAction, "1"}};
}

}  // namespace

// The order of the checks matters: each one returns early, and nothing is written or queued until
// all have passed.
void DetailsViewController::download() {
  if (!services_.isConnection()) {
    services_.netNotGood();
    return;
  }
  // The screen lock while downloading follows the setting on every tap that gets this far.
  const std::optional<std::string> lock = fmdbTool_ ? fmdbTool_->queryDownloadLockScreenData() : std::nullopt;
  // A missing setting, a missing database tool and a value of 0 all give false, which leaves the
  // idle timer running.
  ui::Application::shared().setIdleTimerDisabled(lock && ui::Value(*lock).intValue() != 0);
  app::Utility::mobLogEvent("DetailDownload", playDisplayName());
  if (!isReceiveVideoLink) {
    services_.dataLoading();
    return;
  }
  // Only the own source's films download (the button is hidden for the others).
  if (userSelectThirdPart != kOwnSource) return;

  // Two or more links mean a series. With one link or none the code goes on, and the case of none
  // ends at the empty videoLinkStr test below.
  if (videoLinkArr.size() >= 2) {
    // A series: the episode download picker writes its own records.
    auto* nav = navigationController();
    if (!nav) return;
    // The picker gets all its data before the push, because view() may build its contents from
    // these fields.
    auto picker = std::make_shared<myvideos::DownLoadViewController>();
    picker->naviTitle = kPickerTitle;
    picker->videoLinkArr = videoLinkArr;
    picker->videoID = detailsID;
    picker->videoName = videoName;
    picker->videoDetailsImageLink = videoImgLink;
    picker->gradeFloat = gradeFloat;
    picker->isSerialDivideFlag = isSerialDivideFlag;
    nav->pushViewController(picker, true);
    const ui::ViewPtr pickerView = picker->view();
    // The starting alpha is set outside the animation block, so the fade has a value to run from:
    // 0.5 up to 1.0.
    pickerView->setAlpha(0.5);
    ui::AnimationOptions options;
    options.transition = ui::Transition::FlipFromLeft;
    ui::View::animate(kPickerFadeSeconds, 0, options, [pickerView] { pickerView->setAlpha(1.0); });
    return;
  }

  if (videoLinkStr.empty()) return;
  const ui::Dictionary request = downloadRequest(*this);
  // Looked up before the network type, so a film already queued does not raise the cost question
  // again.
  if (findVideoDownloadPlist(detailsID)) {
    // Already queued (in any state, finished included), or the number is another programme's:
    // either way nothing is written.
    const ui::Value existing = app::RecordStore::downloads().record(detailsID);
    // One match is enough: a film whose link has changed is still known by its name, and a renamed
    // one by its link.
    const bool ours = existing[app::kDetailsVideoName].stringValue() == videoName ||
                      existing[app::kDetailsVideoLink].stringValue() == videoLinkStr;
    if (!ours) {
      roads_.showMessage(withName(kKeyTakenText, videoName));
      return;
    }
    auto weak = weakSelf();
    // The request is captured by value because it is used after this method has returned. If the
    // screen is gone by then, the message is dropped.
    ui::dispatchMainAfter(kInQueueDelay, [weak, request] {
      if (auto self = weak.lock()) self->roads_.videoInQueue(request);
    });
    return;
  }
  const std::optional<std::string> kind = services_.whichKindNetName();
  // Only this exact name asks first; an unknown network type goes straight to the download.
  if (kind && *kind == "ReachableViaWWAN") {
    // The tap ends here with nothing recorded. downloadAlertAnswer() carries out the remaining
    // steps, and the tag tells this alert from the play alert, which has tag 0.
    downloadAlert_ = std::make_shared<ui::AlertView>(
        "", kCostAlertText, std::static_pointer_cast<DetailsViewController>(shared_from_this()), kCostCancel,
        std::vector<std::string>{kDownloadAlertContinue});
    downloadAlert_->setTag(kDownloadAlertTag);
    downloadAlert_->setIdentifier("details.downloadAlert");
    downloadAlert_->show();
    return;
  }
  // The record comes first: a download the store refused must not reach the scheduler.
  if (initVideoDownloadPlist()) roads_.startOffLineDownLoad(request);
}

// Cancel changes nothing: no record, no request, and the stored flow value stays as it was.
void DetailsViewController::downloadAlertAnswer(ui::AlertView& alert, int buttonIndex) {
  if (buttonIndex == alert.cancelButtonIndex()) return;
  alert.dismiss(buttonIndex, false);
  if (fmdbTool_) fmdbTool_->updateFlowData("1");
  // Built anew from the current members, not kept from the tap that raised the alert.
  const ui::Dictionary request = downloadRequest(*this);
  if (initVideoDownloadPlist()) roads_.startOffLineDownLoad(request);
}

// Tells only whether the key is taken, not by which film; download() compares name and link for
// that.
bool DetailsViewController::findVideoDownloadPlist(const std::string& key) const {
  return !app::RecordStore::downloads().record(key).isNull();
}

// Returns true only when this call added the record. On each false path the user has already been
// given a message, so callers just stop.
bool DetailsViewController::initVideoDownloadPlist() {
  // The id becomes the record's key, so it is checked before the store is touched.
  if (!app::AppFolders::isSafeFilmId(detailsID)) {
    roads_.showMessage(withName(kRecordNotSavedText, videoName));
    return false;
  }
  const ui::Dictionary record{
      {app::kCategoryVideoImageLink, videoImgLink},
      {app::kDetailsVideoName, videoName},
      {app::kDetailsVideoLink, videoLinkStr},
      {app::kDetailsVideoIsDownLoad, "0"},
      {app::kDetailsVideoIsAction, "1"},
      {app::kDetailsVideoDate, ui::Date::now()},
      {app::kDetailsVideoGrade, gradeText(gradeFloat)},
      {app::kCategoryVideoUseDivideKey, isSerialDivideFlag},
  };
  // A record already under this film's number is never replaced: this film's own is already
  // queued (its progress kept), another programme's (an episode whose film id and episode number
  // read as this number) is left alone and this download refused.
  enum class Found { None, Ours, Other } found = Found::None;
  // Looks for the key again inside the update, on the same records it would change. This catches a
  // record added since the check in download(), for example while the cost alert was open.
  const bool stored = app::RecordStore::downloads().update([&](ui::Dictionary& records) {
    if (const ui::Value* existing = records.find(detailsID)) {
      const ui::Value& r = *existing;
      found = r[app::kDetailsVideoName].stringValue() == videoName ||
                      r[app::kDetailsVideoLink].stringValue() == videoLinkStr
                  ? Found::Ours
                  : Found::Other;
      return false;
    }
    records.set(detailsID, record);
    return true;
  });
  // The false result keeps the scheduler from being started a second time for the same film.
  if (found == Found::Ours) {
    roads_.videoInQueue(downloadRequest(*this));
    return false;
  }
  if (found == Found::Other) {
    roads_.showMessage(withName(kKeyTakenText, videoName));
    return false;
  }
  // Reading the record back guards against a write that was reported as done but left nothing to
  // find. Without a record the badge must not go up.
  if (!stored || app::RecordStore::downloads().record(detailsID).isNull()) {
    std::fprintf(stderr, "download record of %s not written to %s\n", detailsID.c_str(),
                 app::RecordStore::downloads().path().c_str());
    roads_.showMessage(withName(kRecordNotSavedText, videoName));
    return false;
  }
  // The record is in: one more unfinished download on the My-videos badge.
  std::optional<std::string> badge = fmdbTool_ ? fmdbTool_->queryBadgeData() : std::nullopt;
  // A missing badge value counts as 0, so the first download shows "1" and a stored "2" becomes
  // "3".
  const std::string text = std::to_string((badge ? ui::Value(*badge).intValue() : 0) + 1);
  if (fmdbTool_) fmdbTool_->updateBadgeData(text);
  app::Utility::showBadgeValue(text);
  return true;
}

// Must run after each change of userSelectThirdPart, as handleSingleTap() does; otherwise the
// button keeps the state of the former source.
void DetailsViewController::downloadBtnStatus() {
  const bool own = userSelectThirdPart == kOwnSource;
  downloadBtn->setEnabled(own);
  downloadBtn->setAlpha(own ? 1.0 : 0.0);
}

// ---- Completion notices --------------------------------------------------------------------

namespace {

// The record ids a completion notice may name for this screen: the last play's, and the film's
// own download record (a one-link film of the own source).
std::vector<std::string> watchedIds(const DetailsViewController& d) {
  // The film's own id is added only for exactly one link, because a series gets its records from
  // the picker. The list may be empty, and then no notice matches.
  std::vector<std::string> ids;
  if (!d.detailsSerialID.empty()) ids.push_back(d.detailsSerialID);
  if (d.userSelectThirdPart == DetailsViewController::kOwnSource && d.videoLinkArr.size() == 1)
    ids.push_back(d.detailsID);
  return ids;
}

}  // namespace

// Ids are compared as numbers, so "012" in the notice matches a watched "12". A notice for another
// film leaves the button as it is.
void DetailsViewController::changeOffLineFinishBtn(const ui::Value& userInfo) {
  const std::string id = userInfo[app::kDetailsVideoIDStr].stringValue();
  for (const std::string& watched : watchedIds(*this)) {
    if (!sameRecordNumber(id, watched)) continue;
    downloadBtn->setTitle(kFinishedTitle);
    downloadBtn->setTitleColor(uiColor(app::Palette::colorForOffLineCellProgressLabelFinish()));
    return;
  }
}

// Gives 0 for no record, 1 for a record still unfinished and 2 for a finished one. A finished
// record under any watched id wins over unfinished ones.
int DetailsViewController::downLoadSingleStatus() const {
  const ui::Dictionary records = app::RecordStore::downloads().read();
  int status = 0;
  for (const std::string& watched : watchedIds(*this)) {
    // Walks all records instead of looking up the key, since a key may differ from the watched id
    // in leading zeros.
    for (const auto& [id, record] : records) {
      if (!sameRecordNumber(id, watched)) continue;
      if (record[app::kDetailsVideoCompletePercent].integerValue() > 99) return 2;
      status = 1;
    }
  }
  return status;
}

// Notices arrive for every download, so the badge is recounted only when a record watched by this
// screen is finished.
void DetailsViewController::finishDownLoadVideo() {
  if (downLoadSingleStatus() == 2) finishBadgeValueChange();
}

// Counts over the whole store, not just this film: percentages of 100, 40 and 0 show "2", and when
// all are 100 the badge is cleared.
void DetailsViewController::finishBadgeValueChange() {
  app::RecordStore::State state;
  const ui::Dictionary records = app::RecordStore::downloads().read(&state);
  if (state == app::RecordStore::State::Missing) {
    app::Utility::showBadgeValue("");
    return;
  }
  int64_t remaining = 0;
  for (const auto& [id, record] : records)
    if (record[app::kDetailsVideoCompletePercent].integerValue() != 100) ++remaining;
  app::Utility::showBadgeValue(remaining == 0 ? "" : std::to_string(remaining));
}

// ---- Favourites ----------------------------------------------------------------------------

bool DetailsViewController::isFavourite() const {
  // The id is tested first, so the store is never asked about an unusable key.
  return app::AppFolders::isSafeFilmId(detailsID) && !app::RecordStore::collection().record(detailsID).isNull();
}

// The state is read from the store, not toggled, so after a failed write the button shows what is
// really saved.
void DetailsViewController::syncCollectionBtn() {
  if (collectionBtn) collectionBtn->setSelected(isFavourite());
}

// Works as a toggle on the stored state. The notice value is 0 for an added favourite and 1 for a
// removed one.
void DetailsViewController::collection() {
  int notice = 0;
  bool popToRoot = false;
  if (isFavourite()) {
    if (!deleteVideoItemCollectionPlist()) {
      syncCollectionBtn();
      roads_.showMessage(withName(kFavouriteNotSavedText, videoName));
      return;
    }
    notice = 1;
    // When the screen carries the favourites title, the film has just left that list, so the
    // screen is closed too.
    popToRoot = naviTitle == "收藏";
  } else {
    if (!initVideoCollectionPlist()) {
      syncCollectionBtn();
      roads_.showMessage(withName(kFavouriteNotSavedText, videoName));
      return;
    }
    app::Utility::mobLogEvent("DetailCollection", videoName);
  }
  syncCollectionBtn();
  if (popToRoot)
    if (auto* nav = navigationController()) nav->popToRootViewController(true);
  // Sent after the pop. The button handler holds a locked pointer during the call, so the members
  // can still be read here.
  roads_.showCollectionOnStatusBar(
      ui::Dictionary{{kCollectionNoticeName, videoName}, {kVideoDetailsCollectionKey, notice}});
}

bool DetailsViewController::initVideoCollectionPlist() {
  if (!app::AppFolders::isSafeFilmId(detailsID)) return false;
  // A label that was never built gives an empty text instead of a crash.
  auto text = [](const std::shared_ptr<ui::Label>& l) { return l ? l->text() : std::string(); };
  ui::Dictionary sources;
  // Saves the links of every source, not only the selected one, under the source's name.
  for (const auto& [name, links] : listDic) {
    ui::Array list;
    for (const std::string& link : links) list.push_back(link);
    sources.set(name, std::move(list));
  }
  const ui::Dictionary record{
      {app::kCategoryVideoImageLink, videoImgLink},
      {app::kDetailsVideoName, videoName},
      {app::kDetailsVideoActor, text(leadingRollLabel)},
      {app::kDetailsVideoDirector, text(directorLabel)},
      {app::kDetailsVideoArea, text(zoneLabel)},
      {app::kDetailsVideoYear, text(yearLabel)},
      {app::kDetailsVideoGrade, gradeText(gradeFloat)},
      {app::kDetailsVideoDetails, videoIntro},
      {app::kDetailsVideoLinkDic, std::move(sources)},
      {app::kDetailsVideoDate, ui::Date::now()},
      {app::kCategoryVideoUseDivideKey, isSerialDivideFlag},
  };
  // Unlike a download record, an old favourite under this id is overwritten. Success also requires
  // that the new record can be read back.
  return app::RecordStore::collection().replaceRecord(detailsID, record) && isFavourite();
}

// True means the film is no longer a favourite, so a store that does not exist counts as success.
bool DetailsViewController::deleteVideoItemCollectionPlist() {
  app::RecordStore store = app::RecordStore::collection();
  if (!store.exists()) {
    std::fprintf(stderr, "no video item collections\n");
    return true;
  }
  // The store deletes its file once it holds no record.
  return store.removeRecords({detailsID}) && !isFavourite();
}

}  // namespace screens
