// The tall screen the panels widen for (568 points high, 88 points more than the standard 480)
// and the shift that moves their right-hand items over on it.
#pragma once

namespace ui {
class View;
}

namespace playerui {

inline constexpr double kIPhone5MoreHeight = 88;

// The main screen's bounds are 568 points high.
bool isiPhone5();

// Moves view right by dx points (the tall screen's shifts), keeping its y and size.
void moveRight(ui::View& view, double dx);

}  // namespace playerui
