// The movie path: MP4 films served by the local HTTP server (on the test's own loopback address
// and port) to the movie player: to the end with one finished notification, a user stop, a second
// film through the same server, pause, slider seeks and five-second steps, a film still arriving
// through the engine served at its full length, and the refusals of bad hashes and addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "../media/MediaTestSupport.h"
#include "PlayerTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/HttpByteRange.h"
#include "media/HttpServer.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "player/Clock.h"
#include "player/MovieViewControll.h"
#include "player/PlayerNotifications.h"
#include "ui/DispatchQueue.h"
#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

namespace {

const std::string H1 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const std::string H2 = "BBCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char* kHost = "127.0.0.5";

std::string Link(const std::string& name, unsigned long long size, const std::string& hash) {
  return "vxfilm://hashid=" + hash + "|name=" + name + "|size=" + std::to_string(size);
}

// One raw request to the server; the head and the body.
using Reply = mediatest::HttpReply;
Reply Ask(const std::string& request) { return mediatest::AskHttp(kHost, GetHttpServerPort(), request); }

// Holds the local server's next start until Open (or the end of the scope): a player whose
// PlayerQuickTimer runs meanwhile finds no server yet, so its movie view starts from the main loop.
class ServerStartGate {
 public:
  ServerStartGate() {
    SetHttpServerStartHookForTest([opened = m_opened.get_future().share()] { opened.wait(); });
  }
  ~ServerStartGate() { Open(); }
  ServerStartGate(const ServerStartGate&) = delete;
  ServerStartGate& operator=(const ServerStartGate&) = delete;
  void Open() {
    if (m_open) return;
    m_open = true;
    SetHttpServerStartHookForTest(nullptr);
    m_opened.set_value();
  }

 private:
  std::promise<void> m_opened;
  bool m_open = false;
};

class MoviePathTest : public playertest::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    CTransmitLayerSink::SetEngineForTest(&m_engine);
    m_downloader = std::make_unique<VXFilmOffLineDownLoad>();
    ASSERT_TRUE(SetHttpServerHost(kHost));
    SetHttpServerPort(0);
    m_finished.observe(kMoviePlayerPlaybackDidFinishNotification, [this](const ui::Notification& n) {
      ASSERT_TRUE(ui::RunLoop::isMainThread());
      m_reasons.push_back(n[kMoviePlayerFinishReasonKey].intValue());
    });
  }
  void TearDown() override {
    ui::RunLoop::resetForTest();
    m_player.reset();
    StopHttpServer();
    ui::DispatchQueue::waitForIdle(10);
    for (auto& [hash, session] : m_engine.m_sessions) session->JoinDestroyThread();
    Pump(0.05);
    gTransmitLayerSinker.ExitInstance();
    CTransmitLayerSink::SetEngineForTest(nullptr);
    m_downloader.reset();
    SetHttpServerHost("127.0.0.1");
    SetHttpServerPort(9890);
    PlayerTest::TearDown();
  }
  // A film of that many seconds in the cache as a finished copy of hash.
  std::string CachedFilm(const std::string& hash, int seconds) {
    const std::string made = playertest::MakeFilm(
        Work(), {hash + ".src.mp4", seconds, "libx264", "aac", 25, 25, 44100, 2, true, false, "", "160x120"});
    if (made.empty()) return {};
    const std::string cached = Utilities::changeFilePathToSandbox() + "/" + hash + ".mp4";
    std::filesystem::copy_file(made, cached, std::filesystem::copy_options::overwrite_existing);
    return cached;
  }
  bool Open(const std::string& hash, unsigned long long size) {
    PlayerBackends backends;
    backends.audio_output = &playertest::PacedAudioOutput::Create;
    backends.audio_tap = m_audio.Tap();
    m_player = MyPlayer::InitWithMovePath2(Link("film.mp4", size, hash), "77001", "", m_display, 0, &m_app, backends);
    return m_player && m_player->GetPlayerType() == MyPlayer::kPathMoviePlayer;
  }
  bool PlaysUntilFinished(double seconds) {
    const size_t before = m_reasons.size();
    return PumpUntil([&] { return m_reasons.size() > before; }, seconds * playertest::kTimingScale);
  }
  double LastPts() const {
    const auto pics = m_display->Pictures();
    return pics.empty() ? -1 : pics.back().pts;
  }

  mediatest::FakeEngine m_engine;
  std::unique_ptr<VXFilmOffLineDownLoad> m_downloader;
  playertest::FakeAppDelegate m_app;
  std::shared_ptr<RecordingDisplaySink> m_display = std::make_shared<RecordingDisplaySink>();
  AudioRecorder m_audio;
  std::shared_ptr<MyPlayer> m_player;
  ui::ScopedObservation m_finished;
  std::vector<int> m_reasons;
};

TEST_F(MoviePathTest, FilmsPlayToTheEndThroughOneServer) {
  m_app.downloaded = true;
  if (CachedFilm(H1, 2).empty() || CachedFilm(H2, 1).empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  std::vector<ui::Dictionary> progress;
  ui::ScopedObservation obs;
  obs.observe(player::kCurrentProgessTimeNotify,
              [&](const ui::Notification& n) { progress.push_back(*n.userInfo.dictionary()); });

  ASSERT_TRUE(Open(H1, 1000));
  EXPECT_FALSE(m_player->isPlay());  // no movie view yet
  ASSERT_TRUE(m_player->PlayerQuickTimer());
  ASSERT_TRUE(PlaysUntilFinished(15));
  EXPECT_EQ(m_reasons, std::vector<int>{MoviePlayer::kFinishPlaybackEnded});
  ASSERT_NE(m_player->myMovieViewController(), nullptr);
  EXPECT_NEAR(m_player->myMovieViewController()->GetCurTime(), 2.0, 0.1);
  EXPECT_EQ(m_player->Get_Dur(), 2);
  EXPECT_GT(m_display->PictureCount(), 25u);
  EXPECT_NEAR(LastPts(), 1.96, 0.1);
  // The beeps were heard: the audio went through the gain into the device.
  bool loud = false;
  for (const auto& pull : m_audio.Pulls())
    for (int16_t s : pull.samples) loud = loud || s > 8000;
  EXPECT_TRUE(loud);
  // The progress timer reported positions and the duration on the way.
  bool sawTotal = false;
  for (const auto& d : progress) sawTotal = sawTotal || d[player::kTotalProgessTimeKey].intValue() == 2;
  EXPECT_TRUE(sawTotal);
  Pump(0.3);
  EXPECT_EQ(m_reasons.size(), 1u) << "finished exactly once";
  // Ended: the application's double pause toggle (on activation, on a pulled headset) leaves it.
  EXPECT_FALSE(m_player->isPlay());
  const size_t shown = m_display->PictureCount();
  m_player->Do_Pause();
  m_player->Do_Pause();
  Pump(0.3);
  EXPECT_EQ(m_display->PictureCount(), shown);
  EXPECT_EQ(m_reasons.size(), 1u);

  // A second film: the same server, the same port.
  const int port = GetHttpServerPort();
  m_player.reset();
  m_display->Clear();
  ASSERT_TRUE(Open(H2, 1000));
  ASSERT_TRUE(IsHttpServerRunning());
  ASSERT_TRUE(m_player->PlayerQuickTimer());
  ASSERT_NE(m_player->myMovieViewController(), nullptr) << "a running server plays at once";
  EXPECT_EQ(m_player->myMovieViewController()->moviePlayerController()->contentURL(),
            "http://127.0.0.5:" + std::to_string(port) + "/" + H2 + ".mp4");
  ASSERT_TRUE(PlaysUntilFinished(15));
  EXPECT_EQ(GetHttpServerPort(), port);
  EXPECT_EQ(m_reasons.size(), 2u);
  EXPECT_NEAR(LastPts(), 0.96, 0.1);
}

TEST_F(MoviePathTest, UserStopFinishesOnceAtTheNextTurnAndPauseHolds) {
  m_app.downloaded = true;
  if (CachedFilm(H1, 3).empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_TRUE(Open(H1, 1000));
  ASSERT_TRUE(m_player->PlayerQuickTimer());
  ASSERT_TRUE(PumpUntil([&] { return m_display->PictureCount() >= 5; }, 10 * playertest::kTimingScale));
  MovieViewControll* view = m_player->myMovieViewController();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->playIsPrepare());
  EXPECT_GT(view->GetDuration(), 2.9);
  EXPECT_GE(view->Getplayable(), view->GetCurTime());

  // Pause: the position holds and no picture follows; the toggle resumes.
  m_player->Do_Pause();
  EXPECT_FALSE(m_player->isPlay());
  EXPECT_EQ(m_player->qtPlayerStat(), 2);
  Pump(0.1);
  const double held = view->GetCurTime();
  const size_t pictures = m_display->PictureCount();
  Pump(0.4);
  EXPECT_NEAR(view->GetCurTime(), held, 0.02);
  EXPECT_LE(m_display->PictureCount(), pictures + 1);
  // Paused, the 10 ms timer rests: nothing is due until a play or a seek. (It rests within a turn
  // or two; the wait allows for a machine so busy that a second went by between turns.)
  const std::shared_ptr<MoviePlayer> movie = view->moviePlayerController();
  ASSERT_NE(movie, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return !movie->tickingForTest(); }, 3 * playertest::kTimingScale));
  m_player->Do_Pause();
  EXPECT_TRUE(m_player->isPlay());
  EXPECT_TRUE(movie->tickingForTest());
  ASSERT_TRUE(PumpUntil([&] { return view->GetCurTime() > held + 0.2; }, 5 * playertest::kTimingScale));

  // A seek while paused shows the target's picture, holds there and rests again; a play goes on
  // from the target.
  m_player->Do_Pause();
  EXPECT_TRUE(PumpUntil([&] { return !movie->tickingForTest(); }, 3 * playertest::kTimingScale));
  m_display->Clear();
  view->DoSeek(2.0);
  ASSERT_TRUE(PumpUntil([&] { return m_display->PictureCount() >= 1; }, 5 * playertest::kTimingScale));
  EXPECT_NEAR(m_display->Pictures().front().pts, 2.0, 0.08);
  EXPECT_TRUE(PumpUntil([&] { return !movie->tickingForTest(); }, 3 * playertest::kTimingScale));
  Pump(0.3);
  EXPECT_LE(m_display->PictureCount(), 2u);
  EXPECT_NEAR(view->GetCurTime(), 2.0, 0.1);
  EXPECT_FALSE(m_player->isPlay());
  m_player->Do_Pause();
  ASSERT_TRUE(PumpUntil([&] { return view->GetCurTime() > 2.2; }, 5 * playertest::kTimingScale));

  // A stop: nothing is posted inside it; the next loop turn posts it, once.
  const double before = PlayerNow();
  view->DoStop();
  EXPECT_LT(PlayerNow() - before, 1.0 * playertest::kTimingScale);
  EXPECT_TRUE(m_reasons.empty());
  Pump(0.05);
  EXPECT_EQ(m_reasons, std::vector<int>{MoviePlayer::kFinishUserExited});
  EXPECT_EQ(view->GetCurTime(), 0);
  Pump(3.5);  // past the film's end: no second report
  EXPECT_EQ(m_reasons.size(), 1u);
  view->DoStop();
  Pump(0.05);
  EXPECT_EQ(m_reasons.size(), 1u);
}

TEST_F(MoviePathTest, SliderSeeksAndFiveSecondSteps) {
  m_app.downloaded = true;
  if (CachedFilm(H1, 12).empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_TRUE(Open(H1, 1000));
  // Seeks before the movie view exists are dropped.
  m_player->fiveForwardsAction();
  ASSERT_TRUE(m_player->PlayerQuickTimer());
  ASSERT_TRUE(PumpUntil([&] { return m_display->PictureCount() >= 3; }, 10 * playertest::kTimingScale));
  MovieViewControll* view = m_player->myMovieViewController();
  ASSERT_NE(view, nullptr);

  struct Step {
    const char* what;
    std::function<void()> act;
    double target;
  };
  const Step steps[] = {
      {"slider to 6",
       [] {
         ui::NotificationCenter::defaultCenter().post(player::kChangeTimePositionKey, nullptr,
                                                      ui::Value(ui::Dictionary{{player::kChangeTimePositionKey, 6.0}}));
       },
       6.0},
      {"five forwards", [this] { m_player->fiveForwardsAction(); }, 11.0},
      {"five backwards", [this] { m_player->fiveBackwardsAction(); }, 6.0},
      {"slider to 1.5",
       [] {
         ui::NotificationCenter::defaultCenter().post(player::kChangeTimePositionKey, nullptr,
                                                      ui::Value(ui::Dictionary{{player::kChangeTimePositionKey, 1.5}}));
       },
       1.5},
  };
  for (const Step& s : steps) {
    // Each step from a settled position after the previous one.
    ASSERT_TRUE(PumpUntil([&] { return view->GetCurTime() > 0 && m_display->PictureCount() > 0; }, 5));
    const double from = view->GetCurTime();
    m_display->Clear();
    s.act();
    const double asked = m_player->DoSeekPos();
    // The steps count from where the film stood (within the time the step took to arrive).
    if (std::string(s.what).find("five") != std::string::npos) {
      EXPECT_NEAR(asked, s.target, 0.6) << s.what << " from " << from;
    } else {
      EXPECT_DOUBLE_EQ(asked, s.target) << s.what;
    }
    EXPECT_DOUBLE_EQ(view->GetCurTime(), asked) << s.what << ": the target is reported until the seek lands";
    ASSERT_TRUE(PumpUntil([&] { return m_display->PictureCount() >= 2; }, 5 * playertest::kTimingScale)) << s.what;
    // Accurate: the first picture shown is the target's.
    EXPECT_NEAR(m_display->Pictures().front().pts, asked, 0.08) << s.what;
    // Landed: the position runs on from the target.
    EXPECT_TRUE(PumpUntil([&] { return view->GetCurTime() > asked + 0.1; }, 3 * playertest::kTimingScale)) << s.what;
  }
  EXPECT_TRUE(m_reasons.empty());
}

TEST_F(MoviePathTest, TwoStartsMakeOneServerAndAStopLetsTheNextFilmStartItAgain) {
  m_app.downloaded = true;
  if (CachedFilm(H1, 1).empty() || CachedFilm(H2, 1).empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_TRUE(Open(H1, 1000));
  std::shared_ptr<MyPlayer> first = m_player;
  auto display2 = std::make_shared<RecordingDisplaySink>();
  PlayerBackends backends;
  backends.audio_output = &playertest::PacedAudioOutput::Create;
  std::shared_ptr<MyPlayer> second =
      MyPlayer::InitWithMovePath2(Link("film.mp4", 1000, H2), "77002", "", display2, 0, &m_app, backends);
  ASSERT_NE(second, nullptr);
  // Both asked before the server listens: neither blocks, one server serves both.
  const double t0 = PlayerNow();
  ASSERT_TRUE(first->PlayerQuickTimer());
  ASSERT_TRUE(second->PlayerQuickTimer());
  EXPECT_LT(PlayerNow() - t0, 0.5 * playertest::kTimingScale);
  ASSERT_TRUE(PumpUntil([&] { return m_reasons.size() == 2; }, 15 * playertest::kTimingScale));
  EXPECT_EQ(m_reasons, (std::vector<int>{MoviePlayer::kFinishPlaybackEnded, MoviePlayer::kFinishPlaybackEnded}));
  EXPECT_EQ(first->myMovieViewController()->moviePlayerController()->contentURL().substr(0, 20),
            second->myMovieViewController()->moviePlayerController()->contentURL().substr(0, 20));
  // The second film was shown as it played (its 25 pictures, less those a busy machine makes the
  // player drop as late: 7 were left once under the thread checker among other busy tests).
  EXPECT_GE(display2->PictureCount(), 3u);

  // The stop of the server ends; a later film starts it again, on the address the settings give.
  const double s0 = PlayerNow();
  second->StopQTPlayer();
  EXPECT_LT(PlayerNow() - s0, 3.0 * playertest::kTimingScale);
  EXPECT_FALSE(IsHttpServerRunning());
  EXPECT_EQ(second->qtPlayerStat(), 3);
  second.reset();
  first.reset();
  m_player.reset();
  m_display->Clear();
  ui::UserDefaults::resetStandardForTest();
  ASSERT_TRUE(ui::UserDefaults::standard().set(kLocalHttpServerKey, "127.0.0.7:0"));
  ASSERT_TRUE(Open(H1, 1000));
  ASSERT_TRUE(m_player->PlayerQuickTimer());
  ASSERT_TRUE(PumpUntil([&] { return m_reasons.size() == 3; }, 15 * playertest::kTimingScale));
  EXPECT_EQ(GetHttpServerHost(), "127.0.0.7");
  EXPECT_EQ(m_player->myMovieViewController()->moviePlayerController()->contentURL().rfind("http://127.0.0.7:", 0), 0u);
  ui::UserDefaults::standard().remove(kLocalHttpServerKey);
  ui::UserDefaults::resetStandardForTest();
  EXPECT_EQ(m_reasons.back(), MoviePlayer::kFinishPlaybackEnded);
  EXPECT_GT(m_display->PictureCount(), 10u);
}

TEST_F(MoviePathTest, FilmStillArrivingIsServedAtItsFullLength) {
  const std::string made =
      playertest::MakeFilm(Work(), {"arriving.mp4", 3, "libx264", "aac", 25, 25, 44100, 2, true, false, "", "160x120"});
  if (made.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  const mediatest::Bytes film = mediatest::ReadFileBytes(made);
  m_engine.m_nextFilmData = film;
  ASSERT_TRUE(Open(H1, film.size()));
  mediatest::FakeFileSession* session = m_engine.m_sessions[H1].get();
  ASSERT_NE(session, nullptr);
  // A third has arrived; on disk lies a short file, as the engine's cache file would be.
  const size_t third = film.size() / 3;
  session->m_available = third;
  const std::string cached = Utilities::changeFilePathToSandbox() + "/" + H1 + ".mp4";
  ASSERT_TRUE(mediatest::WriteFileBytes(cached, mediatest::Bytes(film.begin(), film.begin() + third)));
  // The requests below come before the player's: a request of this test while the player reads
  // would end the player's, as any newer request for the film does. The movie view starts from
  // the main loop, which turns only once they have been answered.
  ServerStartGate gate;
  ASSERT_TRUE(m_player->PlayerQuickTimer());
  ASSERT_EQ(m_player->myMovieViewController(), nullptr) << "the server was up before the film asked for it";
  gate.Open();
  ASSERT_TRUE(WaitHttpServerStarted(10));

  // The server answers the whole film's length, and the bytes that have arrived.
  const std::string path = "/" + H1 + ".mp4";
  Reply head = Ask("HEAD " + path + " HTTP/1.1");
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: " + std::to_string(film.size())), std::string::npos) << head.head;
  Reply part = Ask("GET " + path + " HTTP/1.1\r\nRange: bytes=100-199");
  EXPECT_EQ(part.status, 206);
  EXPECT_NE(part.head.find("Content-Range: bytes 100-199/" + std::to_string(film.size())), std::string::npos);
  EXPECT_TRUE(part.body == std::string(film.begin() + 100, film.begin() + 200));
  EXPECT_EQ(Ask("GET " + path + " HTTP/1.1\r\nRange: bytes=" + std::to_string(film.size()) + "-").status, 416);

  // The rest arrives a little later; the film plays whole, to its real end.
  ui::RunLoop::postAfter(0.5, [session, &film] { session->m_available = film.size(); });
  ASSERT_TRUE(PlaysUntilFinished(20));
  EXPECT_EQ(m_reasons, std::vector<int>{MoviePlayer::kFinishPlaybackEnded});
  EXPECT_NEAR(LastPts(), 2.96, 0.1);
  EXPECT_GT(m_display->PictureCount(), 50u);
  // The whole film, once all of it has arrived: the server holds a request for bytes still to
  // come until they come, and they come on this thread's loop, which a request here would block.
  ASSERT_TRUE(PumpUntil([&] { return session->m_available.load() == film.size(); }, 5));
  const Reply whole = Ask("GET " + path + " HTTP/1.1");
  EXPECT_TRUE(whole.body == std::string(film.begin(), film.end()));
}

TEST_F(MoviePathTest, BadHashesAndAddressesRefused) {
  // A link whose hash is no hash text makes no cache path and no player.
  EXPECT_EQ(MyPlayer::InitWithMovePath2("vxfilm://hashid=../../../../tmp/ABCDEFGHIJKLMNOPQRSTUVW|name=a.mp4|size=9",
                                        "1", "", nullptr, 0, &m_app),
            nullptr);
  EXPECT_TRUE(m_engine.m_downloads.empty());
  EXPECT_FALSE(HttpServerAddFilm("../ABCDEFGHIJKLMNOPQRSTUVWXYZ2345", 1));
  EXPECT_FALSE(HttpServerAddFilm("ABCDEFGHIJKLMNOPQRSTUVWXYZ23456", 1));
  EXPECT_FALSE(HttpServerAddFilm(H1.c_str(), 0));
  EXPECT_TRUE(HttpServerAddFilm(H1.c_str(), 12345));  // a number that names no sink: served from disk
  for (const char* host : {"0.0.0.0", "192.168.1.2", "localhost", "127.0.0.1.5", ""})
    EXPECT_FALSE(SetHttpServerHost(host)) << host;
  EXPECT_EQ(GetHttpServerHost(), kHost);
  // A movie view given a text that does not parse plays nothing.
  MovieViewControll view({0, 0, 320, 480}, {});
  for (const char* text : {"", "no scheme", "://x", "http ://x", "1http://x"}) {
    view.playStreamURL(text);
    EXPECT_EQ(view.moviePlayerController(), nullptr) << text;
  }
  EXPECT_EQ(view.GetCurTime(), 0);
  EXPECT_EQ(view.GetDuration(), 0);
  EXPECT_FALSE(view.playIsPrepare());
  view.DoPlay();
  view.DoSeek(3);
}

TEST_F(MoviePathTest, StreamPlaylistsAndUnreachableFilms) {
  // An "M3U8" path is a stream; the local film's URL is not.
  MovieViewControll view({0, 0, 320, 480}, {m_display, &playertest::PacedAudioOutput::Create, {}});
  view.playStreamURL("http://127.0.0.5:1/list.M3U8?x=1");
  ASSERT_NE(view.moviePlayerController(), nullptr);
  EXPECT_EQ(view.moviePlayerController()->movieSourceType(), MoviePlayer::kSourceStreaming);
  EXPECT_EQ(view.movieFrame().width, 480);
  EXPECT_EQ(view.movieFrame().height, 320);
  // Nothing listens there: the play ends with an error, reported once.
  ASSERT_TRUE(PumpUntil([&] { return !m_reasons.empty(); }, 10));
  EXPECT_EQ(m_reasons, std::vector<int>{MoviePlayer::kFinishPlaybackError});
  view.playStreamURL("http://127.0.0.5:1/" + H1 + ".mp4");
  EXPECT_EQ(view.moviePlayerController()->movieSourceType(), MoviePlayer::kSourceUnknown);
  view.DoStop();
  Pump(0.05);
  EXPECT_LE(m_reasons.size(), 3u);
}

}  // namespace

namespace {

TEST(HttpByteRangeTest, Table) {
  struct Case {
    const char* header;
    long long size;
    int ret;
    long long first, last;
  };
  const Case cases[] = {
      {nullptr, 100, 0, 0, 0},          {"", 100, 0, 0, 0},
      {"bytes=0-9", 100, 1, 0, 9},      {"bytes=90-", 100, 1, 90, 99},
      {"bytes=90-500", 100, 1, 90, 99}, {"bytes=-10", 100, 1, 90, 99},
      {"bytes=-500", 100, 1, 0, 99},    {"bytes=100-", 100, -1, 0, 0},
      {"bytes=0-", 0, -1, 0, 0},        {"bytes=-5", 0, -1, 0, 0},
      {"bytes=9-3", 100, 0, 0, 0},      {"bytes=-0", 100, 0, 0, 0},
      {"bytes=-", 100, 0, 0, 0},        {"items=0-9", 100, 0, 0, 0},
      {"bytes=x-9", 100, 0, 0, 0},      {"bytes=99999999999999999999-", 100, 0, 0, 0},
      {"bytes= 5-6", 100, 1, 5, 6},     {"bytes=5-6,8-9", 100, 1, 5, 6},
  };
  for (const Case& c : cases) {
    long long first = 0, last = 0;
    EXPECT_EQ(ParseHttpByteRange(c.header, c.size, &first, &last), c.ret) << (c.header ? c.header : "null");
    if (c.ret == 1) {
      EXPECT_EQ(first, c.first) << c.header;
      EXPECT_EQ(last, c.last) << c.header;
    }
  }
}

}  // namespace
