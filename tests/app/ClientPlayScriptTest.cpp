// The client playing a film that a seeding vexo-peer serves, run headless with --script against
// the feed double, the query and tracker doubles in this process: the phone turns to landscape
// for the film, so the film and its controls stand upright, and back when the player ends; a
// film plays while its download runs, in both orders (play at once, or play a running
// download), the download ends in the offline list as "任务完成" and the history keeps where the
// user stopped. The seeder waits stopped until a script's "frame seed-on" mark, so the download
// is sure to be under way when the film starts.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientScriptFixture.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "support/ChildProcess.h"
#include "support/FilmMaker.h"
#include "ui/Paths.h"
#include "ui/view/Image.h"

#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

namespace {

class ClientPlayScriptTest : public apptest::ClientScriptFixture {
 protected:
  void SetUp() override {
    ClientScriptFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
#if !defined(VEXO_PEER_BIN)
    GTEST_SKIP() << "vexo-peer is not built";
#else
    if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
    const std::string work = home_ + "/work";
    ASSERT_TRUE(ui::Paths::createFolder(work));
    // A minute of still colour bars (no moving parts, so pictures of it compare) with a tone.
    const std::string film = testsupport::MakeFilm(work, "film.avi", 60, "4", "smptebars");
    if (film.empty()) GTEST_SKIP() << "no ffmpeg to make the film";
    peer_ = std::make_unique<mediatest::SeedingPeer>(cfg_);
    std::string why;
    ASSERT_TRUE(peer_->Seed(VEXO_PEER_BIN, work, {film}, &why)) << why;
    server_.SetLink("film", peer_->links().front());
#endif
  }
  void TearDown() override {
#if defined(VEXO_PEER_BIN)
    if (peer_) peer_->process().Signal(SIGCONT);
    peer_.reset();
#endif
    ClientScriptFixture::TearDown();
  }

  // Runs the client on the script, pointed at the seed's servers. With seedOnMark the seeder is
  // stopped first and goes on when the client prints "vexo: frame seed-on".
  bool runSeeded(const std::string& script, bool seedOnMark = false) {
#if !defined(VEXO_PEER_BIN)
    (void)script;
    (void)seedOnMark;
    return false;
#else
    const std::string s = cfg_.servers;
    const std::vector<std::string> extra{std::string(app::AppSettings::kQueryServerKey) + "=" + s + ":1865",
                                         std::string(app::AppSettings::kRegServerKey) + "=" + s + ":1863",
                                         std::string(app::AppSettings::kStunServerKey) + "=" + s + ":3478",
                                         std::string(app::AppSettings::kStatServerKey) + "=" + s + ":5699",
                                         "VexoLocalHttpServer=127.0.0.213:0"};
    std::atomic<bool> ended{false};
    std::thread watcher;
    if (seedOnMark) {
      peer_->process().Signal(SIGSTOP);
      watcher = std::thread([this, &ended] {
        const std::string log = home_ + "/client.log";
        while (!ended.load()) {
          if (uitest::readBytes(log).find("vexo: frame seed-on") != std::string::npos) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        peer_->process().Signal(SIGCONT);
      });
    }
    const bool passed = run(script, extra);
    ended.store(true);
    if (watcher.joinable()) watcher.join();
    return passed;
#endif
  }

  // The position the history keeps for the film, in seconds (-1 when none or not a time).
  static long storedSeconds() {
    const ui::Value record = app::RecordStore::history().record("100001");
    const std::string* position = record[app::kPlayTimeKey].string();
    long h = 0, m = 0, s = 0;
    if (!position || std::sscanf(position->c_str(), "%ld:%ld:%ld", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
  }
  static std::string storedText() {
    return app::RecordStore::history().record("100001")[app::kPlayTimeKey].stringValue();
  }

#if defined(VEXO_PEER_BIN)
  const mediatest::SeedingPeerConfig cfg_ = mediatest::SeedingPeerConfig::OnNet(211);
  std::unique_ptr<mediatest::SeedingPeer> peer_;
#endif
};

constexpr const char* kToDetails =
    "advance 5\n"
    "open-details 100001\n"
    "wait details.play 20\n"
    "wait-text 大陆 20\n"
    "advance 1\n";

// The player's bars hide by themselves; a tap brings them back, and "完成" leaves the film as a
// person does.
constexpr const char* kLeaveByDone =
    "wait-gone player.top 20\n"
    "tap player.display\n"
    "advance 0.5\n"
    "tap player.done\n"
    "advance 1\n"
    "wait details.view 10\n";

// The film plays from the details screen, three seconds in; its bars, which hide by themselves,
// are brought back by a tap.
constexpr const char* kPlayingWithBars =
    "tap details.play\n"
    "wait-playing 100001 0 3 90\n"
    "wait-gone player.top 20\n"
    "tap player.display\n"
    "advance 0.5\n";

// Back on the film's details: to the offline list, where the download has ended as "任务完成"
// and the badge is down.
constexpr const char* kOfflineListEndsIt =
    "swipe details.view right\n"
    "advance 1\n"
    "tap tab.myvideo\n"
    "advance 1\n"
    "tap myvideos.segment.offline\n"
    "advance 1\n"
    "wait offline.row.100001 5\n"
    "wait-text 任务完成 60\n"
    "expect-setting badge 0\n";

// The film, its bars, the slider, the time and "完成" are drawn upright on the screen held in
// landscape (a 960 x 640 screenshot), readable and within reach; the screen is upright again once
// the player ends.
TEST_F(ClientPlayScriptTest, TheFilmAndItsControlsStandUprightAndTheScreenTurnsBack) {
  ASSERT_TRUE(runSeeded(std::string(kToDetails) + kPlayingWithBars +
                        "check-readable\n"
                        "check-covered\n" +
                        screenshot("player-upright") +
                        "tap player.done\n"
                        "advance 1\n"
                        "wait details.view 10\n" +
                        screenshot("player-ended")));
  const ui::Image upright = ui::Image::fromFile(shot("player-upright"));
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright.pixelWidth(), 960);
  EXPECT_EQ(upright.pixelHeight(), 640);
  expectLooksLike("player-upright");
  const ui::Image ended = ui::Image::fromFile(shot("player-ended"));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended.pixelWidth(), 640);
  EXPECT_EQ(ended.pixelHeight(), 960);
}

// A status-bar message while the film plays in landscape (here the one a lost network brings,
// a second later) stands upright across the turned screen, below the status bar, as it does in
// portrait; the top bar's controls sit below the status bar too. Texts stay readable and every
// control within reach with the message shown.
TEST_F(ClientPlayScriptTest, AMessageInTheTurnedPlayerStandsUprightAndTheTopBarClearsTheStatusBar) {
  ASSERT_TRUE(runSeeded(std::string(kToDetails) + kPlayingWithBars +
                        "reachability none\n"
                        "advance 1.5\n"
                        "wait statusbar.toast 1\n"
                        // In the window's own (portrait) points the turned message is as thick
                        // as the status bar: it runs across the screen as held.
                        "expect-width-ratio statusbar.toast player.top 0.217\n"
                        "check-readable\n"
                        "check-covered\n" +
                        screenshot("player-message") +
                        "reachability wifi\n"
                        "advance 3\n"
                        "wait-gone statusbar.toast 5\n"
                        "tap player.done\n"
                        "advance 1\n"
                        "wait details.view 10\n"));
  const ui::Image shown = ui::Image::fromFile(shot("player-message"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown.pixelWidth(), 960);
  EXPECT_EQ(shown.pixelHeight(), 640);
  expectLooksLike("player-message");
  // Held in landscape: the status bar, then the message across the screen 44 points below it,
  // and the top bar's "完成" under the status bar.
  expectAreaLooksLike("player-message", ui::Rect(0, 0, 480, 90));
}

// The seek slider dragged to the middle of a one-minute film: the time shown jumps there and the
// history keeps a position from there on once the user leaves.
TEST_F(ClientPlayScriptTest, TheSeekSliderDraggedToTheMiddleMovesTheFilmAndTheStoredPosition) {
  // The knob starts a few seconds in; the drag moves it on by 0.45 of the slider's width (0.47
  // of its track), to 31-34 s.
  ASSERT_TRUE(runSeeded(std::string(kToDetails) + kPlayingWithBars +
                        "drag player.slider 0.05 0.5\n"
                        // Played on from a few seconds in, the film would take half a minute.
                        "wait-playing 100001 0 31 10\n"
                        "expect-text-start player.time 00:00:3\n"
                        "tap player.done\n"
                        "advance 1\n"
                        "wait details.view 10\n"));
  EXPECT_GE(storedSeconds(), 31) << storedText();
  EXPECT_LT(storedSeconds(), 45) << storedText();
}

// Download and play at once: the download runs on through the playback and ends as "任务完成";
// the player plays on past it to where the user stops, and the history keeps that position.
TEST_F(ClientPlayScriptTest, AFilmDownloadedAndPlayedAtOncePlaysOnPastTheDownloadsEnd) {
  ASSERT_TRUE(runSeeded(std::string(kToDetails) +
                            "tap details.download\n"
                            "tap details.play\n"
                            "frame seed-on\n"
                            "wait-playing 100001 0 12 90\n" +
                            kLeaveByDone + kOfflineListEndsIt,
                        true));
  EXPECT_GE(storedSeconds(), 12) << storedText();
}

// Play a download that is running: the download goes on under the playback and, once the user
// stops the film, ends as "任务完成" with the badge down; the history keeps the position.
TEST_F(ClientPlayScriptTest, ARunningDownloadPlayedEndsInTheOfflineListAfterThePlayback) {
  ASSERT_TRUE(runSeeded(std::string(kToDetails) +
                            "tap details.download\n"
                            "advance 3\n"
                            "expect-record downloads 100001 detailsVideoIsDownLoad 1\n"
                            "frame seed-on\n"
                            "tap details.play\n"
                            "wait-playing 100001 0 6 90\n" +
                            kLeaveByDone + kOfflineListEndsIt,
                        true));
  EXPECT_GE(storedSeconds(), 6) << storedText();
}

}  // namespace
