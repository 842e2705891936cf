// The queue player's view.
#include "player/PlayerView.h"

#include "player/QueuePlayer.h"

// Ties a display to a player: setPlayer hands the display over, then resets the gravity, which is
// turned into a content mode for the player, or for the display itself while there is no player.
PlayerView::PlayerView(std::shared_ptr<IDisplaySink> display, int width, int height)
    : display_(std::move(display)), width_(width), height_(height) {}

void PlayerView::setPlayer(std::shared_ptr<QueuePlayer> player) {
  player_ = std::move(player);
  if (player_) player_->setDisplay(display_);
  setPlayerVideoGravity(AVLayerVideoGravityResizeAspect);
}

void PlayerView::setPlayerVideoGravity(const std::string& gravity) {
  ContentMode mode;
  if (gravity == AVLayerVideoGravityResizeAspect) mode = ContentMode::kAspectFit;
  else if (gravity == AVLayerVideoGravityResize) mode = ContentMode::kScaleToFill;
  else return;
  gravity_ = gravity;
  // The player stores the mode and applies it again to a display set later.
  if (player_) player_->setContentMode(mode);
  else if (display_) display_->SetContentMode(mode);
}
