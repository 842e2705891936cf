// The playback clock.
#include "player/Clock.h"

extern "C" {
#include <libavutil/time.h>
}

double PlayerNow() { return static_cast<double>(av_gettime_relative()) / 1000000.0; }

double Clock::Get() const { return GetAt(PlayerNow()); }

double Clock::GetAt(double time) const {
  std::lock_guard<std::mutex> g(m_);
  if (paused_) return pts_;
  // Equals pts_ plus the elapsed time times the speed: set to 10 at time 100 with speed 1.5, it
  // reads 13 at time 102.
  return pts_drift_ + time - (time - last_updated_) * (1.0 - speed_);
}

void Clock::Set(double pts, double time) {
  std::lock_guard<std::mutex> g(m_);
  pts_ = pts;
  last_updated_ = time;
  pts_drift_ = pts - time;
}

void Clock::SetUnlessPaused(double pts, double time) {
  std::lock_guard<std::mutex> g(m_);
  // Tested under the same lock as the writes, so a pause cannot slip in between and have its
  // frozen position overwritten.
  if (paused_) return;
  pts_ = pts;
  last_updated_ = time;
  pts_drift_ = pts - time;
}

void Clock::SetSpeed(double speed) {
  const double now = PlayerNow();
  std::lock_guard<std::mutex> g(m_);
  if (!paused_) {
    // Rebased at the old speed first; otherwise the time already elapsed would be counted again at
    // the new one.
    const double cur = pts_drift_ + now - (now - last_updated_) * (1.0 - speed_);
    pts_ = cur;
    last_updated_ = now;
    pts_drift_ = cur - now;
  }
  speed_ = speed;
}

double Clock::Speed() const {
  std::lock_guard<std::mutex> g(m_);
  return speed_;
}

void Clock::SetPaused(bool paused) {
  const double now = PlayerNow();
  std::lock_guard<std::mutex> g(m_);
  // A repeated pause must not recompute the frozen position as if the clock had kept running.
  if (paused == paused_) return;
  if (paused) {
    // Freeze at the position reached now.
    pts_ = pts_drift_ + now - (now - last_updated_) * (1.0 - speed_);
  }
  // Restarting from now keeps the time spent paused out of the position.
  last_updated_ = now;
  pts_drift_ = pts_ - now;
  paused_ = paused;
}

double Clock::Pts() const {
  std::lock_guard<std::mutex> g(m_);
  return pts_;
}

double Clock::LastUpdated() const {
  std::lock_guard<std::mutex> g(m_);
  return last_updated_;
}
