// Opening and path choice against the engine double: link kinds, containers, start positions,
// the finished local copy, refused and over-long links, the application object's bookkeeping,
// buffering texts, download figures, the part notifications, and the stops of each path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>

#include "../media/MediaTestSupport.h"
#include "PlayerTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/MediaNotifications.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/downloader/BlockMap.h"
#include "player/PlayerNotifications.h"
#include "port/PortLog.h"
#include "ui/NotificationCenter.h"
#include "ui/Paths.h"

namespace {

// Default film hash of the fixture: Link, Session and CachePath all use it unless told otherwise.
// The engine double keeps its sessions by hash, so a test that needs a second film while this
// one's session may still exist passes a hash that differs in its first letter.
const std::string H = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string Link(const std::string& name, unsigned long long size = 1048576, const std::string& hash = H) {
  return "vxfilm://hashid=" + hash + "|name=" + name + "|size=" + std::to_string(size);
}

// True for a folder as well as a file; a failing stat, for whatever reason, counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Opens players against the engine double without running their event loop. The tests call the
// timer's and the stop's methods by hand, and the run loop turns only inside Pump and PumpUntil. A
// test that stops a player therefore invalidates its timer itself first.
class OpeningTest : public playertest::PlayerTest {
 protected:
  // The double goes in before a test can open a link, so each film session lands in m_engine,
  // where the tests can look at it. The layer holds a pointer to this member, which TearDown has
  // to take back.
  void SetUp() override {
    PlayerTest::SetUp();
    CTransmitLayerSink::SetEngineForTest(&m_engine);
    m_downloader = std::make_unique<VXFilmOffLineDownLoad>();  // completes film destructions
  }
  // The order matters: pending work is dropped, the destroy threads are joined, the loop gets a
  // turn, and only then do the transmit layer, the double and the downloader go, so that nothing
  // still running reaches an object already gone.
  void TearDown() override {
    ui::RunLoop::resetForTest();  // a failed test's pending checks go with it
    // Destructions under way finish first (the double reports them on threads of its own).
    for (auto& [hash, session] : m_engine.m_sessions) session->JoinDestroyThread();
    // Gives completions reported by the joined threads a turn of the loop while the downloader
    // that handles them still exists.
    Pump(0.05);
    gTransmitLayerSinker.ExitInstance();
    CTransmitLayerSink::SetEngineForTest(nullptr);
    m_downloader.reset();
    Pump(0.05);
    PlayerTest::TearDown();
  }
  // The id 77001 turns up again in the calls the application object records. A refused opening
  // returns null; m_app and m_engine belong to the fixture and outlive the player returned.
  std::shared_ptr<MyPlayer> Open(const std::string& link, double start = 0) {
    return MyPlayer::InitWithMovePath2(link, "77001", "", m_display, start, &m_app);
  }
  // The pointer is borrowed from the double's map, and is null when the engine was never asked for
  // that hash.
  mediatest::FakeFileSession* Session(const std::string& hash = H) {
    auto it = m_engine.m_sessions.find(hash);
    return it == m_engine.m_sessions.end() ? nullptr : it->second.get();
  }
  // Cache files are named by the hash, not by the film's name: film.mp4 is kept as H + ".mp4".
  // This always uses H, so it does not fit links made with another hash.
  std::string CachePath(const std::string& suffix) { return Utilities::changeFilePathToSandbox() + "/" + H + suffix; }

  mediatest::FakeEngine m_engine;
  std::unique_ptr<VXFilmOffLineDownLoad> m_downloader;
  playertest::FakeAppDelegate m_app;
  std::shared_ptr<RecordingDisplaySink> m_display = std::make_shared<RecordingDisplaySink>();
};

// One link and what its opening must give. An empty input_suffix marks a plain path or URL, which
// selects the other set of checks in the loop.
struct PathCase {
  std::string link;
  int path;
  double start;              // the start position kept, asked for 120.5
  std::string input_suffix;  // the cache file's suffix for film links
  bool ffmpeg;               // setIsFFmpeg:1 sent
};

// All eight film links carry the same hash, so each case must stop its player and see its session
// gone before the next one opens.
TEST_F(OpeningTest, PathChoiceByLinkKindAndContainer) {
  // For film links the name's ending decides, in either case of letters: mkv, mka and flv take
  // path 2, mp4 path 1, the rest path 0. A plain path or URL takes path 0 even when it ends in
  // .mkv. The link after "see " shows that a film link is also found inside other text.
  const PathCase cases[] = {
      {Link("a.mkv"), 2, 120.5, ".mkv", false},
      {Link("A.MKV"), 2, 120.5, ".mkv", false},
      {Link("b.mka"), 2, 120.5, ".mkv", false},
      {Link("c.flv"), 2, 120.5, ".flv", false},
      {Link("d.mp4"), 1, 120.5, ".mp4", true},
      {Link("e.avi"), 0, 120.5, ".unkonwn", true},
      {Link("f.rmvb"), 0, 120.5, ".rmvb", true},
      {"see vxfilm://hashid=" + H + "|name=g.rmvb|size=9", 0, 120.5, ".rmvb", true},
      {"/films/plain.mkv", 0, 120.5, "", false},
      {"http://127.0.0.1:1/a.mkv", 0, 120.5, "", false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.link);
    // Without this, a setIsFFmpeg:1 left from the case before would satisfy the check for this
    // one.
    m_app.calls.clear();
    auto player = Open(c.link, 120.5);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetPlayerType(), c.path);
    EXPECT_DOUBLE_EQ(player->StartSeekPos(), c.start);
    EXPECT_EQ(m_app.Called("setIsFFmpeg:1"), c.ffmpeg);
    if (c.input_suffix.empty()) {
      EXPECT_EQ(player->URLType(), 0);
      EXPECT_EQ(player->InputName(), c.link);
      EXPECT_FALSE(m_app.Called("setIsFFmpeg:0")) << "a plain URL leaves the flag alone";
    } else {
      EXPECT_EQ(player->URLType(), 2);
      EXPECT_EQ(player->CurrHashID(), H);
      EXPECT_EQ(player->LocalSaveFilePath(), CachePath(c.input_suffix));
      ASSERT_NE(player->FileSessionSink(), nullptr);
      EXPECT_EQ(player->FileSessionSink()->GetPlayerType(), c.path);
      EXPECT_EQ(player->FileSessionSink()->GetDeleteCacheFileAfterStopPlay(), 0);
      // rfind with position 0 tests for a prefix: the input name is the scheme, the cache file's
      // path and "//", with more allowed to follow.
      EXPECT_EQ(player->InputName().rfind("vxfilm://" + CachePath(c.input_suffix) + "//", 0), 0u);
      EXPECT_EQ(player->TaskType(), 1);
      EXPECT_EQ(player->TranscodecDuration(), 30);
      // Only the decoder path has a stream state right after opening; paths 1 and 2 must leave it
      // null.
      EXPECT_EQ(player->cur_stream() != nullptr, c.path == 0);
      // Stop as the application object would, so the next case gets a new engine session.
      if (player->currentTimer()) player->currentTimer()->invalidate();
      // Path 2 has a stop of its own; paths 0 and 1 share the decoder's.
      if (c.path == 2) player->StopAVPlayer();
      else player->StopFFMpegPlayer();
      // The destruction ends on another thread and is completed through the loop. Opening the same
      // hash earlier could meet the old session.
      ASSERT_TRUE(PumpUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(H) == nullptr; }, 10));
    }
  }
  // Film names, next and previous parts asked for every film link.
  EXPECT_EQ(m_engine.m_queries.size(), 3u * 8u);
  EXPECT_EQ(m_engine.m_queries[0], "name|1048576|" + H);
  EXPECT_EQ(m_engine.m_queries[1], "next|1048576|" + H + "|a.mkv");
  EXPECT_EQ(m_engine.m_queries[2], "back|1048576|" + H + "|a.mkv");
}

TEST_F(OpeningTest, BookkeepingThroughTheApplicationObject) {
  m_app.tall = true;
  m_app.lockScreen = "1";
  // A negative start position is taken as 0.
  auto player = Open("/films/a.mkv", -5);
  ASSERT_NE(player, nullptr);
  EXPECT_DOUBLE_EQ(player->StartSeekPos(), 0);
  // The comparison is exact, so an added, missing or reordered call fails. It has to come before
  // the further openings below, which record into the same m_app.
  const std::vector<std::string> want = {
      "setVideoPlayID:77001", "removeLastHistory:77001", "videoEpisodeInfo:77001", "setNowVideoImgLink:img:77001",
      "initNextBeforePart",   "setIdleTimerDisabled:1",  "setPlayBtnNormal",       "setTabBarAlpha:0",
      "singleControlTap"};
  EXPECT_EQ(m_app.calls, want);
  EXPECT_EQ(m_display->ImageNames(), std::vector<std::string>{"iPhone5Waiting.png"});
  EXPECT_EQ(m_display->ContentModes(), std::vector<ContentMode>{ContentMode::kAspectFit});
  // 3e9 does not fit a 32-bit int, whose maximum is 2147483647; such a start also becomes 0.
  EXPECT_DOUBLE_EQ(Open("/films/a.mkv", 3e9)->StartSeekPos(), 0);
  // No display view: the opening goes on without one.
  EXPECT_NE(MyPlayer::InitWithMovePath2("/films/a.mkv", "1", "", nullptr, 0, &m_app), nullptr);
}

// Two openings with the same hash and the same "downloaded" record; only the presence of the cache
// file differs.
TEST_F(OpeningTest, FinishedLocalCopyOrEngine) {
  // The record says complete and the file is there: it plays from the file, no engine session.
  m_app.downloaded = true;
  // 1000 random bytes are enough, though the link says 1048576: the opening takes the file without
  // comparing its size or reading a film from it.
  mediatest::WriteFileBytes(CachePath(".mp4"), mediatest::RandomBytes(1000, 1));
  auto local = Open(Link("film.mp4"));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->InputName(), CachePath(".mp4"));
  EXPECT_EQ(local->TaskType(), 0);
  EXPECT_TRUE(local->Mp4FileDownloadComplete());
  EXPECT_EQ(local->FileSessionSink(), nullptr);
  EXPECT_TRUE(m_engine.m_downloads.empty());
  local.reset();

  // The record says complete but the file is gone: the engine again, and 100 % reported.
  auto fetched = Open(Link("film.rmvb"));
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(m_engine.m_downloads.size(), 1u);
  EXPECT_EQ(fetched->TaskType(), 1);
  EXPECT_TRUE(fetched->isDownLoadOK());
  ui::Value percent;
  ui::ScopedObservation obs;
  obs.observe(player::kCurrentProgessTimeNotify,
              [&](const ui::Notification& n) { percent = n[player::kDownloadPercentShowKey]; });
  // The two figures are set apart on purpose: setCurrentInfo reports 100 because the record says
  // complete, while GetDownloadSpeed passes on the session's 40.
  Session()->m_nFlowPercent = 40;
  fetched->setCurrentInfo();
  EXPECT_EQ(percent.floatValue(), 100.0f);
  // The engine's own figures.
  const auto figures = fetched->GetDownloadSpeed();
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ((*figures)[player::kSpeedShowKey].intValue(), 1234);
  EXPECT_EQ((*figures)[player::kDownloadPercentShowKey].floatValue(), 40.0f);
}

TEST_F(OpeningTest, APlainUrlShowsTheHttpDownloadersSpeed) {
  auto player = Open("http://127.0.0.1:1/a.ts");
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(player->GetPlayerType(), MyPlayer::kPathDecoder);
  {
    // The speed is a global shared with the HTTP downloader, so it is written under that
    // downloader's mutex.
    std::lock_guard<std::recursive_mutex> g(downloader::speed_mutexer);
    downloader::g_downloadSpeed = 321;
  }
  const auto figures = player->GetDownloadSpeed();
  // Put back before the assertions, since a failing ASSERT leaves the test and later tests would
  // see 321.
  downloader::g_downloadSpeed = 0;
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ((*figures)[player::kSpeedShowKey].intValue(), 321);
  EXPECT_EQ((*figures)[player::kDownloadPercentShowKey].floatValue(), 0.0f);
  player->currentTimer()->invalidate();
  player->StopFFMpegPlayer();
}

TEST_F(OpeningTest, RefusedOpenings) {
  // The engine refuses the film.
  m_engine.m_bRefuse = true;
  EXPECT_EQ(Open(Link("a.rmvb")), nullptr);
  m_engine.m_bRefuse = false;
  // A link with no film in it.
  EXPECT_EQ(Open("vxfilm://hashid=NOTAHASH|name=a.rmvb|size=10"), nullptr);
  // Links longer than the player's buffers; nothing reaches the engine.
  const size_t downloads = m_engine.m_downloads.size();
  // The hash, name and size are valid here; only the length, over 1100 characters, causes the
  // refusal.
  EXPECT_EQ(Open(Link("a.rmvb") + std::string(1100, 'x')), nullptr);
  EXPECT_EQ(Open("/films/" + std::string(1100, 'y') + ".mkv"), nullptr);
  // The accepted path has 911 characters, the refused one above it 1111, so the limit lies between
  // the two.
  EXPECT_NE(Open("/films/" + std::string(900, 'y') + ".mkv"), nullptr);
  EXPECT_EQ(m_engine.m_downloads.size(), downloads);
  // A cache path that would not fit: the home folder itself is very deep.
  std::string deep = m_home;
  while (deep.size() < 1000) deep += "/" + std::string(60, 'd');
  ASSERT_TRUE(ui::Paths::createFolder(deep));
  // The home is now 1000 characters or a little more, so the cache path built from it is too long
  // although the link itself is short.
  ui::Paths::setHomeForTest(deep);
  ASSERT_TRUE(ui::Paths::ensureFolders());
  EXPECT_EQ(Open(Link("a.rmvb")), nullptr);
  EXPECT_EQ(m_engine.m_downloads.size(), downloads);
  // Later steps, TearDown included, get the normal home folder back.
  ui::Paths::setHomeForTest(m_home);
}

TEST_F(OpeningTest, BufferingPartsAndDestroyNotifications) {
  auto player = Open(Link("a.rmvb"));
  ASSERT_NE(player, nullptr);
  auto& center = ui::NotificationCenter::defaultCenter();
  // One value for each form of the report: 0 gives the loading text, 37 the text with the figure,
  // and 100 clears the flag and carries no text at all.
  for (int v : {0, 37, 100})
    center.post(media::kBufferingNotify, nullptr, ui::Value(ui::Dictionary{{media::kBufferingKey, v}}));
  ASSERT_EQ(m_app.buffers.size(), 3u);
  EXPECT_TRUE(m_app.buffers[0][player::kBufferKey].boolValue());
  EXPECT_EQ(m_app.buffers[0][player::kBufferPercentKey].stringValue(), "加载中...");
  EXPECT_EQ(m_app.buffers[1][player::kBufferPercentKey].stringValue(), "缓冲 37%");
  EXPECT_FALSE(m_app.buffers[2][player::kBufferKey].boolValue());
  EXPECT_FALSE(m_app.buffers[2].contains(player::kBufferPercentKey));

  EXPECT_FALSE(player->isExistNext());
  // News of a previous part must not switch on the next one; only nextKey does.
  center.post(media::kP2PVideoInfoNotify, nullptr, ui::Value(ui::Dictionary{{media::kP2PVideoKey, "beforeKey"}}));
  EXPECT_FALSE(player->isExistNext());
  center.post(media::kP2PVideoInfoNotify, nullptr, ui::Value(ui::Dictionary{{media::kP2PVideoKey, "nextKey"}}));
  EXPECT_TRUE(player->isExistNext());

  // The decoder's destroy notification alone, without a stop call, must ask the engine once to end
  // the session and mark the task deleted.
  center.post(player::kFFmpegPlayerDestroyNotify);
  EXPECT_EQ(Session()->m_nDestroyRequest.load(), 1);
  EXPECT_EQ(player->FileSessionSink()->GetCurTaskHaveDelete(), 1);

  // A Matroska film (path 2) does not listen for buffering of the decoder.
  auto mkv = Open(Link("b.mkv", 1048576, "BBCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
  m_app.buffers.clear();
  // The first player does listen for buffering, so it has to go before the post; otherwise its
  // report would hide what the Matroska player does.
  player.reset();
  center.post(media::kBufferingNotify, nullptr, ui::Value(ui::Dictionary{{media::kBufferingKey, 5}}));
  EXPECT_TRUE(m_app.buffers.empty());
}

// The player's progress lines (the opening, the film named, buffering, the session's end) are
// diagnostics: a program's run without -v (the warning level) shows none of them, on either
// stream, while a refused link still reaches the user; at the info level they all appear.
TEST_F(OpeningTest, ProgressLinesOnlyAtTheInfoLevelRefusalsAlways) {
  const std::string refusal = "InitWithMovePath2: the link names no film";
  // The log level is global to the process, so each round puts it back before checking anything.
  const int saved = port::GetLogLevel();
  auto& center = ui::NotificationCenter::defaultCenter();
  for (int level : {port::kLogWarning, port::kLogInfo}) {
    SCOPED_TRACE(level);
    // The first round leaves its film's session being destroyed; a hash of its own gives the
    // second round a new session and lets its lines be told apart.
    const std::string hash = level == port::kLogInfo ? "CBCDEFGHIJKLMNOPQRSTUVWXYZ234567" : H;
    const std::vector<std::string> progress = {"InitWithMovePath2\n",
                                               "*****OutHashID***** " + hash,
                                               "start player ......vxfilm://",
                                               "加载中...",
                                               "缓冲中37",
                                               "缓冲完毕",
                                               "ffmpegplayerdestroyfilesession"};
    port::SetLogLevel(level);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto player = Open(Link("a.rmvb", 1048576, hash));
    // EXPECT, not ASSERT: returning here would leave both captures running and the log level
    // changed.
    EXPECT_NE(player, nullptr);
    for (int v : {0, 37, 100})
      center.post(media::kBufferingNotify, nullptr, ui::Value(ui::Dictionary{{media::kBufferingKey, v}}));
    center.post(player::kFFmpegPlayerDestroyNotify);
    EXPECT_EQ(Open("vxfilm://hashid=NOTAHASH|name=a.rmvb|size=10"), nullptr);
    // Dropped while the captures still run, so that whatever the player prints as it goes is
    // checked too.
    player.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    port::SetLogLevel(saved);
    for (const std::string& line : progress) {
      EXPECT_EQ(out.find(line), std::string::npos) << line;
      // Both directions are checked at once: each line must be missing from stderr at the warning
      // level and present at the info level. Stdout stays free of them at both.
      EXPECT_EQ(err.find(line) != std::string::npos, level >= port::kLogInfo) << line << " in:\n" << err;
    }
    EXPECT_NE(err.find(refusal), std::string::npos) << err;
  }
}

// The round that ends its session comes first. The second leaves its session alive on purpose, and
// TearDown clears it away.
TEST_F(OpeningTest, StopsEndTheEngineSessionUnlessTheFilmIsDownloading) {
  for (bool inTransfer : {false, true}) {
    SCOPED_TRACE(inTransfer);
    m_app.inTransfer = inTransfer;
    auto player = Open(Link("a.rmvb"));
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->stopFileSessionAfterPlay(), !inTransfer);
    // A borrowed pointer, taken before the stop. It is read before the loop is pumped, because
    // pumping lets the finished destruction remove the sink.
    CFileSessionSink* sink = player->FileSessionSink();
    player->currentTimer()->invalidate();
    player->StopFFMpegPlayer();
    EXPECT_EQ(sink->GetStopCurReadTask(), 1);
    EXPECT_EQ(sink->GetDestroyTaskFlag(), inTransfer ? 0 : 1);
    EXPECT_EQ(Session()->m_nDestroyRequest.load(), inTransfer ? 0 : 1);
    EXPECT_TRUE(player->Quit());
    EXPECT_EQ(m_app.tabBarAlpha, 1.0);
    // While the film is downloading the sink stays registered, so waiting for it to go would only
    // run into the time limit.
    if (!inTransfer) {
      ASSERT_TRUE(PumpUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(H) == nullptr; }));
    }
  }
}

TEST_F(OpeningTest, MovieAndSegmentPathsBeforeTheirStartMessages) {
  auto mp4 = Open(Link("a.mp4"));
  ASSERT_NE(mp4, nullptr);
  EXPECT_FALSE(mp4->isPlay());  // before its start (MoviePathTest plays it)
  // Its timer reports the download figures only and writes the start as resume position.
  ui::Value info;
  ui::ScopedObservation obs;
  obs.observe(player::kCurrentProgessTimeNotify, [&](const ui::Notification& n) { info = n.userInfo; });
  // Called by hand in place of the timer. The film has not started, so the report holds the
  // download percentage alone, with no position or duration.
  mp4->setCurrentInfo();
  ASSERT_TRUE(info.isDictionary());
  EXPECT_EQ(info.dictionary()->keys(), std::vector<std::string>{player::kDownloadPercentShowKey});
  EXPECT_EQ(m_app.playTimes.back()[player::kPlayTimeKey].stringValue(), "0:0:0");
  mp4->currentTimer()->invalidate();
  mp4.reset();

  // The MP4 film was dropped without a stop, so its session still holds H; the Matroska film needs
  // another hash.
  const std::string hash2 = "CBCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  auto mkv = Open(Link("a.mkv", 1048576, hash2), 42);
  ASSERT_NE(mkv, nullptr);
  EXPECT_EQ(mkv->Mp4DocumentPath(), ui::Paths::tmp() + "mp4Documents/" + hash2);
  EXPECT_TRUE(Exists(mkv->Mp4DocumentPath()));
  // Emptied so that the MP4 player's report cannot be taken for one from the Matroska player.
  info = ui::Value();
  const size_t times = m_app.playTimes.size();
  mkv->setCurrentInfo();
  EXPECT_TRUE(info.isNull()) << "no queue player: nothing reported";
  EXPECT_EQ(m_app.playTimes.size(), times);
  // With no queue player yet there is nothing to step through; the user gets the "preparing data"
  // text instead.
  mkv->fiveForwardsAction();
  EXPECT_EQ(m_app.buffers.back()[player::kBufferPercentKey].stringValue(), "准备数据中");
  mkv->currentTimer()->invalidate();
  mkv->StopAVPlayer();
  // The opening created this folder for the film's segments, named by the hash; the stop has to
  // remove it and ask the engine once to end the session.
  EXPECT_FALSE(Exists(mkv->Mp4DocumentPath()));
  EXPECT_EQ(Session(hash2)->m_nDestroyRequest.load(), 1);
}

}  // namespace
