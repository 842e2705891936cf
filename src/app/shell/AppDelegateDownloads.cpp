// The offline-download scheduler of the application object: one transfer at a time, the queue
// being the download store itself (first waiting record in numeric key order), a 1.0 s status
// tick that writes size, percent and speed back, announces completions and failures and chains
// to the next item; pause, resume, deletion, the My-videos badge and the finish cue.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/data/AppFolders.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordQueries.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadTransfers.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/TabBadge.h"
#include "app/toolbox/StringOps.h"
#include "app/toolbox/TextFormats.h"
#include "app/toolbox/Validators.h"
#include "media/Utilities.h"
#include "port/PortLog.h"
#include "ui/Bundle.h"
#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"
#include "ui/view/Application.h"

namespace app {

namespace {

// A missing field and one that holds no text both come back as "", so callers cannot tell them
// apart.
std::string textOf(const ui::Value& record, const char* key) {
  const std::string* s = record[key].string();
  return s ? *s : std::string();
}

// A missing field equals no text, not even "0". A record without its flags therefore counts
// neither as waiting nor as downloading.
bool isText(const ui::Value& record, const char* key, const char* text) {
  const std::string* s = record[key].string();
  return s && *s == text;
}

// Unfinished: the percent read as an integer is below 100, or there is none.
bool isUnfinished(const ui::Value& record) {
  const ui::Value& p = record[kDetailsVideoCompletePercent];
  return p.isNull() || p.intValue() < 100;
}

// Replaces just the first "%@" of the format. The name goes in as plain text, so a percent sign
// inside a film name is never taken for a placeholder.
void toast(const char* fmt, const std::string& name) {
  std::string text = fmt;
  const size_t at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, name);
  // Queued, so it shows after the current operation returns.
  ui::dispatchMainAsync([text] { StatusBarToast::statusBarOverlayInfoShow(text); });
}

// {detailsVideoName, detailsVideoLink, detailsVideoIDStr} of the first record in numeric key
// order that test accepts; only records with a detailsVideoDate are candidates.
ui::Dictionary firstInQueue(const ui::Dictionary& records, const std::function<bool(const ui::Value&)>& test) {
  // The keys are gathered and sorted on their own because the walk over the dictionary promises no
  // numeric order: as plain text "10" would come before "9", and the later film would jump the
  // queue.
  std::vector<std::string> ids;
  for (const auto& [id, record] : records) {
    if (!record[kDetailsVideoDate].isNull()) ids.push_back(id);
  }
  std::stable_sort(ids.begin(), ids.end(),
                   [](const std::string& a, const std::string& b) { return ui::compareNumeric(a, b) < 0; });
  for (const std::string& id : ids) {
    const ui::Value& record = records[id];
    if (!test(record)) continue;
    // The id handed out is the record's key in the store, not a field inside the record. An empty
    // dictionary is the answer for "nothing found", which the callers test with empty().
    return ui::Dictionary{{kDetailsVideoName, textOf(record, kDetailsVideoName)},
                          {kDetailsVideoLink, textOf(record, kDetailsVideoLink)},
                          {kDetailsVideoIDStr, id}};
  }
  return {};
}

// Sets both flags of the record keyed id, when the store holds it.
void setFlags(const std::string& id, const char* action, const char* downloading) {
  RecordStore::downloads().update(
      [&](ui::Dictionary& records) {
        // The record may have been deleted since the request was made. The callback then returns
        // false and leaves the records as they were instead of creating a new entry.
        ui::Value* record = records.find(id);
        ui::Dictionary* d = record ? record->dictionary() : nullptr;
        if (!d) return false;
        d->set(kDetailsVideoIsAction, action);
        d->set(kDetailsVideoIsDownLoad, downloading);
        return true;
      },
      false);
}

}  // namespace

// ---- Services ------------------------------------------------------------------------------

void AppDelegate::setDownloadTransfers(std::shared_ptr<DownloadTransfers> transfers) {
  downloadTransfers_ = std::move(transfers);
}

DownloadTransfers& AppDelegate::downloadTransfers() {
  // Built on first use, so a set of transfers handed to setDownloadTransfers before that takes its
  // place and the default is never made.
  if (!downloadTransfers_)
    downloadTransfers_ = std::make_shared<MediaDownloadTransfers>(offLineDownLoad, vxFilmOffLineDownLoad);
  return *downloadTransfers_;
}

// Gives null while the tab bar is not built or has too few tabs, so callers have to test the
// result. The pointer does not own the controller; the tab bar's list does.
ui::ViewController* AppDelegate::myVideosController() const {
  if (!tabBarController || tabBarController->viewControllers().size() <= TabBadge::kMyVideosTab) return nullptr;
  return tabBarController->viewControllers()[TabBadge::kMyVideosTab].get();
}

void AppDelegate::clearMyVideosBadge() {
  if (ui::ViewController* v = myVideosController()) {
    v->tabBarItem().setBadgeValue(std::nullopt);
    tabBarController->setBadgeValueForController(*v);
  }
  // Runs even when there is no tab bar controller yet, so the drawn badge is cleared in either
  // case.
  TabBadge::showBadgeValue("");
}

// ---- Starting an item ----------------------------------------------------------------------

void AppDelegate::startCurrentDownload(bool resuming) {
  // Expects videoID, videoName and videoLinkStr to name the item already, since nothing here reads
  // the store. It picks the kind of transfer from the link, marks the scheduler busy and starts
  // the tick.
  DownloadTransfers& t = downloadTransfers();
  downLoadFlag = Validators::downLoadStyle(videoLinkStr) == 1;
  if (!downLoadFlag) {
    t.startHttp(videoLinkStr, videoName);  // drops the previous downloader first
  } else {
    // The downloader of an earlier HTTP item is let go before a film transfer begins, which keeps
    // to one transfer at a time.
    t.releaseHttp();
    // The hash has to be set before the first tick, because sampling, pausing and stopping a film
    // all go by it.
    videoHashName = t.filmHash(videoLinkStr);
    // The order of the test matters: resumeFilm is tried only for a resumed item, and if it
    // reports failure the film is started from its link like a new one.
    if (!resuming || !t.resumeFilm(videoHashName)) t.startFilm(videoLinkStr);
  }
  // From here on startOffLineDownLoad turns requests away and the tick samples figures.
  isOK = true;
  restartStatusTimer();
}

void AppDelegate::restartStatusTimer() {
  // Without this a second start would leave two repeating timers, each sampling the same item.
  stopStatusTimer();
  // Held weakly so that the repeating timer does not keep the application object alive.
  // shared_from_this needs the object to be owned by a shared_ptr already.
  std::weak_ptr<AppDelegate> self = shared_from_this();
  offLineStatusInfoTimer = ui::RunLoop::scheduleTimer(kStatusTickSeconds, true, [self](ui::Timer&) {
    if (auto d = self.lock()) d->getRelatedInfo();
  });
}

void AppDelegate::stopStatusTimer() {
  // Invalidated as well as dropped, since letting go of the handle need not end a repeating timer.
  // Calling this with no timer running does nothing.
  if (offLineStatusInfoTimer) offLineStatusInfoTimer->invalidate();
  offLineStatusInfoTimer.reset();
}

bool AppDelegate::startNextQueuedItem() {
  // The search comes back empty while any record is still flagged as downloading, so callers clear
  // the flags of the item they stopped before they get here.
  const ui::Dictionary next = findNextVideoItemDownLoad();
  if (next.empty()) return false;
  selectItem(next);
  startCurrentDownload(false);
  return true;
}

// Changes the names of the current item and nothing else: downLoadFlag and videoHashName still
// describe the previous item until startCurrentDownload sets them.
void AppDelegate::selectItem(const ui::Dictionary& item) {
  videoID = item[kDetailsVideoIDStr].integerValue();
  videoName = textOf(item, kDetailsVideoName);
  videoLinkStr = textOf(item, kDetailsVideoLink);
}

// ---- Requests ------------------------------------------------------------------------------

void AppDelegate::startOffLineDownLoad(const ui::Dictionary& request) {
  if (isOK) return;  // the record stays queued; a later chain picks it up
  const ui::Value r(request);
  videoID = r[kDetailsVideoIDStr].integerValue();
  videoLinkStr = textOf(r, kDetailsVideoLink);
  videoName = textOf(r, kDetailsVideoName);
  videoIsActionStr = textOf(r, kDetailsVideoIsAction);
  startCurrentDownload(false);
}

void AppDelegate::videoInQueue(const ui::Dictionary& request) {
  // Announces only; neither the store nor the running transfer is touched.
  toast(kInQueueText, textOf(ui::Value(request), kDetailsVideoName));
}

void AppDelegate::suspendDownLoad(const ui::Dictionary& request) {
  const ui::Value r(request);
  // What gets stopped is the current transfer, while the toast and the flags go by the request, so
  // the request has to name the item in transfer.
  if (!downLoadFlag) {
    downloadTransfers().stopHttp();
  } else {
    downloadTransfers().pauseFilm(videoHashName);
  }
  isOK = false;
  stopStatusTimer();
  toast(kPausedText, textOf(r, kDetailsVideoName));
  // Must come before the search for the next item. A "1" left in the downloading flag would make
  // that search return nothing, and the action flag at "0" keeps the paused item from being picked
  // again.
  setFlags(textOf(r, kDetailsVideoIDStr), "0", "0");
  startNextQueuedItem();
}

void AppDelegate::recoveryDownLoad(const ui::Dictionary& request) {
  // The store decides here, not isOK: one record with both flags at "1" is enough to drop the
  // request without a toast.
  if (isExistDownLoadTask()) return;
  const ui::Value r(request);
  videoName = textOf(r, kDetailsVideoName);
  videoLinkStr = textOf(r, kDetailsVideoLink);
  videoID = r[kDetailsVideoIDStr].integerValue();
  toast(kActiveText, videoName);
  // Flagged before the transfer starts, so the item already counts as downloading in the store
  // before the first tick writes to it.
  setFlags(textOf(r, kDetailsVideoIDStr), "1", "1");
  // Resuming makes a difference for films alone; an HTTP link goes through the same startHttp as a
  // new item.
  startCurrentDownload(true);
}

void AppDelegate::deleteP2PData(const ui::Dictionary& request) {
  const std::string caches = Utilities::changeFilePathToSandbox();
  std::vector<std::string> names;
  std::error_code ec;
  // The names are listed before anything is deleted, as removing entries while a directory is
  // being walked gives unspecified results. If the folder cannot be opened, the list is empty and
  // the films are still stopped.
  for (const auto& entry : std::filesystem::directory_iterator(caches, ec)) {
    names.push_back(entry.path().filename().string());
  }
  const ui::Value r(request);
  const ui::Array* links = r[kOffLineDownLoadP2PArrKey].array();
  if (!links) return;
  for (const ui::Value& link : *links) {
    const std::string* text = link.string();
    if (!text) continue;
    const std::string hash = downloadTransfers().filmHash(*text);
    // A link that names no film must not match every cache file.
    if (hash.empty()) continue;
    // The film is stopped before its files go, so the transfer is not writing to them while they
    // are removed.
    downloadTransfers().stopFilm(hash, true);
    for (const std::string& name : names) {
      // Compares the start of the name: with the hash "ab12", both "ab12" and "ab12.tmp" match,
      // while "xab12" and the shorter "ab1" do not.
      if (name.compare(0, hash.size(), hash) != 0) continue;
      // Handles a single file and a whole folder alike. Errors land in ec instead of being thrown,
      // so one stubborn entry does not end the loop.
      std::filesystem::remove_all(caches + "/" + name, ec);
    }
  }
}

// Starts nothing while the store flags a download, so deleting a waiting item leaves a flagged one
// alone.
void AppDelegate::offLineDelItemFindNext() { startNextQueuedItem(); }

bool AppDelegate::isTransferring(const std::string& id, const std::string& link) const {
  // isOK comes first because the link and id of the last item stay in the members after its
  // transfer has ended. An empty link matches nothing, even when videoLinkStr is empty too.
  return isOK && !link.empty() && link == videoLinkStr && ui::Value(id).integerValue() == videoID;
}

void AppDelegate::freezeAndFindNext() {
  downloadTransfers().stopHttp();
  isOK = false;
  stopStatusTimer();
  std::weak_ptr<AppDelegate> self = shared_from_this();
  ui::dispatchMainAfter(kFreezeFindNextDelay, [self] {
    auto d = self.lock();
    if (!d) return;
    const ui::Dictionary next = d->findNextVideoItemDownLoad();
    if (next.empty()) return;
    d->selectItem(next);
    d->restartStatusTimer();
  });
}

void AppDelegate::changeBadgeValueWhenEdit() { badgeValueChangePatch(); }

void AppDelegate::badgeValueChangePatch() {
  ui::Application& app = ui::Application::shared();
  RecordStore::State state;
  const ui::Dictionary records = RecordStore::downloads().read(&state);
  int64_t n = 0;
  for (const auto& [id, record] : records) {
    // The percent is compared as a whole number, so "99.9" still counts as unfinished and "100.0"
    // does not. Paused items are counted as well.
    if (record[kDetailsVideoCompletePercent].integerValue() != 100) ++n;
  }
  // A store that is missing or cannot be read is treated like an empty one: no badge, "0" in the
  // database, and the screen may sleep again.
  if (state != RecordStore::State::Ok || n == 0) {
    clearMyVideosBadge();
    if (fmdbTool) fmdbTool->updateBadgeData("0");
    app.setIdleTimerDisabled(false);
    return;
  }
  const std::string text = std::to_string(n);
  if (ui::ViewController* v = myVideosController()) v->tabBarItem().setBadgeValue(text);
  TabBadge::showBadgeValue(text);
  if (fmdbTool) fmdbTool->updateBadgeData(text);
  const std::optional<std::string> lock = fmdbTool ? fmdbTool->queryDownloadLockScreenData() : std::nullopt;
  // With items still unfinished the stored lock-screen setting decides: a non-zero value keeps the
  // screen awake, while zero or no stored value lets it sleep.
  app.setIdleTimerDisabled(lock && ui::Value(*lock).intValue() != 0);
}

void AppDelegate::exitCurrentThread() {
  // Ends the scheduler's side only: the HTTP downloader and the tick go, while the records keep
  // their flags and no film is told to stop.
  isOK = false;
  downloadTransfers().releaseHttp();
  stopStatusTimer();
}

void AppDelegate::afterHttpTransferStops(std::function<void()> done) {
  downloadTransfers().afterHttpStops(std::move(done));
}

// Works after a delay and holds the object weakly, so a pending call neither prolongs its life nor
// touches it once it is gone. The stored badge is set to "0" together with the visible one.
void AppDelegate::setBadgeValueNil() {
  std::weak_ptr<AppDelegate> self = shared_from_this();
  ui::dispatchMainAfter(kBadgeNilDelay, [self] {
    auto d = self.lock();
    if (!d) return;
    d->clearMyVideosBadge();
    if (d->fmdbTool) d->fmdbTool->updateBadgeData("0");
  });
}

void AppDelegate::deleteDownLoadPlist() {
  RecordStore::State state;
  const ui::Dictionary records = RecordStore::downloads().read(&state);
  if (state == RecordStore::State::Missing) {
    std::fprintf(stderr, "no video item collections\n");
    return;
  }
  // The file is removed only when it was read properly and holds no records. One that exists but
  // could not be read is left where it is, since its contents are unknown.
  if (state == RecordStore::State::Ok && records.empty()) {
    std::error_code ec;
    std::filesystem::remove(RecordStore::downloads().path(), ec);
  }
}

// ---- Searches ------------------------------------------------------------------------------

bool AppDelegate::isExistDownLoadTask() {
  for (const auto& [id, record] : RecordStore::downloads().read()) {
    // Both flags must be "1" on the same record, which is stricter than the test in
    // findNextVideoItemDownLoad, where the downloading flag alone blocks the queue.
    if (isText(record, kDetailsVideoIsAction, "1") && isText(record, kDetailsVideoIsDownLoad, "1")) return true;
  }
  return false;
}

bool AppDelegate::isExistdownLoadVideo() {
  for (const auto& [id, record] : RecordStore::downloads().read()) {
    // Paused items count too. completeCurrentDownload relies on that to tell "everything is
    // finished" from "only paused items are left".
    if (isUnfinished(record)) return true;
  }
  return false;
}

// Does not look at the downloading flag, unlike findNextVideoItemDownLoad. It serves the moment
// after a completion, when the finished record is already ruled out by its percent.
ui::Dictionary AppDelegate::findNonFinishedDownLoadInfo() {
  return firstInQueue(RecordStore::downloads().read(), [](const ui::Value& record) {
    return isUnfinished(record) && isText(record, kDetailsVideoIsAction, "1");
  });
}

ui::Dictionary AppDelegate::findNextVideoItemDownLoad() {
  const ui::Dictionary records = RecordStore::downloads().read();
  for (const auto& [id, record] : records) {
    // This is what keeps transfers to one at a time: a single record flagged as downloading,
    // whatever its other fields say, makes the whole search come back empty.
    if (isText(record, kDetailsVideoIsDownLoad, "1")) return {};
  }
  return firstInQueue(records, [](const ui::Value& record) {
    return isText(record, kDetailsVideoIsDownLoad, "0") && isText(record, kDetailsVideoIsAction, "1") &&
           isUnfinished(record);
  });
}

// ---- The status tick -----------------------------------------------------------------------

bool AppDelegate::realTimeCheckDownLoadStatus(const TransferFigures& figures) {
  // Returns true when the sample may go on. On false the caller must stop, because the members may
  // already name the next item while the figures belong to the failed one.
  isNormal = !figures.failed;
  if (isNormal) return true;
  // A failed transfer is reported and its item paused, so the user can try it again; the queue
  // goes on with the next waiting item.
  std::fprintf(stderr, "offline download of %s failed: %s\n", videoName.c_str(), figures.why.c_str());
  toast(kFailedText, videoName);
  if (!downLoadFlag) {
    downloadTransfers().releaseHttp();
  } else {
    // A film is paused, not stopped, so that recoveryDownLoad can later try resumeFilm on the same
    // hash.
    downloadTransfers().pauseFilm(videoHashName);
  }
  isOK = false;
  stopStatusTimer();
  const std::string link = videoLinkStr;
  RecordStore::downloads().update(
      [&](ui::Dictionary& records) {
        bool changed = false;
        for (const std::string& id : records.keys()) {
          ui::Dictionary* d = records.find(id)->dictionary();
          // Records are matched by link, so if two of them share the failed link, both are paused.
          if (!d || textOf(ui::Value(*d), kDetailsVideoLink) != link) continue;
          // Without the "0" here the failed item would still be waiting, and startNextQueuedItem
          // below could pick it again at once.
          d->set(kDetailsVideoIsAction, "0");
          d->set(kDetailsVideoIsDownLoad, "0");
          d->set(kDetailsVideoDownloadSpeed, "");
          changed = true;
        }
        return changed;
      },
      false);
  isNormal = true;
  // Posted before the next item starts, since selectItem overwrites videoID and the notice would
  // then carry the wrong id.
  ui::NotificationCenter::defaultCenter().post(
      kOffLineFailedNotify, nullptr,
      ui::Value(ui::Dictionary{{kDetailsVideoIDStr, videoID}, {kOffLineFailedWhyKey, figures.why}}));
  // The flag is read by getRelatedInfo right after the sample returns, so the toast in that same
  // tick already shows the new item's name.
  if (startNextQueuedItem()) isActiveStatusBar = true;
  return false;
}

void AppDelegate::getRelatedInfo() {
  // Sampling comes before the toast, because a failure or completion inside it may move on to
  // another item and ask for its announcement.
  if (isOK) sampleCurrentDownload();
  if (isActiveStatusBar) {
    toast(kActiveText, videoName);
    isActiveStatusBar = false;
  }
}

void AppDelegate::sampleCurrentDownload() {
  DownloadTransfers& t = downloadTransfers();
  TransferFigures figures = downLoadFlag ? t.filmFigures(videoHashName) : t.httpFigures();
  // Without a hash there is nothing to ask the film engine about, so the item is turned into a
  // failure here and takes the normal failure path instead of waiting forever.
  if (downLoadFlag && videoHashName.empty()) {
    figures.failed = true;
    figures.why = "the link names no film";
  }
  if (!realTimeCheckDownLoadStatus(figures)) return;
  std::string sizeText = format("%lld", static_cast<long long>(figures.size));
  std::string percentText, speedText;
  if (!downLoadFlag) {
    // One decimal, and "100.0" only once every byte is there.
    percentText = RecordQueries::httpPercentText(figures.percent, figures.complete);
    speedText = format("%dKB/s", figures.speed);
  } else {
    // "%f" writes six decimals, so 45.5 is stored as "45.500000"; readers that need a whole number
    // take the integer part.
    percentText = format("%f", static_cast<double>(figures.percent));
    speedText = TextFormats::speedFix(figures.speed);
    port::Logf(port::kLogInfo, "offline download %s: %s%%\n", videoHashName.c_str(), percentText.c_str());
  }
  // Completion is judged from the very text that goes into the record, so the two cannot disagree:
  // "100.0" gives a difference of 0 and is done, "99.9" gives 0.1 and is not.
  const double p = ui::Value(percentText).doubleValue();
  const bool done = std::fabs(p - 100.0) <= 1e-10;
  RecordStore::downloads().update(
      [&](ui::Dictionary& records) {
        bool changed = false;
        for (const std::string& id : records.keys()) {
          ui::Dictionary* d = records.find(id)->dictionary();
          if (!d || textOf(ui::Value(*d), kDetailsVideoLink) != videoLinkStr) continue;
          // The action flag is taken from the record and written back below, so a change made
          // elsewhere since the last tick is kept.
          videoIsActionStr = textOf(ui::Value(*d), kDetailsVideoIsAction);
          d->set(kDetailsVideoSize, sizeText);
          d->set(kDetailsVideoCompletePercent, percentText);
          d->set(kDetailsVideoLink, videoLinkStr);
          d->set(kDetailsVideoDownloadSpeed, speedText);
          // Raised again on each tick that is not done, which is how an item started without flags
          // comes to block the queue searches.
          d->set(kDetailsVideoIsDownLoad, done ? "0" : "1");
          d->set(kDetailsVideoIsAction, videoIsActionStr);
          d->set(kDetailsPartName, kOwnSourceName);
          changed = true;
        }
        return changed;
      },
      false);
  // Must follow the update: completion looks for unfinished records, and this one would still be
  // among them before its 100 percent is stored.
  if (done) completeCurrentDownload();
}

void AppDelegate::completeCurrentDownload() {
  ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
  if (downLoadFlag) {
    // The film that plays reads through the same engine session: it ends with that playback.
    if (myplayer && downloadTransfers().filmHash(playingLink_) == videoHashName) {
      filmToStopAfterPlay_ = videoHashName;
    } else {
      downloadTransfers().stopFilm(videoHashName, false);
    }
  }
  // The tick ends with the item; startCurrentDownload sets up a new one if another item follows.
  stopStatusTimer();
  // Has to go out while videoID still names the finished item, that is, before selectItem further
  // down.
  center.post(kVideoDetailsFinishedBtnNotify, nullptr, ui::Value(ui::Dictionary{{kDetailsVideoIDStr, videoID}}));
  downloadFinishedSound();
  if (fmdbTool) {
    ui::ViewController* v = myVideosController();
    const std::optional<std::string> badge = v ? v->tabBarItem().badgeValue() : std::nullopt;
    // An empty text is the cleared badge the toolbox leaves: no badge, so "0", not "-1".
    fmdbTool->updateBadgeData(!badge || badge->empty() ? "0" : format("%d", ui::Value(*badge).intValue() - 1));
  }
  // The text is built now and queued as a copy, so moving on to the next item below does not
  // change the name shown.
  toast(kFinishedText, videoName);
  if (!isExistdownLoadVideo()) {
    isOK = false;
    if (!downLoadFlag) downloadTransfers().stopHttp();
    center.post(kOffLineAllFinishNotify);
    clearMyVideosBadge();
    ui::Application::shared().setIdleTimerDisabled(false);
    return;
  }
  badgeValueChangePatch();
  center.post(kOffLineSingleFinishNotify);
  // Paused items have their action flag at "0" and are passed over, so this can be empty although
  // unfinished records exist.
  const ui::Dictionary next = findNonFinishedDownLoadInfo();
  isActiveStatusBar = false;
  if (next.empty()) {
    isOK = false;  // only paused items are left
    return;
  }
  selectItem(next);
  // completeCurrentDownload runs inside the tick, so getRelatedInfo announces the new item as soon
  // as this returns.
  isActiveStatusBar = true;
  startCurrentDownload(false);
}

void AppDelegate::downloadFinishedSound() {
  // Left empty unless the bundled sound is chosen below, so an old path never outlives its cue.
  videoLoadedPlayer.clear();
  if (!fmdbTool) return;
  auto flag = [](const std::optional<std::string>& v) { return v && ui::Value(*v).intValue() != 0; };
  if (flag(fmdbTool->queryInforCueData(FMDBTool::kInforCueSoundKey))) {
    const std::optional<std::string> cue = fmdbTool->querySoundCueData();
    // With no stored choice the kind is 0, the bundled sound. A value other than 0, 1 or 2 plays
    // nothing.
    const int kind = cue ? ui::Value(*cue).intValue() : 0;
    if (kind == 0) {
      // Without the resource or a sound device the cue stays silent.
      videoLoadedPlayer = ui::Bundle::main().pathForResource(kFinishedSoundName, "wav");
      if (!videoLoadedPlayer.empty()) ui::SoundService::playFile(videoLoadedPlayer);
    } else if (kind == 1) {
      ui::SoundService::playSystemSound(kFinishedSystemSound1);
    } else if (kind == 2) {
      ui::SoundService::playSystemSound(kFinishedSystemSound2);
    }
  }
  // Vibration has its own switch and does not depend on whether a sound was played.
  if (flag(fmdbTool->queryInforCueData(FMDBTool::kInforCueShakeKey))) ui::SoundService::vibrate();
}

}  // namespace app
