// The overlay's pictures drawn in code: every bundle file and named image the panels, the seek
// slider and the GL view's controls look up, at 2x, so the checked-in resources can be rebuilt.
#pragma once

#include <string>
#include <vector>

#include "ui/view/Image.h"

namespace playerui::art {

struct Picture {
  std::string file;  // path under the resources folder, "@2x.png" included
  ui::Image image;
};

std::vector<Picture> overlayPictures();

}  // namespace playerui::art
