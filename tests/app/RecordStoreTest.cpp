// The record stores: the queries over history, downloads and favourites, the writers' merge
// rules, damaged and empty files, and a writer killed in the middle of its atomic write.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <thread>

#include "AppTestSupport.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordQueries.h"
#include "app/data/RecordStore.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"

// Store contents are mostly planted directly as property lists and then read back through the
// queries and writers, so a test can also set up records the writers would not produce. The
// program has two roles. With the writer variable set, the initialiser of kWriterChild takes over
// during start-up and never returns; without it the constant is false and the tests run. The last
// test starts this same executable in the writer role, kills it and reads what is left. Both
// processes build their contents with bigStore, so the survivor can be compared by plain equality.
extern char** environ;

using app::RecordQueries;
using app::RecordStore;
using ui::Dictionary;
using ui::Value;

namespace {

// Two store contents the killed writer alternates between; both big enough that a write takes
// a while.
Dictionary bigStore(int variant) {
  // The result depends on the variant alone, so parent and child get equal dictionaries without
  // exchanging anything. Every record differs between variants: variant 1 holds "1:0:0" and 200
  // times 'b', variant 2 holds "2:0:0" and 200 times 'c'. A store mixing records of both would
  // therefore equal neither.
  Dictionary d;
  for (int i = 0; i < 150; ++i) {
    d.set(std::to_string(1000 + i), Value(Dictionary{{app::kDetailsVideoName, "影片." + std::to_string(i)},
                                                     {app::kPlayTimeKey, std::to_string(variant) + ":0:0"},
                                                     {app::kDetailsVideoLink, std::string(200, 'a' + variant)}}));
  }
  return d;
}

// When started as the writer child (VEXO_RECORD_WRITER=<path>), this program only rewrites that
// store for ever, before any test or thread starts: b first, then a, b, a...
const bool kWriterChild = [] {
  const char* path = std::getenv("VEXO_RECORD_WRITER");
  // In a normal test run the initialiser ends here; everything below belongs to the child alone.
  if (!path) return false;
  const Dictionary a = bigStore(1), b = bigStore(2);
  RecordStore store(path);
  // The loop has no exit, so the lambda needs no return after it and only a signal ends the child.
  for (int i = 0;; ++i)
    store.update([&](Dictionary& all) {
      // Round 0 is even and picks b, which differs from the a that the parent has put in place.
      all = (i % 2) ? a : b;
      return true;
    });
}();

class RecordStoreTest : public apptest::AppTest {
 protected:
  // Goes past RecordStore and its merge rules, replacing the whole file. ASSERT_TRUE needs a void
  // function and leaves only this helper: after a failed write the calling test is marked failed
  // but still runs on.
  void write(const RecordStore& s, const Dictionary& d) {
    ASSERT_TRUE(ui::PropertyList::writeFile(s.path(), Value(d)));
  }
};

TEST_F(RecordStoreTest, ResumePositionsFromTheHistory) {
  // Must come before the first write, as it covers the query without a store.
  EXPECT_EQ(RecordQueries::timeVideoPlay("100"), 0);  // no file
  write(RecordStore::history(), Dictionary{
                                    {"100", Dictionary{{"playTimeKey", "1:2:3"}}},
                                    {"101", Dictionary{{"playTimeKey", "Tail"}}},
                                    {"102", Dictionary{{"detailsVideoName", "x"}}},
                                    {"103", Dictionary{{"playTimeKey", "0:0:0"}}},
                                    {"104", Dictionary{{"playTimeKey", "99999999999:0:0"}}},
                                    {"105", Dictionary{{"playTimeKey", "-5:0:0"}}},
                                    {"106", Dictionary{{"playTimeKey", 3723}}},
                                    {"107", Dictionary{{"playTimeKey", "2:30"}}},
                                    {"108", "not a record"},
                                });
  // "1:2:3" is 3600 + 120 + 3 = 3723 seconds. A text of two parts is read from the hours down, so
  // "2:30" gives 7200 + 1800 = 9000. Too large a value stops at INT_MAX, and a negative one gives
  // 0. The number 3723 in record 106 also gives 0, since only text counts as a position; 999 has
  // no record at all.
  const std::pair<const char*, int> cases[] = {{"100", 3723}, {"101", 0}, {"102", 0},    {"103", 0}, {"104", INT_MAX},
                                               {"105", 0},    {"106", 0}, {"107", 9000}, {"108", 0}, {"999", 0}};
  for (const auto& [id, seconds] : cases) EXPECT_EQ(RecordQueries::timeVideoPlay(id), seconds) << id;
  EXPECT_EQ(RecordQueries::playTimeText(3723), "1:2:3");
  EXPECT_EQ(RecordQueries::playTimeText(0), "0:0:0");
  // 86399 is 23:59:59, the last second of a day, so all three fields take part in the round trip.
  EXPECT_EQ(RecordQueries::secondsFromPlayTime(RecordQueries::playTimeText(86399)), 86399);
}

TEST_F(RecordStoreTest, DownloadStateQueries) {
  // The percent appears as text, number, array or not at all, and the flag as "0", "1", " 1", "2"
  // or absent, because the queries have to cope with each form.
  write(RecordStore::downloads(),
        Dictionary{
            {"1", Dictionary{{"detailsVideoCompletePercent", "100.0"}, {"detailsVideoIsDownLoad", "0"}}},
            {"2", Dictionary{{"detailsVideoCompletePercent", "99.9"}, {"detailsVideoIsDownLoad", "1"}}},
            {"3", Dictionary{{"detailsVideoCompletePercent", 100}, {"detailsVideoIsDownLoad", " 1"}}},
            {"6", Dictionary{{"detailsVideoCompletePercent", "99.900000"}}},
            {"8", Dictionary{{"detailsVideoCompletePercent", Value(ui::Array{})}, {"detailsVideoIsDownLoad", "2"}}},
        });
  // Record 2 is at 99.9 among the downloads but at 100.0 here, which shows that either store is
  // enough to make a film complete. Records 4 and 5 exist only in the history.
  write(RecordStore::history(), Dictionary{{"4", Dictionary{{"detailsVideoCompletePercent", 100.0}}},
                                           {"5", Dictionary{{"detailsVideoCompletePercent", 99.99}}},
                                           {"2", Dictionary{{"detailsVideoCompletePercent", 100.0}}}});
  struct Case {
    const char* id;
    bool complete, running, nowExactly;
  };
  // The two flag queries differ in strictness. " 1" and "2" both count as running, while
  // isNowDownLoad accepts just the exact text "1", so records 3 and 8 are running but not "now".
  // Completeness does not depend on the flag: record 2 is complete and running at once.
  const Case cases[] = {{"1", true, false, false}, {"2", true, true, true},    {"3", true, true, false},
                        {"4", true, false, false}, {"5", false, false, false}, {"6", false, false, false},
                        {"8", false, true, false}, {"9", false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(RecordQueries::downLoadStatus(c.id), c.complete) << c.id;
    EXPECT_EQ(RecordQueries::downLoadStatusJustFromOffLinePlist(c.id), c.running) << c.id;
    EXPECT_EQ(RecordQueries::isNowDownLoad(c.id), c.nowExactly) << c.id;
  }
}

TEST_F(RecordStoreTest, PercentTextNeverRoundsUpToComplete) {
  // Plain rounding to one decimal would turn 99.96 into "100.0", which readers take for a finished
  // download. Unless the caller says it is done, the text stops at "99.9", even for exactly 100.
  // Not-a-number becomes "0.0".
  const std::tuple<float, bool, const char*> cases[] = {{99.96f, false, "99.9"}, {100.0f, false, "99.9"},
                                                        {100.0f, true, "100.0"}, {50.25f, false, "50.2"},
                                                        {0.0f, false, "0.0"},    {NAN, false, "0.0"}};
  for (const auto& [p, done, text] : cases) {
    EXPECT_EQ(RecordQueries::httpPercentText(p, done), text) << p;
    // The written text has to read back as complete exactly when the download was done.
    EXPECT_EQ(RecordQueries::isCompletePercent(Value(RecordQueries::httpPercentText(p, done))), done) << p;
  }
}

TEST_F(RecordStoreTest, FavouritesImagesSpaceAndNextPart) {
  EXPECT_FALSE(RecordQueries::isCollectionVideo("7"));
  write(RecordStore::collection(), Dictionary{{"7", Dictionary{{"detailsVideoName", "x"}}}});
  EXPECT_TRUE(RecordQueries::isCollectionVideo("7"));
  // Ids match whole: "77" does not find the record "7".
  EXPECT_FALSE(RecordQueries::isCollectionVideo("77"));

  EXPECT_EQ(RecordQueries::offLineSpace(), 0.0f);
  write(RecordStore::downloads(),
        Dictionary{{"1", Dictionary{{"detailsVideoSize", "1000"}, {"detailsVideoCompletePercent", "50.0"}}},
                   {"2", Dictionary{{"detailsVideoSize", "2000"}, {"detailsVideoCompletePercent", 100}}},
                   {"3", Dictionary{{"detailsVideoSize", "4000"}}},
                   {"4", Dictionary{{"detailsVideoCompletePercent", "30"}}}});
  // Each size counts by its percentage: 1000 at 50 gives 500 and 2000 at 100 gives 2000. Record 3
  // has no percent and record 4 no size, so both add nothing.
  EXPECT_FLOAT_EQ(RecordQueries::offLineSpace(), 2500.0f);

  EXPECT_EQ(RecordQueries::nextVideoName("30", 3), std::nullopt);  // no history file
  write(RecordStore::history(),
        Dictionary{{"30", Dictionary{{"detailsVideoName", "海贼王.3"}, {"categoryVideoImageLink", "http://i/1.jpg"}}},
                   {"312", Dictionary{{"detailsVideoName", "Film.12"}}},
                   {"33", Dictionary{{"detailsVideoName", "电影3"}}}});
  EXPECT_EQ(RecordQueries::videoImgLink("30"), "http://i/1.jpg");
  EXPECT_EQ(RecordQueries::videoImgLink("312"), std::nullopt);
  // The name has to end in the given part number. The last two characters, here ".3", are cut off
  // and "." with the following number is added.
  const auto next = RecordQueries::nextVideoName("30", 3);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["NextName"].stringValue(), "海贼王.4");
  EXPECT_EQ((*next)["VideoImgLink"].stringValue(), "http://i/1.jpg");
  EXPECT_TRUE(RecordQueries::nextVideoName("312", 12)->empty());  // two-digit parts never match
  // An empty dictionary means the record exists but its name does not end in that part; nullopt
  // means there is no such record or no file. Callers have to tell the two apart.
  EXPECT_TRUE(RecordQueries::nextVideoName("30", 4)->empty());
  // Characters, not bytes, are dropped: the name stays valid UTF-8.
  EXPECT_EQ((*RecordQueries::nextVideoName("33", 3))["NextName"].stringValue(), "电.4");
  EXPECT_EQ(RecordQueries::nextVideoName("404", 1), std::nullopt);
}

TEST_F(RecordStoreTest, WritersMergeRules) {
  RecordStore history = RecordStore::history();
  // The dates 100, 200 and 300 used below decide the order of the list, not the order of the
  // calls.
  const Dictionary first{{"detailsVideoName", "A"}, {"detailsVideoDate", ui::Date{100}}, {"playTimeKey", "0:0:0"}};
  ASSERT_TRUE(history.addOrRefreshDate("1", first));
  ASSERT_TRUE(history.setValue("1", "playTimeKey", "0:10:0"));
  ASSERT_TRUE(
      history.addOrRefreshDate("2", Dictionary{{"detailsVideoName", "B"}, {"detailsVideoDate", ui::Date{200}}}));
  EXPECT_EQ(history.idsByDateNewestFirst(), (std::vector<std::string>{"2", "1"}));
  // Playing "A" again keeps its position and fields and only moves it to the top.
  ASSERT_TRUE(
      history.addOrRefreshDate("1", Dictionary{{"detailsVideoName", "changed"}, {"detailsVideoDate", ui::Date{300}}}));
  const Value a = history.record("1");
  EXPECT_EQ(a["detailsVideoName"].stringValue(), "A");
  EXPECT_EQ(a["playTimeKey"].stringValue(), "0:10:0");
  EXPECT_EQ(history.idsByDateNewestFirst(), (std::vector<std::string>{"1", "2"}));

  // Updates of records or files that do not exist create nothing.
  RecordStore downloads = RecordStore::downloads();
  // True here means that nothing went wrong, not that a value was stored.
  EXPECT_TRUE(downloads.setValue("5", "detailsVideoIsDownLoad", "1"));
  EXPECT_FALSE(downloads.exists());
  EXPECT_TRUE(history.setValue("404", "playTimeKey", "Tail"));
  EXPECT_FALSE(history.read().contains("404"));

  EXPECT_TRUE(downloads.addIfAbsent("10", Dictionary{{"detailsVideoName", "x"}}));
  EXPECT_FALSE(downloads.addIfAbsent("10", Dictionary{{"detailsVideoName", "y"}}));
  EXPECT_TRUE(downloads.addIfAbsent("9", Dictionary{{"detailsVideoName", "z"}}));
  EXPECT_TRUE(downloads.addIfAbsent("100", Dictionary{{"detailsVideoName", "w"}}));
  // Sorted as numbers; as text the order would be "10", "100", "9".
  EXPECT_EQ(downloads.idsByNumber(), (std::vector<std::string>{"9", "10", "100"}));
  // Unlike addIfAbsent, which kept "x" above, this overwrites an existing record.
  ASSERT_TRUE(downloads.replaceRecord("10", Dictionary{{"detailsVideoName", "y"}}));
  EXPECT_EQ(downloads.record("10")["detailsVideoName"].stringValue(), "y");
  // A store left without records is deleted.
  ASSERT_TRUE(downloads.removeRecords({"9", "10", "100", "nope"}));
  EXPECT_FALSE(downloads.exists());
}

TEST_F(RecordStoreTest, DamagedAndEmptyFilesReadAsEmptyAndLoseNothing) {
  RecordStore history = RecordStore::history();
  // The document breaks off after a key, so it cannot be parsed although it starts like a real
  // store.
  const std::string junk = "<?xml version=\"1.0\"?><plist><dict><key>1</key>";
  ASSERT_TRUE(uitest::writeBytes(history.path(), junk));
  RecordStore::State state;
  EXPECT_TRUE(history.read(&state).empty());
  EXPECT_EQ(state, RecordStore::State::Damaged);
  EXPECT_EQ(RecordQueries::timeVideoPlay("1"), 0);
  EXPECT_TRUE(history.setValue("1", "playTimeKey", "Tail"));  // an update-only writer leaves it be
  EXPECT_EQ(uitest::readBytes(history.path()), junk);
  // A creating writer starts afresh and keeps the damaged bytes beside the store.
  ASSERT_TRUE(history.addOrRefreshDate("2", Dictionary{{"detailsVideoDate", ui::Date{1}}}));
  EXPECT_EQ(uitest::readBytes(history.path() + ".damaged"), junk);
  EXPECT_TRUE(history.read(&state).contains("2"));
  EXPECT_EQ(state, RecordStore::State::Ok);

  // The emptiness checks: a root that is not a dictionary counts as damaged.
  ASSERT_TRUE(ui::PropertyList::writeFile(RecordStore::collection().path(), Value(ui::Array{"x"})));
  // The check does more than answer: it also moves the unusable file out of the way, as the next
  // two lines show.
  EXPECT_FALSE(RecordQueries::hasCollectionData());
  EXPECT_FALSE(RecordStore::collection().exists());
  EXPECT_TRUE(uitest::readBytes(RecordStore::collection().path() + ".damaged").size() > 0);
  // A readable store without records is deleted by the check as well. The second call then covers
  // the case of no file.
  write(RecordStore::downloads(), Dictionary{});
  EXPECT_FALSE(RecordQueries::hasOfflineData());
  EXPECT_FALSE(RecordStore::downloads().exists());
  EXPECT_FALSE(RecordQueries::hasOfflineData());
  // Still true because of record "2", added above after the damage.
  EXPECT_TRUE(RecordQueries::hasHistoryData());
}

TEST_F(RecordStoreTest, KillDuringAnAtomicWriteLeavesTheOldOrTheNewStore) {
  const std::string path = ui::Paths::documents() + "/VideoHistoryData.plist";
  const Dictionary a = bigStore(1), b = bigStore(2);
  write(RecordStore(path), a);
  // The fixed seed gives the same series of delays in every run, though where they hit a write
  // still varies.
  std::mt19937 rng(24);
  const std::string env = "VEXO_RECORD_WRITER=" + path;
  for (int round = 0; round < 8; ++round) {
    // The variable goes only into the child's copy of the environment, so this process never takes
    // on the writer role itself. The pointers refer to environ and env, which must stay alive
    // until the spawn.
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    pid_t pid = 0;
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // From here to the kill there must be no early return: the child never ends by itself and
    // would go on rewriting the store.
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    // Once the child has replaced the store at least once, kill it at a random point of its
    // next writes.
    bool replaced = false;
    for (int waited = 0; waited < 6000 && !replaced; ++waited) {
      struct stat st {};
      // An atomic write puts a new file in the old one's place, so a changed inode shows that a
      // replacement has happened.
      replaced = stat(path.c_str(), &st) == 0 && st.st_ino != before.st_ino;
      if (!replaced) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Between 0 and just under 300 milliseconds, so that the kill can fall at different stages of
    // a write.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300000));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Shows that the child was still running when killed; a child that had exited early would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    RecordStore::State state;
    const Dictionary now = RecordStore(path).read(&state);
    ASSERT_EQ(state, RecordStore::State::Ok) << "round " << round;
    EXPECT_TRUE(replaced) << "round " << round << ": the child never replaced the store";
    // Both contents are valid, since the kill may come before or after a replacement. A mixture or
    // a shortened store equals neither.
    EXPECT_TRUE(now == a || now == b) << "round " << round;
    // Written back by this process, so every round starts from a and the child's first write
    // (b) replaces it.
    write(RecordStore(path), a);
  }
  EXPECT_FALSE(kWriterChild);
}

}  // namespace
