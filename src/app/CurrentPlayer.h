// The current player as the application object holds it: the questions and commands the
// application core sends to the one player that plays now. The player layer's MyPlayer is handed
// over wrapped in an implementation of this interface.
#pragma once

namespace app {

class CurrentPlayer {
 public:
  virtual ~CurrentPlayer() = default;
  // The player counts as playing (on the system-player paths: its play state is not paused).
  virtual bool isPlay() = 0;
  // The pause toggle.
  virtual void Do_Pause() = 0;
};

}  // namespace app
