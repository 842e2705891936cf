#include "playerui/overlay/ScreenMetrics.h"

#include <cmath>

#include "ui/view/Screen.h"

namespace playerui {

bool isiPhone5() { return std::fabs(ui::Screen::main().bounds().height() - 568) <= 1e-10; }

}  // namespace playerui
