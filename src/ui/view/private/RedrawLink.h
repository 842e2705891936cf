// Frame-by-frame redraws of one view on the display link: for a while (a short slide or fill),
// or for as long as the view wants them (a spinner, moving stripes). Links hold the view weakly.
#pragma once

#include <cstdint>

#include "ui/view/View.h"

namespace ui {

// Redraws view every frame until the run loop's clock passes untilMs; link holds the
// registration (0 when none) and is cleared when it ends.
void redrawUntil(View& view, uint64_t& link, const uint64_t& untilMs);
// Starts or stops redrawing every frame as want says.
void keepRedrawing(View& view, uint64_t& link, bool want);

}  // namespace ui
