// The settings database configData.sqlite in Documents: seventeen small tables of text values
// (switches, the prompt cue, the badge count, the device id, hot keywords, the search history
// and the saved account name), each operation on a connection of its own.
//
// Any thread may use any instance: an instance holds nothing but the path and the busy time-out,
// every operation opens the file, runs its statements and closes it, and a connection that
// meets another one's lock waits for it (up to the busy time-out) instead of failing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Value.h"

namespace app {

class SqliteConnection;

class FMDBTool {
 public:
  static constexpr const char* kFileName = "configData.sqlite";
  // Keychain item that holds the saved account's password.
  static constexpr const char* kKeychainService = "org.vexo.client.configData";
  static constexpr const char* kKeychainAccount = "AutoLoginData";
  static constexpr const char* kInforCueShakeKey = "inforCueShakeKey";
  static constexpr const char* kInforCueSoundKey = "inforCueSoundKey";
  static constexpr const char* kRegisterUsernameKey = "registerUsernameKey";
  static constexpr const char* kRegisterPasswordKey = "registerPasswordKey";

  // Over Documents/configData.sqlite, with the busy time-out of the settings.
  FMDBTool();
  explicit FMDBTool(std::string path);

  const std::string& dbPath() const { return dbPath_; }
  // Not while another thread uses this instance.
  void setDbPath(std::string path) { dbPath_ = std::move(path); }
  int busyTimeoutMs() const { return busyTimeoutMs_; }
  void setBusyTimeoutMs(int ms) { busyTimeoutMs_ = ms; }

  // Create operations: true only when the file opened and the table was created just now (it
  // did not exist), so a default row follows a true answer only.
  bool createBadgeDataTable();
  bool createInforCueDataTable();
  bool createSoundCueDataTable();
  bool createUGIDTable();
  bool createPlayAtWhenTable();
  bool createAutoNextTable();
  bool createFlowTable();
  bool createNightModeTable();
  bool createSkinTable();
  bool createAutoLoginTable();
  bool createHotSearchDataTable();
  bool createHistorySearchDataTable();
  bool createAutoLoginDataTable();
  bool createShakeNextVideoDataTable();
  bool createLockSreenTable();
  bool createDownloadLockSreenTable();
  bool createShakeHighLowTable();

  // One-row settings. insert adds a row; query answers the first non-NULL value (nullopt when
  // there is none or the file does not open); update changes every row's value to the new one
  // and never adds a row. insert and update answer whether their statements succeeded.
  bool insertBadgeData(const std::string& v);
  std::optional<std::string> queryBadgeData();
  bool updateBadgeData(const std::string& v);
  bool insertsoundCueData(const std::string& v);
  std::optional<std::string> querySoundCueData();
  bool updateSoundCueData(const std::string& v);
  bool insertPlayAtWhenData(const std::string& v);
  std::optional<std::string> queryPlayAtWhenData();
  bool updatePlayAtWhenData(const std::string& v);
  bool insertAutoNextData(const std::string& v);
  std::optional<std::string> queryAutoNextData();
  bool updateAutoNextData(const std::string& v);
  bool insertFlowData(const std::string& v);
  std::optional<std::string> queryFlowData();
  bool updateFlowData(const std::string& v);
  bool insertNightModeData(const std::string& v);
  std::optional<std::string> queryNightModeData();
  bool updateNightModeData(const std::string& v);
  bool insertSkinData(const std::string& v);
  std::optional<std::string> querySkinData();
  bool updateSkinData(const std::string& v);
  bool insertAutoLoginData(const std::string& v);
  std::optional<std::string> queryAutoLoginData();
  bool updateAutoLoginData(const std::string& v);
  bool insertShakeNextVideoData(const std::string& v);
  std::optional<std::string> queryShakeNextData();
  bool updateShakeNextVideoData(const std::string& v);
  bool insertLockScreenData(const std::string& v);
  std::optional<std::string> queryLockScreenData();
  bool updateLockScreenData(const std::string& v);
  bool insertDownloadLockScreenData(const std::string& v);
  std::optional<std::string> queryDownloadLockScreenData();
  bool updateDownloadLockScreenData(const std::string& v);
  bool insertShakeHighLowData(const std::string& v);
  std::optional<std::string> queryShakeHighLowData();
  bool updateShakeHighLowData(const std::string& v);
  // The device id table has an insert only.
  bool insertUGID(const std::string& v);

  // The prompt cue: a dictionary with inforCueShakeKey and inforCueSoundKey texts.
  bool insertinforCueData(const ui::Dictionary& values);
  // column: inforCueShakeKey or inforCueSoundKey (any other name answers nullopt / false).
  std::optional<std::string> queryInforCueData(const std::string& column);
  bool updateInforCueInfo(const std::string& column, int value);

  // Hot keywords: one row holding each keyword followed by "|".
  bool updateHotSearchData(const std::vector<std::string>& keywords);
  // The stored keywords in order (no empty entry for the text after the last bar); nullopt
  // when there is no row or the file does not open.
  std::optional<std::vector<std::string>> readHotSearchData();

  // Search history: one row per text with the date it was last searched.
  bool insertHistorySearchData(const ui::Date& date, const std::string& historySearchName);
  // Distinct texts, newest first; empty when there are none or the file does not open.
  std::vector<std::string> readHistorySearchData();
  bool cleanHistorySearchData();
  int numberRowInHistorySearchTable();

  // The saved account: the name in the table, the password in the keychain (never in clear).
  bool insertAutoLoginDataUserName(const std::string& userName, const std::string& password);
  // {registerUsernameKey, registerPasswordKey} of the last row; empty when there is no row. A
  // password left in clear by an older build moves to the keychain here.
  ui::Dictionary readAutoLoginData();
  bool cleanAutoLoginData();
  // Moves a password stored in clear in AutoLoginData into the keychain and blanks the column
  // (start-up runs it; readAutoLoginData does too). True when no clear password is left.
  bool migratePlaintextPassword();

  // The statements of one one-row table (defined with the tables).
  struct OneRowTable;

 private:
  std::unique_ptr<SqliteConnection> connect() const;
  bool create(const char* sql, const char* log);
  bool insertOne(const OneRowTable& t, const std::string& v);
  std::optional<std::string> queryOne(const OneRowTable& t);
  bool updateOne(const OneRowTable& t, const std::string& v);
  bool migrate(SqliteConnection& db, std::optional<std::string>* password);

  std::string dbPath_;
  int busyTimeoutMs_;
};

}  // namespace app
