// Clock: one playback clock of the decoding core (audio, video or external): a position that
// runs with real time from its last update, holds while paused and may run at another speed.
#pragma once

#include <cmath>
#include <mutex>

// Seconds on the monotonic clock the core times everything by.
double PlayerNow();

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // The position in seconds: the stored one while paused, else the stored one plus the time
  // since the update, scaled by the speed. NAN until the first Set.
  double Get() const;
  double GetAt(double time) const;
  // Sets the position as it stood at time (seconds on PlayerNow's clock).
  void Set(double pts, double time);
  void Set(double pts) { Set(pts, PlayerNow()); }
  // The same unless the clock is held: an update measured before a pause (the sound device's
  // pull under way when the pause came) leaves the held position alone.
  void SetUnlessPaused(double pts, double time);
  // Re-bases the clock on its current value, then changes the speed.
  void SetSpeed(double speed);
  double Speed() const;
  // Holds or releases the clock; releasing re-bases it on now, so the paused time is not counted.
  void SetPaused(bool paused);
  // The stored position and the time it was stored at.
  double Pts() const;
  double LastUpdated() const;

 private:
  mutable std::mutex m_;
  double pts_ = NAN;
  double pts_drift_ = NAN;  // pts - last_updated
  double last_updated_ = 0;
  double speed_ = 1.0;
  bool paused_ = false;
};
