// Scripted input for tests and tools: a clock that moves only when told, touches (taps, drags,
// pinches) in screen points with timestamps on that clock, keys and typed or composed text,
// and pumping the run loop so that what they cause has happened when a call returns.
#pragma once

#include <cstdint>
#include <string>

#include "ui/view/Geometry.h"
#include "ui/view/Responder.h"

namespace ui {

class EventInjector {
 public:
  // The run loop's clock stands still at startMs until advance moves it (the tick test hook).
  static void freezeClock(uint64_t startMs = 1000000);
  static void releaseClock();
  static bool clockFrozen();
  // Moves the clock forward in steps (a frame by default), running what becomes due after
  // each step: timers, animations, delayed blocks, display passes.
  static void advance(double seconds, double stepSeconds = 1.0 / 60);
  // Runs everything ready now, without moving the clock.
  static void pump();

  static void touchDown(Point screenPoint, int id = 0);
  static void touchMove(Point screenPoint, int id = 0);
  static void touchUp(Point screenPoint, int id = 0);
  static void touchCancel(int id = 0);
  // Down and up 0.05 s apart at the same point; taps > 1 repeat it 0.1 s apart.
  static void tap(Point screenPoint, int taps = 1);
  // A finger moving in steps over seconds; lifted at the end unless lift is false.
  static void drag(Point from, Point to, double seconds = 0.3, int steps = 12, bool lift = true);
  // Two fingers about a centre, their distance going from fromSpread to toSpread.
  static void pinch(Point center, double fromSpread, double toSpread, double seconds = 0.3, int steps = 10);
  static void wheel(Point screenPoint, double dx, double dy);

  static void typeText(const std::string& utf8);
  static void composeText(const std::string& utf8);  // input-method composition; "" ends it
  static void pressKey(Key key);
};

}  // namespace ui
