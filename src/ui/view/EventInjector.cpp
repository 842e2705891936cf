/*
 * Plays input into the shared Application and then runs the loop until it is idle or a round limit
 * is reached. Touches are stamped with the run loop's time in seconds, so gestures are paced by
 * moving that clock between events, not by waiting. The clock is either frozen, with its value
 * held here, or live and pushed forward; advance works with both.
 */
#include "ui/view/EventInjector.h"

#include <atomic>
#include <cmath>

#include "port/PortTick.h"
#include "ui/RunLoop.h"
#include "ui/view/Application.h"

namespace ui {

namespace {

std::atomic<uint64_t> gFrozenMs{0};
std::atomic<bool> gFrozen{false};

uint64_t frozenSource() { return gFrozenMs.load(); }

double now() { return static_cast<double>(RunLoop::nowMs()) / 1000.0; }

void moveClock(double seconds) {
  // Time moves in whole milliseconds: a step of 1/60 s is 16.67 ms and moves the clock by 17, and
  // one under half a millisecond moves nothing.
  const int64_t ms = static_cast<int64_t>(std::llround(seconds * 1000));
  if (ms <= 0) return;
  if (gFrozen.load()) {
    gFrozenMs += static_cast<uint64_t>(ms);
    RunLoop::clockChangedForTest();
  } else {
    RunLoop::advanceClockForTest(ms);
  }
}

}  // namespace

void EventInjector::freezeClock(uint64_t startMs) {
  // The start time is stored before the source is installed, so the first reading already gives
  // startMs.
  gFrozenMs.store(startMs);
  gFrozen.store(true);
  PortTickSetSourceForTest(&frozenSource);
  RunLoop::clockChangedForTest();
}

void EventInjector::releaseClock() {
  gFrozen.store(false);
  PortTickSetSourceForTest(nullptr);
  RunLoop::clockChangedForTest();
}

bool EventInjector::clockFrozen() { return gFrozen.load(); }

void EventInjector::pump() {
  // The cap ends the call even when work keeps scheduling more work.
  for (int i = 0; i < 64; ++i)
    if (RunLoop::runOnce(0) == RunLoop::RunResult::TimedOut) break;
}

void EventInjector::advance(double seconds, double step) {
  if (!(seconds > 0)) {
    pump();
    return;
  }
  if (!(step > 0) || step > seconds) step = seconds;
  double left = seconds;
  // The tolerance keeps a rounding remainder from adding one more tiny step.
  while (left > 1e-9) {
    const double d = std::min(step, left);
    moveClock(d);
    left -= d;
    pump();
  }
}

void EventInjector::touchDown(Point p, int id) {
  Application::shared().sendTouch(id, TouchPhase::Began, p, now());
  pump();
}

void EventInjector::touchMove(Point p, int id) {
  Application::shared().sendTouch(id, TouchPhase::Moved, p, now());
  pump();
}

void EventInjector::touchUp(Point p, int id) {
  Application::shared().sendTouch(id, TouchPhase::Ended, p, now());
  pump();
}

void EventInjector::touchCancel(int id) {
  Application::shared().sendTouch(id, TouchPhase::Cancelled, Point{}, now());
  pump();
}

void EventInjector::tap(Point p, int taps) {
  for (int i = 0; i < taps; ++i) {
    // The gap comes only between taps: two taps go down at 0, up at 0.05, down at 0.15 and up at
    // 0.2 s.
    if (i > 0) advance(0.1, 0.1);
    touchDown(p);
    advance(0.05, 0.05);
    touchUp(p);
  }
}

void EventInjector::drag(Point from, Point to, double seconds, int steps, bool lift) {
  if (steps < 1) steps = 1;
  touchDown(from);
  for (int i = 1; i <= steps; ++i) {
    // The clock moves before the finger does, so each move carries a later time; 0.3 s in 12 steps
    // gives 25 ms apart.
    advance(seconds / steps, seconds / steps);
    const double k = static_cast<double>(i) / steps;
    touchMove({from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
  }
  if (lift) touchUp(to);
}

void EventInjector::pinch(Point c, double fromSpread, double toSpread, double seconds, int steps) {
  if (steps < 1) steps = 1;
  Application& app = Application::shared();
  // Ids 100 and 101 keep both fingers apart from the default touch 0. Both are sent before the
  // loop runs.
  app.sendTouch(100, TouchPhase::Began, {c.x - fromSpread / 2, c.y}, now());
  app.sendTouch(101, TouchPhase::Began, {c.x + fromSpread / 2, c.y}, now());
  pump();
  double spread = fromSpread;
  for (int i = 1; i <= steps; ++i) {
    advance(seconds / steps, seconds / steps);
    spread = fromSpread + (toSpread - fromSpread) * i / steps;
    app.sendTouch(100, TouchPhase::Moved, {c.x - spread / 2, c.y}, now());
    app.sendTouch(101, TouchPhase::Moved, {c.x + spread / 2, c.y}, now());
    pump();
  }
  app.sendTouch(100, TouchPhase::Ended, {c.x - spread / 2, c.y}, now());
  app.sendTouch(101, TouchPhase::Ended, {c.x + spread / 2, c.y}, now());
  pump();
}

void EventInjector::wheel(Point p, double dx, double dy) {
  Application::shared().sendWheel(p, dx, dy);
  pump();
}

void EventInjector::typeText(const std::string& utf8) {
  Application::shared().sendText(utf8);
  pump();
}

void EventInjector::composeText(const std::string& utf8) {
  Application::shared().sendMarkedText(utf8);
  pump();
}

void EventInjector::pressKey(Key key) {
  Application::shared().sendKey(key);
  pump();
}

}  // namespace ui
