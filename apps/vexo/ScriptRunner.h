// vexo --script FILE: a small line-based script that drives the running client as a user would
// (taps, typing, swipes, scrolling), waits for what should appear, moves the frozen clock, sets
// the network status, saves screenshots, times the drawing of frames and checks stored settings,
// records and files. Steps run
// one by one from the main run loop as queued blocks, so a script keeps going while the player
// pumps the loop itself. A step that cannot be met stops the run with the step, the reason and
// the view tree of every window on standard error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/NotificationCenter.h"

namespace vexo {

struct ScriptStep {
  int line = 0;
  std::string text;  // the line as written
  std::string command;
  std::vector<std::string> args;
};

class ScriptRunner : public std::enable_shared_from_this<ScriptRunner> {
 public:
  // Bound of the waiting steps when the script gives none.
  static constexpr double kDefaultWaitSeconds = 5;
  // Real time between two looks of a waiting step.
  static constexpr double kPollSeconds = 0.02;
  // How long a touch step waits for a running transition (which drops touches) to end.
  static constexpr double kTouchWaitSeconds = 10;
  // How far advance-until moves the frozen clock between two looks.
  static constexpr double kAdvanceSlice = 0.1;

  // The steps of a script text; false with "LINE: reason" in error for the first line that is
  // no step (an unknown command, a wrong number of arguments, a bad number or an unclosed quote).
  static bool parse(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);
  // A runner for the script in a file, checked whole before anything runs; null (with the reason
  // on standard error) when it cannot be read or parsed.
  static std::shared_ptr<ScriptRunner> load(const std::string& path);
  // The script language, for the client's help text.
  static const char* helpText();

  // Starts the first step once the application has finished launching.
  void startAfterLaunch();
  // 0 when every step passed; 1 when one failed or the run ended before the script did.
  int exitStatus() const { return passed_ ? 0 : 1; }
  // After the run: says so when it ended (the window closed, the application quit) before the
  // script did.
  void runEnded() const;

 private:
  using Clock = std::chrono::steady_clock;

  ScriptRunner(std::string path, std::vector<ScriptStep> steps);
  void scheduleStep();
  void runStep();
  // The step is done: the next one is queued.
  void stepDone();
  // Looks at done() until it answers true or the bound passes (then fails with what()); fails
  // with what() at once when refused() answers true.
  void waitFor(std::function<bool()> done, double seconds, std::function<std::string()> what,
               std::function<bool()> refused = nullptr);
  // A touch step (tap, swipe, scroll) while a transition drops touches: waits, with the screen's
  // clock running, until it takes them again and then runs the step; true when it waits.
  bool waitForTouchesTaken(const std::string& command);
  void poll();
  void endWait();
  // Moves the script on when step `at` has started a player loop that holds it (looked at on
  // every pass of the run loop while the step runs).
  void watchForPlayerLoop(size_t at);
  static int playerLoopDepth();
  void fail(const std::string& reason);
  void finish();

  // The steps themselves: each answers an empty text when met, else why not; waiting steps
  // answer through waitFor.
  std::string tap(const ScriptStep& s, bool byText);
  std::string swipe(const ScriptStep& s);
  std::string drag(const ScriptStep& s);
  std::string scroll(const ScriptStep& s);
  std::string key(const ScriptStep& s);
  std::string advanceUntil(const ScriptStep& s);
  std::string screenshot(const ScriptStep& s);
  std::string expectSetting(const ScriptStep& s);
  std::string expectRecord(const ScriptStep& s, bool present);
  std::string expectSameFile(const ScriptStep& s);
  std::string expectText(const ScriptStep& s);
  std::string expectWidthRatio(const ScriptStep& s);
  std::string checkSizes();
  std::string checkScreens();
  std::string openDetails(const std::string& filmId);
  void frame(const ScriptStep& s);
  std::string leavePlayer();

  std::string path_;
  std::vector<ScriptStep> steps_;
  size_t next_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool passed_ = false;
  bool inStep_ = false;      // a step other than a wait is under way
  int loopDepthAtStep_ = 0;  // player loops on the stack when it began
  ui::ScopedObservation launchObservation_;
  // The application terminates (a quit from the window, a signal): no step runs or polls again,
  // so no wait of a step goes on inside the ending loop.
  ui::ScopedObservation terminateObservation_;
  bool terminating_ = false;

  // The waiting step in progress.
  std::function<bool()> waitDone_;
  std::function<std::string()> waitWhat_;
  std::function<bool()> waitRefused_;
  Clock::time_point waitDeadline_;
  Clock::time_point lastPoll_;
  bool rerunAfterWait_ = false;  // the wait was for touches: the step itself runs next

  // When the script started, and when the last frame step ended.
  Clock::time_point startedAt_;
  std::optional<Clock::time_point> lastFrame_;
};

}  // namespace vexo
