// Starting a film the one way screens do (AppDelegate::startPlayback): films seeded by a vexo-peer
// reach this process's engine and play from second 37 on each path the container chooses (the
// decoding path, the remuxed segments, the movie path through the local HTTP server), with their
// first picture in the display view soon after the call and the resume position the player writes
// near 37 s; a start made inside a playing film's loop replaces it and leaves one loop. Without a
// film the display view shows the fall-back picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PlaybackTestSupport.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/playback/PlayerAdapter.h"
#include "app/shell/BroloTabBarViewController.h"
#include "media/HttpServer.h"
#include "media/Utilities.h"
#include "player/MyPlayer.h"
#include "support/ChildProcess.h"
#include "support/FilmMaker.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/view/Color.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Image.h"
#include "ui/view/ImageView.h"

#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

namespace apptest {
namespace {

// The first picture comes within 5 s: a start that waits out a time-out shows; how soon it comes
// on an unloaded machine is a benchmark's figure (bench_player_paths: open to first picture), not
// this test's, which runs beside other tests. The sanitizer builds (unoptimised) get more.
#if defined(__SANITIZE_THREAD__)
constexpr double kScale = 4.0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kScale = 2.0;
#else
constexpr double kScale = 1.0;
#endif
constexpr double kStart = 37;
constexpr int kFilmSeconds = 80;
constexpr int kFilmWidth = 320, kFilmHeight = 240;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Whole seconds of a "%ld:%ld:%ld" play time; -1 for anything else ("Tail", none).
double playSeconds(const ui::Value& v) {
  const std::string* t = v.string();
  long h = 0, m = 0, s = 0;
  if (!t || std::sscanf(t->c_str(), "%ld:%ld:%ld", &h, &m, &s) != 3) return -1;
  return static_cast<double>(h * 3600 + m * 60 + s);
}

// The real player, counting how many of its loops are on the stack.
class CountingAdapter : public app::PlayerAdapter {
 public:
  CountingAdapter(std::shared_ptr<MyPlayer> player, std::shared_ptr<PlayerScript> script)
      : PlayerAdapter(std::move(player)), script_(std::move(script)) {}
  void My_Event_Loop() override {
    script_->maxDepth = std::max(script_->maxDepth, ++script_->depth);
    PlayerAdapter::My_Event_Loop();
    --script_->depth;
  }

 private:
  std::shared_ptr<PlayerScript> script_;
};

// What one start showed: when its first film picture reached the display view and the positions
// the player wrote under its key.
struct FilmWatch {
  explicit FilmWatch(std::string k) : key(std::move(k)) {}
  std::string key;
  double startedAt = 0;
  double pictureAt = -1;
  std::vector<double> positions;
  std::shared_ptr<ui::ImageView> view;
  bool near(double target) const {
    return !positions.empty() && positions.back() >= target - 1 && positions.back() <= target + 4;
  }
};

class PlaybackStartTest : public PlaybackTest {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    PlaybackTest::SetUp();
  }
  void TearDown() override {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (delegate_) delegate_->doneNotify();
    ui::RunLoop::runUntil([] { return false; }, 0.2);
    StopHttpServer();
    SetHttpServerHost("127.0.0.1");
    SetHttpServerPort(9890);
    PlaybackTest::TearDown();
  }

  // Launches with the real player (its loops counted) on the real clock.
  void launchWithPlayer() {
    launch();
    ui::EventInjector::releaseClock();
    std::weak_ptr<PlayerScript> weakScript = script_;
    auto pictures = picturesAtOpening_;
    delegate_->setPlayerMaker([weakScript, pictures](const std::string& link, const std::string& key,
                                                     const std::string& name,
                                                     const std::shared_ptr<ui::ImageView>& view,
                                                     double startPos) -> std::shared_ptr<app::CurrentPlayer> {
      auto script = weakScript.lock();
      if (!script) return nullptr;
      script->openings.push_back({link, key, name, view != nullptr});
      pictures->push_back(view ? view->image().size() : ui::Size{});
      auto opened =
          std::dynamic_pointer_cast<app::PlayerAdapter>(app::PlayerAdapter::open(link, key, name, view, startPos));
      if (!opened) return nullptr;
      return std::make_shared<CountingAdapter>(opened->player(), script);
    });
  }

  // A history record for the key, as the screens write it before a start.
  static void addHistory(const std::string& key, const std::string& name, const std::string& link) {
    ASSERT_TRUE(app::RecordStore::history().replaceRecord(
        key, ui::Dictionary{{app::kDetailsVideoName, name}, {app::kDetailsVideoLink, link}}, true));
  }

  // One look at the playing film: its first picture and the position written under its key.
  void look(FilmWatch& w) {
    if (!w.view) w.view = delegate_->videoShowImageView;
    if (w.pictureAt < 0 && w.view && w.view == delegate_->videoShowImageView) {
      const ui::Size s = w.view->image().size();
      if (static_cast<int>(s.width) == kFilmWidth && static_cast<int>(s.height) == kFilmHeight) w.pictureAt = now();
    }
    const double p = playSeconds(app::RecordStore::history().record(w.key)[app::kPlayTimeKey]);
    if (p >= 0 && (w.positions.empty() || w.positions.back() != p)) w.positions.push_back(p);
  }

  // Looks every 50 ms (also inside a player's loop) and calls step after each look.
  void watchEvery(std::function<void()> step) {
    timer_ = ui::RunLoop::scheduleTimer(0.05, true, [step](ui::Timer&) { step(); });
  }

  bool seen(const FilmWatch& w) const { return w.pictureAt >= 0 && w.near(kStart); }

  static void expectStartedAt37(const FilmWatch& w) {
    SCOPED_TRACE(w.key);
    ASSERT_GE(w.pictureAt, 0) << "no picture";
    std::printf("%s: first picture %.2f s after the start, last position %.0f s\n", w.key.c_str(),
                w.pictureAt - w.startedAt, w.positions.empty() ? -1.0 : w.positions.back());
    EXPECT_LT(w.pictureAt - w.startedAt, 5.0 * kScale);
    ASSERT_FALSE(w.positions.empty());
    EXPECT_TRUE(w.near(kStart)) << "last position " << w.positions.back();
    // Nothing played from the film's start on the way: every position written lies near 37 s.
    for (double p : w.positions) EXPECT_TRUE(p == 0 || p >= kStart - 1) << p;
  }

  std::shared_ptr<ui::Timer> timer_;
  // The display view's picture when each film was opened.
  std::shared_ptr<std::vector<ui::Size>> picturesAtOpening_ = std::make_shared<std::vector<ui::Size>>();
};

// folder/name, kFilmSeconds long, kFilmWidth x kFilmHeight: H.264 (a key frame a second) and AAC,
// what the segment path plays without falling back to the decoder; the container follows the name.
std::string makeH264Film(const std::string& folder, const std::string& name) {
  const std::string out = folder + "/" + name;
  const std::string seconds = std::to_string(kFilmSeconds);
  const int rc = testsupport::RunProgram({"ffmpeg",
                                          "-nostdin",
                                          "-v",
                                          "error",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "testsrc=duration=" + seconds + ":size=" + std::to_string(kFilmWidth) + "x" +
                                              std::to_string(kFilmHeight) + ":rate=25",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=440:duration=" + seconds,
                                          "-c:v",
                                          "libx264",
                                          "-preset",
                                          "ultrafast",
                                          "-g",
                                          "25",
                                          "-pix_fmt",
                                          "yuv420p",
                                          "-c:a",
                                          "aac",
                                          "-ar",
                                          "44100",
                                          "-shortest",
                                          out});
  return rc == 0 ? out : std::string();
}

// A width x height BMP file of one colour (24 bits, rows padded to 4 bytes).
bool writeBmp(const std::string& path, int width, int height) {
  const int row = (width * 3 + 3) / 4 * 4;
  const uint32_t size = 54 + static_cast<uint32_t>(row * height);
  std::vector<uint8_t> b(size, 0);
  auto put32 = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b[54 + y * row + x * 3] = 0xFF;  // blue
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

TEST_F(PlaybackStartTest, FilmsFromASeedingPeerStartAt37OnEveryPath) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string work = home_ + "/work";
  ASSERT_TRUE(ui::Paths::createFolder(work));
  // No container of its own gives the decoding path; Matroska the segments; MP4 the movie path.
  // (The two decoding-path films differ in quality: a film's bytes are its name to the engine.)
  std::vector<std::string> films;
  for (const auto& [name, quality] : {std::pair{"first.avi", "8"}, std::pair{"second.avi", "9"}}) {
    films.push_back(testsupport::MakeFilm(work, name, kFilmSeconds, quality));
    if (films.back().empty()) GTEST_SKIP() << "no ffmpeg to make films";
  }
  for (const char* name : {"film.mkv", "film.mp4"}) {
    films.push_back(makeH264Film(work, name));
    ASSERT_FALSE(films.back().empty()) << "ffmpeg made no " << name;
  }
  const mediatest::SeedingPeerConfig cfg = mediatest::SeedingPeerConfig::OnNet(101);
  mediatest::SeedingPeer peer(cfg);
  std::string why;
  ASSERT_TRUE(peer.Seed(VEXO_PEER_BIN, work, films, &why)) << why;
  ASSERT_EQ(peer.links().size(), films.size());
  ui::Paths::ensureFolders();
  ASSERT_TRUE(peer.StartEngine(home_, &why)) << why;
  ASSERT_TRUE(SetHttpServerHost("127.0.0.103"));
  SetHttpServerPort(0);
  launchWithPlayer();
  const std::vector<std::string>& links = peer.links();
  for (size_t i = 0; i < links.size(); ++i) addHistory("90" + std::to_string(i), "片" + std::to_string(i), links[i]);

  // The decoding path: the call returns when the playback ends. Once the first film shows its
  // picture near 37 s a second start comes from inside its loop; the second film plays in its
  // place, at 37 s too, and the user's leave ends it.
  {
    FilmWatch first("900"), second("901");
    bool secondStarted = false, left = false;
    const double deadline = now() + 30 * kScale;
    std::weak_ptr<app::AppDelegate> weak = delegate_;
    watchEvery([&, weak] {
      auto d = weak.lock();
      if (!d || left) return;
      if (!secondStarted) {
        look(first);
        if (!seen(first) && now() < deadline) return;
        secondStarted = true;
        second.startedAt = now();
        // Returns at once: the new film's loop runs once the ended one has returned.
        EXPECT_TRUE(d->startPlayback(links[1], "901", "片1", kStart));
        EXPECT_EQ(script_->depth, 1);
        return;
      }
      look(second);
      if (!seen(second) && now() < deadline) return;
      left = true;
      d->movieDidFinish();
    });
    first.startedAt = now();
    EXPECT_TRUE(delegate_->startPlayback(links[0], "900", "片0", kStart));
    timer_->invalidate();
    EXPECT_TRUE(secondStarted);
    EXPECT_TRUE(left);
    expectStartedAt37(first);
    expectStartedAt37(second);
    EXPECT_EQ(script_->maxDepth, 1) << "a second loop was stacked on the first";
    EXPECT_EQ(delegate_->playerLoopDepth(), 0);
    EXPECT_FALSE(delegate_->myplayer);
  }

  // The segment and movie paths: the call returns at once and the film plays on the run loop.
  for (const size_t i : {size_t{2}, size_t{3}}) {
    const std::string key = "90" + std::to_string(i);
    SCOPED_TRACE(key);
    FilmWatch w(key);
    w.startedAt = now();
    ASSERT_TRUE(delegate_->startPlayback(links[i], key, "片" + std::to_string(i), kStart));
    ASSERT_TRUE(delegate_->myplayer);
    EXPECT_EQ(delegate_->myplayer->GetPlayerType(),
              i == 2 ? app::CurrentPlayer::kPathSegments : app::CurrentPlayer::kPathMoviePlayer);
    EXPECT_EQ(delegate_->videoPlayID, key);
    ui::RunLoop::runUntil(
        [&] {
          look(w);
          return seen(w);
        },
        30 * kScale);
    expectStartedAt37(w);
    delegate_->movieDidFinish();
    ui::RunLoop::runUntil([] { return false; }, 0.3);
  }
  EXPECT_EQ(script_->openings.size(), 4u);
  peer.StopEngine();
#endif
}

// A film on the movie path (an MP4 held whole in the cache, served by the local HTTP server):
// the tab bar's view is hidden while it plays, and both ends of the playback, the film's own end
// and the user's leave, take the display view down and show the screen it was started from.
// The first end follows a leave on another path, which left the coordinator's exit flag set.
TEST_F(PlaybackStartTest, LeavingOrEndingAMovieFilmBringsBackTheScreenItCameFrom) {
  const std::string hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const std::string work = home_ + "/work";
  ASSERT_TRUE(ui::Paths::createFolder(work));
  const std::string made = work + "/short.mp4";
  if (testsupport::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=duration=2:size=160x120:rate=25", "-c:v", "libx264", "-preset", "ultrafast",
                               "-pix_fmt", "yuv420p", made}) != 0)
    GTEST_SKIP() << "no ffmpeg to make films";
  ui::Paths::ensureFolders();
  const std::string cached = Utilities::changeFilePathToSandbox() + "/" + hash + ".mp4";
  std::error_code ec;
  ASSERT_TRUE(std::filesystem::copy_file(made, cached, std::filesystem::copy_options::overwrite_existing, ec))
      << ec.message();
  const std::string link =
      "vxfilm://hashid=" + hash + "|name=film.mp4|size=" + std::to_string(std::filesystem::file_size(cached));
  ASSERT_TRUE(SetHttpServerHost("127.0.0.104"));
  SetHttpServerPort(0);
  launchWithPlayer();
  // Held whole: played from the cache file, no engine session.
  ASSERT_TRUE(app::RecordStore::history().replaceRecord(
      "907",
      ui::Dictionary{
          {app::kDetailsVideoName, "片"}, {app::kDetailsVideoLink, link}, {app::kDetailsVideoCompletePercent, 100}},
      true));
  ASSERT_TRUE(delegate_->tabBarController);
  const std::shared_ptr<ui::View> tabs = delegate_->tabBarController->view();

  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "the user leaves" : "the film ends");
    if (!leave) delegate_->isUerExitedFlag = true;  // as a leave on the decoding path leaves it
    const int finishedBefore = finishedNotes_;
    ASSERT_TRUE(delegate_->startPlayback(link, "907", "片", 0));
    ASSERT_TRUE(delegate_->myplayer);
    ASSERT_EQ(delegate_->myplayer->GetPlayerType(), app::CurrentPlayer::kPathMoviePlayer);
    EXPECT_DOUBLE_EQ(tabs->alpha(), 0.0);
    EXPECT_EQ(delegate_->displayPanelsOnWindow().size(), 1u);
    const std::shared_ptr<ui::ImageView> view = delegate_->videoShowImageView;
    ASSERT_TRUE(view);
    ASSERT_TRUE(ui::RunLoop::runUntil([&] { return static_cast<int>(view->image().size().width) == 160; }, 15 * kScale))
        << "no picture of the film";
    if (leave) {
      delegate_->movieDidFinish();
    } else {
      ASSERT_TRUE(ui::RunLoop::runUntil([&] { return !delegate_->myplayer; }, 15 * kScale)) << "the end went unheard";
      EXPECT_EQ(text(app::RecordStore::history().record("907")[app::kPlayTimeKey]), app::kPlayTimeStart);
    }
    // The movie player's report of the stop comes at a later turn and changes nothing more.
    ui::RunLoop::runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(delegate_->myplayer);
    EXPECT_DOUBLE_EQ(tabs->alpha(), 1.0);
    EXPECT_TRUE(delegate_->displayPanelsOnWindow().empty());
    EXPECT_FALSE(delegate_->isUerExitedFlag);
    EXPECT_GE(finishedNotes_, finishedBefore + 1);
    // The film's server stopped with it; the next film starts it again.
    EXPECT_FALSE(IsHttpServerRunning());
  }
}

// A link the player refuses: the display view showed the waiting picture while the film was
// opened; nothing starts and the view shows the fall-back picture until the next start.
TEST_F(PlaybackStartTest, ARefusedLinkShowsTheFallBackPicture) {
  launchWithPlayer();
  ASSERT_TRUE(ui::Image::filled(ui::Color::rgb255(255, 0, 0), {4, 3}).writePNG(resources_ + "/iPhone4Waiting.png"));
  ASSERT_TRUE(writeBmp(resources_ + "/screen3.bmp", 5, 7));
  EXPECT_FALSE(delegate_->startPlayback("vxfilm://hashid=../x|name=a.avi|size=9", "905", "无", 0));
  EXPECT_FALSE(delegate_->myplayer);
  EXPECT_EQ(delegate_->videoPlayID, "905");
  ASSERT_EQ(picturesAtOpening_->size(), 1u);
  EXPECT_EQ(picturesAtOpening_->front().width, 4);
  EXPECT_EQ(picturesAtOpening_->front().height, 3);
  ASSERT_TRUE(delegate_->videoShowImageView);
  EXPECT_EQ(delegate_->videoShowImageView->image().size().width, 5);
  EXPECT_EQ(delegate_->videoShowImageView->image().size().height, 7);
  EXPECT_EQ(delegate_->playerLoopDepth(), 0);
  // Another start takes the display view left up by this one down first.
  EXPECT_FALSE(delegate_->startPlayback("vxfilm://hashid=../y|name=b.avi|size=9", "906", "无", 0));
  EXPECT_EQ(delegate_->displayPanelsOnWindow().size(), 1u);
  EXPECT_EQ(delegate_->videoPlayID, "906");
}

}  // namespace
}  // namespace apptest
