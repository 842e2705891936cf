// Application-wide switches the screens use: the idle-timer flag (keep the screen on), the
// badge number, and opening web addresses in the desktop's browser (every request recorded).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui {

class ApplicationState {
 public:
  static void setIdleTimerDisabled(bool disabled);
  static bool idleTimerDisabled();
  static void setBadgeNumber(int64_t n);
  static int64_t badgeNumber();

  // http and https addresses open through the desktop's handler ("xdg-open <url>", an argument
  // vector, never a shell); any other scheme is refused. Every call is recorded.
  static bool openURL(const std::string& url);
  static std::vector<std::string> openedURLs();
  // Tests: replace the opener (nullptr: the desktop's).
  static void setURLOpener(std::function<bool(const std::string&)> opener);
  static void resetForTest();
};

}  // namespace ui
