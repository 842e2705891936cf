/*
 * Polls an accelerometer source from a repeating run-loop timer and hands each sample or error to
 * a handler. A manager takes the default source when it is built, and starting again replaces the
 * running timer. The fake source plays back a locked queue, one item per tick.
 */
#include "ui/Motion.h"

#include <cmath>

#include "ui/RunLoop.h"

namespace ui {

namespace {

std::mutex gMotionMutex;
std::shared_ptr<AccelerometerSource> gDefault;

}  // namespace

void FakeAccelerometer::push(const Acceleration& a) {
  std::lock_guard<std::mutex> lock(m_);
  items_.push_back(Item{a, {}});
}

void FakeAccelerometer::pushError(const std::string& error) {
  std::lock_guard<std::mutex> lock(m_);
  // An empty text gets a default, because sample() tells errors from samples by a non-empty error.
  items_.push_back(Item{{}, error.empty() ? std::string("accelerometer error") : error});
}

bool FakeAccelerometer::sample(Acceleration& out, std::string& error) {
  std::lock_guard<std::mutex> lock(m_);
  if (items_.empty()) return false;
  Item i = items_.front();
  items_.pop_front();
  if (!i.error.empty()) {
    error = i.error;
    return false;
  }
  out = i.a;
  return true;
}

MotionManager::MotionManager() {
  std::lock_guard<std::mutex> lock(gMotionMutex);
  source_ = gDefault;
}

MotionManager::~MotionManager() { stopAccelerometerUpdates(); }

bool MotionManager::isAccelerometerAvailable() const { return source_ && source_->available(); }

void MotionManager::setAccelerometerUpdateInterval(double seconds) {
  // NaN, infinity and anything under 0.01 become 0.01. A timer already running keeps its old
  // interval until the next start.
  interval_ = (std::isfinite(seconds) && seconds >= 0.01) ? seconds : 0.01;
}

void MotionManager::startAccelerometerUpdates(Handler handler) {
  stopAccelerometerUpdates();
  if (!isAccelerometerAvailable() || !handler) return;
  auto source = source_;
  // Captures the source and not the manager, so a tick never touches a destroyed manager.
  timer_ = RunLoop::scheduleTimer(interval_, true, [source, handler = std::move(handler)](Timer&) {
    Acceleration a;
    std::string error;
    if (source->sample(a, error)) handler(&a, nullptr);
    else if (!error.empty()) handler(nullptr, &error);
  });
}

void MotionManager::stopAccelerometerUpdates() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

bool MotionManager::isAccelerometerActive() const { return timer_ && timer_->isValid(); }

void MotionManager::setDefaultSource(std::shared_ptr<AccelerometerSource> source) {
  std::lock_guard<std::mutex> lock(gMotionMutex);
  gDefault = std::move(source);
}

}  // namespace ui
