// The main thread's run loop over Qt's event loop: repeating and one-shot timers, the FIFO main
// queue, delayed blocks and a re-entrant runOnce that nested loops (the player) pump.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ui {

namespace detail {
class MainLoop;
}

// A timer on the main run loop. The loop keeps a scheduled timer alive until it is invalidated
// (or, for a one-shot timer, until it has fired). Callbacks always run on the main thread.
//
// Rules: a timer whose callback is on the stack is never fired again from a nested pump; a
// repeating timer that missed fires (a long callback, a long nested loop) fires once and then
// continues on its original grid, the missed fires dropped rather than bunched.
class Timer {
 public:
  using Callback = std::function<void(Timer&)>;

  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Stops the timer for good; safe from any thread and from inside its own callback (the
  // running callback finishes, no further fire follows).
  void invalidate();
  bool isValid() const;
  double interval() const;  // seconds
  bool repeats() const;
  uint64_t fireTimeMs() const;  // next fire on the run-loop clock (RunLoop::nowMs)

 private:
  friend class detail::MainLoop;
  Timer() = default;

  Callback callback_;
  uint64_t intervalMs_ = 0;
  bool repeats_ = false;
  uint64_t fireAt_ = 0;
  uint64_t seq_ = 0;
  bool valid_ = true;
  bool running_ = false;
  bool isBlock_ = false;  // a delayed block: no handle was handed out
};

// The loop itself (process-wide; the main thread is the thread that calls initMainThread).
//
// Ordering: everything ready in a pass (queued blocks, due timers, delayed blocks) runs in the
// order it became ready (post time or fire time), ties in the order it was queued or armed.
// Notifications posted from other threads arrive as queued blocks, so they keep that order too.
//
// Nesting: runOnce may be called from inside any callback it runs, to any depth. Queued main
// blocks DO run inside a pump started from a queued block. (The phone's main queue did not
// drain while one of its own blocks spun the run loop; here the player may be started from a
// queued block, and freezing the queue for a whole film would also hold up every notification
// from the engine, so the queue stays live. Each block still runs exactly once and in FIFO
// order; a block must therefore expect other blocks to run if it pumps the loop itself.)
//
// Clock: timers read GetTickCount64 (port/PortTick.h), so PortTick's test hooks give tests a
// virtual clock; advanceClockForTest moves it and wakes the loop. runOnce's own time-out is
// measured in real time so a frozen virtual clock cannot hang a pump.
class RunLoop {
 public:
  enum class RunResult { HandledSource, TimedOut };

  // Binds the main run loop to the calling thread; creates the Qt core application object when
  // there is none (a later visual layer may create its own first, on this same thread). Also
  // sets LC_NUMERIC back to "C", so printf-style number texts never follow the user's locale.
  // Idempotent on the main thread.
  static void initMainThread();
  static bool isMainThread();

  // Any thread. The callback gets the timer itself, so it can invalidate it.
  static std::shared_ptr<Timer> scheduleTimer(double seconds, bool repeats, Timer::Callback callback);
  // Any thread: queue a block on the main queue (FIFO).
  static void post(std::function<void()> block);
  // Any thread: run a block on the main thread after a delay.
  static void postAfter(double seconds, std::function<void()> block);

  // Main thread only. Runs everything that is ready once (Qt events included); when nothing
  // was ready, waits up to timeoutSeconds for something to become ready and runs that.
  // HandledSource when at least one block or timer ran.
  static RunResult runOnce(double timeoutSeconds);
  // Main thread only: pumps until stop() ends this (the innermost) run.
  static void run();
  // Any thread: ends the innermost run().
  static void stop();
  // Main thread only: pumps until done() answers true or timeoutSeconds of real time pass.
  static bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // Current nesting depth of runOnce on the main thread (0 outside any pump).
  static int depth();

  static uint64_t nowMs();
  static void advanceClockForTest(int64_t ms);
  // Wakes the loop after a test changed the clock source.
  static void clockChangedForTest();
  // Drops every queued block and invalidates every timer.
  static void resetForTest();
};

}  // namespace ui
