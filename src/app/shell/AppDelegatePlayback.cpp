// The playback-session coordinator of the application object: the parts the engine announces,
// the episode context, the change of item with its history records, the teardown, the ends of
// playback, the play-position writes and the clean-up of older films' engine cache files.
#include <cstdio>
#include <filesystem>
#include <typeinfo>
#include <unordered_set>

#include "app/data/AppFolders.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordQueries.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadTransfers.h"
#include "app/playback/PlaybackKeys.h"
#include "app/playback/PlayerAdapter.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PlaybackBridge.h"
#include "app/shell/StatusBarToast.h"
#include "app/toolbox/StringOps.h"
#include "app/toolbox/TextFormats.h"
#include "media/MediaNotifications.h"
#include "media/Utilities.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "playerui/overlay/DisplayPanelView.h"
#include "playerui/overlay/EpisodeViewController.h"
#include "playerui/overlay/OverlayInterfaceFiles.h"
#include "playerui/overlay/VideoPlayControlViewController.h"
#include "playerui/overlay/VideoProgressControlViewController.h"
#include "ui/DispatchQueue.h"

namespace app {

namespace {

constexpr const char* kVideoPlayNameKey = "videoPlayNameKey";
constexpr const char* kPlayWhichEpisodeKey = "playWhichEpisodeKey";
constexpr const char* kHistoryVideoOfflineIDKey = "historyVideoOfflineIDKey";
constexpr const char* kHistoryVideoOfflinePercentKey = "historyVideoOfflinePercentKey";
constexpr const char* kRemoveQueueLabel = "removeQueue";
constexpr const char* kEmptyTimeText = "--:--:--/--:--:--";

std::string textOf(const ui::Value& v) {
  if (const std::string* s = v.string()) return *s;
  return std::string();
}

void postPlayFinished() { ui::NotificationCenter::defaultCenter().post(kVideoPlayFinishedNotify); }

// The record of an item the coordinator starts, its keys in the history's order; absent values
// are left out.
ui::Dictionary itemRecord(const std::optional<std::string>& poster, const std::string& name,
                          const std::optional<std::string>& link) {
  ui::Dictionary r;
  if (poster) r.set(kCategoryVideoImageLink, *poster);
  r.set(kDetailsVideoName, name);
  if (link) r.set(kDetailsVideoLink, *link);
  r.set(kDetailsVideoDate, ui::Date::now());
  r.set(kPlayTimeKey, kPlayTimeStart);
  return r;
}

// Merges {key: record} into the history (nothing is written without the file) and returns it.
ui::Dictionary writeItem(const std::string& key, const ui::Dictionary& record) {
  RecordStore::history().replaceRecord(key, record, /*createIfMissing=*/false);
  return ui::Dictionary{{key, record}};
}

// The poster of a part's neighbour: the playing part's record image, else the playing item's.
std::optional<std::string> neighbourPoster(int nowId, int nowSeq, const std::string& fallback) {
  for (const std::string& key : {PlaybackKeys::partKey(nowId, nowSeq), PlaybackKeys::legacyPartKey(nowId, nowSeq)}) {
    const std::optional<ui::Dictionary> found = RecordQueries::nextVideoName(key, nowSeq);
    if (!found) continue;
    if (const std::string* img = (*found)[kVideoImgLinkKey].string()) return *img;
  }
  return fallback;
}

template <class T>
T* exactly(ui::ViewController* c) {
  return c && typeid(*c) == typeid(T) ? static_cast<T*>(c) : nullptr;
}

}  // namespace

// ---- Set-up -------------------------------------------------------------------------------------

void AppDelegate::installPlaybackServices() {
  playerui::registerOverlayInterfaceFiles();
  if (!playerMaker_) playerMaker_ = &PlayerAdapter::open;
  if (!isDisplayPanel_)
    isDisplayPanel_ = [](const ui::View& v) { return typeid(v) == typeid(playerui::DisplayPanelView); };
  playbackBridge_ = std::make_shared<PlaybackBridge>(weak_from_this());
  playbackBridge_->install();
}

// ---- Announced parts ----------------------------------------------------------------------------

void AppDelegate::P2PVideoInfo(const ui::Notification& note) {
  const std::string which = textOf(note[media::kP2PVideoKey]);
  if (which == "nowKey") {
    nowVideoID = note["nowVideoIDKey"].intValue();
    nowTotalVideoSection = note["nowVideoSectionKey"].intValue();
    nowSeqVideoSection = note["nowVideoSeqSectionKey"].intValue();
    nowVideoName = textOf(note["now"]);
  } else if (which == "nextKey") {
    nextVideoURLStr = textOf(note["nextVideoURLKey"]);
    nextVideoID = note["nextVideoIDKey"].intValue();
    nextTotalVideoSection = note["nextVideoTotalSectionKey"].intValue();
    nextSeqVideoSection = note["nextVideoSeqSectionKey"].intValue();
    nextSeqVideoName = textOf(note["nextVideoNameKey"]);
  } else if (which == "beforeKey") {
    beforeVideoURLStr = textOf(note["beforeVideoURLKey"]);
    beforeVideoID = note["beforeVideoIDKey"].intValue();
    beforeTotalVideoSection = note["beforeVideoTotalSectionKey"].intValue();
    beforeSeqVideoSection = note["beforeVideoSeqSectionKey"].intValue();
    beforeSeqVideoName = textOf(note["beforeVideoNameKey"]);
  }
}

void AppDelegate::isNextBefore(const ui::Notification& note) {
  if (note[media::kBeforeNextKey].intValue() == 1) {
    isNextPart = true;
  } else {
    isBeforePart = true;
  }
}

void AppDelegate::initNextBeforePart() {
  isNextPart = false;
  isBeforePart = false;
}

void AppDelegate::setValueForVideoPlayName(const ui::Dictionary& request) {
  if (const std::string* key = request[kVideoPlayNameKey].string()) videoPlayID = *key;
}

// ---- Episode context ----------------------------------------------------------------------------

void AppDelegate::videoEpisodeInfo(const std::string& key) {
  if (!RecordStore::history().exists()) return;
  const PlaybackKeys::Episode episode = PlaybackKeys::episodeOfKey(key, PlaybackKeys::historyName(key));
  thisVideoNum = episode.number;
  if (auto links = PlaybackKeys::cachedEpisodeLinks(episode.filmId)) thisEpisodeVideoLinkArr = std::move(*links);
}

// ---- Change of item -----------------------------------------------------------------------------

void AppDelegate::playFinish(const ui::Dictionary& request) {
  isUerExitedFlag = true;
  doneNotify();
  if (controlPanelTimer) {
    if (controlPanelTimer->isValid()) controlPanelTimer->invalidate();
    controlPanelTimer.reset();
  }
  const std::string which = textOf(request[kPlayWhichVideoKey]);
  if (which == "3") {
    const int episode = request[kPlayWhichEpisodeKey].intValue();
    const std::string filmId = PlaybackKeys::playingEpisode(videoPlayID, thisVideoNum).filmId;
    // The writer still reads the ended item's key.
    const ui::Dictionary item = P2PEpisodeRecordWriteIntoHistoryPlist(episode);
    setValueForVideoPlayName(ui::Dictionary{{kVideoPlayNameKey, PlaybackKeys::episodeKey(filmId, episode)}});
    startItem(item);
    return;
  }
  if (which == "2") writePlayTimeInfoToHistoryPlist(ui::Dictionary{{kPlayTimeKey, kPlayTimeTail}});
  ui::Dictionary item;
  if (which == "1" || which == "2") {
    const bool autoNextOff = fmdbTool && fmdbTool->queryAutoNextData().value_or("") == "0";
    if ((which == "2" && autoNextOff) || !isNextPart) {
      postPlayFinished();
      return;
    }
    setValueForVideoPlayName(
        ui::Dictionary{{kVideoPlayNameKey, PlaybackKeys::partKey(nextVideoID, nextSeqVideoSection)}});
    item = P2PNextRecordWriteIntoHistoryPlist();
  } else {
    if (!isBeforePart) {
      postPlayFinished();
      return;
    }
    setValueForVideoPlayName(
        ui::Dictionary{{kVideoPlayNameKey, PlaybackKeys::partKey(beforeVideoID, beforeSeqVideoSection)}});
    item = P2PBeforeRecordWriteIntoHistoryPlist();
  }
  startItem(item);
}

void AppDelegate::startItem(const ui::Dictionary& item) {
  if (item.empty()) return;
  const std::string key = item.entries().front().first;
  const ui::Value record = item.entries().front().second;
  initDisplayPanelView();
  openAndStart(textOf(record[kDetailsVideoLink]), key, textOf(record[kDetailsVideoName]), 0.0);
}

bool AppDelegate::startPlayback(const std::string& link, const std::string& key, const std::string& name,
                                double startSecond) {
  // A film that plays ends as a change of item ends it, so its loop returns and this film's runs
  // in its place; a display view left up by an earlier start goes too.
  if (myplayer) isUerExitedFlag = true;
  doneNotify();
  suspendWhenPlay(ui::Dictionary{{kDetailsVideoLink, link}, {kDetailsVideoIDStr, key}});
  initDisplayPanelView();
  if (videoShowImageView) {
    const char* waiting = TextFormats::isiPhone5() ? kWaitingPictureTall : kWaitingPicture;
    videoShowImageView->setImage(ui::Image::fromFile(Utilities::bundlePath(waiting)));
  }
  setValueForVideoPlayName(ui::Dictionary{{kVideoPlayNameKey, key}});
  return openAndStart(link, key, name, startSecond);
}

bool AppDelegate::openAndStart(const std::string& link, const std::string& key, const std::string& name,
                               double startSecond) {
  std::shared_ptr<CurrentPlayer> player;
  playingLink_ = link;
  playingName_ = name;
  if (playerMaker_) player = playerMaker_(link, key, name, videoShowImageView, startSecond);
  myplayer = player;
  if (!player) {
    if (videoShowImageView) videoShowImageView->setImage(ui::Image::fromFile(Utilities::bundlePath(kNoFilmPicture)));
    return false;
  }
  switch (player->GetPlayerType()) {
    case CurrentPlayer::kPathDecoder: runPlayerLoop(player); break;
    case CurrentPlayer::kPathMoviePlayer: player->PlayerQuickTimer(); break;
    default: player->PlayerAVPlayer(); break;
  }
  return true;
}

void AppDelegate::runPlayerLoop(const std::shared_ptr<CurrentPlayer>& player) {
  if (loopDepth_ > 0) {
    // A decoding loop is on the stack (this change of item runs inside it) and the teardown has
    // stopped it: the successor's loop runs once that loop has returned, in its place, so a
    // chain of parts never nests deeper than one loop.
    pendingLoop_ = player;
    return;
  }
  std::shared_ptr<CurrentPlayer> next = player;  // alive while its loop is on the stack
  while (next) {
    ++loopDepth_;
    next->My_Event_Loop();
    --loopDepth_;
    next = std::move(pendingLoop_);
    pendingLoop_.reset();
    // A successor ended by a later teardown before its turn is not started.
    if (next != myplayer) next.reset();
  }
}

// ---- Teardown -----------------------------------------------------------------------------------

void AppDelegate::doneNotify() {
  if (window) {
    const std::vector<ui::ViewPtr> subviews = window->subviews();
    for (const ui::ViewPtr& v : subviews) {
      ui::ViewController* owner = v->viewController();
      if (auto* bottom = exactly<playerui::VideoPlayControlViewController>(owner)) {
        if (bottom->cacheProgressBar()) bottom->cacheProgressBar()->reset();
        if (bottom->timeStatusLabel()) bottom->timeStatusLabel()->setText(kEmptyTimeText);
        v->removeFromSuperview();
      } else if (auto* top = exactly<playerui::VideoProgressControlViewController>(owner)) {
        if (top->videoSpeedLabel()) top->videoSpeedLabel()->setText("");
        v->removeFromSuperview();
      } else if (exactly<playerui::EpisodeViewController>(owner)) {
        v->removeFromSuperview();
      } else if (typeid(*v) == typeid(playerui::DisplayPanelView)) {
        v->removeFromSuperview();
      }
    }
  }
  // A successor waiting for its turn goes with the playback it was to continue.
  pendingLoop_.reset();
  // The film's display has gone: the phone is held upright again, also when no player had
  // opened the film.
  ui::Application::shared().setStatusBarOrientation(ui::InterfaceOrientation::Portrait, false);
  if (!myplayer) return;
  const std::shared_ptr<CurrentPlayer> player = myplayer;  // alive until this teardown returns
  player->invalidateCurrentTimer();
  switch (player->GetPlayerType()) {
    case CurrentPlayer::kPathSegments: player->StopAVPlayer(); break;
    case CurrentPlayer::kPathDecoder: player->StopFFMpegPlayer(); break;
    default: player->StopQTPlayer(); break;
  }
  ui::Application::shared().setStatusBarHidden(false, ui::StatusBarAnimation::Fade);
  myplayer.reset();
  // A download that ended while this film played left it the session; the player has stopped
  // reading it.
  if (!filmToStopAfterPlay_.empty()) {
    downloadTransfers().stopFilm(filmToStopAfterPlay_, false);
    filmToStopAfterPlay_.clear();
  }
}

// ---- Ends of playback ---------------------------------------------------------------------------

void AppDelegate::movieDidFinish() {
  ui::Application::shared().setIdleTimerDisabled(false);
  ui::Application::shared().setStatusBarOrientation(ui::InterfaceOrientation::Portrait, false);
  ui::Application::shared().setStatusBarHidden(false, ui::StatusBarAnimation::Fade);
  isUerExitedFlag = true;
  doneNotify();
  postPlayFinished();
}

void AppDelegate::doSomeOtherThing(const ui::Notification& note) {
  // The film playing now ran to its end in its movie player. The flag stands only for a playback
  // already ended (whose movie player reports its stop after the teardown); one left on another
  // path never sees a report, so the film playing now is told by its movie player.
  const bool playingFilmEnded = myplayer && myplayer->playsInMovie(note.object);
  if (!isUerExitedFlag || playingFilmEnded) {
    doneNotify();
    writePlayTimeInfoToHistoryPlist(ui::Dictionary{{kPlayTimeKey, kPlayTimeStart}});
  }
  isUerExitedFlag = false;
  postPlayFinished();
}

// ---- Record writers -----------------------------------------------------------------------------

ui::Dictionary AppDelegate::P2PEpisodeRecordWriteIntoHistoryPlist(int episode) {
  const PlaybackKeys::Episode playing = PlaybackKeys::playingEpisode(videoPlayID, thisVideoNum);
  const std::string key = PlaybackKeys::episodeKey(playing.filmId, episode);
  std::string name;
  if (RecordStore::history().exists())
    name = PlaybackKeys::episodeName(PlaybackKeys::historyName(videoPlayID).value_or(""), episode);
  std::optional<std::string> poster = nowVideoImgLink;
  const int playingNumber = ui::Value(playing.number).intValue();
  if (const std::optional<ui::Dictionary> found = RecordQueries::nextVideoName(videoPlayID, playingNumber)) {
    if (const std::string* img = (*found)[kVideoImgLinkKey].string()) poster = *img;
  }
  std::optional<std::string> link;
  if (episode >= 1 && static_cast<size_t>(episode) <= thisEpisodeVideoLinkArr.size())
    link = thisEpisodeVideoLinkArr[static_cast<size_t>(episode) - 1];
  return writeItem(key, itemRecord(poster, name, link));
}

ui::Dictionary AppDelegate::P2PNextRecordWriteIntoHistoryPlist() {
  const std::string key = PlaybackKeys::partKey(nextVideoID, nextSeqVideoSection);
  const std::string name = format("%s.%d", nextSeqVideoName.c_str(), nextSeqVideoSection);
  return writeItem(key,
                   itemRecord(neighbourPoster(nowVideoID, nowSeqVideoSection, nowVideoImgLink), name, nextVideoURLStr));
}

ui::Dictionary AppDelegate::P2PBeforeRecordWriteIntoHistoryPlist() {
  const std::string key = PlaybackKeys::partKey(beforeVideoID, beforeSeqVideoSection);
  const std::string name = format("%s.%d", beforeSeqVideoName.c_str(), beforeSeqVideoSection);
  return writeItem(
      key, itemRecord(neighbourPoster(nowVideoID, nowSeqVideoSection, nowVideoImgLink), name, beforeVideoURLStr));
}

// ---- Field updates ------------------------------------------------------------------------------

void AppDelegate::writePlayTimeInfoToHistoryPlist(const ui::Dictionary& request) {
  const ui::Value* position = request.find(kPlayTimeKey);
  if (!position || videoPlayID.empty()) return;
  // An episode's key is the film id with the episode number after it, so its digits can be
  // another film's record (film 12 episode 34 and film 123 episode 4): a record whose link and
  // name are both another film's keeps its position.
  const ui::Value stored = RecordStore::history().record(videoPlayID);
  if (stored.isNull()) return;
  const std::string storedLink = textOf(stored[kDetailsVideoLink]);
  const std::string storedName = textOf(stored[kDetailsVideoName]);
  if (!playingLink_.empty() && storedLink != playingLink_ && storedName != playingName_) {
    std::fprintf(stderr, "history record %s belongs to another film; position not written\n", videoPlayID.c_str());
    return;
  }
  RecordStore::history().setValue(videoPlayID, kPlayTimeKey, *position);
}

void AppDelegate::historyVideoOfflinePercent(const ui::Dictionary& request) {
  const std::string* key = request[kHistoryVideoOfflineIDKey].string();
  const ui::Value* percent = request.find(kHistoryVideoOfflinePercentKey);
  if (!key || !percent) return;
  RecordStore::history().setValue(*key, kDetailsVideoCompletePercent, *percent);
}

// ---- Clean-up of engine cache files -------------------------------------------------------------

void AppDelegate::removeLastHistoryVideoDataExceptDownloadAndThisID(const std::string& key) {
  // The job gets its own reference to the downloader: the field belongs to the main thread.
  const std::shared_ptr<VXFilmOffLineDownLoad> downloader = vxFilmOffLineDownLoad;
  if (!downloader) return;
  ui::DispatchQueue::serial(kRemoveQueueLabel)->async([key, downloader] { removeCacheFilesExcept(key, *downloader); });
}

void AppDelegate::removeCacheFilesExcept(const std::string& key, VXFilmOffLineDownLoad& downloader) {
  const ui::Dictionary history = RecordStore::history().read();
  const ui::Dictionary downloads = RecordStore::downloads().read();
  auto hashOf = [&downloader](const ui::Value& record) {
    const std::string* link = record[kDetailsVideoLink].string();
    return link ? downloader.GetHashName(*link) : std::string();
  };
  // Hashes whose files stay: the film that opens and every download, whichever record names them.
  std::unordered_set<std::string> kept;
  std::unordered_set<std::string> skippedKeys{key};
  kept.insert(hashOf(history[key]));
  kept.insert(hashOf(downloads[key]));
  for (const auto& [id, record] : downloads) {
    skippedKeys.insert(id);
    kept.insert(hashOf(record));
    kept.insert(hashOf(history[id]));
  }
  std::unordered_set<std::string> doomed;
  for (const auto& [id, record] : history) {
    if (skippedKeys.count(id)) continue;
    const std::string hash = hashOf(record);
    // An empty hash (a link that names no film) deletes nothing.
    if (hash.empty() || kept.count(hash) || !AppFolders::isSafeHashText(hash)) continue;
    doomed.insert(hash);
  }
  if (doomed.empty()) return;
  namespace fs = std::filesystem;
  AppFolders::forEachEntry(AppFolders::cachePath(), [&](const fs::path& p, const fs::file_status& st) {
    if (fs::is_directory(st)) return;
    const std::string name = p.filename().string();
    for (const std::string& hash : doomed) {
      if (name.compare(0, hash.size(), hash) != 0) continue;
      std::error_code ec;
      fs::remove(p, ec);  // failures are left for a later clean-up
      return;
    }
  });
}

void AppDelegate::removeHistoryFilesExceptOffline(const ui::Dictionary& request) {
  const std::string cache = AppFolders::cachePath();
  if (const ui::Array* links = request["removeHistoryExceptOfflineLink"].array()) {
    for (const ui::Value& link : *links) {
      const std::string* text = link.string();
      const std::string hash = text && vxFilmOffLineDownLoad ? vxFilmOffLineDownLoad->GetHashName(*text) : "";
      if (!AppFolders::isSafeHashText(hash)) continue;
      std::error_code ec;
      const std::string film = cache + "/" + hash + ".mkv";
      if (!std::filesystem::exists(film, ec)) continue;
      for (const char* suffix : {"", ".zrrec", ".zrrec.sav", ".inpart"}) std::filesystem::remove(film + suffix, ec);
    }
  }
  std::vector<std::string> keys;
  if (const ui::Array* list = request["removeHistoryExceptOfflineKey"].array()) {
    for (const ui::Value& k : *list)
      if (const std::string* s = k.string()) keys.push_back(*s);
  }
  if (!keys.empty()) RecordStore::history().removeRecords(keys);
}

// ---- Status-bar messages ------------------------------------------------------------------------

void AppDelegate::showCollectionOnStatusBar(const ui::Dictionary& request) {
  const std::string name = textOf(request[kDetailsVideoName]);
  const bool added = request["videoDetailsCollectionKey"].intValue() == 0;
  StatusBarToast::statusBarOverlayInfoShow(format(added ? "%s 收藏" : "%s 取消收藏", name.c_str()));
}

void AppDelegate::showCommentResultOnStatusBar(const ui::Dictionary& request) {
  StatusBarToast::statusBarOverlayInfoShow(textOf(request["commentResultKey"]));
}

void AppDelegate::showSendMessageOnStatusBar(const std::string& text) {
  StatusBarToast::statusBarOverlayInfoShow(text);
}

}  // namespace app
