// The player's small rules on numbers and texts: start positions, resume-position texts,
// buffering texts, five-second step targets, whole-second durations and the display name.
#pragma once

#include <cstdint>
#include <string>

namespace player {

// The start position kept at opening: 0 for a negative, non-finite or over-large (beyond
// 2147483647 s) value.
double NormalizeStartPos(double seconds);

// The resume position text "%ld:%ld:%ld" (hours, minutes, seconds) of a position in seconds;
// negative or non-finite positions count as 0.
std::string PlayTimeText(double seconds);

// The buffering view's text for a buffering value: "加载中..." for 0, else "缓冲 %d%%".
std::string BufferingText(int percent);

// Targets of the five-second steps from the clock: back not below 0; forward not beyond the
// duration when it is known (> 0).
double StepBackTarget(double clock);
double StepForwardTarget(double clock, double duration);

// A container duration in microseconds as whole seconds; 0 when unknown or negative.
int DurationSeconds(int64_t duration_us);

// The name shown for a film: the file name without its last extension, decoded from GB 18030
// (kept as it is when it does not decode), with one more extension removed.
std::string ShowFileNameFrom(const std::string& file_name);

}  // namespace player
