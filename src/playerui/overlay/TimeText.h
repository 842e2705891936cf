// Time texts of the bottom bar: two-digit fields and "hours:minutes:seconds" of whole seconds,
// as in 00:05:07/01:32:10.
#pragma once

#include <string>

namespace playerui {

// "0%d" below 10, else "%d".
std::string getCorrectNumStr(int value);

// Hours, minutes and seconds of a count of whole seconds (0 or more), each through
// getCorrectNumStr and joined by ":".
std::string clockText(int seconds);

}  // namespace playerui
