// Numbers and texts of the player.
#include "player/PlayerFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/avutil.h>
}

#include "media/ChineseText.h"

namespace player {

// Stateless helpers turn times, percentages and file names into seek targets and display texts;
// the time helpers replace non-finite or out-of-range input with 0 or a limit instead of failing.
double NormalizeStartPos(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 2147483647.0) return 0;
  return seconds;
}

std::string PlayTimeText(double seconds) {
  long total = 0;
  // Positions beyond the int range cannot be films; they are clamped before the cast.
  if (std::isfinite(seconds) && seconds > 0) total = static_cast<long>(std::min(seconds, 2147483647.0));
  // The fields are not zero-padded: 3725 seconds gives 1:2:5.
  long hours = total / 3600, minutes = (total % 3600) / 60, secs = total % 60;
  char text[64];
  std::snprintf(text, sizeof(text), "%ld:%ld:%ld", hours < 0 ? 0 : hours, minutes < 0 ? 0 : minutes,
                secs < 0 ? 0 : secs);
  return text;
}

std::string BufferingText(int percent) {
  if (percent == 0) return "加载中...";
  char text[32];
  std::snprintf(text, sizeof(text), "缓冲 %d%%", percent);
  return text;
}

double StepBackTarget(double clock) {
  // With NaN, target < 0 would be false and NaN would be returned; a clock of 3 gives 0.
  if (!std::isfinite(clock)) clock = 0;
  const double target = clock - 5;
  return target < 0 ? 0 : target;
}

double StepForwardTarget(double clock, double duration) {
  if (!std::isfinite(clock) || clock < 0) clock = 0;
  double target = clock + 5;
  // A duration of 0 or less sets no limit; clock 58 with duration 60 gives 60, not 63.
  if (duration > 0 && target > duration) target = duration;
  return target;
}

int DurationSeconds(int64_t duration_us) {
  if (duration_us == AV_NOPTS_VALUE || duration_us <= 0) return 0;
  const int64_t secs = duration_us / 1000000;
  return secs > 2147483647 ? 2147483647 : static_cast<int>(secs);
}

namespace {
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a directory, so "a.b/film" stays whole.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
  return name.substr(0, dot);
}
}  // namespace

std::string ShowFileNameFrom(const std::string& file_name) {
  const std::string base = WithoutExtension(file_name);
  std::string decoded = DecodeGB18030Text(base.c_str());
  if (decoded.empty()) decoded = base;
  // For "film.mkv.mp4" the first pass leaves "film.mkv" and this one "film".
  return WithoutExtension(decoded);
}

}  // namespace player
