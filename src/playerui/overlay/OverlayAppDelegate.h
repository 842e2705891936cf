// What the overlay panels ask of the application object: the part and leave requests of the
// bars and the episode picker's toggle. The application object registers itself at start-up.
#pragma once

#include "ui/Value.h"

namespace playerui {

// Every call comes on the main thread, from a touch handler of a panel.
class IOverlayAppDelegate {
 public:
  virtual ~IOverlayAppDelegate() = default;
  // {"playWhichVideoKey": "0"} plays the previous part, {"playWhichVideoKey": "1"} the next.
  virtual void playFinish(const ui::Dictionary& info) = 0;
  // Leaves playback (the top bar's back button).
  virtual void movieDidFinish() = 0;
  // Shows the episode picker, or hides it when it is shown.
  virtual void showEpisodeCtrl() = 0;
};

// The application object the panels talk to (null until one registers; the panels then ask
// nothing). Not owned: the application object outlives the panels.
void SetOverlayAppDelegate(IOverlayAppDelegate* app);
IOverlayAppDelegate* GetOverlayAppDelegate();

}  // namespace playerui
