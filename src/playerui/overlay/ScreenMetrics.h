// The tall screen the panels widen for: 568 points high, 88 points more than the standard 480.
#pragma once

namespace playerui {

inline constexpr double kIPhone5MoreHeight = 88;

// The main screen's bounds are 568 points high.
bool isiPhone5();

}  // namespace playerui
