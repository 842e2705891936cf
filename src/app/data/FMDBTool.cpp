/*
 * Stores the application's settings, search history and saved account in one SQLite file. Public
 * calls open their own connection, so they share nothing but the file, its path and the busy
 * time-out. Tables holding a single value go through insertOne, queryOne and updateOne, driven by
 * a record of fixed statements; the others have their own methods. Work that reads rows and then
 * writes them runs inside one immediate transaction, and success is logged only after it has ended
 * well. A table must be created before it is used. The account's password belongs in the keychain,
 * and migrate() moves old clear text there.
 */
#include "app/data/FMDBTool.h"

#include <algorithm>
#include <cstdio>

#include "app/data/AppSettings.h"
#include "app/data/SqliteConnection.h"
#include "app/toolbox/StringOps.h"
#include "port/PortLog.h"
#include "ui/Keychain.h"
#include "ui/Paths.h"

namespace app {

// The statements of one one-row table; every text is a program constant.
struct FMDBTool::OneRowTable {
  // Takes the new value as its one bound parameter; the row id is left to AUTOINCREMENT.
  const char* insert;
  const char* select;
  // Binds the new value first and the old value second. Rows are selected by their old text, not
  // by id, so rows with equal texts change together.
  const char* update;
  // The column to pick out of a "select *" row; it must be the one named in insert and update.
  const char* column;
  const char* insertLog;  // nullptr: the insert writes no log line
  // May be nullptr as well, which debugLog skips.
  const char* updateLog;
};

namespace {

using Table = FMDBTool::OneRowTable;

// The null test lets a table record leave out a log text without its callers having to check.
void debugLog(const char* line) {
  if (line) port::Logf(port::kLogInfo, "%s\n", line);
}

// Builds the statements by joining adjacent string literals, so T and C must be literals and no
// SQL is put together at run time. For BadgeData the update becomes "update BadgeData set
// badgeValueKey = ? where badgeValueKey = ? ".
#define VEXO_ONE_ROW(T, C, INSLOG, UPDLOG)                                                                        \
  Table {                                                                                                         \
    "insert into " T " (" C ") values(?) ", "select * from " T, "update " T " set " C " = ? where " C " = ? ", C, \
        INSLOG, UPDLOG                                                                                            \
  }

const Table kBadge =
    VEXO_ONE_ROW("BadgeData", "badgeValueKey", "succ to insert badge data", "succ to update badge data");
const Table kSoundCue =
    VEXO_ONE_ROW("SoundCueData", "soundCueKey", "succ to insert soundCue data", "succ to update SoundCue data");
const Table kPlayAtWhen = VEXO_ONE_ROW("PlayAtWhenData", "playAtWhenKey", "succ to insert PlayAtWhenData data",
                                       "succ to update PlayAtWhenData data");
const Table kAutoNext = VEXO_ONE_ROW("AutoNextData", "autoNextDataKey", "succ to insert AutoNextData data",
                                     "succ to update AutoNextData data");
const Table kFlow = VEXO_ONE_ROW("FlowData", "flowKey", "succ to insert FlowData data", "succ to update FlowData data");
const Table kNightMode = VEXO_ONE_ROW("NightModeData", "nightModeKey", "succ to insert NightModeData data",
                                      "succ to update NightModeData data");
const Table kSkin =
    VEXO_ONE_ROW("SkinData", "skinDataKey", "succ to insert SkinData data", "succ to update SkinData data");
// AutoLogin holds a single value and is a different table from AutoLoginData, which holds the user
// name and password columns.
const Table kAutoLogin = VEXO_ONE_ROW("AutoLogin", "loginAutoKey", nullptr, "succ to update AutoLogin data");
const Table kShakeNext = VEXO_ONE_ROW("ShakeNextVideo", "shakeNextVideoKey", "succ to insert ShakeNextVideo data",
                                      "succ to update ShakeNextVideo data");
const Table kLockScreen = VEXO_ONE_ROW("LockScreenTable", "lockScreenTableKey", "succ to insert LockScreenTable data",
                                       "succ to update LockScreenTable data");
const Table kDownloadLockScreen =
    VEXO_ONE_ROW("DownloadLockScreenTable", "downloadLockScreenTableKey", "succ to insert DownloadLockScreenTable data",
                 "succ to update DownloadLockScreenTable data");
const Table kShakeHighLow = VEXO_ONE_ROW("ShakeHighLowTable", "highLowKey", "succ to insert ShakeHighLowTable data",
                                         "succ to update ShakeHighLowTable data");
// This table is only inserted into here, so it has no update log text.
const Table kUGID = VEXO_ONE_ROW("UGID", "UGIDKey", "succ to insert UGID data", nullptr);

#undef VEXO_ONE_ROW

// The only statements that name a column chosen by the caller: one per allowed column.
const char* inforCueUpdateSql(const std::string& column) {
  // SQL cannot bind a column name as a parameter, so the name picks a complete fixed statement and
  // never becomes part of one.
  if (column == FMDBTool::kInforCueShakeKey)
    return "update InforCueData set inforCueShakeKey = ? where inforCueShakeKey = ? ";
  if (column == FMDBTool::kInforCueSoundKey)
    return "update InforCueData set inforCueSoundKey = ? where inforCueSoundKey = ? ";
  // Callers treat nullptr as a refusal and stop before they open the database.
  return nullptr;
}

// Derived from the statement lookup, so the list of allowed columns is kept in one place for
// reading and updating.
bool isInforCueColumn(const std::string& column) { return inforCueUpdateSql(column) != nullptr; }

// CREATE statements and their log lines, as the tables have always been made.
struct CreateStatement {
  // One CREATE statement, run as it stands by create().
  const char* sql;
  const char* log;
};

// There is no IF NOT EXISTS in these statements, so running one against a file that already has
// the table is an SQL error and create() answers false.
const CreateStatement kCreateBadgeDataTable = {
    "CREATE TABLE 'BadgeData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'badgeValueKey' TEXT)",
    "succ to creating badge db table"};
const CreateStatement kCreateInforCueDataTable = {
    "CREATE TABLE 'InforCueData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , "
    "'inforCueShakeKey' TEXT , 'inforCueSoundKey' TEXT)",
    "succ to creating inforCue db table"};
const CreateStatement kCreateSoundCueDataTable = {
    "CREATE TABLE 'SoundCueData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'soundCueKey' TEXT)",
    "succ to creating soundCue db table"};
const CreateStatement kCreateUGIDTable = {
    "CREATE TABLE 'UGID' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'UGIDKey' TEXT )",
    "succ to creating UGID db table"};
const CreateStatement kCreatePlayAtWhenTable = {
    "CREATE TABLE 'PlayAtWhenData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'playAtWhenKey' TEXT )",
    "succ to creating PlayAtWhenData db table"};
const CreateStatement kCreateAutoNextTable = {
    "CREATE TABLE 'AutoNextData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'autoNextDataKey' TEXT )",
    "succ to creating AutoNextData db table"};
const CreateStatement kCreateFlowTable = {
    "CREATE TABLE 'FlowData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'flowKey' TEXT )",
    "succ to creating FlowData db table"};
const CreateStatement kCreateNightModeTable = {
    "CREATE TABLE 'NightModeData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'nightModeKey' TEXT )",
    "succ to creating NightModeData db table"};
const CreateStatement kCreateSkinTable = {
    "CREATE TABLE 'SkinData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'skinDataKey' TEXT )",
    "succ to creating SkinData db table"};
const CreateStatement kCreateAutoLoginTable = {
    "CREATE TABLE 'AutoLogin' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'loginAutoKey' TEXT )",
    "succ to creating AutoLogin db table"};
// One text column holds the whole keyword list, joined with bars by updateHotSearchData.
const CreateStatement kCreateHotSearchDataTable = {
    "CREATE TABLE 'HotSearchData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL ,'hotSearchName' TEXT)",
    "succ to creating hotSearch db table"};
// The date column receives seconds since 1970 as a number, not a formatted date, which is what
// lets readHistorySearchData sort it numerically.
const CreateStatement kCreateHistorySearchDataTable = {
    "CREATE TABLE 'HistorySearchData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL ,"
    "'historySearchNameKey' TEXT , 'historySearchDateKey' DATE )",
    "succ to creating historySearch db table"};
// The password column remains for files that still hold clear text; new saves write an empty text
// into it.
const CreateStatement kCreateAutoLoginDataTable = {
    "CREATE TABLE 'AutoLoginData' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL ,"
    "'registerPasswordKey' TEXT , 'registerUsernameKey' TEXT )",
    "succ to creating AutoLoginData db table"};
const CreateStatement kCreateShakeNextVideoDataTable = {
    "CREATE TABLE 'ShakeNextVideo' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'shakeNextVideoKey' TEXT )",
    "succ to creating ShakeNextVideo db table"};
const CreateStatement kCreateLockSreenTable = {
    "CREATE TABLE 'LockScreenTable' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'lockScreenTableKey' TEXT )",
    "succ to creating LockScreenTable db table"};
const CreateStatement kCreateDownloadLockSreenTable = {
    "CREATE TABLE 'DownloadLockScreenTable' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , "
    "'downloadLockScreenTableKey' TEXT )",
    "succ to creating DownloadLockScreenTable db table"};
const CreateStatement kCreateShakeHighLowTable = {
    "CREATE TABLE 'ShakeHighLowTable' ('id' INTEGER PRIMARY KEY AUTOINCREMENT  NOT NULL , 'highLowKey' TEXT )",
    "succ to creating ShakeHighLowTable db table"};

}  // namespace

FMDBTool::FMDBTool() : FMDBTool(ui::Paths::documents() + "/" + kFileName) {}

// The busy time-out is read once, here, so a later change of the setting reaches only objects made
// after it.
FMDBTool::FMDBTool(std::string path) : dbPath_(std::move(path)), busyTimeoutMs_(AppSettings::databaseBusyTimeoutMs()) {}

// Gives the caller a connection of its own, owned by the returned pointer. Callers test it for
// null before use and treat null as a failed open.
std::unique_ptr<SqliteConnection> FMDBTool::connect() const { return SqliteConnection::open(dbPath_, busyTimeoutMs_); }

// False covers both a database that cannot be opened and a statement that fails, including the
// case of a table that already exists, so it does not by itself mean the table is missing.
bool FMDBTool::create(const char* sql, const char* log) {
  auto db = connect();
  if (!db || !db->executeUpdate(sql)) return false;
  debugLog(log);
  return true;
}

bool FMDBTool::createBadgeDataTable() { return create(kCreateBadgeDataTable.sql, kCreateBadgeDataTable.log); }
bool FMDBTool::createInforCueDataTable() { return create(kCreateInforCueDataTable.sql, kCreateInforCueDataTable.log); }
bool FMDBTool::createSoundCueDataTable() { return create(kCreateSoundCueDataTable.sql, kCreateSoundCueDataTable.log); }
bool FMDBTool::createUGIDTable() { return create(kCreateUGIDTable.sql, kCreateUGIDTable.log); }
bool FMDBTool::createPlayAtWhenTable() { return create(kCreatePlayAtWhenTable.sql, kCreatePlayAtWhenTable.log); }
bool FMDBTool::createAutoNextTable() { return create(kCreateAutoNextTable.sql, kCreateAutoNextTable.log); }
bool FMDBTool::createFlowTable() { return create(kCreateFlowTable.sql, kCreateFlowTable.log); }
bool FMDBTool::createNightModeTable() { return create(kCreateNightModeTable.sql, kCreateNightModeTable.log); }
bool FMDBTool::createSkinTable() { return create(kCreateSkinTable.sql, kCreateSkinTable.log); }
bool FMDBTool::createAutoLoginTable() { return create(kCreateAutoLoginTable.sql, kCreateAutoLoginTable.log); }
bool FMDBTool::createHotSearchDataTable() {
  return create(kCreateHotSearchDataTable.sql, kCreateHotSearchDataTable.log);
}
bool FMDBTool::createHistorySearchDataTable() {
  return create(kCreateHistorySearchDataTable.sql, kCreateHistorySearchDataTable.log);
}
bool FMDBTool::createAutoLoginDataTable() {
  return create(kCreateAutoLoginDataTable.sql, kCreateAutoLoginDataTable.log);
}
bool FMDBTool::createShakeNextVideoDataTable() {
  return create(kCreateShakeNextVideoDataTable.sql, kCreateShakeNextVideoDataTable.log);
}
bool FMDBTool::createLockSreenTable() { return create(kCreateLockSreenTable.sql, kCreateLockSreenTable.log); }
bool FMDBTool::createDownloadLockSreenTable() {
  return create(kCreateDownloadLockSreenTable.sql, kCreateDownloadLockSreenTable.log);
}
bool FMDBTool::createShakeHighLowTable() { return create(kCreateShakeHighLowTable.sql, kCreateShakeHighLowTable.log); }

// Adds a row without looking for an existing one. A second insert leaves two rows, of which
// queryOne gives the first it reads with a value, so later changes should go through updateOne.
bool FMDBTool::insertOne(const OneRowTable& t, const std::string& v) {
  auto db = connect();
  if (!db || !db->executeUpdate(t.insert, {v})) return false;
  debugLog(t.insertLog);
  return true;
}

// No value means any of these: no connection, a failed query, an empty table, or rows that hold
// only NULL.
std::optional<std::string> FMDBTool::queryOne(const OneRowTable& t) {
  auto db = connect();
  if (!db) return std::nullopt;
  const auto rows = db->executeQuery(t.select);
  if (!rows) return std::nullopt;
  for (const SqlRow& r : *rows) {
    // Tests whether a value is present, not what it contains, so NULL rows are passed over and the
    // search goes on.
    if (auto v = r.text(t.column)) return v;
  }
  return std::nullopt;
}

// Sets the value in all rows that have one. With an empty table there is nothing to match: the
// call still answers true, but nothing is stored.
bool FMDBTool::updateOne(const OneRowTable& t, const std::string& v) {
  auto db = connect();
  // One write transaction for the read and its updates: no other connection's write lands in
  // between, and the lock is waited for once, up front.
  if (!db || !db->beginImmediate()) return false;
  const auto rows = db->executeQuery(t.select);
  // Carries the outcome of the read and of each update to finishTransaction, so one failure
  // decides for the whole set.
  bool ok = rows.has_value();
  int updated = 0;
  // ok is tested first, which keeps rows from being dereferenced after a failed query and stops
  // the loop at the first failed update.
  for (size_t i = 0; ok && i < rows->size(); ++i) {
    const auto old = (*rows)[i].text(t.column);
    if (!old) continue;  // a NULL value cannot be matched
    // Counts statements that succeeded, not rows changed. With rows "0" and "0" set to "1", the
    // first statement already changes both, and the second finds no "0" left.
    if (db->executeUpdate(t.update, {v, *old})) ++updated;
    else ok = false;
  }
  if (!db->finishTransaction(ok)) return false;
  // Logging waits for the transaction to end well, so no line reports a change that was not kept.
  for (int i = 0; i < updated; ++i) debugLog(t.updateLog);
  return true;
}

// The methods from here to insertUGID tie one table record to the shared helpers. The order
// matters to callers: an insert has to put a row in place before an update can change anything.
bool FMDBTool::insertBadgeData(const std::string& v) { return insertOne(kBadge, v); }
std::optional<std::string> FMDBTool::queryBadgeData() { return queryOne(kBadge); }
bool FMDBTool::updateBadgeData(const std::string& v) { return updateOne(kBadge, v); }
bool FMDBTool::insertsoundCueData(const std::string& v) { return insertOne(kSoundCue, v); }
std::optional<std::string> FMDBTool::querySoundCueData() { return queryOne(kSoundCue); }
bool FMDBTool::updateSoundCueData(const std::string& v) { return updateOne(kSoundCue, v); }
bool FMDBTool::insertPlayAtWhenData(const std::string& v) { return insertOne(kPlayAtWhen, v); }
std::optional<std::string> FMDBTool::queryPlayAtWhenData() { return queryOne(kPlayAtWhen); }
bool FMDBTool::updatePlayAtWhenData(const std::string& v) { return updateOne(kPlayAtWhen, v); }
bool FMDBTool::insertAutoNextData(const std::string& v) { return insertOne(kAutoNext, v); }
std::optional<std::string> FMDBTool::queryAutoNextData() { return queryOne(kAutoNext); }
bool FMDBTool::updateAutoNextData(const std::string& v) { return updateOne(kAutoNext, v); }
bool FMDBTool::insertFlowData(const std::string& v) { return insertOne(kFlow, v); }
std::optional<std::string> FMDBTool::queryFlowData() { return queryOne(kFlow); }
bool FMDBTool::updateFlowData(const std::string& v) { return updateOne(kFlow, v); }
bool FMDBTool::insertNightModeData(const std::string& v) { return insertOne(kNightMode, v); }
std::optional<std::string> FMDBTool::queryNightModeData() { return queryOne(kNightMode); }
bool FMDBTool::updateNightModeData(const std::string& v) { return updateOne(kNightMode, v); }
bool FMDBTool::insertSkinData(const std::string& v) { return insertOne(kSkin, v); }
std::optional<std::string> FMDBTool::querySkinData() { return queryOne(kSkin); }
bool FMDBTool::updateSkinData(const std::string& v) { return updateOne(kSkin, v); }
bool FMDBTool::insertAutoLoginData(const std::string& v) { return insertOne(kAutoLogin, v); }
std::optional<std::string> FMDBTool::queryAutoLoginData() { return queryOne(kAutoLogin); }
bool FMDBTool::updateAutoLoginData(const std::string& v) { return updateOne(kAutoLogin, v); }
bool FMDBTool::insertShakeNextVideoData(const std::string& v) { return insertOne(kShakeNext, v); }
std::optional<std::string> FMDBTool::queryShakeNextData() { return queryOne(kShakeNext); }
bool FMDBTool::updateShakeNextVideoData(const std::string& v) { return updateOne(kShakeNext, v); }
bool FMDBTool::insertLockScreenData(const std::string& v) { return insertOne(kLockScreen, v); }
std::optional<std::string> FMDBTool::queryLockScreenData() { return queryOne(kLockScreen); }
bool FMDBTool::updateLockScreenData(const std::string& v) { return updateOne(kLockScreen, v); }
bool FMDBTool::insertDownloadLockScreenData(const std::string& v) { return insertOne(kDownloadLockScreen, v); }
std::optional<std::string> FMDBTool::queryDownloadLockScreenData() { return queryOne(kDownloadLockScreen); }
bool FMDBTool::updateDownloadLockScreenData(const std::string& v) { return updateOne(kDownloadLockScreen, v); }
bool FMDBTool::insertShakeHighLowData(const std::string& v) { return insertOne(kShakeHighLow, v); }
std::optional<std::string> FMDBTool::queryShakeHighLowData() { return queryOne(kShakeHighLow); }
bool FMDBTool::updateShakeHighLowData(const std::string& v) { return updateOne(kShakeHighLow, v); }
// The identifier is written once and has no update counterpart here, as its record's missing
// update log text reflects.
bool FMDBTool::insertUGID(const std::string& v) { return insertOne(kUGID, v); }

// Writes both cue columns as one row, with no check for an existing row.
bool FMDBTool::insertinforCueData(const ui::Dictionary& values) {
  auto db = connect();
  if (!db) return false;
  // A key that is absent or null becomes SQL NULL, not an empty text. That matters later:
  // queryInforCueData and updateInforCueInfo both skip NULL, so such a column stays unset until a
  // new row is inserted.
  auto text = [&](const char* key) -> SqlValue {
    const ui::Value* v = values.find(key);
    if (!v || v->isNull()) return nullptr;
    return v->stringValue();
  };
  if (!db->executeUpdate("insert into InforCueData (inforCueShakeKey,inforCueSoundKey) values(?,?) ",
                         {text(kInforCueShakeKey), text(kInforCueSoundKey)}))
    return false;
  debugLog("succ to insert inforCue data");
  return true;
}

std::optional<std::string> FMDBTool::queryInforCueData(const std::string& column) {
  // The column name comes from the caller, so it is checked before a connection is opened.
  if (!isInforCueColumn(column)) return std::nullopt;
  auto db = connect();
  if (!db) return std::nullopt;
  const auto rows = db->executeQuery("select * from InforCueData");
  if (!rows) return std::nullopt;
  for (const SqlRow& r : *rows) {
    if (auto v = r.text(column)) return v;
  }
  return std::nullopt;
}

// Follows the same scheme as updateOne, with the statement chosen by column. The other cue column
// of the row is left as it is.
bool FMDBTool::updateInforCueInfo(const std::string& column, int value) {
  const char* sql = inforCueUpdateSql(column);
  if (!sql) {
    std::fprintf(stderr, "app: refused prompt-cue column \"%s\"\n", column.c_str());
    return false;
  }
  // Reached only with an allowed column, so a refused name neither opens the file nor takes the
  // write lock.
  auto db = connect();
  if (!db || !db->beginImmediate()) return false;
  const auto rows = db->executeQuery("select * from InforCueData");
  bool ok = rows.has_value();
  int updated = 0;
  if (ok) {
    // The column is TEXT, so the number is stored in decimal form: 1 becomes "1", and
    // queryInforCueData gives back that text.
    const std::string text = std::to_string(value);
    for (const SqlRow& r : *rows) {
      const auto old = r.text(column);
      // "= ?" never matches NULL in SQL, so an update for this row would change nothing.
      if (!old) continue;
      if (db->executeUpdate(sql, {text, *old})) ++updated;
      else ok = false;
    }
  }
  // Unlike updateOne, the loop above goes on after a failure, but ok stays false once set, so a
  // later success cannot hide an earlier error.
  if (!db->finishTransaction(ok)) return false;
  for (int i = 0; i < updated; ++i) debugLog("succ to update inforCue data");
  return true;
}

// Replaces the whole stored list with one row. The keywords "a" and "b" are stored as "a|b|". A
// keyword must not contain a bar itself, because reading splits the text there.
bool FMDBTool::updateHotSearchData(const std::vector<std::string>& keywords) {
  std::string joined;
  for (const auto& k : keywords) joined += k + "|";
  auto db = connect();
  if (!db || !db->beginImmediate()) return false;
  // The insert runs only if the delete worked. As both are in one transaction, another connection
  // does not see the table empty between them.
  const bool ok = db->executeUpdate("delete from HotSearchData") &&
                  db->executeUpdate("insert into HotSearchData (hotSearchName) values(?) ", {joined});
  if (!db->finishTransaction(ok)) return false;
  debugLog("succ to insert HotSearch data");
  return true;
}

// Tells two cases apart: no value means that nothing could be read or no row exists, while an
// empty list means that an empty list was saved.
std::optional<std::vector<std::string>> FMDBTool::readHotSearchData() {
  auto db = connect();
  if (!db) return std::nullopt;
  const auto rows = db->executeQuery("select * from HotSearchData");
  if (!rows || rows->empty()) return std::nullopt;
  // Uses the last row read; a NULL text is treated like an empty one.
  const std::string text = rows->back().text("hotSearchName").value_or("");
  std::vector<std::string> keywords;
  // Must come before the look at text.back(), which is undefined for an empty string.
  if (text.empty()) return keywords;
  // "a|b|" splits into "a", "b" and an empty piece, which is then dropped. A text without a
  // closing bar keeps its last piece.
  keywords = split(text, "|");
  // Every keyword is stored followed by a bar: the piece after the last one is no keyword.
  if (text.back() == '|') keywords.pop_back();
  return keywords;
}

// Records a search: a known name only gets the new date, and an unknown one gets a new row. This
// keeps repeated searches from filling the table.
bool FMDBTool::insertHistorySearchData(const ui::Date& date, const std::string& historySearchName) {
  auto db = connect();
  // The lock is taken before the lookup, so two connections cannot both miss the same name and
  // both insert it.
  if (!db || !db->beginImmediate()) return false;
  const auto rows = db->executeQuery("select * from HistorySearchData");
  bool ok = rows.has_value();
  bool matched = false, inserted = false;
  if (ok) {
    for (const SqlRow& r : *rows) {
      // The comparison is exact, including case and spaces. A NULL name compares unequal to any
      // text, even an empty one, so such a row is never taken as a match.
      if (r.text("historySearchNameKey") != historySearchName) continue;
      // There is no break: if the table holds the name more than once, all of its rows get the new
      // date.
      matched = true;
      // The row itself, by its id: rows that share a date must not move together.
      if (!db->executeUpdate("update HistorySearchData set historySearchDateKey = ? where id = ? ",
                             {date.secondsSince1970, r.rowId()}))
        ok = false;
    }
    // A failed update must not lead to an insert, so both conditions are needed.
    if (ok && !matched) {
      ok = db->executeUpdate("insert into HistorySearchData (historySearchNameKey,historySearchDateKey) values(?,?) ",
                             {historySearchName, date.secondsSince1970});
      inserted = ok;
    }
  }
  if (!db->finishTransaction(ok)) return false;
  debugLog(inserted ? "succ to insert HistorySearch data" : "succ to update HistorySearchData data");
  return true;
}

// Gives the distinct names, newest first. An empty result can mean an empty history or a failed
// read.
std::vector<std::string> FMDBTool::readHistorySearchData() {
  std::vector<std::string> names;
  auto db = connect();
  if (!db) return names;
  const auto rows = db->executeQuery("select * from HistorySearchData");
  if (!rows) return names;
  std::vector<ui::Date> dates;
  for (const SqlRow& r : *rows) {
    const auto name = r.text("historySearchNameKey");
    const auto date = r.number("historySearchDateKey");
    // A row needs both a name and a date to be listed, since a missing date leaves nothing to sort
    // by.
    if (!name || !date) continue;
    const auto it = std::find(names.begin(), names.end(), *name);
    if (it != names.end()) {
      // names and dates run in parallel, so the index of the name found is also that of its date.
      // A repeated name keeps its first position and takes the date of the later row.
      dates[static_cast<size_t>(it - names.begin())] = ui::Date{*date};
    } else {
      names.push_back(*name);
      dates.push_back(ui::Date{*date});
    }
  }
  // Sorts positions instead of names, so that each name stays paired with its date. For a=10,
  // b=20, a=30 the lists are {a, b} and {30, 20}, and the result is a, b.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The comparison has to be strict, as std::stable_sort requires; equal dates then keep the order
  // in which they were read.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return dates[a] > dates[b]; });
  std::vector<std::string> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(names[i]);
  return sorted;
}

// Empties the table but keeps it, so later inserts need no new CREATE. Clearing a history that is
// already empty also succeeds.
bool FMDBTool::cleanHistorySearchData() {
  auto db = connect();
  return db && db->executeUpdate("delete from HistorySearchData");
}

// Counts rows, including repeated names and rows without a date, so the number can be larger than
// the list from readHistorySearchData. It is 0 when the table cannot be read.
int FMDBTool::numberRowInHistorySearchTable() {
  auto db = connect();
  if (!db) return 0;
  const auto rows = db->executeQuery("select * from HistorySearchData");
  return rows ? static_cast<int>(rows->size()) : 0;
}

// Saves the account in two places: the password in the keychain, the user name in AutoLoginData.
// The returned value speaks for the database part only; a keychain failure is logged and the user
// name is still saved.
bool FMDBTool::insertAutoLoginDataUserName(const std::string& userName, const std::string& password) {
  // The password goes to the keychain only; without a keychain it is not kept at all.
  if (!ui::Keychain::setPassword(kKeychainService, kKeychainAccount, password))
    std::fprintf(stderr, "app: the saved account's password could not be stored in the keychain\n");
  auto db = connect();
  if (!db || !db->beginImmediate()) return false;
  const auto rows = db->executeQuery("select * from AutoLoginData");
  bool ok = rows.has_value();
  bool inserted = false;
  // The first save inserts a row and later ones overwrite what is there, so saving again does not
  // add accounts.
  if (ok && rows->empty()) {
    // The password column gets an empty text, which migrate() reads as having no clear text to
    // move.
    ok = db->executeUpdate("insert into AutoLoginData (registerPasswordKey,registerUsernameKey) values(?,?) ",
                           {std::string(), userName});
    inserted = ok;
  } else if (ok) {
    // All rows get the same name, so it makes no difference to readAutoLoginData which of them is
    // last. Writing the empty text also clears any old password left in the column.
    for (const SqlRow& r : *rows) {
      if (!db->executeUpdate("update AutoLoginData set registerUsernameKey = ?, registerPasswordKey = ? where id = ? ",
                             {userName, std::string(), r.rowId()}))
        ok = false;
    }
  }
  if (!db->finishTransaction(ok)) return false;
  debugLog(inserted ? "succ to insert AutoLoginData data" : "succ to update registerUsernameKey data");
  return true;
}

// Moves a clear-text password from the table to the keychain and reports the password in force
// through the pointer, which may be null if the caller does not need it. It opens no transaction
// itself: callers start one first and pass the result to finishTransaction. Once the column is
// empty, running it again changes nothing.
bool FMDBTool::migrate(SqliteConnection& db, std::optional<std::string>* password) {
  const auto rows = db.executeQuery("select * from AutoLoginData");
  if (!rows) return false;
  std::optional<std::string> clear;
  for (const SqlRow& r : *rows) {
    // Empty texts are skipped because they are what a normal save leaves behind.
    if (auto p = r.text(kRegisterPasswordKey); p && !p->empty()) clear = p;  // the last row's wins
  }
  auto stored = ui::Keychain::password(kKeychainService, kKeychainAccount);
  // Nothing to move: the keychain's answer is the result, which may be no password at all.
  if (!clear) {
    if (password) *password = stored;
    return true;
  }
  // A keychain item is newer than any clear text (saves go to the keychain): keep the item.
  if (!stored) {
    // The keychain write comes before the column is cleared. In the other order, a keychain
    // failure would lose the only copy of the password.
    if (!ui::Keychain::setPassword(kKeychainService, kKeychainAccount, *clear)) {
      std::fprintf(stderr, "app: a saved password stays in the settings database: no keychain\n");
      // The caller still gets a usable password on this occasion, while the false result shows
      // that the move is not done. The text stays in the table, so the next call tries again.
      if (password) *password = clear;
      return false;
    }
    stored = clear;
  }
  if (password) *password = stored;
  // Touches only rows that still hold text. A NULL password is left alone, because NULL <> '' is
  // not true in SQL.
  return db.executeUpdate("update AutoLoginData set registerPasswordKey = ? where registerPasswordKey <> ?",
                          {std::string(), std::string()});
}

// Does the move without reading the account, so no password is asked for. True also when there was
// nothing to move.
bool FMDBTool::migratePlaintextPassword() {
  auto db = connect();
  if (!db || !db->beginImmediate()) return false;
  return db->finishTransaction(migrate(*db, nullptr));
}

// Returns an empty dictionary when there is no saved account or no access to the file. Otherwise
// the password entry is present, as an empty text if none is known.
ui::Dictionary FMDBTool::readAutoLoginData() {
  ui::Dictionary out;
  auto db = connect();
  // A write transaction, although this is a read, because migrate() may have to clear the password
  // column.
  if (!db || !db->beginImmediate()) return out;
  std::optional<std::string> password;
  // Runs before the row is read and fills password from the keychain or, failing that, from the
  // old clear text.
  const bool migrated = migrate(*db, &password);
  const auto rows = db->executeQuery("select * from AutoLoginData");
  // The result is not needed: the rows and the password are already in memory, so the account can
  // be returned even if the move did not succeed.
  db->finishTransaction(migrated);
  if (!rows || rows->empty()) return out;
  // Takes the last row, and leaves the name entry out when its column is NULL.
  if (auto name = rows->back().text(kRegisterUsernameKey)) out.set(kRegisterUsernameKey, *name);
  out.set(kRegisterPasswordKey, password.value_or(""));
  return out;
}

bool FMDBTool::cleanAutoLoginData() {
  auto db = connect();
  const bool ok = db && db->executeUpdate("delete from AutoLoginData");
  // The keychain item goes only after the rows are gone. If the delete fails, the account stays
  // complete, with both its name and its password.
  if (ok) ui::Keychain::removePassword(kKeychainService, kKeychainAccount);
  return ok;
}

}  // namespace app
