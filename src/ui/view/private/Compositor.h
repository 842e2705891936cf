// The display pass: once per run-loop turn after something changed, every window lays out
// what needs it and the screen host repaints.
#pragma once

namespace ui {

class Compositor {
 public:
  // Asks for a display pass at the end of this run-loop turn (coalesced).
  static void setNeedsDisplay();
  // Runs the layout of every visible window now.
  static void layoutWindows();
  // Runs a whole pass now: layout, then a repaint request to the host.
  static void commit();
  // Main thread: a display-link frame. A pass asked for inside it runs when the frame ends,
  // in the same turn, so a frame costs the loop no second wake-up.
  static void beginFrame();
  static void endFrame();
  // Tests: forget a pass whose queued block a run-loop reset dropped.
  static void resetForTest();
};

}  // namespace ui
