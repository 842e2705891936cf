// Accelerometer updates for shake detection: samples delivered on the main thread at a set
// interval (0.1 s by default) from an injectable source; a desktop has none by default.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ui {

class Timer;

// In units of gravity, signed.
struct Acceleration {
  double x = 0, y = 0, z = 0;
};

class AccelerometerSource {
 public:
  virtual ~AccelerometerSource() = default;
  virtual bool available() const = 0;
  // The sample for this tick: true with a sample, false with none; a non-empty error reports
  // a failure of the sensor.
  virtual bool sample(Acceleration& out, std::string& error) = 0;
};

// Samples queued by tests (or a tool), one per tick.
class FakeAccelerometer : public AccelerometerSource {
 public:
  void push(const Acceleration& a);
  void pushError(const std::string& error);
  bool available() const override { return true; }
  bool sample(Acceleration& out, std::string& error) override;

 private:
  struct Item {
    Acceleration a;
    std::string error;
  };
  std::mutex m_;
  std::deque<Item> items_;
};

class MotionManager {
 public:
  // Exactly one of sample and error is non-null.
  using Handler = std::function<void(const Acceleration* sample, const std::string* error)>;

  MotionManager();
  ~MotionManager();
  MotionManager(const MotionManager&) = delete;
  MotionManager& operator=(const MotionManager&) = delete;

  bool isAccelerometerAvailable() const;
  void setAccelerometerUpdateInterval(double seconds);
  double accelerometerUpdateInterval() const { return interval_; }
  // Calls the handler on the main thread for every sample, every interval, until stopped.
  void startAccelerometerUpdates(Handler handler);
  void stopAccelerometerUpdates();
  bool isAccelerometerActive() const;

  // The source new managers read (nullptr: none, as on a desktop).
  static void setDefaultSource(std::shared_ptr<AccelerometerSource> source);

 private:
  std::shared_ptr<AccelerometerSource> source_;
  double interval_ = 0.1;
  std::shared_ptr<Timer> timer_;
};

}  // namespace ui
