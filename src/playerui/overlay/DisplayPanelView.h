// The full-screen surface the player draws its frames (and its waiting image) into, under the
// overlay panels: an image view of its own class so the panels' owner can find it on the window.
#pragma once

#include "ui/view/ImageView.h"

namespace playerui {

class DisplayPanelView : public ui::ImageView {
 public:
  using ui::ImageView::ImageView;
};

}  // namespace playerui
