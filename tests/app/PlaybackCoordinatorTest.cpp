#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "PlaybackTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/playback/PlaybackKeys.h"
#include "app/shell/StatusBarToast.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "playerui/overlay/BufferViewController.h"
#include "playerui/overlay/DisplayPanelView.h"
#include "playerui/overlay/EpisodeViewController.h"
#include "playerui/overlay/VideoPlayControlViewController.h"
#include "playerui/overlay/VideoProgressControlViewController.h"
#include "ui/DispatchQueue.h"
#include "ui/Motion.h"
#include "ui/Reachability.h"
#include "ui/view/Button.h"
#include "ui/view/EventInjector.h"

namespace apptest {
namespace {

using app::PlaybackKeys;
using EI = ui::EventInjector;
namespace fs = std::filesystem;

ui::Dictionary record(const std::string& name, const std::string& link, const std::string& playTime = "0:0:0") {
  return ui::Dictionary{{app::kCategoryVideoImageLink, "poster.jpg"},
                        {app::kDetailsVideoName, name},
                        {app::kDetailsVideoLink, link},
                        {app::kPlayTimeKey, playTime}};
}

std::string filmLink(char fill) { return "vxfilm://hash=" + std::string(32, fill) + "|name=f.mkv|size=10"; }

class Offline : public ui::ReachabilitySource {
 public:
  ui::NetworkStatus internetStatus() override { return ui::NetworkStatus::NotReachable; }
  ui::NetworkStatus localWiFiStatus() override { return ui::NetworkStatus::NotReachable; }
};

class CoordinatorTest : public PlaybackTest {
 protected:
  // Starts key as a screen does: the key, a display view, then the item.
  void play(const std::string& key) {
    delegate_->setValueForVideoPlayName(ui::Dictionary{{"videoPlayNameKey", key}});
    delegate_->startItem(ui::Dictionary{{key, history()[key]}});
  }
  size_t onWindow(const std::function<bool(const ui::View&)>& test) const {
    size_t n = 0;
    for (const auto& v : delegate_->window->subviews()) n += test(*v) ? 1 : 0;
    return n;
  }
  template <class T>
  size_t panels() const {
    return onWindow([](const ui::View& v) { return v.viewController() && typeid(*v.viewController()) == typeid(T); });
  }
  size_t displays() const {
    return onWindow([](const ui::View& v) { return typeid(v) == typeid(playerui::DisplayPanelView); });
  }
};

TEST(PlaybackKeysTest, EpisodeNumbersParseSafely) {
  const struct {
    std::string key;
    std::optional<std::string> name;
    std::string number, film;
  } cases[] = {
      {"8803", "Film.3", "3", "880"},
      {"88012", "Film.12", "12", "880"},
      {"880", "Film", "1", "880"},
      {"12", "Mr. Bean", "1", "12"},  // no digits after the point
      {"5", std::nullopt, "1", "5"},  // no record or no name
      {"3", "A.3", "1", "3"},         // no film id would be left
      {"abc", "X.3", "1", "abc"},     // the key does not end in digits
      {"12", "X.99999999999999999999", "1", "12"},
      {"12_3", "X.3", "3", "12"},  // a part key
      {"", "X.3", "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.name.value_or("(none)"));
    const PlaybackKeys::Episode e = PlaybackKeys::episodeOfKey(c.key, c.name);
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.filmId, c.film);
  }
  EXPECT_EQ(PlaybackKeys::episodeName("Film.3", 7), "Film.7");
  EXPECT_EQ(PlaybackKeys::episodeName("Mr. Bean", 7), "Mr. Bean");
  EXPECT_EQ(PlaybackKeys::titleOfName("Film.12"), "Film");
  // Parts whose numbers run together to the same digits keep apart.
  EXPECT_NE(PlaybackKeys::partKey(12, 3), PlaybackKeys::partKey(1, 23));
  EXPECT_EQ(PlaybackKeys::legacyPartKey(12, 3), "123");
}

// End of a film: "Tail" in the ended record; with auto-next on and a next part announced, the
// next part's record and its start at 0; otherwise the end of playback. (The stand-in asks for
// the next part at the end whatever the setting, as the segment path does.)
class FilmEndTest : public CoordinatorTest, public testing::WithParamInterface<bool> {};

TEST_P(FilmEndTest, WritesTailThenTheNextPartOrTheEnd) {
  const bool autoNext = GetParam();
  script_->lastSection = 3;
  script_->partName = "西游记";
  launch();
  delegate_->fmdbTool->updateAutoNextData(autoNext ? "1" : "0");
  const std::string first = PlaybackKeys::partKey(500, 1);
  writeHistory(ui::Dictionary{{first, record("西游记.1", "film://part1", "0:12:3")}});
  play(first);

  const ui::Dictionary h = history();
  EXPECT_EQ(text(h[first][app::kPlayTimeKey]), "Tail");
  if (autoNext) {
    ASSERT_EQ(script_->openings.size(), 3u);
    for (int s = 2; s <= 3; ++s) {
      const std::string key = PlaybackKeys::partKey(500, s);
      SCOPED_TRACE(key);
      EXPECT_EQ(script_->openings[s - 1].key, key);
      EXPECT_EQ(script_->openings[s - 1].link, "film://part" + std::to_string(s));
      EXPECT_TRUE(script_->openings[s - 1].hadView);
      EXPECT_EQ(text(h[key][app::kDetailsVideoName]), "西游记." + std::to_string(s));
      EXPECT_EQ(text(h[key][app::kDetailsVideoLink]), "film://part" + std::to_string(s));
      EXPECT_EQ(text(h[key][app::kCategoryVideoImageLink]), "poster.jpg");
      EXPECT_TRUE(h[key][app::kDetailsVideoDate].date());
      // Every part ran to its end: the last one has no successor.
      EXPECT_EQ(text(h[key][app::kPlayTimeKey]), "Tail");
      ASSERT_TRUE(h[key].dictionary());
      EXPECT_EQ(h[key].dictionary()->size(), 5u);
    }
    EXPECT_EQ(delegate_->videoPlayID, PlaybackKeys::partKey(500, 3));
  } else {
    EXPECT_EQ(script_->openings.size(), 1u);
    EXPECT_EQ(h.size(), 1u);
  }
  EXPECT_EQ(finishedNotes_, 1);
  EXPECT_FALSE(delegate_->myplayer);
  EXPECT_EQ(displays(), 0u);
  EXPECT_EQ(script_->stops, static_cast<int>(script_->openings.size()));
}

INSTANTIATE_TEST_SUITE_P(AutoNext, FilmEndTest, testing::Bool());

// The user leaves with auto-next off: the record keeps its position, the playback ends once.
TEST_F(CoordinatorTest, LeavingKeepsThePositionAndTheMoviePlayersLateFinishOnlyPosts) {
  script_->autoNext = false;
  launch();
  writeHistory(ui::Dictionary{{"42", record("Film", "film://42", "0:1:2")}});
  play("42");
  EXPECT_EQ(text(history()["42"][app::kPlayTimeKey]), "0:1:2");
  EXPECT_EQ(finishedNotes_, 1);
  EXPECT_FALSE(delegate_->myplayer);
  // The system movie player's own finish after the leave: no second teardown, one more post.
  ui::NotificationCenter::defaultCenter().post(app::kMoviePlayerPlaybackDidFinishNotification);
  EXPECT_EQ(finishedNotes_, 2);
  EXPECT_EQ(text(history()["42"][app::kPlayTimeKey]), "0:1:2");
  EXPECT_FALSE(delegate_->isUerExitedFlag);

  // The movie player ends a film by itself: teardown, back to the start, one post.
  script_->type = app::CurrentPlayer::kPathMoviePlayer;
  play("42");
  ASSERT_TRUE(delegate_->myplayer);
  ui::NotificationCenter::defaultCenter().post(app::kMoviePlayerPlaybackDidFinishNotification);
  EXPECT_EQ(text(history()["42"][app::kPlayTimeKey]), "0:0:0");
  EXPECT_EQ(finishedNotes_, 3);
  EXPECT_FALSE(delegate_->myplayer);
  EXPECT_EQ(displays(), 0u);
}

// Thirty parts in a row on the decoding path: each change of item runs inside the ending part's
// loop, yet no more than one loop is ever on the stack and every ended player lives until its
// loop has returned (the sanitizer checks the latter).
TEST_F(CoordinatorTest, ThirtyPartChainRunsOneLoopAtATime) {
  script_->lastSection = 30;
  launch();
  const std::string first = PlaybackKeys::partKey(500, 1);
  writeHistory(ui::Dictionary{{first, record("Part.1", "film://part1")}});
  play(first);
  ASSERT_EQ(script_->openings.size(), 30u);
  EXPECT_EQ(script_->maxDepth, 1);
  EXPECT_EQ(delegate_->playerLoopDepth(), 0);
  // Every loop ran from the same place on the stack.
  EXPECT_LT(script_->highFrame - script_->lowFrame, 4096u);
  const ui::Dictionary h = history();
  EXPECT_EQ(h.size(), 30u);
  for (int s = 1; s <= 30; ++s) EXPECT_EQ(text(h[PlaybackKeys::partKey(500, s)][app::kPlayTimeKey]), "Tail") << s;
  EXPECT_EQ(finishedNotes_, 1);
}

// The previous part: its key names the new record and later position writes land there.
TEST_F(CoordinatorTest, PreviousPartGetsItsOwnRecord) {
  script_->type = app::CurrentPlayer::kPathSegments;
  launch();
  writeHistory(ui::Dictionary{{"1", record("Show.2", "film://b")}});
  play("1");
  // Nothing announced: the request ends the playback.
  delegate_->playFinish(ui::Dictionary{{"playWhichVideoKey", "0"}});
  EXPECT_EQ(finishedNotes_, 1);
  EXPECT_EQ(script_->openings.size(), 1u);

  play("1");
  announce("beforeKey", 1, 23, "Show", "film://a");
  delegate_->playFinish(ui::Dictionary{{"playWhichVideoKey", "0"}});
  const std::string key = PlaybackKeys::partKey(1, 23);
  EXPECT_EQ(delegate_->videoPlayID, key);
  ASSERT_EQ(script_->openings.size(), 3u);
  EXPECT_EQ(script_->openings[2].link, "film://a");
  delegate_->writePlayTimeInfoToHistoryPlist(ui::Dictionary{{"playTimeKey", "0:0:9"}});
  const ui::Dictionary h = history();
  EXPECT_EQ(text(h[key][app::kDetailsVideoName]), "Show.23");
  EXPECT_EQ(text(h[key][app::kPlayTimeKey]), "0:0:9");
  // Part 3 of film 12 is another record.
  EXPECT_FALSE(h.contains(PlaybackKeys::partKey(12, 3)));
}

// Episode 3 to episode 7 of a film of 9 episodes, through the picker.
TEST_F(CoordinatorTest, EpisodeThreeToSevenPicksTheSeventhLink) {
  script_->type = app::CurrentPlayer::kPathSegments;
  launch();
  std::string xml = "<detail><vx_data><name>F</name><playlist>";
  for (int i = 1; i <= 9; ++i) xml += "<list>film://ep" + std::to_string(i) + "</list>";
  xml += "</playlist></vx_data></detail>";
  std::ofstream(app::AppFolders::detailFeedCachePath("880")) << xml;
  writeHistory(ui::Dictionary{{"8803", record("天龙八部.3", "film://ep3")}});
  play("8803");
  EXPECT_EQ(delegate_->thisVideoNum, "3");
  ASSERT_EQ(delegate_->thisEpisodeVideoLinkArr.size(), 9u);

  delegate_->showEpisodeCtrl();
  EI::advance(0.5);
  ASSERT_EQ(panels<playerui::EpisodeViewController>(), 1u);
  playerui::EpisodeViewController* picker = nullptr;
  for (const auto& v : delegate_->window->subviews())
    if (auto* c = dynamic_cast<playerui::EpisodeViewController*>(v->viewController())) picker = c;
  ASSERT_TRUE(picker);
  const auto& buttons = picker->episodeScrollView()->subviews();
  std::vector<std::shared_ptr<ui::Button>> list;
  for (const auto& b : buttons)
    if (auto button = std::dynamic_pointer_cast<ui::Button>(b)) list.push_back(button);
  ASSERT_EQ(list.size(), 9u);
  EXPECT_EQ(picker->episodeScrollView()->contentSize().height, 3 * 39 + 61);
  EXPECT_EQ(list[6]->frame().x(), 15);
  EXPECT_EQ(list[6]->frame().y(), 2 * 39 + 15);
  EXPECT_EQ(list[6]->tag(), 7);

  // The playing episode's button does nothing; the seventh starts episode 7 alone.
  list[2]->sendActions(ui::ControlEventTouchUpInside);
  EXPECT_EQ(script_->openings.size(), 1u);
  list[6]->sendActions(ui::ControlEventTouchUpInside);
  ASSERT_EQ(script_->openings.size(), 2u);
  EXPECT_EQ(script_->openings[1].key, "8807");
  EXPECT_EQ(script_->openings[1].link, "film://ep7");
  EXPECT_EQ(delegate_->videoPlayID, "8807");
  EXPECT_EQ(delegate_->thisVideoNum, "7");
  const ui::Dictionary h = history();
  EXPECT_EQ(text(h["8807"][app::kDetailsVideoName]), "天龙八部.7");
  EXPECT_EQ(text(h["8807"][app::kDetailsVideoLink]), "film://ep7");
  EXPECT_EQ(panels<playerui::EpisodeViewController>(), 0u);
  EXPECT_EQ(displays(), 1u);

  // A record without a name: the episode writer keeps it, nothing reads past the key.
  writeHistory(ui::Dictionary{{"9", ui::Dictionary{{app::kDetailsVideoLink, "film://x"}}}});
  play("9");
  EXPECT_EQ(delegate_->thisVideoNum, "1");
  delegate_->singleControlTap();
}

// Offline, only an episode downloaded whole plays; the transport actions reach the player.
TEST_F(CoordinatorTest, OfflineEpisodeNeedsACompleteDownload) {
  script_->type = app::CurrentPlayer::kPathSegments;
  launch();
  auto toasts = std::make_shared<apptest::RecordingToasts>();
  app::StatusBarToast::setPresenter(toasts);
  std::string xml = "<detail><vx_data><name>F</name><playlist>";
  for (int i = 1; i <= 4; ++i) xml += "<list>film://ep" + std::to_string(i) + "</list>";
  xml += "</playlist></vx_data></detail>";
  std::ofstream(app::AppFolders::detailFeedCachePath("880")) << xml;
  writeHistory(ui::Dictionary{{"8801", record("F.1", "film://ep1")}});
  play("8801");
  ui::Reachability::setSource(std::make_shared<Offline>());
  app::RecordStore::downloads().replaceRecord(
      "8802", ui::Dictionary{{app::kDetailsVideoName, "F.2"}, {app::kDetailsVideoCompletePercent, "57.0"}});
  app::RecordStore::downloads().replaceRecord(
      "8803", ui::Dictionary{{app::kDetailsVideoName, "F.3"}, {app::kDetailsVideoCompletePercent, "100.0"}});
  for (int tag : {2, 4}) {
    delegate_->changeEpisode(tag);
    EI::pump();
  }
  EXPECT_EQ(script_->openings.size(), 1u);
  EXPECT_EQ(toasts->texts,
            (std::vector<std::string>{app::AppDelegate::kNetNotGoodText, app::AppDelegate::kNetNotGoodText}));
  delegate_->changeEpisode(3);
  ASSERT_EQ(script_->openings.size(), 2u);
  EXPECT_EQ(script_->openings[1].link, "film://ep3");
}

// The bars: a tap shows both and starts the tick; without touches they go on the eighth tick.
TEST_F(CoordinatorTest, PanelsHideOnTheEighthTick) {
  script_->type = app::CurrentPlayer::kPathSegments;
  launch();
  writeHistory(ui::Dictionary{{"8803", record("Film.3", "film://ep3")}});
  play("8803");  // the player's opening taps once
  EXPECT_EQ(panels<playerui::VideoPlayControlViewController>(), 1u);
  EXPECT_EQ(panels<playerui::VideoProgressControlViewController>(), 1u);
  ASSERT_TRUE(delegate_->controlPanelTimer);
  EXPECT_EQ(delegate_->playControlShowVideoName, "Film");
  EXPECT_FALSE(ui::Application::shared().isStatusBarHidden());
  for (int tick = 1; tick <= 7; ++tick) EI::advance(1.0);
  EXPECT_EQ(panels<playerui::VideoPlayControlViewController>(), 1u);
  EI::advance(1.0);
  EXPECT_EQ(panels<playerui::VideoPlayControlViewController>(), 0u);
  EXPECT_EQ(panels<playerui::VideoProgressControlViewController>(), 0u);
  EXPECT_FALSE(delegate_->controlPanelTimer);
  EXPECT_TRUE(ui::Application::shared().isStatusBarHidden());

  // Tap, tap: shown, then hidden with the tick stopped.
  delegate_->singleControlTap();
  EXPECT_EQ(panels<playerui::VideoPlayControlViewController>(), 1u);
  delegate_->singleControlTap();
  EXPECT_EQ(panels<playerui::VideoPlayControlViewController>(), 0u);
  EXPECT_FALSE(delegate_->controlPanelTimer);
}

// A shake plays the next part, then shakes are ignored for 2 s.
TEST_F(CoordinatorTest, ShakePlaysTheNextPartThenLocksForTwoSeconds) {
  auto sensor = std::make_shared<ui::FakeAccelerometer>();
  ui::MotionManager::setDefaultSource(sensor);
  {
    app::FMDBTool db;
    db.createShakeNextVideoDataTable();
    db.insertShakeNextVideoData("1");
  }
  script_->type = app::CurrentPlayer::kPathSegments;
  script_->lastSection = 10;
  launch();
  const std::string first = PlaybackKeys::partKey(500, 1);
  writeHistory(ui::Dictionary{{first, record("Part.1", "film://part1")}});
  play(first);
  ASSERT_TRUE(delegate_->isNextPart);
  sensor->push({5, 0, 0});
  EI::advance(0.1);
  ASSERT_EQ(script_->openings.size(), 2u);
  EXPECT_EQ(delegate_->videoPlayID, PlaybackKeys::partKey(500, 2));
  sensor->push({5, 0, 0});
  EI::advance(1.0);
  EXPECT_EQ(script_->openings.size(), 2u);
  EI::advance(1.0);
  sensor->push({5, 0, 0});
  EI::advance(0.1);
  EXPECT_EQ(script_->openings.size(), 3u);
  EXPECT_EQ(displays(), 1u);
}

// The clean-up: files of the opening film, of downloads (by hash, whichever record names them)
// and folders stay; an item whose link names no film deletes nothing.
TEST_F(CoordinatorTest, CleanUpSparesTheOpeningFilmAndDownloads) {
  launch();
  ASSERT_TRUE(delegate_->vxFilmOffLineDownLoad);
  writeHistory(ui::Dictionary{{"1", record("Opening", filmLink('A'))},
                              {"2", record("Downloaded", filmLink('B'))},
                              {"3", record("Old", filmLink('C'))},
                              {"4", record("Old copy of a download", filmLink('B'))},
                              {"5", record("Not a film", "http://example.invalid/a.mp4")}});
  app::RecordStore::downloads().replaceRecord("2", record("Downloaded", filmLink('B')));
  const std::string cache = app::AppFolders::cachePath();
  const std::vector<std::string> kept = {std::string(32, 'A') + ".mkv", std::string(32, 'B') + ".mkv",
                                         std::string(32, 'B') + ".mkv.zrrec", "other.txt"};
  const std::vector<std::string> gone = {std::string(32, 'C') + ".mkv", std::string(32, 'C') + ".mkv.inpart"};
  for (const auto& f : kept) std::ofstream(cache + "/" + f) << "x";
  for (const auto& f : gone) std::ofstream(cache + "/" + f) << "x";
  fs::create_directories(cache + "/" + std::string(32, 'C') + "dir");

  delegate_->removeLastHistoryVideoDataExceptDownloadAndThisID("1");
  ASSERT_TRUE(ui::DispatchQueue::waitForIdle(10));
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(cache + "/" + f)) << f;
  for (const auto& f : gone) EXPECT_FALSE(fs::exists(cache + "/" + f)) << f;
  EXPECT_TRUE(fs::exists(cache + "/" + std::string(32, 'C') + "dir"));
  // The history itself is left alone.
  EXPECT_EQ(history().size(), 5u);
}

// The buffering view: only over a film; the first text is cut, the next written whole.
TEST_F(CoordinatorTest, BufferingViewFollowsThePlayersTexts) {
  script_->type = app::CurrentPlayer::kPathSegments;
  launch();
  auto* buffer = dynamic_cast<playerui::BufferViewController*>(delegate_->bufferViewController.get());
  ASSERT_TRUE(buffer);
  delegate_->bufferNotify(ui::Dictionary{{"bufferKey", true}, {"bufferPercentKey", "加载中..."}});
  EXPECT_EQ(panels<playerui::BufferViewController>(), 0u);
  writeHistory(ui::Dictionary{{"7", record("Film", "film://7")}});
  play("7");
  delegate_->bufferNotify(ui::Dictionary{{"bufferKey", true}, {"bufferPercentKey", "加载中..."}});
  EXPECT_EQ(panels<playerui::BufferViewController>(), 1u);
  EXPECT_EQ(buffer->bufferPercentLabel()->text(), "");
  delegate_->bufferNotify(ui::Dictionary{{"bufferKey", true}, {"bufferPercentKey", "缓冲 37%"}});
  EXPECT_EQ(buffer->bufferPercentLabel()->text(), "缓冲 37%");
  delegate_->bufferNotify(ui::Dictionary{{"bufferKey", false}});
  EXPECT_EQ(panels<playerui::BufferViewController>(), 0u);
}

// An episode key whose digits run together with another film's record (film 12 episode 34 and
// film 123 episode 4 are both "1234"): the player's position never lands in that record; the
// playing film's own record under a key still takes it.
TEST_F(CoordinatorTest, PositionsNeverLandInAnotherFilmsRecordUnderTheSameKey) {
  script_->type = app::CurrentPlayer::kPathSegments;
  launch();
  const ui::Dictionary theirs = record("别的片", "vxfilm://theirs", "0:20:0");
  writeHistory(ui::Dictionary{{"1234", theirs}});
  delegate_->setValueForVideoPlayName(ui::Dictionary{{"videoPlayNameKey", "1234"}});
  delegate_->startItem(ui::Dictionary{{"1234", record("我的剧.4", "vxfilm://ours")}});
  delegate_->writePlayTimeInfoToHistoryPlist(ui::Dictionary{{"playTimeKey", "0:0:9"}});
  delegate_->writePlayTimeInfoToHistoryPlist(ui::Dictionary{{"playTimeKey", "Tail"}});
  EXPECT_EQ(history()["1234"], ui::Value(theirs));

  // The same key holding the playing film's record: by its link, and by its name (an offline
  // item plays its local file under the record of its URL).
  writeHistory(ui::Dictionary{{"1234", record("我的剧.4", "vxfilm://ours")}});
  delegate_->writePlayTimeInfoToHistoryPlist(ui::Dictionary{{"playTimeKey", "0:0:9"}});
  EXPECT_EQ(text(history()["1234"][app::kPlayTimeKey]), "0:0:9");
  writeHistory(ui::Dictionary{{"77", record("下载的片", "http://h.invalid/f.mp4")}});
  delegate_->setValueForVideoPlayName(ui::Dictionary{{"videoPlayNameKey", "77"}});
  delegate_->startItem(ui::Dictionary{{"77", record("下载的片", app::AppFolders::cachePath() + "/下载的片")}});
  delegate_->writePlayTimeInfoToHistoryPlist(ui::Dictionary{{"playTimeKey", "0:1:2"}});
  EXPECT_EQ(text(history()["77"][app::kPlayTimeKey]), "0:1:2");
}

}  // namespace
}  // namespace apptest
