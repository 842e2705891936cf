// The bottom bar's play/pause button: a button that remembers whether the film plays
// (`playOrPause` true) or is paused; its selected look is the paused one.
#pragma once

#include "ui/view/Button.h"

namespace playerui {

class PlayPauseButton : public ui::Button {
 public:
  using ui::Button::Button;

  bool playOrPause() const { return playOrPause_; }
  void setPlayOrPause(bool playing) { playOrPause_ = playing; }

 private:
  bool playOrPause_ = false;
};

}  // namespace playerui
