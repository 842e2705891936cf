// One screen's share of the status bar's network activity spinner: the spinner turns while any
// share is on, so a screen that goes with its load still pending takes only its own share away.
#pragma once

namespace screens {

class NetworkActivityShare {
 public:
  NetworkActivityShare() = default;
  NetworkActivityShare(const NetworkActivityShare&) = delete;
  NetworkActivityShare& operator=(const NetworkActivityShare&) = delete;
  ~NetworkActivityShare() { end(); }

  // A load has started (again): the share is on. Main thread only, as every screen's work.
  void begin();
  // The load has ended, or the screen goes: the share is off.
  void end();
  bool isOn() const { return on_; }

  // Shares on in the process now.
  static int sharesOn();

 private:
  bool on_ = false;
};

}  // namespace screens
