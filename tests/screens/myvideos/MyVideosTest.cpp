// The my-videos tab on a navigation controller in a window, its outside calls recorded: the
// lists it switches between, the storage bar and the empty-state pictures, the offline list's
// state texts, taps, swipes and delete-all (records found by key, files named by the
// downloader's rule, the playing film's files spared), the history list's play road and
// deletions, the favourites list, the details and web pages the tab opens, and each list's
// picture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Utility.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadFiles.h"
#include "app/posters/PosterLoader.h"
#include "app/shell/AppDelegate.h"
#include "doubles/feed/FeedDouble.h"
#include "screens/common/InfoView.h"
#include "screens/myvideos/CollectionsTableViewController.h"
#include "screens/myvideos/HistoryTableViewController.h"
#include "screens/myvideos/MyVideoViewController.h"
#include "screens/myvideos/OffLineTableViewController.h"
#include "ui/Bundle.h"
#include "ui/RunLoop.h"
#include "ui/view/ActionSheet.h"
#include "ui/view/AlertView.h"
#include "ui/view/Application.h"
#include "ui/view/DisplayLink.h"
#include "ui/view/EventInjector.h"
#include "ui/view/NavigationController.h"
#include "ui/view/Window.h"

namespace {

using namespace screens::myvideos;
namespace fs = std::filesystem;

// One recorded startPlayback call. The fields stand in the order of the call's arguments, because
// the fixture fills the struct by position from a braced list.
struct Start {
  std::string link, key, name;
  double second = 0;
};
// One recorded openDetails call: the film id the tab worked out, and whether the request came from
// the history rather than the favourites.
struct Opened {
  std::string filmId;
  bool history = false;
};

// Builds one record for the downloads store. The percent is a ui::Value so that a test can store a
// number (40) or a text ("99.9"), as both kinds turn up in the records. The default size of
// 1048576 bytes reads as "1.0MB" in a row.
ui::Dictionary download(const std::string& name, const std::string& link, const ui::Value& percent,
                        const char* isDownLoad, const char* isAction, const ui::Value& speed = ui::Value(),
                        const ui::Value& size = ui::Value("1048576")) {
  ui::Dictionary r{{app::kDetailsVideoName, name},
                   {app::kDetailsVideoLink, link},
                   {app::kDetailsVideoCompletePercent, percent},
                   {app::kDetailsVideoIsDownLoad, isDownLoad},
                   {app::kDetailsVideoIsAction, isAction},
                   {app::kDetailsVideoDate, ui::Date{1000}}};
  // A null speed leaves the key out of the record, while an empty text is not null and is stored.
  // The state text depends on that difference, so a test passes ui::Value() for "never had a
  // speed" and "" for "speed known but blank".
  if (!speed.isNull()) r.set(app::kDetailsVideoDownloadSpeed, speed);
  if (!size.isNull()) r.set(app::kDetailsVideoSize, size);
  return r;
}

// Builds one history record. A null position or date leaves its key out, which is how the tests
// make a film with no known position and an undated entry. The part is stored even when it is
// empty; the list then treats the entry as another site's.
ui::Dictionary historyRecord(const std::string& name, const std::string& link, const ui::Value& position,
                             const char* part, const ui::Value& date) {
  ui::Dictionary r{{app::kDetailsVideoName, name}, {app::kDetailsVideoLink, link}, {app::kDetailsPartName, part}};
  if (!position.isNull()) r.set(app::kPlayTimeKey, position);
  if (!date.isNull()) r.set(app::kDetailsVideoDate, date);
  return r;
}

// Builds one favourite. The grade is stored as given, so texts that are no usable number, such as
// "nan" or "-2", reach the star drawing unchanged; a null grade leaves the key out.
ui::Dictionary favourite(const std::string& name, const ui::Value& grade) {
  ui::Dictionary r{{app::kDetailsVideoName, name}};
  if (!grade.isNull()) r.set(app::kDetailsVideoGrade, grade);
  return r;
}

// A film link whose hash is one character repeated forty times, so each fill gives its own film:
// film('a') and film('b') never match. The hash is in lower case here, while the delete-all test
// names the cache files with the same letter in upper case.
std::string film(char fill) { return "vxfilm://hashid=" + std::string(40, fill) + "|size=10|name=f.mp4"; }

// lstat does not follow a symbolic link in the last part of the path, so a link whose target is
// gone still counts as existing. Paths with ".." are resolved by the system, which lets the tests
// look outside the caches folder.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Creates a one-byte file. A failed ASSERT_TRUE in this helper marks the test as failed but
// returns from the helper only, so the calling test runs on.
void touch(const std::string& path) { ASSERT_TRUE(uitest::writeBytes(path, "x")); }

// Fixture that puts the real tab in a window and replaces its services with lambdas that write
// into the members below or answer from them. A test fills the record stores, calls show(), acts
// on the lists through buttons, notifications or delegate methods, and then checks the recorded
// calls, the stores and the files. Time is frozen and moves when a test advances it, so timers,
// play windows and slides can be checked at exact moments.
class MyVideosTest : public apptest::AppTest {
 protected:
  static constexpr int kTolerance = 24;
  // A picture passes while at most one pixel in a hundred differs from its reference by more than
  // kTolerance allows.
  static constexpr double kAllowedFraction = 0.01;

  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    ui::Bundle::main().setResourcePathForTest(VEXO_RESOURCES_DIR);
    // The clock stands still from here on. Rules such as the one-second play window then depend on
    // the advance() calls in a test and not on how fast the machine runs.
    ui::EventInjector::freezeClock(ui::RunLoop::nowMs());
    ui::DisplayLink::remove(ui::DisplayLink::add([](uint64_t) { return false; }));
    app::FMDBTool tool;
    tool.createPlayAtWhenTable();
    tool.insertPlayAtWhenData("1");
    // The tests write files straight into this folder and list it afterwards, so it has to exist
    // before any of them starts.
    fs::create_directories(app::AppFolders::cachePath());
    // The lambdas capture the fixture by pointer and read its members when they are called, so a
    // test can change online_, kind_ or playingLink_ half-way and the next call sees the new
    // value. TearDown puts the standard services back so that none of these lambdas stays
    // installed after the fixture is gone.
    MyVideosServices s;
    s.isConnection = [this] { return online_; };
    s.whichKindNetName = [this] { return kind_; };
    s.netNotGood = [this] { ++netNotGood_; };
    s.hideTabBar = [](bool) {};
    // Returning true reports that playback has started. The arguments are kept for the test and
    // nothing is played.
    s.startPlayback = [this](const std::string& link, const std::string& key, const std::string& name, double at) {
      starts_.push_back({link, key, name, at});
      return true;
    };
    s.suspendDownLoad = [this](const ui::Dictionary& r) {
      calls_.push_back("suspend " + text(r, "detailsVideoIDStr"));
    };
    s.recoveryDownLoad = [this](const ui::Dictionary& r) {
      calls_.push_back("resume " + text(r, "detailsVideoIDStr"));
    };
    // One call makes one line, "p2p" followed by each link after a space, so the number of lines
    // is the number of engine requests. A record without the link array still leaves a bare "p2p",
    // and an unexpected call cannot go unnoticed.
    s.deleteP2PData = [this](const ui::Dictionary& r) {
      std::string line = "p2p";
      if (const ui::Array* links = r[app::kOffLineDownLoadP2PArrKey].array())
        for (const auto& l : *links) line += " " + l.stringValue();
      calls_.push_back(line);
    };
    s.offLineDelItemFindNext = [this] { calls_.push_back("findNext"); };
    s.freezeAndFindNext = [this] { calls_.push_back("freeze"); };
    s.changeBadgeValueWhenEdit = [this] { calls_.push_back("badge"); };
    s.setBadgeValueNil = [this] { calls_.push_back("badgeNil"); };
    s.exitCurrentThread = [this] { calls_.push_back("exitThread"); };
    // Stands for waiting until the HTTP transfers have stopped. Normally the work runs at once;
    // with holdHttpStops_ set it is kept, so a test can check that no file has gone yet and then
    // run the work itself.
    s.afterHttpStopped = [this](std::function<void()> fn) {
      if (holdHttpStops_) {
        heldAfterStops_.push_back(std::move(fn));
      } else {
        fn();
      }
    };
    s.playingCachePrefixes = [this] { return playingPrefixes_; };
    s.playingLink = [this] { return playingLink_; };
    s.freePercent = [this] { return free_; };
    // A fixed text, so the storage bar in the reference pictures does not change with the disk of
    // the machine running the test.
    s.usedAndFreeText = [] { return std::string("已用:75.0GB/剩余:25.0GB"); };
    s.mobLogEvent = [this](const std::string& id, const std::string& label) { events_.push_back(id + " " + label); };
    // The controller and the value passed along are dropped. Nothing is pushed either, so opening
    // details leaves the navigation stack as it was.
    s.openDetails = [this](ui::NavigationController*, const std::string& id, const ui::Value&, bool history) {
      opened_.push_back({id, history});
    };
    // Hands back an empty controller in place of a web page. The tab can push it like a real one,
    // which a test sees in the length of the navigation stack.
    s.makeWebPage = [this](const std::string& url) {
      webPages_.push_back(url);
      return std::make_shared<ui::ViewController>();
    };
    setMyVideosServices(std::move(s));
  }
  // The order matters: alerts and sheets are cancelled while the controllers still exist, then the
  // tab, the navigation controller and the window are let go, and pump() runs before the standard
  // services return. Work still queued by the controllers therefore meets the recording lambdas
  // and not the real services.
  void TearDown() override {
    for (const auto& a : ui::AlertView::visibleAlerts()) a->dismiss(a->cancelButtonIndex(), false);
    for (const auto& a : ui::ActionSheet::visibleSheets()) a->dismiss(a->cancelButtonIndex(), false);
    tab_.reset();
    nav_.reset();
    if (window_) window_->setHidden(true);
    window_.reset();
    ui::EventInjector::pump();
    setMyVideosServices(MyVideosServices::standard());
    ui::EventInjector::releaseClock();
    AppTest::TearDown();
  }

  // Reads a text value, giving "" when the key is missing or holds something other than a text. A
  // record without its id would thus be logged as "suspend " with nothing after it, and the
  // comparison in the test would fail.
  static std::string text(const ui::Dictionary& d, const char* key) {
    const std::string* s = d[key].string();
    return s ? *s : "";
  }
  // Moves the clock on by one second in four steps of 0.25. That is long enough for a push or a
  // fold to end, but it also counts towards the one-second play window and the refresh timer, so
  // tests leave it out where two presses must fall close together.
  static void settle() {
    for (int i = 0; i < 4; ++i) ui::EventInjector::advance(0.25);
  }

  // The tab, shown in a window (its first appearance builds the offline list).
  void show() {
    // The lists read their stores as they are built, so a test writes its records before this
    // call. What is written later shows after a reload or a tick of the refresh timer.
    tab_ = std::make_shared<MyVideoViewController>();
    nav_ = std::make_shared<ui::NavigationController>(tab_);
    window_ = std::make_shared<ui::Window>();
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    settle();
  }
  // Gives the list on show as a T, or null when another kind of list is shown. Testing the result
  // is therefore also the check that the right list is up.
  template <class T>
  std::shared_ptr<T> list() const {
    return std::dynamic_pointer_cast<T>(tab_->currentList());
  }
  // Presses the segment button the way a finger would, then lets a second pass. Switching builds
  // the list anew, so a pointer from list() taken before this call is no longer the list on show.
  void select(int index) {
    tab_->segmentControlViewController->button(index)->sendActions(ui::ControlEventTouchUpInside);
    settle();
  }
  // Collects the names from top to bottom. A row that is missing or of another cell type gives
  // "?", which keeps the positions aligned in the comparison.
  std::vector<std::string> rowTexts(ui::TableView& table) const {
    std::vector<std::string> out;
    for (int i = 0; i < table.numberOfRows(0); ++i) {
      auto cell = std::dynamic_pointer_cast<MyVideoCell>(table.cellForRow({0, i}));
      out.push_back(cell ? cell->cellLabel->text() : "?");
    }
    return out;
  }
  // Finds the row that shows a record, or -1 when the list does not hold the key. The three
  // controllers name their key arrays differently; if constexpr compiles just the branch for L,
  // since the other members do not exist on it. Any type besides the offline and history lists is
  // taken for the favourites.
  template <class L>
  int rowOf(L& l, const std::string& key) const {
    std::vector<std::string> keys;
    if constexpr (std::is_same_v<L, OffLineTableViewController>) keys = l.userDownloadKeyArr;
    else if constexpr (std::is_same_v<L, HistoryTableViewController>) keys = l.userHistoryKeyArr;
    else keys = l.userCollectionKeyArr;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }
  // Commits a delete directly on the controller, without the swipe or its confirmation. The row is
  // looked up afresh from the key, because each earlier delete moves the rows below it up, and an
  // absent key stops here instead of passing row -1 on.
  template <class L>
  void swipeDelete(L& l, const std::string& key) {
    const int row = rowOf(l, key);
    ASSERT_GE(row, 0) << key;
    l.commitEditingStyle(*l.tableView(), ui::TableViewCellEditingStyle::Delete, {0, row});
    settle();
  }
  // Asks the controller for the row's cell and not the table, and gives null when the list does
  // not hold the key.
  std::shared_ptr<OffLineCell> offlineRow(const std::string& key) {
    auto l = list<OffLineTableViewController>();
    const int row = rowOf(*l, key);
    if (row < 0) return nullptr;
    return std::dynamic_pointer_cast<OffLineCell>(l->cellForRow(*l->tableView(), {0, row}));
  }
  // Compares the window with a stored PNG. The new picture is also saved under home_, so it can be
  // looked at next to the reference after a mismatch. A missing reference fails the test and names
  // the variable that writes it.
  void expectLooksLike(const std::string& name) {
    const ui::Image picture = window_->snapshot();
    ASSERT_TRUE(picture);
    picture.writePNG(home_ + "/" + name + ".png");
    const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/myvideos/reference/" + name + ".png";
    // Only the presence of the variable counts, so even the value 0 rewrites the reference. In
    // that mode the picture is saved and the comparison is skipped.
    if (std::getenv("VEXO_UPDATE_REFERENCE")) {
      ASSERT_TRUE(picture.writePNG(reference));
      return;
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    const double diff = ui::imageDifference(picture, expected, kTolerance);
    EXPECT_LE(diff, kAllowedFraction) << diff * 100 << "% of the pixels differ from " << reference;
  }

  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::NavigationController> nav_;
  std::shared_ptr<MyVideoViewController> tab_;
  // What the services answer when asked: the network state, the kind of network and the free share
  // of the storage. The defaults describe a device on Wi-Fi with a quarter of its space free.
  bool online_ = true;
  std::optional<std::string> kind_ = std::string("ReachableViaWiFi");
  double free_ = 0.25;
  int netNotGood_ = 0;
  std::vector<Start> starts_;
  std::vector<std::string> calls_, events_, webPages_;
  // Describes the film being played: the name beginnings of its cache files and its link. Both are
  // empty unless a test sets them, which means that nothing is playing.
  std::vector<std::string> playingPrefixes_;
  std::string playingLink_;
  std::vector<Opened> opened_;
  // While set, what waits for the HTTP transfers to stop waits here.
  bool holdHttpStops_ = false;
  // Work caught by afterHttpStopped, in the order it came. A test runs an entry by calling it.
  std::vector<std::function<void()>> heldAfterStops_;
};

// ---- The tab ----------------------------------------------------------------------------------

TEST_F(MyVideosTest, FirstShowsTheOfflineListWithItsStorageBarThenSwitches) {
  app::RecordStore::downloads().replaceRecord("7", download("片甲", film('a'), 40, "1", "1", "120KB/s"));
  app::RecordStore::collection().replaceRecord("9", favourite("收藏片", "3.0"));
  show();
  ASSERT_TRUE(list<OffLineTableViewController>());
  EXPECT_TRUE(tab_->segmentControlViewController->offLineBtn->isSelected());
  EXPECT_FALSE(tab_->segmentControlViewController->historyBtn->isSelected());
  EXPECT_FALSE(tab_->segmentControlViewController->collectionBtn->isSelected());
  const auto bars = tab_->view()->subviewsOfType<OfflineProgressView>();
  ASSERT_EQ(bars.size(), 1u);
  const double w = tab_->view()->frame().size.width, h = tab_->view()->frame().size.height;
  // The bar is 19 points high and sits on the bottom edge, and the list gives up the same 19
  // points, so the two never overlap. With free_ at 0.25 the first subview covers the used three
  // quarters of the width.
  EXPECT_EQ(bars[0]->frame(), (ui::Rect{0, h - 19, w, 19}));
  EXPECT_DOUBLE_EQ(bars[0]->subviews()[0]->frame().size.width, w * 0.75);
  EXPECT_DOUBLE_EQ(list<OffLineTableViewController>()->view()->frame().size.height, h - 19);

  select(kCollectionList);
  ASSERT_TRUE(list<CollectionsTableViewController>());
  // The storage bar belongs to the offline list alone. Leaving that list removes it and hands its
  // 19 points back to the new list.
  EXPECT_TRUE(tab_->view()->subviewsOfType<OfflineProgressView>().empty());
  EXPECT_DOUBLE_EQ(list<CollectionsTableViewController>()->view()->frame().size.height, h);
  EXPECT_EQ(tab_->segmentControlTag, kCollectionList);

  // The empty history shows its picture, exactly once however often its table counts rows.
  select(kHistoryList);
  auto history = list<HistoryTableViewController>();
  ASSERT_TRUE(history);
  history->tableView()->reloadData();
  history->tableView()->reloadData();
  auto infos = tab_->view()->subviewsOfType<screens::InfoView>();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]->identifier(), "myvideos.empty.HistoryNo");
  // A picture asked for another list is ignored.
  ui::NotificationCenter::defaultCenter().post(kMyVideoInfoShowNotify, nullptr,
                                               ui::Dictionary{{kMyVideoInfoShowKey, kOffLineList}});
  EXPECT_EQ(tab_->view()->subviewsOfType<screens::InfoView>()[0]->identifier(), "myvideos.empty.HistoryNo");
}

TEST_F(MyVideosTest, TheStorageBarStaysInsideItsFrame) {
  // The free share is bounded to 0..1 before the used width is taken from it: -3 counts as nothing
  // free and gives the full width, 7 counts as all free and gives 0. A share that is not a number
  // counts as nothing free. For 0.25 the bar is 320 * 0.75 = 240 points wide.
  const struct { double free, used; } cases[] = {{0.25, 0.75}, {0, 1}, {1, 0}, {-3, 1}, {7, 0}, {std::nan(""), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    EXPECT_DOUBLE_EQ(usedWidth(320, c.free), 320 * c.used);
  }
}

TEST_F(MyVideosTest, DeleteAllAsksFirstAndPostsOnlyForTheListShown) {
  app::RecordStore::collection().replaceRecord("9", favourite("收藏片", "3.0"));
  show();
  // Counts the offline list's delete-all notifications during the whole test. It must stay at
  // zero, because a delete confirmed on the favourites may not reach the downloads.
  int offlineDeletes = 0;
  ui::ScopedObservation watch;
  watch.observe(kOffLineDeleteAllNotify, [&](const ui::Notification&) { ++offlineDeletes; });
  // The offline store is missing: no sheet.
  tab_->cleanRelatedData();
  EXPECT_TRUE(ui::ActionSheet::visibleSheets().empty());
  select(kCollectionList);
  tab_->cleanRelatedData();
  auto sheets = ui::ActionSheet::visibleSheets();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]->title(), "删除全部视频收藏记录");
  EXPECT_EQ(sheets[0]->buttonTitle(0), "删 除");
  EXPECT_EQ(sheets[0]->buttonTitle(sheets[0]->cancelButtonIndex()), "取 消");
  // The handler is called directly, so one sheet can serve for both answers. Cancel comes first
  // and must leave the store file in place; button 0 then deletes it.
  tab_->actionSheetClickedButton(*sheets[0], sheets[0]->cancelButtonIndex());
  EXPECT_TRUE(app::RecordStore::collection().exists());
  tab_->actionSheetClickedButton(*sheets[0], 0);
  EXPECT_FALSE(app::RecordStore::collection().exists());
  EXPECT_EQ(offlineDeletes, 0);
  EXPECT_EQ(list<CollectionsTableViewController>()->tableView()->numberOfRows(0), 0);
}

TEST_F(MyVideosTest, OpensDetailsByTheRecoveredFilmIdAndWebPages) {
  // A history key is the film id with the episode number put behind it, and the episode is the
  // number after the point in the name. For key "452" and name "X.2" the ending "2" is taken off
  // and "45" is opened; for "4512" and "X.12" two digits go. The key stays whole when the name has
  // no such number, when it does not end in that number, or when the result would be empty.
  const struct {
    const char* key;
    const char* name;
    bool history;
    const char* filmId;
  } cases[] = {
      {"452", "X.2", true, "45"},     {"4512", "X.12", true, "45"},
      {"45", "X", true, "45"},        {"452", "X.2", false, "452"},  // a favourite's key is its film id
      {"12", "Mr. Bean", true, "12"},                                // a point in the film's own name
      {"3", "A.3", true, "3"},                                       // nothing would be left
      {"459", "X.2", true, "459"},                                   // the key does not end in the episode
  };
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    opened_.clear();
    app::RecordStore store = c.history ? app::RecordStore::history() : app::RecordStore::collection();
    store.removeAll();
    store.replaceRecord(c.key, ui::Dictionary{{app::kDetailsVideoName, c.name}});
    // The result is checked straight after the post, with no time passed, so the tab has to handle
    // the notification within post() itself.
    ui::NotificationCenter::defaultCenter().post(
        kDetailsShowNotify, nullptr,
        ui::Dictionary{{kHistoryOrCollectionKey, c.history ? kHistoryPost : kCollectionPost},
                       {kDetailsVideoIDKey, c.key}});
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].filmId, c.filmId);
    EXPECT_EQ(opened_[0].history, c.history);
  }
  online_ = false;
  opened_.clear();
  ui::NotificationCenter::defaultCenter().post(
      kDetailsShowNotify, nullptr, ui::Dictionary{{kHistoryOrCollectionKey, kHistoryPost}, {kDetailsVideoIDKey, "45"}});
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(netNotGood_, 1);

  // online_ is still false here: a web page opens without the network check that has just stopped
  // the details. The stack then holds two controllers, the tab and the page.
  ui::NotificationCenter::defaultCenter().post(kPushHtml5Notify, nullptr,
                                               ui::Dictionary{{kPushHtml5Key, "http://v.site.invalid/p/1.html"}});
  settle();
  ASSERT_EQ(webPages_.size(), 1u);
  EXPECT_EQ(webPages_[0], "http://v.site.invalid/p/1.html");
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
}

// ---- The offline list -------------------------------------------------------------------------

TEST_F(MyVideosTest, OfflineRowsShowEveryStateInNumericOrder) {
  app::RecordStore store = app::RecordStore::downloads();
  store.replaceRecord("10", download("排队", film('a'), 0, "0", "1"));
  // This percent is a text and has a fraction, while other records hold plain numbers. Both must
  // give a progress, here 99.9 / 100 = 0.999.
  store.replaceRecord("9", download("下载中", film('b'), "99.9", "1", "1", "300KB/s"));
  store.replaceRecord("2", download("完成", film('c'), 100, "0", "1", "0KB/s"));
  store.replaceRecord("30", download("暂停", film('d'), 50, "0", "0", "0KB/s"));
  store.replaceRecord("31", download("完成后暂停", film('e'), 100, "0", "0", "0KB/s"));
  store.replaceRecord("32", download("无速度暂停", film('f'), 100, "0", "0", ui::Value(), "0"));
  // An engine transfer with nothing yet stores an empty speed; so does one that failed and paused.
  store.replaceRecord("33", download("刚开始", film('g'), 0, "1", "1", ""));
  store.replaceRecord("34", download("失败暂停", film('h'), 20, "0", "0", ""));
  show();
  auto l = list<OffLineTableViewController>();
  ASSERT_TRUE(l);
  // The keys are sorted as numbers. As texts "10" would come before "2" and "9".
  EXPECT_EQ(l->userDownloadKeyArr, (std::vector<std::string>{"2", "9", "10", "30", "31", "32", "33", "34"}));
  // The state follows the two flags, the percent and the speed together. Record 31 is complete but
  // paused and reads as paused, while record 2 with the same percent and its action flag set reads
  // as finished. Records 31 and 32 differ in speed and size: with no speed stored at all the row
  // reads as waiting. An empty speed shows as "0KB/s" on a running record and does not hide the
  // pause on record 34.
  const struct {
    const char* key;
    const char* state;
    double progress;
  } rows[] = {{"10", "排队等待", 0}, {"9", "300KB/s", 0.999}, {"2", "任务完成", 1}, {"30", "任务暂停", 0.5},
              {"31", "任务暂停", 1}, {"32", "排队等待", 1},   {"33", "0KB/s", 0},   {"34", "任务暂停", 0.2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    auto cell = offlineRow(r.key);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->downloadStatusLabel->text(), r.state);
    EXPECT_EQ(OffLineTableViewController::stateText(l->userDownloadDic[r.key]), r.state);
    // The progress comes from a division, so it is compared with a tiny margin and not for
    // equality.
    EXPECT_NEAR(cell->downloadProgressView->progress(), r.progress, 1e-9);
  }
  // Half of 1048576 bytes is 524288, which is 512.0KB; the whole is 1.0MB.
  EXPECT_EQ(offlineRow("30")->downloadProgressLabel->text(), "512.0KB/1.0MB");
  EXPECT_EQ(offlineRow("32")->downloadProgressLabel->text(), "");  // size "0": left as laid out
  EXPECT_EQ(offlineRow("9")->downloadProgressView->stripeState(), ui::StripedProgressBar::StripeState::Running);
  EXPECT_EQ(offlineRow("2")->downloadProgressView->stripeState(), ui::StripedProgressBar::StripeState::Stopped);
  EXPECT_EQ(offlineRow("30")->downloadProgressView->stripeState(), ui::StripedProgressBar::StripeState::Paused);
}

TEST_F(MyVideosTest, OfflineTapsPauseResumeAndPlayByTheRowsKey) {
  app::RecordStore store = app::RecordStore::downloads();
  // Two records share a name: each tap acts on its own row's record.
  store.replaceRecord("5", download("同名", film('a'), 40, "1", "1", "100KB/s"));
  store.replaceRecord("6", download("同名", film('b'), 10, "0", "0", "0KB/s"));
  store.replaceRecord("7", download("等待", film('c'), 0, "0", "1"));
  store.replaceRecord("8", download("完成", film('d'), 100, "0", "1", "0KB/s"));
  store.replaceRecord("11", download("满但在下", film('e'), 100, "1", "1", "0KB/s"));
  // The history knows the finished film's position.
  app::RecordStore::history().replaceRecord("8", historyRecord("完成", film('d'), "0:12:5", "维索", ui::Date{5}));
  show();
  auto l = list<OffLineTableViewController>();
  ASSERT_TRUE(l);
  // Four rows in four states: the running one is suspended and the paused one resumed, each by its
  // own id although they share a name. The waiting one, and the one that is full but still marked
  // as downloading, ask nothing of the downloader. Each of the four taps still logs an event.
  for (const char* key : {"5", "6", "7", "11"}) l->tapItem(key);
  EXPECT_EQ(calls_, (std::vector<std::string>{"suspend 5", "resume 6"}));
  EXPECT_EQ(events_.size(), 4u);

  l->tapItem("8");
  l->tapItem("8");  // within the play window: ignored, no event
  EXPECT_TRUE(starts_.empty());
  // A tap on a finished film starts it after a delay, so nothing has started until the clock moves
  // past a second. Two taps lead to one start and one further event, which takes the count from
  // four to five.
  ui::EventInjector::advance(1.1);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, film('d'));
  EXPECT_EQ(starts_[0].key, "8");
  // The position comes from the history record with the same key: "0:12:5" is 12 * 60 + 5 = 725
  // seconds.
  EXPECT_DOUBLE_EQ(starts_[0].second, 725);
  EXPECT_EQ(events_.size(), 5u);
  // The copy into the history kept the position and left the percent out.
  const ui::Value copied = app::RecordStore::history().record("8");
  EXPECT_EQ(copied[app::kPlayTimeKey].stringValue(), "0:12:5");
  EXPECT_TRUE(copied[app::kDetailsVideoCompletePercent].isNull());

  // The play button plays at once, unfinished items too; an HTTP item from its output file.
  const std::string url = "http://media.invalid/v/film.mp4";
  store.replaceRecord("12", download("网上片", url, 30, "0", "0", "0KB/s"));
  // The record was added while the list was up, so the list is told to read the store again and
  // the test need not wait for a refresh.
  l->reloadOffLineInfoData();
  l->playItem("12", true);
  ASSERT_EQ(starts_.size(), 2u);
  // The player is given the local output file and not the address, so the part already on the
  // device can be played. The history holds no record 12, hence the start at 0.
  EXPECT_EQ(starts_[1].link, app::DownloadFiles::httpOutputPath("网上片", url));
  EXPECT_EQ(starts_[1].key, "12");
  EXPECT_DOUBLE_EQ(starts_[1].second, 0);
}

TEST_F(MyVideosTest, ASwipeDeletesOnlyItsRecordAndTheFilesItOwns) {
  const std::string caches = app::AppFolders::cachePath();
  const std::string url1 = "http://media.invalid/a/one.mp4", url2 = "http://media.invalid/b/two.mp4";
  app::RecordStore store = app::RecordStore::downloads();
  store.replaceRecord("21", download("同名", url1, 30, "0", "0", "0KB/s"));
  store.replaceRecord("22", download("同名", film('a'), 30, "0", "0", "0KB/s"));
  store.replaceRecord("23", download("另一个", url2, 100, "0", "1", "0KB/s"));
  // This record shares its address with record 23 but not its name, so the two have different
  // output files. Its name also tries to climb out of the caches folder. Deleting it must leave
  // both the file of 23 and the outside "x" alone.
  store.replaceRecord("24", download("../x", url2, 50, "1", "1", "9KB/s"));
  store.replaceRecord("25", download("a/../../y", film('b'), 50, "0", "0", "0KB/s"));
  // The expected paths come from the downloader's own naming rule and are not spelled out here, so
  // the test keeps following that rule if it changes.
  const std::string same = app::DownloadFiles::httpOutputPath("同名", url1);
  const std::string other = app::DownloadFiles::httpOutputPath("另一个", url2);
  const std::string dotted = app::DownloadFiles::httpOutputPath("../x", url2);
  for (const std::string& p : {same, same + ".st", other, dotted, dotted + ".st"}) touch(p);
  // Files outside the Caches folder that the names point at.
  const std::string outsideX = caches + "/../x", outsideY = caches + "/../../y";
  touch(outsideX);
  touch(outsideY);
  show();
  auto l = list<OffLineTableViewController>();
  ASSERT_TRUE(l);

  // The film record of the shared name: its engine data goes, the other's file stays.
  swipeDelete(*l, "22");
  // Deleting a paused film asks the engine to drop its data first, then looks for the next item to
  // run, and updates the badge last.
  EXPECT_EQ(calls_, (std::vector<std::string>{"p2p " + film('a'), "findNext", "badge"}));
  EXPECT_TRUE(store.record("21").dictionary());
  EXPECT_TRUE(exists(same));
  // The HTTP record of that name: its own file and state file go.
  calls_.clear();
  swipeDelete(*l, "21");
  // A paused HTTP item needs no engine request and no search for a next item; the badge is the
  // only outside call.
  EXPECT_EQ(calls_, (std::vector<std::string>{"badge"}));
  EXPECT_FALSE(exists(same));
  EXPECT_FALSE(exists(same + ".st"));
  EXPECT_TRUE(exists(other));

  // "../x", running: its transfer stops; only the downloader's own file in the folder goes.
  calls_.clear();
  holdHttpStops_ = true;
  swipeDelete(*l, "24");
  EXPECT_EQ(calls_, (std::vector<std::string>{"freeze", "badge"}));
  EXPECT_TRUE(exists(dotted));  // its transfer has not stopped yet
  ASSERT_EQ(heldAfterStops_.size(), 1u);
  // Later deletes run their file work at once again, so the file of record 23 can be checked right
  // after its swipe below.
  holdHttpStops_ = false;
  heldAfterStops_[0]();
  EXPECT_FALSE(exists(dotted));
  // Even for the name "../x" the downloader's rule gives a file directly in the caches folder,
  // which is why that file could be removed while the real "../x" stayed.
  EXPECT_EQ(fs::path(dotted).parent_path(), fs::path(caches));
  EXPECT_TRUE(exists(outsideX));
  EXPECT_TRUE(exists(other));
  swipeDelete(*l, "25");
  EXPECT_TRUE(exists(outsideY));
  EXPECT_EQ(l->userDownloadKeyArr, (std::vector<std::string>{"23"}));
  // The last record takes the store file with it.
  swipeDelete(*l, "23");
  EXPECT_FALSE(store.exists());
  EXPECT_FALSE(exists(other));
  EXPECT_TRUE(exists(outsideX));
}

TEST_F(MyVideosTest, DeleteAllStopsTransfersFirstAndSparesThePlayingFilm) {
  const std::string caches = app::AppFolders::cachePath();
  app::RecordStore store = app::RecordStore::downloads();
  store.replaceRecord("1", download("片一", film('a'), 40, "1", "1", "1KB/s"));
  store.replaceRecord("2", download("片二", film('b'), 100, "0", "1", "0KB/s"));
  store.replaceRecord("3", download("网上片", "http://media.invalid/3.mp4", 10, "0", "0", "0KB/s"));
  playingLink_ = film('b');
  // The playing film's files are recognised by the beginning of their names. This one prefix
  // covers both the ".mp4" and the ".mp4.zrrec" file.
  playingPrefixes_ = {std::string(40, 'B')};
  // One file of a film in the list, two of the playing film, one that no record knows, and an HTTP
  // item's file with its state file. After delete-all just the two of the playing film may be
  // left, together with the picture folder.
  for (const std::string& name :
       {std::string(40, 'A') + ".mp4", std::string(40, 'B') + ".mp4", std::string(40, 'B') + ".mp4.zrrec",
        std::string("streamed.flv"), std::string("网上片"), std::string("网上片.st")})
    touch(caches + "/" + name);
  app::AppFolders::createCacheImageDir();
  touch(caches + "/CacheImageDir/1_thumbnail.png");
  show();
  holdHttpStops_ = true;
  ui::NotificationCenter::defaultCenter().post(kOffLineDeleteAllNotify);
  settle();
  // Transfers are stopped before any data is dropped. The engine request names film a alone: film
  // b is playing, and record 3 is an HTTP item that the engine does not hold. The badge is cleared
  // last.
  EXPECT_EQ(calls_, (std::vector<std::string>{"exitThread", "p2p " + film('a'), "badgeNil"}));
  EXPECT_FALSE(store.exists());
  // No file goes while the HTTP downloader may still write.
  EXPECT_TRUE(exists(caches + "/网上片.st"));
  ASSERT_EQ(heldAfterStops_.size(), 1u);
  heldAfterStops_[0]();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(caches)) left.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no fixed order, so the names are sorted before they
  // are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB.mp4",
                                            "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB.mp4.zrrec", "CacheImageDir"}));
  EXPECT_TRUE(exists(caches + "/CacheImageDir/1_thumbnail.png"));
  auto l = list<OffLineTableViewController>();
  EXPECT_EQ(l->tableView()->numberOfRows(0), 0);
  // With no rows left there is nothing to refresh, and a timer left running would go on reading an
  // empty store.
  EXPECT_FALSE(l->offLineVideoDataTimer);
}

TEST_F(MyVideosTest, TheRefreshTimerRereadsTheStoreAndStopsWhenItEmpties) {
  app::RecordStore store = app::RecordStore::downloads();
  store.replaceRecord("1", download("片一", film('a'), 40, "1", "1", "100KB/s"));
  show();
  auto l = list<OffLineTableViewController>();
  ASSERT_TRUE(l->offLineVideoDataTimer);
  // Written straight to the store, without telling the list. The new speed can reach the row just
  // by the timer's next tick, which the 1.1 seconds below take in.
  store.setValue("1", app::kDetailsVideoDownloadSpeed, "200KB/s");
  ui::EventInjector::advance(1.1);
  EXPECT_EQ(offlineRow("1")->downloadStatusLabel->text(), "200KB/s");
  // A delete confirmation freezes it, its end thaws it.
  ui::NotificationCenter::defaultCenter().post(kOffLineTimerFreezeNotify);
  EXPECT_FALSE(l->offLineVideoDataTimer);
  ui::NotificationCenter::defaultCenter().post(kOffLineTimerRecoveryNotify);
  EXPECT_TRUE(l->offLineVideoDataTimer);
  store.removeAll();
  // The tick that finds the store empty stops the timer and brings up the empty-state picture,
  // once.
  ui::EventInjector::advance(1.1);
  EXPECT_FALSE(l->offLineVideoDataTimer);
  EXPECT_EQ(tab_->view()->subviewsOfType<screens::InfoView>().size(), 1u);
}

// ---- The history list -------------------------------------------------------------------------

TEST_F(MyVideosTest, HistoryNewestFirstWithEveryDetailLine) {
  app::RecordStore store = app::RecordStore::history();
  store.replaceRecord("1", historyRecord("看完的", film('a'), "Tail", "维索", ui::Date{10}));
  store.replaceRecord("2", historyRecord("没位置", film('b'), ui::Value(), "维索", ui::Date{30}));
  store.replaceRecord("3", historyRecord("看一半", film('c'), "0:12:5", "维索", ui::Date{20}));
  store.replaceRecord("4", historyRecord("外站", "http://v.site.invalid/p.html", ui::Value(), "乐视", ui::Date{40}));
  store.replaceRecord("5", historyRecord("无日期", film('d'), "0:0:1", "维索", ui::Value()));
  show();
  select(kHistoryList);
  auto l = list<HistoryTableViewController>();
  ASSERT_TRUE(l);
  // The dates run 40, 30, 20, 10 from the top, and the record without a date goes last. The keys
  // play no part in this order.
  EXPECT_EQ(l->userHistoryKeyArr, (std::vector<std::string>{"4", "2", "3", "1", "5"}));
  EXPECT_EQ(rowTexts(*l->tableView()), (std::vector<std::string>{"外站", "没位置", "看一半", "看完的", "无日期"}));
  // "Tail" in place of a position means the film was watched to its end, and a missing position
  // reads as the start. A position is shown as it is stored, so "0:12:5" gets no leading zeros. An
  // entry from another site names its source and has no position line.
  const struct {
    const char* key;
    const char* detail;
  } rows[] = {{"1", "观看完毕"},
              {"2", "观看至:  0:0:0"},
              {"3", "观看至:  0:12:5"},
              {"4", "来源于:           乐视"},
              {"5", "观看至:  0:0:1"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(HistoryTableViewController::detailText(store.record(r.key)), r.detail);
  }
}

TEST_F(MyVideosTest, HistoryPlaysFromTheStoredPositionThroughTheGates) {
  app::RecordStore store = app::RecordStore::history();
  store.replaceRecord("3", historyRecord("看一半", film('c'), "0:12:5", "维索", ui::Date{20}));
  store.replaceRecord("1", historyRecord("看完的", film('a'), "Tail", "维索", ui::Date{10}));
  store.replaceRecord("4", historyRecord("外站", "http://v.site.invalid/p.html", ui::Value(), "乐视", ui::Date{40}));
  store.replaceRecord("6", historyRecord("无来源", "http://v.site.invalid/q.html", ui::Value(), "", ui::Date{5}));
  show();
  select(kHistoryList);
  auto l = list<HistoryTableViewController>();
  // Presses the row's own play button, finding the row again from its key each time. A failed
  // check leaves the lambda only, so the test goes on and its next expectation fails as well.
  auto press = [&](const std::string& key) {
    auto cell = std::dynamic_pointer_cast<HistoryCell>(l->tableView()->cellForRow({0, rowOf(*l, key)}));
    ASSERT_TRUE(cell && cell->playButton);
    cell->playButton->sendActions(ui::ControlEventTouchUpInside);
  };
  press("3");
  // In contrast to a tap on the offline list, the start happens during the press itself, with no
  // time to wait for. "0:12:5" again gives 725 seconds.
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].link, film('c'));
  EXPECT_EQ(starts_[0].key, "3");
  EXPECT_DOUBLE_EQ(starts_[0].second, 725);
  EXPECT_EQ(events_.back(), "MyHistoryHit 看一半");
  press("1");  // within a second of the last start: nothing
  EXPECT_EQ(starts_.size(), 1u);
  ui::EventInjector::advance(1.1);
  press("1");
  ASSERT_EQ(starts_.size(), 2u);
  EXPECT_DOUBLE_EQ(starts_[1].second, 0);  // watched to the end

  // Another site's entry (a missing source counts as one) opens its page, even offline.
  online_ = false;
  // Remembered so the test can show that opening another site's page logs no event; only the page
  // addresses are recorded.
  const size_t events = events_.size();
  press("4");
  press("6");
  settle();
  EXPECT_EQ(webPages_, (std::vector<std::string>{"http://v.site.invalid/p.html", "http://v.site.invalid/q.html"}));
  EXPECT_EQ(events_.size(), events);
  // Offline, a film not on the device: the message, no start.
  ui::EventInjector::advance(1.1);
  press("3");
  EXPECT_EQ(netNotGood_, 1);
  EXPECT_EQ(starts_.size(), 2u);
  // On the mobile network: the question, and "继续观看" plays without asking again.
  online_ = true;
  // No time passes between the refused press above and the next one, so a press that started
  // nothing must not open the one-second window.
  kind_ = "ReachableViaWWAN";
  press("3");
  auto alerts = ui::AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(), HistoryTableViewController::kCostAlertText);
  // Button 0 refuses and leaves the count at two; button 1 goes on and makes the third start. Both
  // answers are given to the handler directly, which lets one alert serve for both.
  l->alertViewClickedButton(*alerts[0], 0);
  EXPECT_EQ(starts_.size(), 2u);
  l->alertViewClickedButton(*alerts[0], 1);
  EXPECT_EQ(starts_.size(), 3u);
}

TEST_F(MyVideosTest, HistoryDeletionsTouchOnlyTheirOwnRecordsAndFiles) {
  const std::string caches = app::AppFolders::cachePath();
  const std::string url = "http://media.invalid/h/1.mp4";
  app::RecordStore history = app::RecordStore::history();
  history.replaceRecord("1", historyRecord("同名", film('a'), "0:0:3", "维索", ui::Date{10}));
  history.replaceRecord("2", historyRecord("同名", url, "0:0:4", "维索", ui::Date{20}));
  history.replaceRecord("3", historyRecord("离线的", film('c'), "0:0:5", "维索", ui::Date{30}));
  history.replaceRecord("4", historyRecord("../x", url, "0:0:6", "维索", ui::Date{40}));
  // Makes history record 3 an offline item as well: the same key stands in the downloads. Its data
  // belongs to the download, so deleting the history entry may not touch it.
  app::RecordStore::downloads().replaceRecord("3", download("离线的", film('c'), 100, "0", "1", "0KB/s"));
  const std::string own = app::DownloadFiles::httpOutputPath("同名", url);
  touch(own);
  touch(caches + "/../x");
  show();
  select(kHistoryList);
  auto l = list<HistoryTableViewController>();
  // An offline item's record goes alone: no engine request, no file.
  swipeDelete(*l, "3");
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(history.record("1").dictionary());
  // A film record: its engine data, and the other record of its name stays.
  swipeDelete(*l, "1");
  EXPECT_EQ(calls_, (std::vector<std::string>{"p2p " + film('a')}));
  EXPECT_TRUE(history.record("2").dictionary());
  EXPECT_TRUE(exists(own));
  swipeDelete(*l, "4");
  EXPECT_TRUE(exists(caches + "/../x"));
  // The last record owns the file at the output path, so the file goes with it. The emptied store
  // then takes its own file off the disk, which exists() shows.
  swipeDelete(*l, "2");
  EXPECT_FALSE(exists(own));
  EXPECT_FALSE(history.exists());

  // Delete-all: one engine request for the films not offline; offline items keep their data.
  history.replaceRecord("5", historyRecord("五", film('e'), "0:0:3", "维索", ui::Date{10}));
  history.replaceRecord("6", historyRecord("六", film('f'), "0:0:3", "维索", ui::Date{11}));
  history.replaceRecord("3", historyRecord("离线的", film('c'), "0:0:5", "维索", ui::Date{30}));
  calls_.clear();
  ui::NotificationCenter::defaultCenter().post(kHistoryDeleteAllNotify);
  // Both films must come in a single request. They are searched for inside the line and not
  // compared with a whole text, so their order does not matter; film c is offline and must not
  // appear.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_NE(calls_[0].find(film('e')), std::string::npos);
  EXPECT_NE(calls_[0].find(film('f')), std::string::npos);
  EXPECT_EQ(calls_[0].find(film('c')), std::string::npos);
  EXPECT_FALSE(history.exists());
  EXPECT_TRUE(app::RecordStore::downloads().record("3").dictionary());
}

// ---- The favourites list ----------------------------------------------------------------------

// 21 points a star: a grade of 5 fills the grey bar, a larger one reaches past it (bounded at
// the row's width), and a grade that is missing, negative or no finite number draws none.
TEST_F(MyVideosTest, FavouritesInNumericOrderWithStarsOfTheirGrade) {
  app::RecordStore store = app::RecordStore::collection();
  store.replaceRecord("100", favourite("一百", "2.500000"));
  store.replaceRecord("9", favourite("九", "7"));
  store.replaceRecord("10", favourite("十", ui::Value()));
  store.replaceRecord("11", favourite("十一", "-2"));
  store.replaceRecord("12", favourite("十二", "nan"));
  store.replaceRecord("13", favourite("十三", "5.000000"));
  store.replaceRecord("14", favourite("十四", "1e30"));
  store.replaceRecord("15", favourite("十五", "1e300"));
  store.replaceRecord("16", favourite("十六", "inf"));
  show();
  select(kCollectionList);
  auto l = list<CollectionsTableViewController>();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->userCollectionKeyArr, (std::vector<std::string>{"9", "10", "11", "12", "13", "14", "15", "16", "100"}));
  // Worked out at 21 points a star: 2.5 gives 52.5, 5 gives 105 and 7 gives 147. A grade of 1e30
  // is cut to the row's 320 points. 1e300 is past the range of a float, about 3.4e38, and draws
  // nothing, the same as "inf" and "nan".
  const struct {
    const char* key;
    double width;
  } rows[] = {{"100", 52.5}, {"9", 147},  {"10", 0}, {"11", 0}, {"12", 0},
              {"13", 105},   {"14", 320}, {"15", 0}, {"16", 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    auto cell = std::dynamic_pointer_cast<CollectionsCell>(l->cellForRow(*l->tableView(), {0, rowOf(*l, r.key)}));
    ASSERT_TRUE(cell && cell->colourStars);
    EXPECT_DOUBLE_EQ(cell->colourStars->frame().size.width, r.width);
    // The grey bar is 5 * 21 = 105 points in each row, whatever the grade.
    EXPECT_DOUBLE_EQ(cell->greyStars->frame().size.width, 105);
  }
}

TEST_F(MyVideosTest, FavouritesOpenDetailsAndASwipeDeletesOnlyItsOwn) {
  app::RecordStore store = app::RecordStore::collection();
  store.replaceRecord("31", favourite("同名", "3"));
  store.replaceRecord("32", favourite("同名", "4"));
  show();
  select(kCollectionList);
  auto l = list<CollectionsTableViewController>();
  // A favourite's key is its film id and is passed on unchanged, even though "同名" occurs twice;
  // the row decides which of the two opens.
  l->didSelectRow(*l->tableView(), {0, rowOf(*l, "32")});
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].filmId, "32");
  EXPECT_FALSE(opened_[0].history);
  EXPECT_EQ(events_.back(), "MyCollectionHit 同名");
  swipeDelete(*l, "31");
  EXPECT_TRUE(store.record("31").isNull());
  EXPECT_TRUE(store.record("32").dictionary());
  swipeDelete(*l, "32");
  EXPECT_FALSE(store.exists());
  EXPECT_EQ(tab_->view()->subviewsOfType<screens::InfoView>().size(), 1u);
}

// ---- Edit mode ----------------------------------------------------------------------------------

TEST_F(MyVideosTest, TheEditToggleActsOnTheListShownOnly) {
  app::RecordStore::collection().replaceRecord("9", favourite("九", "3"));
  show();
  select(kCollectionList);
  auto l = list<CollectionsTableViewController>();
  // The notification carries the index of the list it is meant for. The favourites list sees both
  // of these and has to ignore them, since neither index is its own.
  for (int other : {kHistoryList, kOffLineList}) {
    ui::NotificationCenter::defaultCenter().post(kEditChildViewCtrlRowNotify, nullptr,
                                                 ui::Dictionary{{kEditChildViewCtrlRowKey, other}});
    EXPECT_FALSE(l->tableView()->isEditing());
  }
  // The tab's edit button sends the toggle and reads "完成" (its selected picture) while the
  // list edits.
  ASSERT_TRUE(tab_->editBtn);
  EXPECT_EQ(tab_->navigationItem().leftBarButtonItem()->customView(), ui::ViewPtr(tab_->editBtn));
  tab_->editBtn->sendActions(ui::ControlEventTouchUpInside);
  settle();
  EXPECT_TRUE(l->tableView()->isEditing());
  EXPECT_TRUE(tab_->editBtn->isSelected());
  auto cell = std::dynamic_pointer_cast<CollectionsCell>(l->tableView()->visibleCells().at(0));
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->isEdit);
  EXPECT_EQ(cell->backgroundView()->subviewsOfType<EditCoverView>().size(), 1u);
  // Edit mode moves the row's background 15 points to the right; the cover view lies on that
  // background.
  EXPECT_DOUBLE_EQ(cell->backgroundView()->frame().origin.x, 15);
  // The same toggle, called directly and not through the button. The cell held from before is
  // checked again, so the cover must be taken off the existing row and not merely be absent from a
  // new one.
  tab_->editRelatedData();
  settle();
  EXPECT_FALSE(l->tableView()->isEditing());
  EXPECT_FALSE(tab_->editBtn->isSelected());
  EXPECT_TRUE(cell->backgroundView()->subviewsOfType<EditCoverView>().empty());
  // A list built anew starts out of edit mode, and so does the button.
  tab_->editBtn->sendActions(ui::ControlEventTouchUpInside);
  settle();
  select(kHistoryList);
  EXPECT_FALSE(tab_->editBtn->isSelected());
}

// Rows made while a list edits (after a delete reloads it) show edit mode like the rows before
// them, and the offline list keeps its refresh stopped for as long as it edits.
TEST_F(MyVideosTest, RowsMadeWhileAListEditsAreInEditModeToo) {
  // Each store gets two records so that one row is left after the delete below. With a single
  // record the list would be empty and there would be no new row to look at.
  app::RecordStore::downloads().replaceRecord("1", download("一", film('a'), 40, "0", "0", "0KB/s"));
  app::RecordStore::downloads().replaceRecord("2", download("二", film('b'), 40, "0", "0", "0KB/s"));
  app::RecordStore::history().replaceRecord("3", historyRecord("三", film('c'), "0:0:5", "维索", ui::Date{5}));
  app::RecordStore::history().replaceRecord("4", historyRecord("四", film('d'), "0:0:5", "维索", ui::Date{6}));
  app::RecordStore::collection().replaceRecord("5", favourite("五", "3"));
  app::RecordStore::collection().replaceRecord("6", favourite("六", "3"));
  show();
  for (int index : {kOffLineList, kHistoryList, kCollectionList}) {
    SCOPED_TRACE(index);
    select(index);
    auto l = std::dynamic_pointer_cast<ui::TableViewController>(tab_->currentList());
    ASSERT_TRUE(l);
    tab_->editRelatedData();
    settle();
    ASSERT_TRUE(l->tableView()->isEditing());
    // Deletes while the list is editing, which makes it reload. The one row left is what the
    // checks below look at, and it has to come out in edit mode without another toggle.
    l->commitEditingStyle(*l->tableView(), ui::TableViewCellEditingStyle::Delete, ui::IndexPath{0, 0});
    settle();
    const auto cells = l->tableView()->visibleCells();
    ASSERT_EQ(cells.size(), 1u);
    auto row = std::dynamic_pointer_cast<MyVideoCell>(cells[0]);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isEdit);
    EXPECT_EQ(row->backgroundView()->subviewsOfType<EditCoverView>().size(), 1u);
    if (auto offline = std::dynamic_pointer_cast<OffLineTableViewController>(l)) {
      // Two seconds would be enough for the refresh to tick if it were running. A tick could
      // rebuild the rows under the user's finger, so the timer must still be off.
      ui::EventInjector::advance(2);
      EXPECT_FALSE(offline->offLineVideoDataTimer);
    }
  }
}

// ---- Posters ------------------------------------------------------------------------------------

// A row shows no picture while its poster is on its way (a stand-in there reads as "this film has
// no poster"), the poster once it comes, and the no-poster picture when it cannot be had. A row
// filled again while a poster that failed is asked for anew keeps that picture up meanwhile.
TEST_F(MyVideosTest, RowsShowNoStandInWhileAPosterComesAndTheNoPosterPictureWhenItCannot) {
  vexo_double::FeedDouble server{VEXO_FEED_FIXTURES};
  // Port 0 lets the system pick a free port, so test runs side by side do not clash; server.url()
  // then builds addresses with the port in use.
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  // Faults are set before any list is shown, because filling a row already asks for its poster. A
  // stalled request keeps its poster "on the way" for as long as the test needs, and the two
  // not-found ones fail at once.
  server.SetFault(vexo_double::FeedFault::Stall, "/movies/126X168/slow.jpg");
  server.SetFault(vexo_double::FeedFault::NotFound, "/movies/126X168/gone.jpg");
  server.SetFault(vexo_double::FeedFault::NotFound, "/movies/126X168/missing.jpg");
  const auto withPoster = [&](ui::Dictionary record, const std::string& poster) {
    record.set(app::kCategoryVideoImageLink, server.url("/movies/126X168/" + poster));
    return record;
  };
  const ui::Image noPoster = ui::Image::fromBundle("cellDefaultImg", "png");
  ASSERT_TRUE(noPoster);
  const ui::Image poster = ui::Image::fromFile(std::string(VEXO_FEED_FIXTURES) + "/posters/100001.jpg");
  ASSERT_TRUE(poster);
  app::PosterLoader& loader = app::PosterLoader::shared();

  // The offline list fills its rows anew every second: a poster that failed shows the no-poster
  // picture, and goes on showing it while it is asked for again.
  app::RecordStore::downloads().replaceRecord(
      "8", withPoster(download("又无", film('d'), 40, "0", "0", "0KB/s"), "gone.jpg"));
  show();
  auto offline = list<OffLineTableViewController>();
  ASSERT_TRUE(offline);
  // Lays the table out first, so that row 0 is there to be read after a reload. An empty image
  // means that the row shows no picture or that there is no such row.
  const auto offlineShown = [&] {
    offline->tableView()->layoutIfNeeded();
    auto row = std::dynamic_pointer_cast<OffLineCell>(offline->tableView()->cellForRow({0, 0}));
    return row ? row->cellImage->image() : ui::Image();
  };
  // Waits for the picture and also for the loader to be idle. With no request left open, the count
  // taken below can rise only through a new one.
  ASSERT_TRUE(
      ui::RunLoop::runUntil([&] { return offlineShown().samePixels(noPoster) && loader.pendingCount() == 0; }, 20));
  // The address that failed now stalls, so the second request stays unanswered and the row can be
  // checked in the middle of it: first right after the reload, then again once the loader has
  // really sent the request.
  server.SetFault(vexo_double::FeedFault::Stall, "/movies/126X168/gone.jpg");
  const uint64_t asked = loader.requestsSent();
  offline->reloadOffLineInfoData();
  EXPECT_TRUE(offlineShown().samePixels(noPoster));
  EXPECT_TRUE(ui::RunLoop::runUntil([&] { return loader.requestsSent() > asked; }, 20)) << "asked for again";
  EXPECT_TRUE(offlineShown().samePixels(noPoster));

  app::RecordStore history = app::RecordStore::history();
  history.replaceRecord("5", withPoster(historyRecord("慢", film('a'), "0:0:5", "维索", ui::Date{30}), "slow.jpg"));
  history.replaceRecord("6", withPoster(historyRecord("无", film('b'), "0:0:5", "维索", ui::Date{20}), "missing.jpg"));
  history.replaceRecord("7", withPoster(historyRecord("有", film('c'), "0:0:5", "维索", ui::Date{10}), "100001.jpg"));
  select(kHistoryList);
  auto l = list<HistoryTableViewController>();
  ASSERT_TRUE(l);
  const auto shown = [&](const std::string& key) {
    auto cell = std::dynamic_pointer_cast<MyVideoCell>(l->tableView()->cellForRow({0, rowOf(*l, key)}));
    return cell ? cell->cellImage->image() : ui::Image();
  };
  // Waits for the two rows whose result is certain, the poster that arrives and the one that
  // fails. By then the stalled one has had its chance as well, and its row must still be empty.
  ASSERT_TRUE(
      ui::RunLoop::runUntil([&] { return shown("7").samePixels(poster) && shown("6").samePixels(noPoster); }, 20));
  EXPECT_FALSE(shown("5")) << "a stand-in while the poster is on its way";
  server.Stop();
}

// ---- The delete cover and the name ---------------------------------------------------------------

// A swipe's delete confirmation: the favourites row slides its delete cover in from the row's
// right edge over a fifth of a second (half-way a tenth in) and, once the confirmation goes, back
// out, removing it only when the slide has ended; the offline and history rows place and remove
// theirs at once. The name, cut in its middle, keeps to the row's content: short of the delete
// button, and inside the row in edit mode.
TEST_F(MyVideosTest, OnlyTheFavouritesDeleteCoverSlidesAndTheNameKeepsToTheContent) {
  const std::string longName = "甄嬛传之四十五集长剧后宫风云.12";
  app::RecordStore::downloads().replaceRecord("1", download(longName, film('a'), 40, "0", "0", "0KB/s"));
  app::RecordStore::history().replaceRecord("2", historyRecord(longName, film('b'), "0:0:5", "维索", ui::Date{5}));
  app::RecordStore::collection().replaceRecord("3", favourite(longName, "3"));
  show();
  // A quick leftward swipe across the row's middle, taken for a swipe at its one move.
  const auto swipe = [](ui::View& row) {
    const ui::Rect b = row.bounds();
    const ui::Point c = row.convertPoint({b.midX(), b.midY()}, nullptr);
    ui::EventInjector::drag({c.x + 80, c.y}, {c.x - 80, c.y}, 0.05, 1);
  };
  // The slide changes x and width, so these get a margin of two points; top and height do not move
  // and must match exactly.
  const auto expectFrame = [](const ui::Rect& got, const ui::Rect& want) {
    EXPECT_NEAR(got.x(), want.x(), 2) << got.toString();
    EXPECT_NEAR(got.width(), want.width(), 2) << got.toString();
    EXPECT_DOUBLE_EQ(got.y(), want.y());
    EXPECT_DOUBLE_EQ(got.height(), want.height());
  };
  // The right edge stays at 320 in all three: 240 + 80, 280 + 40 and 320 + 0. The cover grows out
  // of that edge and folds back into it.
  const ui::Rect shown{240, 0, 80, 100}, half{280, 0, 40, 100}, folded{320, 0, 0, 100};
  for (int index : {kOffLineList, kHistoryList, kCollectionList}) {
    SCOPED_TRACE(index);
    select(index);
    auto l = std::dynamic_pointer_cast<ui::TableViewController>(tab_->currentList());
    ASSERT_TRUE(l);
    const auto row = [&] { return std::dynamic_pointer_cast<MyVideoCell>(l->tableView()->visibleCells().at(0)); };
    const bool slides = index == kCollectionList;
    auto cell = row();
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cellLabel->lineBreakMode(), ui::LineBreakMode::MiddleTruncation);
    EXPECT_DOUBLE_EQ(cell->cellLabel->frame().maxX(), 305);

    swipe(*cell);
    cell = row();  // the offline list may have refreshed its rows meanwhile
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    auto covers = cell->backgroundView()->subviewsOfType<DeleteCoverView>();
    ASSERT_EQ(covers.size(), 1u);
    const ui::ViewPtr cover = covers[0];
    // frame() already holds the place where the slide will end, while presentationFrame() tells
    // what is on screen at this moment. For the favourites the two differ until the 0.2 seconds
    // are over; for the other lists they agree from the start.
    expectFrame(cover->frame(), shown);
    expectFrame(cover->presentationFrame(), slides ? folded : shown);
    ui::EventInjector::advance(0.1);
    expectFrame(cover->presentationFrame(), slides ? half : shown);
    ui::EventInjector::advance(0.1);
    expectFrame(cover->presentationFrame(), shown);
    ASSERT_TRUE(cell->deleteButton());
    // The label's frame is measured inside the content view, which the swipe has moved, so the
    // content view's x is added before comparing it with the button in row coordinates.
    EXPECT_LE(cell->contentView()->frame().x() + cell->cellLabel->frame().maxX(), cell->deleteButton()->frame().x())
        << "the name runs under the delete button";

    // A finger put down on the row puts the confirmation away.
    const ui::Point middle = cell->convertPoint({cell->bounds().midX(), cell->bounds().midY()}, nullptr);
    // The finger stays down during the checks that follow. The confirmation has to go on the touch
    // itself, before it is lifted.
    ui::EventInjector::touchDown(middle);
    ASSERT_FALSE(cell->showingDeleteConfirmation());
    covers = cell->backgroundView()->subviewsOfType<DeleteCoverView>();
    if (!slides) {
      EXPECT_TRUE(covers.empty());
    } else {
      ASSERT_EQ(covers.size(), 1u);
      expectFrame(cover->frame(), folded);
      expectFrame(cover->presentationFrame(), shown);
      ui::EventInjector::advance(0.1);
      expectFrame(cover->presentationFrame(), half);
      EXPECT_EQ(cell->backgroundView()->subviewsOfType<DeleteCoverView>().size(), 1u)
          << "removed before the slide ended";
      // 0.1 + 0.11 seconds is just past the slide's 0.2, so its end has come and the cover is
      // gone.
      ui::EventInjector::advance(0.11);
      EXPECT_TRUE(cell->backgroundView()->subviewsOfType<DeleteCoverView>().empty());
    }
    ui::EventInjector::touchUp(middle);
    EXPECT_TRUE(opened_.empty()) << "the touch that put the confirmation away opened the row";
    EXPECT_DOUBLE_EQ(cell->cellLabel->frame().maxX(), 305);

    // Edit mode moves the content right; the name ends 15 points short of the row's edge still.
    tab_->editRelatedData();
    settle();
    cell = row();
    ASSERT_TRUE(cell->isEdit);
    EXPECT_GT(cell->contentView()->frame().x(), 0);
    // The content has moved right and the name has become shorter by as much, so its right end is
    // still at 320 - 15 = 305 in the row.
    EXPECT_DOUBLE_EQ(cell->contentView()->frame().x() + cell->cellLabel->frame().maxX(), 305);
    // Leaves edit mode again, so the next list in the loop starts from the normal state.
    tab_->editRelatedData();
    settle();
  }
}

// ---- Pictures -----------------------------------------------------------------------------------

TEST_F(MyVideosTest, EachListLooksAsItsPicture) {
  // Four offline rows in different states: finished, running at 45.5 percent, a paused HTTP item
  // and one that waits. The history and favourites below are chosen the same way, so one picture
  // shows several kinds of row.
  app::RecordStore downloads = app::RecordStore::downloads();
  downloads.replaceRecord("1", download("天龙八部.1", film('a'), 100, "0", "1", "0KB/s"));
  downloads.replaceRecord("2", download("天龙八部.2", film('b'), "45.5", "1", "1", "256KB/s"));
  downloads.replaceRecord("3", download("网上的片", "http://media.invalid/3.mp4", 20, "0", "0", "0KB/s"));
  downloads.replaceRecord("4", download("还在排队", film('d'), 0, "0", "1"));
  app::RecordStore history = app::RecordStore::history();
  history.replaceRecord("5", historyRecord("看一半", film('c'), "0:12:5", "维索", ui::Date{20}));
  history.replaceRecord("6", historyRecord("看完的", film('a'), "Tail", "维索", ui::Date{10}));
  history.replaceRecord("7",
                        historyRecord("外站的片", "http://v.site.invalid/p.html", ui::Value(), "乐视", ui::Date{30}));
  app::RecordStore collection = app::RecordStore::collection();
  collection.replaceRecord("8", favourite("收藏一", "4.5"));
  collection.replaceRecord("9", favourite("收藏二", "2.0"));
  show();
  expectLooksLike("myvideos-offline");
  select(kHistoryList);
  expectLooksLike("myvideos-history");
  select(kCollectionList);
  expectLooksLike("myvideos-collection");
  collection.removeAll();
  // The store was emptied without telling the list, so it is asked to reload before the
  // empty-state picture is taken.
  list<CollectionsTableViewController>()->videoReload();
  settle();
  expectLooksLike("myvideos-collection-empty");
}

}  // namespace
