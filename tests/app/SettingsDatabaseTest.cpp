// The settings database: first and second launch, the one-row settings, the prompt-cue column
// whitelist, hot keywords, the search history, the saved account with its keychain password,
// a locked file, and the defaults job racing readers at first launch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/FMDBTool.h"
#include "app/data/SettingsDefaults.h"
#include "app/data/SqliteConnection.h"
#include "ui/DispatchQueue.h"
#include "ui/Keychain.h"
#include "ui/Paths.h"
#include "ui/Semaphore.h"

using app::FMDBTool;
using app::SettingsDefaults;
using app::SqliteConnection;

namespace {

// Drives FMDBTool and SettingsDefaults against a real SQLite file and checks what is stored as
// well as what is answered. Writes go through the tool, and many results are read back twice: by
// the tool's own query and by column(), which opens a separate connection, so a wrong stored form
// cannot hide behind a matching read. firstLaunch() replays the start-up steps on the calling
// thread, and defaultsTable() holds the values they must leave behind. A table has to be created
// before it can be filled, and given its row before an update can change anything.
class SettingsDatabaseTest : public apptest::AppTest {
 protected:
  std::string path() const { return ui::Paths::documents() + "/configData.sqlite"; }

  // Rows of a table as "col=value" texts (NULL shown as "<null>"); empty when it does not exist.
  std::vector<std::string> column(const std::string& table, const std::string& col) {
    std::vector<std::string> out;
    auto db = SqliteConnection::open(path(), 1000);
    // The table name is joined into the text because SQL cannot bind an identifier, so callers
    // must pass plain literal names.
    auto rows = db->executeQuery("select * from " + table);
    // A failed query gives an empty list, just as a table without rows does. A test that must tell
    // the two apart checks tables() first.
    if (!rows) return out;
    for (const auto& r : *rows) out.push_back(r.text(col).value_or("<null>"));
    return out;
  }
  std::vector<std::string> tables() {
    std::vector<std::string> out;
    auto db = SqliteConnection::open(path(), 1000);
    // SQLite adds sqlite_sequence by itself once a table uses AUTOINCREMENT, so it is left out.
    // The sort gives a fixed order that can be compared with a literal list.
    auto rows = db->executeQuery(
        "select name from sqlite_master where type = 'table' and name <> 'sqlite_sequence' "
        "order by name");
    // There is no branch for a failed query as in column(), because sqlite_master exists in every
    // SQLite database.
    for (const auto& r : rows.value()) out.push_back(r.text("name").value_or(""));
    return out;
  }

  // Runs the defaults job directly instead of on its queue, so everything is written when this
  // returns. The fixed 32-digit id is the one the UGID row of defaultsTable() expects; change both
  // together.
  void firstLaunch(FMDBTool& db) {
    SettingsDefaults::giveSkinAndShakeDefaults(db);
    SettingsDefaults::runDefaultsJob(db, "0123456789abcdef0123456789abcdef");
    SettingsDefaults::giveBadgeDefault(db);
  }
};

// One expected default, checked raw by table and column and again through the tool. A table with
// two settings, such as InforCueData, takes one entry per column.
struct OneRow {
  const char* table;
  const char* column;
  const char* fallback;
  // Empty for UGID, so loops must test it before the call: calling an empty std::function throws.
  std::function<std::optional<std::string>(FMDBTool&)> query;
};

const std::vector<OneRow>& defaultsTable() {
  // Built on the first call and then shared by reference. The 15 entries cover 14 tables; with the
  // two search tables and AutoLoginData, which start without rows, that makes the 17 names the
  // first test expects. AutoLogin, the switch, and AutoLoginData, the account, are different
  // tables.
  static const std::vector<OneRow> rows = {
      {"BadgeData", "badgeValueKey", "0", [](FMDBTool& d) { return d.queryBadgeData(); }},
      {"SoundCueData", "soundCueKey", "0", [](FMDBTool& d) { return d.querySoundCueData(); }},
      {"PlayAtWhenData", "playAtWhenKey", "1", [](FMDBTool& d) { return d.queryPlayAtWhenData(); }},
      {"AutoNextData", "autoNextDataKey", "1", [](FMDBTool& d) { return d.queryAutoNextData(); }},
      {"FlowData", "flowKey", "0", [](FMDBTool& d) { return d.queryFlowData(); }},
      {"NightModeData", "nightModeKey", "0", [](FMDBTool& d) { return d.queryNightModeData(); }},
      {"SkinData", "skinDataKey", "默认", [](FMDBTool& d) { return d.querySkinData(); }},
      {"AutoLogin", "loginAutoKey", "1", [](FMDBTool& d) { return d.queryAutoLoginData(); }},
      {"ShakeNextVideo", "shakeNextVideoKey", "0", [](FMDBTool& d) { return d.queryShakeNextData(); }},
      {"LockScreenTable", "lockScreenTableKey", "1", [](FMDBTool& d) { return d.queryLockScreenData(); }},
      {"DownloadLockScreenTable", "downloadLockScreenTableKey", "1",
       [](FMDBTool& d) { return d.queryDownloadLockScreenData(); }},
      {"ShakeHighLowTable", "highLowKey", "1", [](FMDBTool& d) { return d.queryShakeHighLowData(); }},
      {"InforCueData", "inforCueShakeKey", "0", [](FMDBTool& d) { return d.queryInforCueData("inforCueShakeKey"); }},
      {"InforCueData", "inforCueSoundKey", "1", [](FMDBTool& d) { return d.queryInforCueData("inforCueSoundKey"); }},
      {"UGID", "UGIDKey", "0123456789abcdef0123456789abcdef", nullptr},
  };
  return rows;
}

TEST_F(SettingsDatabaseTest, FirstLaunchGivesEveryDefaultAndTheSecondKeepsUserValues) {
  FMDBTool db;
  EXPECT_EQ(db.dbPath(), path());
  firstLaunch(db);

  EXPECT_EQ(tables(),
            (std::vector<std::string>{"AutoLogin", "AutoLoginData", "AutoNextData", "BadgeData",
                                      "DownloadLockScreenTable", "FlowData", "HistorySearchData", "HotSearchData",
                                      "InforCueData", "LockScreenTable", "NightModeData", "PlayAtWhenData",
                                      "ShakeHighLowTable", "ShakeNextVideo", "SkinData", "SoundCueData", "UGID"}));
  for (const OneRow& r : defaultsTable()) {
    // Comparing with a one-element list checks the value and the row count together: a default
    // inserted twice would give two elements and fail.
    EXPECT_EQ(column(r.table, r.column), std::vector<std::string>{r.fallback}) << r.table << "." << r.column;
    if (r.query) {
      EXPECT_EQ(r.query(db), std::optional<std::string>(r.fallback)) << r.table;
    }
  }
  // tables() has already proved that these three exist, so an empty list here really means no
  // rows.
  for (const char* empty : {"HotSearchData", "HistorySearchData", "AutoLoginData"})
    EXPECT_TRUE(column(empty, "id").empty()) << empty;

  // The user changes settings; the next launch creates nothing and adds no row.
  ASSERT_TRUE(db.updatePlayAtWhenData("0"));
  // The default here is "1", so the change to 0 can be told from a default written again. The int
  // is stored as the text "0".
  ASSERT_TRUE(db.updateInforCueInfo("inforCueSoundKey", 0));
  ASSERT_TRUE(db.updateBadgeData("3"));
  // A new instance on the same file stands for the next launch: whatever it knows must come from
  // the database and not from the first object.
  FMDBTool second;
  // A create call answers true only when it made the table, so an existing one gives false. The
  // braced list needs every member pointer to have the same signature.
  for (auto create : {&FMDBTool::createBadgeDataTable, &FMDBTool::createFlowTable, &FMDBTool::createSkinTable,
                      &FMDBTool::createUGIDTable, &FMDBTool::createAutoLoginDataTable})
    EXPECT_FALSE((second.*create)());
  firstLaunch(second);
  EXPECT_EQ(column("PlayAtWhenData", "playAtWhenKey"), std::vector<std::string>{"0"});
  EXPECT_EQ(column("InforCueData", "inforCueSoundKey"), std::vector<std::string>{"0"});
  EXPECT_EQ(column("InforCueData", "inforCueShakeKey"), std::vector<std::string>{"0"});
  EXPECT_EQ(column("BadgeData", "badgeValueKey"), std::vector<std::string>{"3"});
  // Two launches have passed, and a second default row would make this 2.
  EXPECT_EQ(column("SkinData", "skinDataKey").size(), 1u);
}

// Walks one setting through its three states: no table, a table without a row, and a table with
// its row. The first two both read as nullopt, but an update fails in the first and succeeds
// without effect in the second.
TEST_F(SettingsDatabaseTest, OneRowSettingsNeverGainRowsAndEmptyTablesStayEmpty) {
  FMDBTool db;
  EXPECT_EQ(db.queryFlowData(), std::nullopt);  // no table yet: "not set"
  EXPECT_FALSE(db.updateFlowData("1"));
  ASSERT_TRUE(db.createFlowTable());
  // Created but never given its default: reads as not set for good, and updates add nothing.
  EXPECT_EQ(db.queryFlowData(), std::nullopt);
  // An UPDATE that matches no row is still a success in SQL, so true does not prove that the value
  // was stored.
  EXPECT_TRUE(db.updateFlowData("1"));
  EXPECT_TRUE(column("FlowData", "flowKey").empty());
  ASSERT_TRUE(db.insertFlowData("0"));
  ASSERT_TRUE(db.updateFlowData("1"));
  ASSERT_TRUE(db.updateFlowData("1"));
  EXPECT_EQ(column("FlowData", "flowKey"), std::vector<std::string>{"1"});
  // Values are bound, never spliced into the statement.
  const std::string hostile = "1'); DROP TABLE FlowData; --";
  ASSERT_TRUE(db.updateFlowData(hostile));
  // This read needs the FlowData table, so it would also fail if the DROP inside the text had been
  // executed.
  EXPECT_EQ(db.queryFlowData(), hostile);
  ASSERT_TRUE(db.createUGIDTable());
  EXPECT_TRUE(db.insertUGID(hostile));
  EXPECT_EQ(column("UGID", "UGIDKey"), std::vector<std::string>{hostile});
}

TEST_F(SettingsDatabaseTest, PromptCueUpdatesOnlyItsTwoColumns) {
  FMDBTool db;
  ASSERT_TRUE(db.createInforCueDataTable());
  // The dictionary keys are the column names, and one insert fills both columns of the single row.
  ASSERT_TRUE(db.insertinforCueData(ui::Dictionary{{"inforCueShakeKey", "0"}, {"inforCueSoundKey", "1"}}));
  ASSERT_TRUE(db.updateInforCueInfo("inforCueSoundKey", 0));
  EXPECT_EQ(db.queryInforCueData("inforCueSoundKey"), "0");
  ASSERT_TRUE(db.updateInforCueInfo("inforCueSoundKey", 1));
  EXPECT_EQ(db.queryInforCueData("inforCueSoundKey"), "1");
  EXPECT_EQ(db.queryInforCueData("inforCueShakeKey"), "0");
  // Any other name is refused before a statement is built.
  for (const char* bad : {"id", "inforCueSoundKey = 1 --", "inforCueSoundKey; DROP TABLE InforCueData", ""}) {
    // A column name cannot be bound as a value, so it has to match one of the two known names
    // exactly. "id" is a real column and is refused as well.
    EXPECT_FALSE(db.updateInforCueInfo(bad, 1)) << bad;
    // A refused name reads as nullopt, the same answer as a setting that was never stored.
    EXPECT_EQ(db.queryInforCueData(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(column("InforCueData", "inforCueSoundKey"), std::vector<std::string>{"1"});
}

TEST_F(SettingsDatabaseTest, HotKeywordsAreOneRowReplacedOnEverySave) {
  FMDBTool db;
  ASSERT_TRUE(db.createHotSearchDataTable());
  // No row means the keywords were never saved and reads as nullopt. Saving an empty list below
  // stores a row, which reads back as an empty list instead.
  EXPECT_EQ(db.readHotSearchData(), std::nullopt);
  ASSERT_TRUE(db.updateHotSearchData({"a", "b"}));
  // A bar follows every keyword, the last one included. That keeps empty entries apart: three
  // keywords with an empty middle one become two bars in a row between the outer texts, while an
  // empty list is stored as "".
  EXPECT_EQ(column("HotSearchData", "hotSearchName"), std::vector<std::string>{"a|b|"});
  EXPECT_EQ(db.readHotSearchData(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(db.updateHotSearchData({"让子弹飞", "", "海贼王"}));
  EXPECT_EQ(db.readHotSearchData(), (std::vector<std::string>{"让子弹飞", "", "海贼王"}));
  ASSERT_TRUE(db.updateHotSearchData({}));
  EXPECT_EQ(column("HotSearchData", "hotSearchName"), std::vector<std::string>{""});
  EXPECT_EQ(db.readHotSearchData(), std::vector<std::string>{});
}

TEST_F(SettingsDatabaseTest, SearchHistoryKeepsOneRowPerTextNewestFirst) {
  FMDBTool db;
  ASSERT_TRUE(db.createHistorySearchDataTable());
  EXPECT_TRUE(db.readHistorySearchData().empty());
  // Two texts searched at the very same moment share a date: refreshing one must not move the
  // other (the row is addressed by its id, not by its date).
  ASSERT_TRUE(db.insertHistorySearchData(ui::Date{100}, "甄嬛传"));
  ASSERT_TRUE(db.insertHistorySearchData(ui::Date{100}, "海贼王"));
  ASSERT_TRUE(db.insertHistorySearchData(ui::Date{50}, "old"));
  // This text is already stored with date 100, so its row is refreshed to 200 and no fourth row
  // appears. The order by date is then 200, 100, 50.
  ASSERT_TRUE(db.insertHistorySearchData(ui::Date{200}, "海贼王"));
  EXPECT_EQ(db.numberRowInHistorySearchTable(), 3);
  EXPECT_EQ(db.readHistorySearchData(), (std::vector<std::string>{"海贼王", "甄嬛传", "old"}));
  ASSERT_TRUE(db.insertHistorySearchData(ui::Date{300}, "old"));
  EXPECT_EQ(db.readHistorySearchData(), (std::vector<std::string>{"old", "海贼王", "甄嬛传"}));
  // Only the repeated texts changed their dates. Had the refresh looked for date 100, both rows
  // holding it would have become 200 and the list would show 200 twice.
  EXPECT_EQ(column("HistorySearchData", "historySearchDateKey"), (std::vector<std::string>{"100", "200", "300"}));
  // A row with a NULL text or date is passed over.
  auto raw = SqliteConnection::open(path(), 1000);
  // The insert names only the text column, so the date stays NULL. It needs a raw connection
  // because the tool's own insert takes a date.
  ASSERT_TRUE(raw->executeUpdate("insert into HistorySearchData (historySearchNameKey) values(?)", {std::string("x")}));
  EXPECT_EQ(db.readHistorySearchData().size(), 3u);
  EXPECT_TRUE(db.cleanHistorySearchData());
  EXPECT_TRUE(db.readHistorySearchData().empty());
  // The count is what proves that the NULL-dated row is gone too, since the read above would have
  // skipped it anyway.
  EXPECT_EQ(db.numberRowInHistorySearchTable(), 0);
}

TEST_F(SettingsDatabaseTest, SavedAccountKeepsItsPasswordInTheKeychainOnly) {
  FMDBTool db;
  ASSERT_TRUE(db.createAutoLoginDataTable());
  EXPECT_TRUE(db.readAutoLoginData().empty());
  const std::string secret = "s3cret!Pass";
  ASSERT_TRUE(db.insertAutoLoginDataUserName("alice", secret));
  // The read joins both stores: the name comes from the table, the password from the keychain,
  // under the same keys as the columns.
  ui::Dictionary saved = db.readAutoLoginData();
  EXPECT_EQ(saved["registerUsernameKey"].stringValue(), "alice");
  EXPECT_EQ(saved["registerPasswordKey"].stringValue(), secret);
  // An empty text and not NULL, which column() would show as "<null>".
  EXPECT_EQ(column("AutoLoginData", "registerPasswordKey"), std::vector<std::string>{""});
  // Searches the bytes of the whole database file, because SQLite can leave replaced or deleted
  // text in its pages after a row no longer shows it.
  EXPECT_EQ(uitest::readBytes(path()).find(secret), std::string::npos);
  // A second save renames the one row and replaces the keychain item.
  ASSERT_TRUE(db.insertAutoLoginDataUserName("bob", "other"));
  EXPECT_EQ(column("AutoLoginData", "registerUsernameKey"), std::vector<std::string>{"bob"});
  EXPECT_EQ(db.readAutoLoginData()["registerPasswordKey"].stringValue(), "other");
  EXPECT_TRUE(db.cleanAutoLoginData());
  EXPECT_TRUE(db.readAutoLoginData().empty());
  // Cleaning has to cover both stores. With only the row deleted, the password would outlive the
  // account it belonged to.
  EXPECT_EQ(ui::Keychain::password(FMDBTool::kKeychainService, FMDBTool::kKeychainAccount), std::nullopt);
}

TEST_F(SettingsDatabaseTest, PasswordLeftInClearMovesToTheKeychain) {
  FMDBTool db;
  ASSERT_TRUE(db.createAutoLoginDataTable());
  auto raw = SqliteConnection::open(path(), 1000);
  const std::string old = "plain-old-password";
  // Written past the tool, because insertAutoLoginDataUserName() would put the password in the
  // keychain and leave nothing to move.
  ASSERT_TRUE(raw->executeUpdate("insert into AutoLoginData (registerPasswordKey,registerUsernameKey) values(?,?)",
                                 {old, std::string("carol")}));
  // Lets go of the raw connection before the job writes to the same file.
  raw.reset();
  // The start-up job moves it...
  SettingsDefaults::runDefaultsJob(db, "id");
  EXPECT_EQ(column("AutoLoginData", "registerPasswordKey"), std::vector<std::string>{""});
  // The keychain is asked directly, before readAutoLoginData() is called: that read also moves a
  // clear password and would hide a job that had not.
  EXPECT_EQ(ui::Keychain::password(FMDBTool::kKeychainService, FMDBTool::kKeychainAccount), old);
  ui::Dictionary d = db.readAutoLoginData();
  EXPECT_EQ(d["registerUsernameKey"].stringValue(), "carol");
  EXPECT_EQ(d["registerPasswordKey"].stringValue(), old);
  // ...and so does a read that finds one (a database copied in from an older build).
  ASSERT_TRUE(ui::Keychain::removePassword(FMDBTool::kKeychainService, FMDBTool::kKeychainAccount));
  // The keychain item was removed just before, so the text "again" can only reach the result from
  // the table column.
  raw = SqliteConnection::open(path(), 1000);
  ASSERT_TRUE(raw->executeUpdate("update AutoLoginData set registerPasswordKey = ?", {std::string("again")}));
  raw.reset();
  EXPECT_EQ(db.readAutoLoginData()["registerPasswordKey"].stringValue(), "again");
  EXPECT_EQ(column("AutoLoginData", "registerPasswordKey"), std::vector<std::string>{""});
}

TEST_F(SettingsDatabaseTest, LockedFileIsWaitedForWithinTheBusyTimeOut) {
  FMDBTool db;
  ASSERT_TRUE(db.createBadgeDataTable());
  ASSERT_TRUE(db.insertBadgeData("0"));
  auto holder = SqliteConnection::open(path(), 0);
  // An exclusive transaction keeps the other connections from writing, and here from reading too,
  // until commit() ends it.
  ASSERT_TRUE(holder->executeUpdate("BEGIN EXCLUSIVE"));
  // The holder is used by this thread alone until the join below; after that the main thread takes
  // it over again. The tool's default wait must be longer than these 300 ms.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder->commit();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(db.updateBadgeData("5"));  // waits for the lock instead of failing at once
  // The clock starts after the thread does, so part of the 300 ms may already be over; the limit
  // of 250 leaves room for that.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  release.join();
  EXPECT_EQ(db.queryBadgeData(), "5");

  // A lock held beyond the time-out: every operation fails cleanly and nothing is half done.
  db.setBusyTimeoutMs(50);
  ASSERT_TRUE(holder->executeUpdate("BEGIN EXCLUSIVE"));
  EXPECT_FALSE(db.updateBadgeData("9"));
  // A read that gives up on the lock answers nullopt, so a caller cannot tell a busy file from a
  // setting that is not set.
  EXPECT_EQ(db.queryBadgeData(), std::nullopt);
  EXPECT_FALSE(db.createFlowTable());
  EXPECT_FALSE(db.insertHistorySearchData(ui::Date{1}, "x"));
  EXPECT_TRUE(db.readHistorySearchData().empty());
  EXPECT_TRUE(db.readAutoLoginData().empty());
  ASSERT_TRUE(holder->commit());
  // The value is still "5": the refused "9" was dropped and not kept for later.
  EXPECT_EQ(db.queryBadgeData(), "5");
  EXPECT_TRUE(db.createFlowTable());  // a failed create is tried again at the next launch
}

TEST_F(SettingsDatabaseTest, UnopenableFileAnswersNothing) {
  // SQLite can create a missing file but not missing folders, so every open on this path fails.
  FMDBTool db(home_ + "/no/such/folder/configData.sqlite");
  EXPECT_FALSE(db.createBadgeDataTable());
  EXPECT_FALSE(db.insertBadgeData("1"));
  EXPECT_EQ(db.queryBadgeData(), std::nullopt);
  EXPECT_EQ(db.readHotSearchData(), std::nullopt);
  EXPECT_TRUE(db.readHistorySearchData().empty());
  EXPECT_TRUE(db.readAutoLoginData().empty());
  EXPECT_EQ(db.numberRowInHistorySearchTable(), 0);
}

// The first seconds of a first launch: the defaults job writes from "sqliteQueue" while the
// main thread creates the badge table and screens on other threads read settings. With the
// connections waiting for each other's locks, no default is ever lost.
TEST_F(SettingsDatabaseTest, ConcurrentReadersAtFirstLaunchKeepEveryDefault) {
  // Thread timing differs from run to run, so the race is repeated. Deleting the file makes each
  // round a first launch; by then the readers of the previous round have been joined.
  for (int round = 0; round < 4; ++round) {
    std::remove(path().c_str());
    auto db = std::make_shared<FMDBTool>();
    // Done before any reader starts, so the skin and shake tables are already there when the race
    // begins.
    SettingsDefaults::giveSkinAndShakeDefaults(*db);
    ui::Semaphore jobDone;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
      // The index is captured by value because the loop changes it. The rest is captured by
      // reference and has to outlive the join.
      readers.emplace_back([&, i] {
        FMDBTool mine;  // screens make their own instances
        while (!stop.load()) {
          (void)mine.queryPlayAtWhenData();
          (void)mine.queryInforCueData("inforCueSoundKey");
          (void)mine.readHistorySearchData();
          // Writes the default value itself, so the comparison with the fallback holds whether
          // this runs before or after the job's insert. Until the table exists the call just
          // fails, and its result is ignored.
          if (i == 0) (void)mine.updateFlowData("0");  // a switch touched while the job runs
          ++reads;
        }
      });
    }
    SettingsDefaults::startDefaultsJob(db, [&] { jobDone.signal(); });
    SettingsDefaults::giveBadgeDefault(*db);  // the main thread, meanwhile
    ASSERT_TRUE(jobDone.wait(60));
    stop = true;
    for (auto& t : readers) t.join();
    // Without a single completed read the round would have tested no race at all.
    EXPECT_GT(reads.load(), 0);
    for (const OneRow& r : defaultsTable()) {
      const auto values = column(r.table, r.column);
      // Size 0 would be a lost default and size 2 a double insert. Stopping here also keeps
      // values[0] within bounds.
      ASSERT_EQ(values.size(), 1u) << "round " << round << ": " << r.table;
      if (r.query) {
        EXPECT_EQ(values[0], r.fallback) << r.table;
      }
    }
    // The queued job is given no id, so the stored one is not known in advance and only its length
    // can be checked.
    EXPECT_EQ(column("UGID", "UGIDKey")[0].size(), 32u);
  }
}

}  // namespace
