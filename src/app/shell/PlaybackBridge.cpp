/*
 * Passes the calls of the player and the overlay panels on to the application object, which it
 * holds weakly. Once that object is gone, forwarded commands do nothing and the questions put to
 * it fall back to false or an empty string. Record lookups, text formats and the idle timer don't
 * go through it and work regardless. Calls arrive only after install() has registered the bridge
 * in both places.
 */
#include "app/shell/PlaybackBridge.h"

#include "app/data/FMDBTool.h"
#include "app/data/RecordQueries.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/toolbox/TextFormats.h"

namespace app {

PlaybackBridge::~PlaybackBridge() {
  // Each registration is cleared only if it still names this bridge, so destroying an old bridge
  // leaves a newer one in place. Without this the registered pointer would dangle.
  if (GetPlayerAppDelegate() == this) SetPlayerAppDelegate(nullptr);
  if (playerui::GetOverlayAppDelegate() == this) playerui::SetOverlayAppDelegate(nullptr);
}

void PlaybackBridge::install() {
  // Both sides get a plain pointer and no ownership, so the bridge's owner must keep it alive
  // while it is registered.
  SetPlayerAppDelegate(this);
  playerui::SetOverlayAppDelegate(this);
}

void PlaybackBridge::setVideoPlayID(const std::string& recordId) {
  // The lock keeps the application object alive until the assignment is done; the other forwarding
  // methods follow the same pattern.
  if (auto d = app_.lock()) d->videoPlayID = recordId;
}

void PlaybackBridge::removeLastHistoryVideoDataExceptDownloadAndThisID(const std::string& recordId) {
  if (auto d = app_.lock()) d->removeLastHistoryVideoDataExceptDownloadAndThisID(recordId);
}

void PlaybackBridge::videoEpisodeInfo(const std::string& recordId) {
  if (auto d = app_.lock()) d->videoEpisodeInfo(recordId);
}

void PlaybackBridge::setNowVideoImgLink(const std::string& link) {
  if (auto d = app_.lock()) d->nowVideoImgLink = link;
}

void PlaybackBridge::initNextBeforePart() {
  if (auto d = app_.lock()) d->initNextBeforePart();
}

void PlaybackBridge::setPlayBtnNormal() {
  if (auto d = app_.lock()) d->setPlayBtnNormal();
}

void PlaybackBridge::setTabBarAlpha(double alpha) {
  auto d = app_.lock();
  // The alpha goes to the controller's whole view, so the pages inside it fade along with the bar.
  // The controller may not be set yet, hence the second test.
  if (d && d->tabBarController) d->tabBarController->view()->setAlpha(alpha);
}

void PlaybackBridge::setIsFFmpeg(bool isFFmpeg) {
  if (auto d = app_.lock()) d->isFFmpeg = isFFmpeg;
}

void PlaybackBridge::singleControlTap() {
  if (auto d = app_.lock()) d->singleControlTap();
}

// The idle timer belongs to the ui::Application singleton, so this works without app_.
void PlaybackBridge::setIdleTimerDisabled(bool disabled) { ui::Application::shared().setIdleTimerDisabled(disabled); }

void PlaybackBridge::bufferNotify(const ui::Dictionary& info) {
  if (auto d = app_.lock()) d->bufferNotify(info);
}

void PlaybackBridge::writePlayTimeInfoToHistoryPlist(const ui::Dictionary& info) {
  if (auto d = app_.lock()) d->writePlayTimeInfoToHistoryPlist(info);
}

void PlaybackBridge::playFinish(const ui::Dictionary& info) {
  if (auto d = app_.lock()) d->playFinish(info);
}

void PlaybackBridge::movieDidFinish() {
  if (auto d = app_.lock()) d->movieDidFinish();
}

void PlaybackBridge::historyVideoOfflinePercent(const ui::Dictionary& info) {
  if (auto d = app_.lock()) d->historyVideoOfflinePercent(info);
}

std::string PlaybackBridge::videoImgLink(const std::string& recordId) {
  // A record without a link gives "", so the caller can't tell a missing link from an empty one.
  return RecordQueries::videoImgLink(recordId).value_or("");
}

bool PlaybackBridge::downLoadStatus(const std::string& recordId) { return RecordQueries::downLoadStatus(recordId); }

bool PlaybackBridge::downLoadStatusJustFromOffLinePlist(const std::string& recordId) {
  // The player asks whether to keep the film's engine session when it stops: yes while the
  // record's transfer runs, and also while the offline download holds the film it opens (started
  // but not yet sampled, or paused for this very playback, whose pause clears the record's flag
  // before the player asks).
  if (RecordQueries::downLoadStatusJustFromOffLinePlist(recordId)) return true;
  auto d = app_.lock();
  // Asked about the link the application object is playing, not about recordId; without that
  // object the answer is false.
  return d && d->downloadHoldsFilm(d->playingLink());
}

std::string PlaybackBridge::queryLockScreenData() {
  auto d = app_.lock();
  // Needs both the application object and its fmdbTool; if either is missing, or the query has no
  // result, the answer is "". queryAutoNextData does the same.
  return d && d->fmdbTool ? d->fmdbTool->queryLockScreenData().value_or("") : std::string();
}

std::string PlaybackBridge::queryAutoNextData() {
  auto d = app_.lock();
  return d && d->fmdbTool ? d->fmdbTool->queryAutoNextData().value_or("") : std::string();
}

bool PlaybackBridge::isiPhone5() { return TextFormats::isiPhone5(); }

std::string PlaybackBridge::speedFix(int bytesPerSecond) { return TextFormats::speedFix(bytesPerSecond); }

void PlaybackBridge::showEpisodeCtrl() {
  if (auto d = app_.lock()) d->showEpisodeCtrl();
}

}  // namespace app
