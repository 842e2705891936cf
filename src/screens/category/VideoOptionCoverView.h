// The clear button that lies over the category page's poster grid while the options panel is
// open; a tap on it closes the panel. The page finds its covers among the grid's subviews by
// this class.
#pragma once

#include "ui/view/Button.h"

namespace screens::category {

class VideoOptionCoverView : public ui::Button {
 public:
  using ui::Button::Button;
};

}  // namespace screens::category
