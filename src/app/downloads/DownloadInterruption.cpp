/*
 * Finds downloads marked as running in the downloads store and marks them paused. One path only
 * resets the flags and counts the records; the other also saves a paused record to a separate note
 * file, which can later be read back and deleted. Both edit through RecordStore::update and never
 * create a missing store.
 */
#include "app/downloads/DownloadInterruption.h"

#include <filesystem>

#include "app/data/AppFolders.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "ui/PropertyList.h"

namespace app {

namespace {

bool isText(const ui::Value& v, const char* text) {
  const std::string* s = v.string();
  return s && *s == text;
}

// Both flags must be the string "1"; a number 1 does not match.
bool isRunning(const ui::Value& record) {
  return isText(record[kDetailsVideoIsAction], "1") && isText(record[kDetailsVideoIsDownLoad], "1");
}

void markPaused(ui::Value& record) {
  if (ui::Dictionary* d = record.dictionary()) {
    d->set(kDetailsVideoIsAction, "0");
    d->set(kDetailsVideoIsDownLoad, "0");
  }
}

}  // namespace

std::string DownloadInterruption::downloadNowPath() { return AppFolders::sandboxPath() + "/" + kDownloadNowFile; }

bool DownloadInterruption::isExistDownLoadTask() {
  for (const auto& [id, record] : RecordStore::downloads().read()) {
    if (isRunning(record)) return true;
  }
  return false;
}

int DownloadInterruption::suspendFromDownLoadTask() {
  int changed = 0;
  RecordStore::downloads().update(
      [&](ui::Dictionary& records) {
        for (const std::string& id : records.keys()) {
          ui::Value* record = records.find(id);
          if (!record || !isRunning(*record)) continue;
          if ((*record)[kDetailsVideoIsAction].intValue() != 1 || (*record)[kDetailsVideoIsDownLoad].intValue() != 1)
            continue;
          markPaused(*record);
          ++changed;
        }
        // With no record changed this answers false, so the store file is not rewritten.
        return changed > 0;
      },
      false);
  return changed;
}

ui::Dictionary DownloadInterruption::findVideoItemDownLoadNow() {
  const std::optional<ui::Value> note = ui::PropertyList::readFile(downloadNowPath());
  if (!note || !note->dictionary()) return {};
  return *note->dictionary();
}

void DownloadInterruption::deleteVideoDownLoadNowPlist() {
  std::error_code ec;
  std::filesystem::remove(downloadNowPath(), ec);
}

bool DownloadInterruption::resignDownLoadVideoStatus() {
  ui::Dictionary note;
  RecordStore::downloads().update(
      [&](ui::Dictionary& records) {
        bool changed = false;
        for (const std::string& id : records.keys()) {
          ui::Value* record = records.find(id);
          // Tests only the download flag, unlike isRunning. suspendFromDownLoadTask clears that
          // flag, so records it has paused are not picked up here.
          if (!record || !isText((*record)[kDetailsVideoIsDownLoad], "1")) continue;
          markPaused(*record);
          // Each match replaces the note, so with two matches both are paused but only the later
          // one is noted. The copy is taken after markPaused and therefore carries "0" in both
          // flags.
          note = ui::Dictionary{{id, *record}};
          changed = true;
        }
        return changed;
      },
      false);
  // With no match, a note file from an earlier call is left as it is.
  if (note.empty()) return false;
  return ui::PropertyList::writeFile(downloadNowPath(), ui::Value(note));
}

}  // namespace app
