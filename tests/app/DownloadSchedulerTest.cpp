// The offline-download scheduler and its pause for playback, over scripted downloaders on the
// frozen run-loop clock: queue order, toasts, badge, notifications, cues, pause, resume,
// failures, deletions, play-pause, and termination with the relaunch after it; and the end of
// the test program while a launch's request is still on its way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "DownloadTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadInterruption.h"
#include "app/downloads/DownloadTransfers.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BroloTabBarViewController.h"
#include "app/shell/StatusBarToast.h"
#include "app/shell/TabBadge.h"
#include "media/Utilities.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "ui/DispatchQueue.h"
#include "ui/HttpClient.h"
#include "ui/Motion.h"
#include "ui/NotificationCenter.h"
#include "ui/Paths.h"
#include "ui/PropertyList.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"
#include "ui/UserDefaults.h"
#include "ui/view/EventInjector.h"

namespace app {
namespace {

using EI = ui::EventInjector;

class ToastRecorder : public ToastPresenter {
 public:
  double statusBarHeight() override { return 20; }
  double keyWindowWidth() override { return 320; }
  int addLabel(const std::string& text, const ToastFrame&, const ToastStyle&) override {
    texts.push_back(text);
    return static_cast<int>(texts.size());
  }
  void animateHeight(int, double, double, std::function<void()> done) override { done(); }
  void removeLabel(int) override {}
  std::vector<std::string> texts;
};

const std::string kHashA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kHashB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
std::string filmLink(const std::string& hash) { return "vxfilm://hashid=" + hash + "|size=1000|name=a.mkv"; }

using apptest::NullEngine;
using apptest::ScriptedTransfers;
ui::Dictionary record(const std::string& name, const std::string& link, const char* action, const char* downloading,
                      bool dated = true) {
  return apptest::downloadRecord(name, link, action, downloading, dated);
}
ui::Dictionary request(const std::string& id, const std::string& name, const std::string& link) {
  return apptest::downloadRequest(id, name, link);
}

TransferFigures done() {
  TransferFigures f;
  f.percent = 100;
  f.complete = true;
  f.size = 1000;
  return f;
}

class DownloadSchedulerTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    // The launch's version check goes to a closed loopback port, never out.
    ui::UserDefaults::standard().set(AppSettings::kCatalogueHostKey, "127.0.0.1:9");
    EI::freezeClock();
    ui::Application::shared().resetForTest();
    ui::Application::shared().setIdleTimerDisabled(false);
    ui::Reachability::setSource(std::make_shared<apptest::WiFiReachability>());
    ui::MotionManager::setDefaultSource(nullptr);
    ui::SoundService::setBackend(sounds_);
    for (const char* name : {kVideoDetailsFinishedBtnNotify, kOffLineSingleFinishNotify, kOffLineAllFinishNotify}) {
      observation_.observe(name, [this](const ui::Notification& n) {
        notes_.push_back(n.name + (n.userInfo.isNull() ? "" : " " + n.userInfo[kDetailsVideoIDStr].stringValue()));
      });
    }
  }

  void TearDown() override {
    ASSERT_TRUE(ui::DispatchQueue::waitForIdle(30));
    dropDelegate();
    EI::releaseClock();
    ui::SoundService::setBackend(nullptr);
    ui::MotionManager::setDefaultSource(nullptr);
    ui::Reachability::setSource(nullptr);
    AppTest::TearDown();
  }

  // The launch, with the settings defaults written (they are written in the background) and
  // the toasts recorded.
  void relaunch() {
    d_ = std::make_shared<AppDelegate>();
    d_->setEngineControl(std::make_shared<NullEngine>());
    d_->setDownloadTransfers(transfers_);
    ui::Application::shared().setDelegate(d_);
    ui::Application::shared().launch();
    ASSERT_TRUE(ui::DispatchQueue::waitForIdle(30));
    StatusBarToast::setPresenter(toasts_);
  }
  void launch() {
    relaunch();
    EI::advance(3.5, 0.5);  // past the launch animation and the note's deletion
    toasts_->texts.clear();
  }

  void dropDelegate() {
    if (d_ && d_->window) {
      d_->window->setRootViewController(nullptr);
      d_->window->setHidden(true);
    }
    ui::Application::shared().resetForTest();
    ui::Application::shared().setDelegate(nullptr);
    d_.reset();
    EI::pump();
  }

  // One status tick, and the toasts it queued.
  void tick() { EI::advance(1.0, 1.0); }

  std::string flags(const std::string& id) {
    const ui::Value r = RecordStore::downloads().record(id);
    return r[kDetailsVideoIsDownLoad].stringValue() + "/" + r[kDetailsVideoIsAction].stringValue();
  }
  std::string field(const std::string& id, const char* key) {
    return RecordStore::downloads().record(id)[key].stringValue();
  }
  std::optional<std::string> badge() {
    return d_->tabBarController->viewControllers()[TabBadge::kMyVideosTab]->tabBarItem().badgeValue();
  }
  std::vector<std::string> takeToasts() { return std::exchange(toasts_->texts, {}); }
  std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

  std::shared_ptr<ScriptedTransfers> transfers_ = std::make_shared<ScriptedTransfers>();
  std::shared_ptr<ToastRecorder> toasts_ = std::make_shared<ToastRecorder>();
  std::shared_ptr<ui::RecordingSoundBackend> sounds_ = std::make_shared<ui::RecordingSoundBackend>();
  ui::ScopedObservation observation_;
  std::vector<std::string> notes_;
  std::shared_ptr<AppDelegate> d_;
};

TEST_F(DownloadSchedulerTest, QueuedItemsRunOneAtATimeInNumericKeyOrder) {
  launch();
  {
    FMDBTool db;
    db.updateInforCueInfo(FMDBTool::kInforCueSoundKey, 1);
    db.updateSoundCueData("2");
  }
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("1", record("first", "http://127.0.0.1/1", "1", "0")));
  d_->startOffLineDownLoad(request("1", "first", "http://127.0.0.1/1"));
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"startHttp http://127.0.0.1/1 first"});
  // Queued while the first runs: each request is dropped, the records wait.
  for (const char* id : {"100", "99", "5"}) {
    const std::string link = std::string("http://127.0.0.1/") + id;
    ASSERT_TRUE(RecordStore::downloads().replaceRecord(id, record(std::string("film") + id, link, "1", "0")));
    d_->startOffLineDownLoad(request(id, std::string("film") + id, link));
  }
  EXPECT_TRUE(transfers_->takeCalls().empty());
  d_->badgeValueChangePatch();
  EXPECT_EQ(badge(), "4");

  TransferFigures half;
  half.size = 4000;
  half.percent = 50;
  half.speed = 120;
  transfers_->figures["http://127.0.0.1/1"] = half;
  tick();
  EXPECT_EQ(flags("1"), "1/1");
  EXPECT_EQ(field("1", kDetailsVideoCompletePercent), "50.0");
  EXPECT_EQ(field("1", kDetailsVideoSize), "4000");
  EXPECT_EQ(field("1", kDetailsVideoDownloadSpeed), "120KB/s");
  EXPECT_EQ(field("1", kDetailsPartName), "维索");
  EXPECT_TRUE(takeToasts().empty());

  const struct {
    const char* finished;
    const char* finishedName;
    const char* next;
    const char* nextName;
    const char* badge;
  } steps[] = {
      {"1", "first", "5", "film5", "3"}, {"5", "film5", "99", "film99", "2"}, {"99", "film99", "100", "film100", "1"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.finished);
    transfers_->figures[field(s.finished, kDetailsVideoLink)] = done();
    tick();
    EXPECT_EQ(field(s.finished, kDetailsVideoCompletePercent), "100.0");
    EXPECT_EQ(flags(s.finished), "0/1");
    EXPECT_EQ(takeToasts(), (std::vector<std::string>{std::string(s.finishedName) + " 下载完成",
                                                      std::string(s.nextName) + " 激活下载"}));
    EXPECT_EQ(takeNotes(), (std::vector<std::string>{std::string("videoDetailsFinishedBtnNotify ") + s.finished,
                                                     "offLineSingleFinishNotify"}));
    EXPECT_EQ(badge(), s.badge);
    EXPECT_EQ(FMDBTool().queryBadgeData().value_or("?"), s.badge);
    const std::vector<std::string> calls = transfers_->takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::string("startHttp http://127.0.0.1/") + s.next + " " + s.nextName);
    tick();
    EXPECT_EQ(flags(s.next), "1/1");
  }
  transfers_->figures["http://127.0.0.1/100"] = done();
  tick();
  EXPECT_EQ(takeToasts(), std::vector<std::string>{"film100 下载完成"});
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"videoDetailsFinishedBtnNotify 100", "offLineAllFinishNotify"}));
  EXPECT_EQ(badge().value_or(""), "");
  EXPECT_EQ(FMDBTool().queryBadgeData().value_or("?"), "0");
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  EXPECT_FALSE(d_->isOK);
  EXPECT_FALSE(d_->offLineStatusInfoTimer);
  // Sound cue 2 at every completion, no vibration.
  const auto events = sounds_->events();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(e.id, 1016u);
}

TEST_F(DownloadSchedulerTest, PercentTextsAndCompletionForEachLinkKind) {
  launch();
  const std::string http = "http://127.0.0.1/f";
  const struct {
    bool film;
    float percent;
    bool complete;
    int speed;
    const char* text;
    const char* speedText;
    bool finishes;
  } cases[] = {
      {false, 99.94f, false, 7, "99.9", "7KB/s", false},
      {false, 99.96f, false, 7, "99.9", "7KB/s", false},  // rounds up, yet bytes are missing
      {false, 100.0f, true, 0, "100.0", "0KB/s", true},
      {true, 42.5f, false, 2048, "42.500000", "2.00KB/s", false},
      {true, 99.0f, false, 500, "99.000000", "500B/s", false},
      {true, 100.0f, true, 0, "100.000000", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.film << " " << c.percent);
    const std::string link = c.film ? filmLink(kHashA) : http;
    ASSERT_TRUE(RecordStore::downloads().replaceRecord("3", record("f", link, "1", "0")));
    d_->isOK = false;
    d_->startOffLineDownLoad(request("3", "f", link));
    TransferFigures f;
    f.percent = c.percent;
    f.complete = c.complete;
    f.speed = c.speed;
    f.size = 123;
    transfers_->figures[c.film ? kHashA : http] = f;
    tick();
    EXPECT_EQ(field("3", kDetailsVideoCompletePercent), c.text);
    EXPECT_EQ(field("3", kDetailsVideoDownloadSpeed), c.speedText);
    EXPECT_EQ(flags("3"), c.finishes ? "0/1" : "1/1");
    EXPECT_EQ(d_->isOK, !c.finishes);
    const std::vector<std::string> calls = transfers_->takeCalls();
    // A finished film's engine task ends and keeps its file.
    EXPECT_EQ(c.film && c.finishes, !calls.empty() && calls.back() == "stopFilm " + kHashA);
  }
}

// A completion while the tab shows no badge (the empty text the launch restores from "0") stores
// "0", never "-1": a later queue adds to the stored row, so a row below the truth would show one
// figure after the queue and another after the next recount.
TEST_F(DownloadSchedulerTest, ACompletionWhileTheTabShowsNoBadgeStoresZero) {
  launch();
  EI::pump();
  ASSERT_EQ(badge().value_or(""), "");
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("3", record("f", "http://127.0.0.1/f", "1", "0")));
  d_->startOffLineDownLoad(request("3", "f", "http://127.0.0.1/f"));
  transfers_->figures["http://127.0.0.1/f"] = done();
  tick();
  EXPECT_EQ(field("3", kDetailsVideoCompletePercent), "100.0");
  EXPECT_EQ(badge().value_or(""), "");
  EXPECT_EQ(FMDBTool().queryBadgeData().value_or("?"), "0");
}

TEST_F(DownloadSchedulerTest, PauseResumeAndAFinishThatLeavesOnlyPausedItems) {
  launch();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("10", record("A", filmLink(kHashA), "1", "0")));
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("11", record("B", "http://127.0.0.1/b", "1", "0")));
  d_->startOffLineDownLoad(request("10", "A", filmLink(kHashA)));
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"startFilm " + kHashA});
  EXPECT_EQ(d_->videoHashName, kHashA);
  tick();
  EXPECT_EQ(flags("10"), "1/1");

  // The user pauses the running row: the engine task pauses and the next waiting item starts.
  d_->suspendDownLoad(request("10", "A", filmLink(kHashA)));
  EXPECT_EQ(transfers_->takeCalls(),
            (std::vector<std::string>{"pauseFilm " + kHashA, "startHttp http://127.0.0.1/b B"}));
  EXPECT_EQ(flags("10"), "0/0");
  EI::pump();
  EXPECT_EQ(takeToasts(), std::vector<std::string>{"A 暂停下载"});
  tick();
  EXPECT_EQ(flags("11"), "1/1");

  // A resume while another item runs does nothing, not even a toast.
  d_->recoveryDownLoad(request("10", "A", filmLink(kHashA)));
  EI::pump();
  EXPECT_TRUE(transfers_->takeCalls().empty());
  EXPECT_TRUE(takeToasts().empty());
  EXPECT_EQ(flags("10"), "0/0");

  // B finishes: only the paused A is left, so nothing starts and the scheduler idles.
  transfers_->figures["http://127.0.0.1/b"] = done();
  tick();
  EXPECT_EQ(takeNotes(), (std::vector<std::string>{"videoDetailsFinishedBtnNotify 11", "offLineSingleFinishNotify"}));
  EXPECT_EQ(badge(), "1");
  EXPECT_FALSE(d_->isOK);
  EXPECT_EQ(takeToasts(), std::vector<std::string>{"B 下载完成"});
  transfers_->takeCalls();

  // Now the resume goes through: the engine still holds A, so it is resumed, not restarted.
  transfers_->live[kHashA] = true;
  d_->recoveryDownLoad(request("10", "A", filmLink(kHashA)));
  EXPECT_EQ(transfers_->takeCalls(), (std::vector<std::string>{"releaseHttp", "resumeFilm " + kHashA}));
  EXPECT_EQ(flags("10"), "1/1");
  EI::pump();
  EXPECT_EQ(takeToasts(), std::vector<std::string>{"A 激活下载"});
  EXPECT_TRUE(d_->isOK);
  // After a relaunch the engine holds nothing: the link starts anew.
  d_->suspendDownLoad(request("10", "A", filmLink(kHashA)));
  transfers_->live.clear();
  transfers_->takeCalls();
  d_->recoveryDownLoad(request("10", "A", filmLink(kHashA)));
  EXPECT_EQ(transfers_->takeCalls(), (std::vector<std::string>{"resumeFilm " + kHashA, "startFilm " + kHashA}));
}

TEST_F(DownloadSchedulerTest, AFailedTransferIsReportedPausedAndTheQueueMovesOn) {
  launch();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("1", record("bad", "http://127.0.0.1/bad", "1", "0")));
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("2", record("good", "http://127.0.0.1/good", "1", "0")));
  d_->startOffLineDownLoad(request("1", "bad", "http://127.0.0.1/bad"));
  tick();
  TransferFigures failed;
  failed.failed = true;
  failed.why = "HTTP/1.1 404 Not Found";
  transfers_->figures["http://127.0.0.1/bad"] = failed;
  transfers_->takeCalls();
  tick();
  EXPECT_EQ(flags("1"), "0/0");
  EXPECT_EQ(takeToasts(), (std::vector<std::string>{"bad 下载失败", "good 激活下载"}));
  EXPECT_EQ(transfers_->takeCalls(), (std::vector<std::string>{"releaseHttp", "startHttp http://127.0.0.1/good good"}));
  tick();
  EXPECT_EQ(flags("2"), "1/1");
  // A film link that names no film fails at its first tick instead of stalling.
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("3", record("nofilm", "vxfilm://name=x", "1", "0")));
  d_->isOK = false;
  d_->startOffLineDownLoad(request("3", "nofilm", "vxfilm://name=x"));
  tick();
  EXPECT_EQ(flags("3"), "0/0");
  EXPECT_EQ(takeToasts().front(), "nofilm 下载失败");
}

TEST_F(DownloadSchedulerTest, DeletionsStopTasksRemoveCacheFilesAndFindTheNextItem) {
  launch();
  const std::string caches = Utilities::changeFilePathToSandbox();
  ASSERT_TRUE(ui::Paths::createFolder(caches));
  for (const std::string& name : {kHashA + ".mkv", kHashA + ".mkv.idx", kHashB + ".mp4", std::string("other.bin")}) {
    ASSERT_TRUE(ui::PropertyList::writeFile(caches + "/" + name, ui::Value("x")));
  }
  d_->deleteP2PData(ui::Dictionary{{kOffLineDownLoadP2PArrKey, ui::Array{filmLink(kHashA), "vxfilm://name=x"}}});
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"deleteFilm " + kHashA});
  EXPECT_FALSE(std::filesystem::exists(caches + "/" + kHashA + ".mkv"));
  EXPECT_FALSE(std::filesystem::exists(caches + "/" + kHashA + ".mkv.idx"));
  EXPECT_TRUE(std::filesystem::exists(caches + "/" + kHashB + ".mp4"));
  EXPECT_TRUE(std::filesystem::exists(caches + "/other.bin"));

  // A queued record without a date is never chosen by a chain.
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("4", record("undated", "http://127.0.0.1/u", "1", "0", false)));
  d_->offLineDelItemFindNext();
  EXPECT_FALSE(d_->isOK);
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("6", record("six", "http://127.0.0.1/6", "1", "0")));
  d_->offLineDelItemFindNext();
  EXPECT_TRUE(d_->isOK);
  EXPECT_EQ(d_->videoName, "six");
  transfers_->takeCalls();

  // The running item deleted: the transfer stops, and a second later the next one is selected
  // without starting.
  ASSERT_TRUE(RecordStore::downloads().removeRecords({"6"}));
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("7", record("seven", "http://127.0.0.1/7", "1", "0")));
  d_->freezeAndFindNext();
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"stopHttp"});
  EXPECT_FALSE(d_->isOK);
  EI::advance(1.1, 0.1);
  EXPECT_EQ(d_->videoName, "seven");
  EXPECT_TRUE(d_->offLineStatusInfoTimer);
  EXPECT_TRUE(transfers_->takeCalls().empty());

  // Everything deleted.
  d_->exitCurrentThread();
  EXPECT_FALSE(d_->offLineStatusInfoTimer);
  ASSERT_TRUE(RecordStore::downloads().removeAll());
  d_->deleteDownLoadPlist();
  EXPECT_FALSE(std::filesystem::exists(RecordStore::downloads().path()));
  d_->badgeValueChangePatch();
  EXPECT_EQ(badge().value_or(""), "");
  d_->setBadgeValueNil();
  EI::advance(0.6, 0.1);
  EXPECT_EQ(FMDBTool().queryBadgeData().value_or("?"), "0");
}

TEST_F(DownloadSchedulerTest, FinishCueFollowsTheSettings) {
  launch();
  ASSERT_TRUE(ui::PropertyList::writeFile(resources_ + "/loaded_complete.wav", ui::Value("x")));
  const struct {
    int sound, shake;
    const char* cue;
    std::vector<uint32_t> played;  // 0 stands for the wav file
  } cases[] = {
      {0, 1, "0", {ui::SoundService::kVibrate}}, {1, 0, "2", {1016}}, {1, 0, "1", {1315}},
      {1, 1, "9", {ui::SoundService::kVibrate}}, {0, 0, "1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sound << c.shake << c.cue);
    FMDBTool db;
    db.updateInforCueInfo(FMDBTool::kInforCueSoundKey, c.sound);
    db.updateInforCueInfo(FMDBTool::kInforCueShakeKey, c.shake);
    db.updateSoundCueData(c.cue);
    auto backend = std::make_shared<ui::RecordingSoundBackend>();
    ui::SoundService::setBackend(backend);
    d_->downloadFinishedSound();
    std::vector<uint32_t> got;
    for (const auto& e : backend->events()) got.push_back(e.systemSound ? e.id : 0);
    EXPECT_EQ(got, c.played);
  }
}

TEST_F(DownloadSchedulerTest, PlaybackPausesTheTransferAndItsEndResumesIt) {
  launch();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("20", record("H", "http://127.0.0.1/h", "1", "0")));
  d_->startOffLineDownLoad(request("20", "H", "http://127.0.0.1/h"));
  tick();
  transfers_->takeCalls();
  // An earlier run's note is replaced by the running item.
  ASSERT_TRUE(
      ui::PropertyList::writeFile(AppDelegate::suspendWhenPlayPath(),
                                  ui::Value(ui::Dictionary{{"99", ui::Dictionary{{kDetailsVideoName, "old"}}}})));

  d_->suspendWhenPlay(ui::Dictionary{{kDetailsVideoLink, filmLink(kHashB)}, {kDetailsVideoIDStr, "30"}});
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"stopHttp"});
  EXPECT_FALSE(d_->isOK);
  EXPECT_FALSE(d_->offLineStatusInfoTimer);
  EXPECT_EQ(flags("20"), "0/0");
  const std::optional<ui::Value> note = ui::PropertyList::readFile(AppDelegate::suspendWhenPlayPath());
  ASSERT_TRUE(note && note->dictionary());
  EXPECT_EQ(note->dictionary()->keys(), std::vector<std::string>{"20"});
  EXPECT_EQ((*note)["20"][kDetailsVideoLink].stringValue(), "http://127.0.0.1/h");

  ui::NotificationCenter::defaultCenter().post(kVideoPlayFinishedNotify);
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"startHttp http://127.0.0.1/h H"});
  EXPECT_EQ(flags("20"), "1/1");
  EXPECT_TRUE(d_->isOK);
  EXPECT_EQ(d_->videoID, 20);
  EXPECT_FALSE(std::filesystem::exists(AppDelegate::suspendWhenPlayPath()));
  // A second end of playback has nothing to resume.
  ui::NotificationCenter::defaultCenter().post(kVideoPlayFinishedNotify);
  EXPECT_TRUE(transfers_->takeCalls().empty());

  // Playing the very film being transferred leaves its engine task running, and the end of
  // playback resumes the same task.
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("21", record("F", filmLink(kHashA), "1", "0")));
  d_->exitCurrentThread();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("20", record("H", "http://127.0.0.1/h", "0", "0")));
  d_->startOffLineDownLoad(request("21", "F", filmLink(kHashA)));
  tick();
  transfers_->takeCalls();
  transfers_->live[kHashA] = true;
  d_->suspendWhenPlay(ui::Dictionary{{kDetailsVideoLink, filmLink(kHashA)}, {kDetailsVideoIDStr, "21"}});
  EXPECT_TRUE(transfers_->takeCalls().empty());
  EXPECT_EQ(flags("21"), "0/0");
  d_->finishVideoPlay();
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"resumeFilm " + kHashA});
  EXPECT_EQ(flags("21"), "1/1");
  // Another film's playback pauses it.
  d_->suspendWhenPlay(ui::Dictionary{{kDetailsVideoLink, filmLink(kHashB)}, {kDetailsVideoIDStr, "30"}});
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"pauseFilm " + kHashA});
  // With nothing running, playback pauses nothing and writes no note.
  d_->finishVideoPlay();
  d_->exitCurrentThread();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("21", record("F", filmLink(kHashA), "0", "0")));
  transfers_->takeCalls();
  d_->suspendWhenPlay(ui::Dictionary{{kDetailsVideoLink, filmLink(kHashB)}, {kDetailsVideoIDStr, "30"}});
  EXPECT_TRUE(transfers_->takeCalls().empty());
  EXPECT_FALSE(std::filesystem::exists(AppDelegate::suspendWhenPlayPath()));
}

TEST_F(DownloadSchedulerTest, TerminationAndRelaunchLeaveTheInterruptedItemPaused) {
  launch();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("40", record("T", "http://127.0.0.1/t", "1", "0")));
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("41", record("Q", "http://127.0.0.1/q", "1", "0")));
  d_->startOffLineDownLoad(request("40", "T", "http://127.0.0.1/t"));
  tick();
  EXPECT_EQ(flags("40"), "1/1");
  transfers_->takeCalls();
  ui::Application::shared().terminate();
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"stopHttp"});
  EXPECT_FALSE(d_->offLineStatusInfoTimer);
  EXPECT_EQ(flags("40"), "0/0");
  const ui::Dictionary note = DownloadInterruption::findVideoItemDownLoadNow();
  ASSERT_EQ(note.keys(), std::vector<std::string>{"40"});
  EXPECT_EQ(note.entries().front().second[kDetailsVideoIsAction].stringValue(), "0");

  // The next launch, in the same home: nothing starts, the item reads paused and the note goes
  // half a second after the activation.
  dropDelegate();
  transfers_ = std::make_shared<ScriptedTransfers>();
  relaunch();
  EXPECT_EQ(d_->videoName, "T");
  EXPECT_EQ(d_->videoLinkStr, "http://127.0.0.1/t");
  EXPECT_FALSE(d_->isOK);
  EXPECT_EQ(flags("40"), "0/0");
  EXPECT_EQ(flags("41"), "0/1");
  EI::advance(0.6, 0.1);
  EXPECT_FALSE(std::filesystem::exists(DownloadInterruption::downloadNowPath()));
  EXPECT_TRUE(transfers_->takeCalls().empty());
  // The user resumes it.
  d_->recoveryDownLoad(request("40", "T", "http://127.0.0.1/t"));
  EXPECT_EQ(transfers_->takeCalls(), std::vector<std::string>{"startHttp http://127.0.0.1/t T"});
  EXPECT_EQ(flags("40"), "1/1");

  // Killed without termination while transferring: the next first activation pauses it.
  dropDelegate();
  relaunch();
  EXPECT_EQ(flags("40"), "0/0");
  EXPECT_FALSE(d_->isOK);
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// Every case launches, and each launch sends the version check; the last one can still be on its
// way when the program ends. Such a program must end cleanly: each run here is a child of this
// program that sends a request (to a closed loopback port) and returns from its only case at
// once, or a little later, as a launch at the end of a case does.
TEST(AppTestProgramEndTest, ARequestStillOnItsWayEndsWithTheProgram) {
  char self[4096] = {0};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const testsupport::TempDir logs("vexo-program-end");
  for (const char* wait : {"0", "500", "2000", "5000"}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string("wait ") + wait + " us, run " + std::to_string(run));
      setenv("VEXO_TEST_SEND_WAIT_US", wait, 1);
      testsupport::ChildProcess child;
      const std::string err = logs.Path() + "/err.txt";
      ASSERT_TRUE(child.Start({self, "--gtest_also_run_disabled_tests",
                               "--gtest_filter=AppTestProgramEndTest.DISABLED_SendsARequestAndReturns"},
                              "/dev/null", err));
      ASSERT_TRUE(child.WaitExit(60000));
      const int status = child.Stop();
      EXPECT_EQ(status, 0) << uitest::readBytes(err);
      if (status != 0) break;
    }
  }
  unsetenv("VEXO_TEST_SEND_WAIT_US");
}

TEST(AppTestProgramEndTest, DISABLED_SendsARequestAndReturns) {
  ui::Application::initHeadless();
  ui::RunLoop::initMainThread();
  ui::HttpRequest request;
  request.url = "http://127.0.0.1:9/versioninfo.xml";
  ui::HttpClient::send(request, [](const ui::HttpResponse&) {});
  if (const char* wait = std::getenv("VEXO_TEST_SEND_WAIT_US")) usleep(static_cast<useconds_t>(std::atoi(wait)));
}

}  // namespace
}  // namespace app
