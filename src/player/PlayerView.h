// PlayerView: the landscape view that shows the queue player's pictures: the display view it
// draws into, the player it shows and the picture's fit (the video gravity).
#pragma once

#include <memory>
#include <string>

#include "player/DisplaySink.h"

class QueuePlayer;

// Video gravities: the whole picture kept in shape, or stretched over the view.
inline constexpr const char* AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* AVLayerVideoGravityResize = "AVLayerVideoGravityResize";

class PlayerView {
 public:
  // display: the view pictures go to (may be null: nothing is shown). width x height in points,
  // the screen's height by its width (the turned display).
  PlayerView(std::shared_ptr<IDisplaySink> display, int width, int height);

  const std::shared_ptr<QueuePlayer>& player() const { return player_; }
  // Shows this player here and sets the aspect-fit gravity.
  void setPlayer(std::shared_ptr<QueuePlayer> player);
  // Unknown gravities keep the current one.
  void setPlayerVideoGravity(const std::string& gravity);
  const std::string& videoGravity() const { return gravity_; }
  const std::shared_ptr<IDisplaySink>& display() const { return display_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::shared_ptr<IDisplaySink> display_;
  std::shared_ptr<QueuePlayer> player_;
  std::string gravity_ = AVLayerVideoGravityResizeAspect;
  int width_, height_;
};
