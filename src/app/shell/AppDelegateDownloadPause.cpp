// The application object's pause of the offline download for playback: the running transfer is
// paused and remembered in "videoDownloadSuspendWhenPlay.plist" before a film plays, and resumed
// from there when playback ends ("videoPlayFinishedNotify").
#include <filesystem>

#include "app/data/AppFolders.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordQueries.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadTransfers.h"
#include "app/shell/AppDelegate.h"
#include "app/toolbox/Validators.h"
#include "ui/PropertyList.h"

namespace app {

namespace {

// A missing key or a value that is not a string reads as empty text, so a flag stored as a number
// would not match "1" in the tests below.
std::string textOf(const ui::Value& v, const char* key) {
  const std::string* s = v[key].string();
  return s ? *s : std::string();
}

}  // namespace

std::string AppDelegate::suspendWhenPlayPath() { return AppFolders::sandboxPath() + "/" + kSuspendWhenPlayFile; }

// Does nothing unless isExistDownLoadTask finds a task. Otherwise the transfer is paused, the tick
// stopped, the record's flags cleared and the note written for finishVideoPlay to read.
void AppDelegate::suspendWhenPlay(const ui::Dictionary& request) {
  if (!isExistDownLoadTask()) return;
  const ui::Value r(request);
  DownloadTransfers& t = downloadTransfers();
  if (Validators::downLoadStyle(videoLinkStr) == 1) {
    // The film about to play keeps its own transfer running: the player reads through it.
    const std::string hash = t.filmHash(textOf(r, kDetailsVideoLink));
    // With videoHashName "A", a request whose link hashes to "B" pauses A, unless isNowDownLoad
    // accepts the request's id; a link hashing to "A" leaves the transfer running. The steps below
    // run in either case, so the scheduler's state and the note say paused even then.
    if (hash != videoHashName && !RecordQueries::isNowDownLoad(textOf(r, kDetailsVideoIDStr)))
      t.pauseFilm(videoHashName);
  } else {
    t.stopHttp();
  }
  isOK = false;
  stopStatusTimer();
  const ui::Dictionary entry = suspendDownLoadTask();
  // With no record switched off there is nothing to remember, and a note already on disk is left
  // as it is.
  if (!entry.empty()) ui::PropertyList::writeFile(suspendWhenPlayPath(), ui::Value(entry));
}

bool AppDelegate::downloadHoldsFilm(const std::string& link) {
  // An HTTP download holds no film session. The empty checks keep two blank hashes from counting
  // as the same film.
  if (!downLoadFlag || videoHashName.empty() || link.empty()) return false;
  DownloadTransfers& t = downloadTransfers();
  if (t.filmHash(link) != videoHashName) return false;
  if (isOK) return true;
  // Paused for the playback: the note of that pause names the film, to go on after it.
  const std::optional<ui::Value> note = ui::PropertyList::readFile(suspendWhenPlayPath());
  const ui::Dictionary* entries = note ? note->dictionary() : nullptr;
  if (!entries || entries->empty()) return false;
  return t.filmHash(textOf(entries->entries().front().second, kDetailsVideoLink)) == videoHashName;
}

// Clears both flags of each record that has both at "1" and returns {id: {name, link}}, or an
// empty dictionary when none matched. The entry is replaced at each match, so it names the last
// one.
ui::Dictionary AppDelegate::suspendDownLoadTask() {
  ui::Dictionary entry;
  RecordStore::downloads().update(
      [&](ui::Dictionary& records) {
        bool changed = false;
        for (const std::string& id : records.keys()) {
          ui::Dictionary* d = records.find(id)->dictionary();
          if (!d) continue;
          const ui::Value record(*d);
          if (textOf(record, kDetailsVideoIsAction) != "1" || textOf(record, kDetailsVideoIsDownLoad) != "1") continue;
          d->set(kDetailsVideoIsAction, "0");
          d->set(kDetailsVideoIsDownLoad, "0");
          entry = ui::Dictionary{{id, ui::Dictionary{{kDetailsVideoName, textOf(record, kDetailsVideoName)},
                                                     {kDetailsVideoLink, textOf(record, kDetailsVideoLink)}}}};
          changed = true;
        }
        return changed;
      },
      false);
  return entry;
}

// Without a note no download was paused for playback, and the scheduler's fields stay untouched.
void AppDelegate::finishVideoPlay() {
  const std::string path = suspendWhenPlayPath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  const std::optional<ui::Value> note = ui::PropertyList::readFile(path);
  const ui::Dictionary* entries = note ? note->dictionary() : nullptr;
  if (!entries || entries->empty()) {
    // An unreadable note names nothing to resume.
    std::filesystem::remove(path, ec);
    return;
  }
  const auto& [key, entry] = entries->entries().front();
  videoID = ui::Value(key).integerValue();
  videoName = textOf(entry, kDetailsVideoName);
  videoLinkStr = textOf(entry, kDetailsVideoLink);
  // The record gets its flags back before the transfer starts, undoing suspendDownLoadTask.
  setSuspendVideoItemWorkInPlist(key);
  if (!videoLinkStr.empty()) startCurrentDownload(true);
  // Removed last: while isOK is false, downloadHoldsFilm relies on this note to recognise the
  // paused film.
  std::filesystem::remove(path, ec);
}

void AppDelegate::setSuspendVideoItemWorkInPlist(const std::string& key) {
  RecordStore::downloads().update(
      [&](ui::Dictionary& records) {
        ui::Value* record = records.find(key);
        ui::Dictionary* d = record ? record->dictionary() : nullptr;
        // A record deleted during playback is not created again.
        if (!d) return false;
        d->set(kDetailsVideoIsDownLoad, "1");
        d->set(kDetailsVideoIsAction, "1");
        return true;
      },
      false);
}

}  // namespace app
