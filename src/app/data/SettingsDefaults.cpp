/*
 * Creates the settings tables and gives each new one its starting row. Each create call answers
 * whether the table was made just now, and that answer gates the insert. Skin, shake and badge
 * defaults run on the calling thread, while startDefaultsJob puts the longer runDefaultsJob on a
 * serial queue.
 */
#include "app/data/SettingsDefaults.h"

#include "app/data/DeviceIdentity.h"
#include "app/data/FMDBTool.h"
#include "ui/DispatchQueue.h"

namespace app {

void SettingsDefaults::giveSkinAndShakeDefaults(FMDBTool& db) {
  if (db.createSkinTable()) db.insertSkinData(kDefaultSkin);
  if (db.createShakeHighLowTable()) db.insertShakeHighLowData("1");
}

void SettingsDefaults::runDefaultsJob(FMDBTool& db, const std::string& deviceId) {
  if (db.createFlowTable()) db.insertFlowData("0");
  if (db.createPlayAtWhenTable()) db.insertPlayAtWhenData("1");
  if (db.createAutoNextTable()) db.insertAutoNextData("1");
  if (db.createInforCueDataTable())
    db.insertinforCueData(ui::Dictionary{{FMDBTool::kInforCueShakeKey, "0"}, {FMDBTool::kInforCueSoundKey, "1"}});
  if (db.createSoundCueDataTable()) db.insertsoundCueData("0");
  if (db.createUGIDTable()) db.insertUGID(deviceId);
  if (db.createAutoLoginTable()) db.insertAutoLoginData("1");
  // These three tables get no starting row, so their answers are not needed.
  db.createHotSearchDataTable();
  db.createHistorySearchDataTable();
  db.createAutoLoginDataTable();
  if (db.createShakeNextVideoDataTable()) db.insertShakeNextVideoData("0");
  if (db.createLockSreenTable()) db.insertLockScreenData("1");
  if (db.createDownloadLockSreenTable()) db.insertDownloadLockScreenData("1");
  if (db.createNightModeTable()) db.insertNightModeData("0");
  db.migratePlaintextPassword();
}

void SettingsDefaults::startDefaultsJob(std::shared_ptr<FMDBTool> db, std::function<void()> done) {
  // The captured shared_ptr keeps the database object alive until the job has run, even if the
  // caller drops its own. The device id is also fetched on the queue, not on the caller's thread.
  ui::DispatchQueue::serial(kQueueLabel)->async([db = std::move(db), done = std::move(done)] {
    runDefaultsJob(*db, DeviceIdentity::uniqueGlobalDeviceId());
    if (done) done();
  });
}

std::string SettingsDefaults::giveBadgeDefault(FMDBTool& db) {
  if (db.createBadgeDataTable()) db.insertBadgeData("0");
  // Reads the row back instead of assuming "0", because an existing table may hold another value.
  return db.queryBadgeData().value_or("");
}

}  // namespace app
