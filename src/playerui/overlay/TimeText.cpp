/*
 * Splits seconds by integer division: 5527 gives 1, 32 and 7, so "01:32:07". Hours are not wrapped
 * at 24.
 */
#include "playerui/overlay/TimeText.h"

#include <cassert>

namespace playerui {

std::string getCorrectNumStr(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::string clockText(int seconds) {
  assert(seconds >= 0 && "seconds >= 0");
  return getCorrectNumStr(seconds / 3600) + ":" + getCorrectNumStr(seconds % 3600 / 60) + ":" +
         getCorrectNumStr(seconds % 60);
}

}  // namespace playerui
