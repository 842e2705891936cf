// Fixture of the playback-coordinator tests: a launched application object (no engine), a
// history store, and a stand-in player whose start call is a nested run-loop pump like the
// decoding path's, scripted to announce neighbouring parts and to end its film.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/shell/AppDelegate.h"
#include "app/playback/CurrentPlayer.h"
#include "ui/Value.h"

namespace apptest {

// What the stand-in players of one test share: the films opened, and the script they follow.
struct PlayerScript {
  struct Opening {
    std::string link, key, name;
    bool hadView = false;
  };
  int type = app::CurrentPlayer::kPathDecoder;
  // Each opened player announces a next part while fewer than lastSection parts were opened.
  int partVideoId = 500;
  int lastSection = 0;
  std::string partName = "Part";
  // The decoding-path stand-in ends its film as soon as its loop runs (as the progress timer
  // does at a film's end: "2" with auto-next on, else the user's leave).
  bool endsAtOnce = true;
  bool autoNext = true;
  std::vector<Opening> openings;
  int stops = 0, timerInvalidations = 0;
  int depth = 0, maxDepth = 0;
  // The stack addresses of the loops' frames, lowest and highest.
  uintptr_t lowFrame = UINTPTR_MAX, highFrame = 0;
};

class FakeLoopPlayer : public app::CurrentPlayer {
 public:
  FakeLoopPlayer(std::shared_ptr<PlayerScript> script, int section) : script_(std::move(script)), section_(section) {}
  bool isPlay() override { return !stopped_; }
  void Do_Pause() override {}
  int GetPlayerType() override { return script_->type; }
  void My_Event_Loop() override;
  void StopFFMpegPlayer() override { stop(); }
  void StopAVPlayer() override { stop(); }
  void invalidateCurrentTimer() override { ++script_->timerInvalidations; }
  bool stopped() const { return stopped_; }

 private:
  void stop() {
    stopped_ = true;
    ++script_->stops;
  }
  std::shared_ptr<PlayerScript> script_;
  int section_;
  bool stopped_ = false;
};

class PlaybackTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Launches the application object with the stand-in players.
  std::shared_ptr<app::AppDelegate> launch();
  // A maker of stand-in players: opens as the player does (the bookkeeping calls through the
  // application object), then announces the next part as the engine does.
  app::AppDelegate::PlayerMaker fakeMaker();
  // The announcement of a neighbouring part ("nextKey" or "beforeKey"), as the engine bridge posts it.
  static void announce(const std::string& which, int videoId, int section, const std::string& name,
                       const std::string& link);
  // Writes the history store with these records (the store exists afterwards).
  static void writeHistory(const ui::Dictionary& records);
  static ui::Dictionary history();
  static std::string text(const ui::Value& v);

  std::shared_ptr<PlayerScript> script_ = std::make_shared<PlayerScript>();
  std::shared_ptr<app::AppDelegate> delegate_;
  int finishedNotes_ = 0;
  ui::ScopedObservation observation_;
};

}  // namespace apptest
