// The player layer's MyPlayer as the application object's current player: opening a film onto a
// display view and passing the coordinator's and the overlay's commands on.
#pragma once

#include <memory>
#include <string>

#include "app/playback/CurrentPlayer.h"

class MyPlayer;

namespace ui {
class ImageView;
}

namespace app {

class PlayerAdapter : public CurrentPlayer {
 public:
  explicit PlayerAdapter(std::shared_ptr<MyPlayer> player) : player_(std::move(player)) {}

  // Opens link (a film link, a URL or a local path) under the history key onto view (may be
  // null), from startPos seconds; null when the film cannot be opened.
  static std::shared_ptr<CurrentPlayer> open(const std::string& link, const std::string& key, const std::string& name,
                                             const std::shared_ptr<ui::ImageView>& view, double startPos);

  bool isPlay() override;
  void Do_Pause() override;
  int GetPlayerType() override;
  void My_Event_Loop() override;
  bool PlayerQuickTimer() override;
  bool PlayerAVPlayer() override;
  void StopFFMpegPlayer() override;
  void StopAVPlayer() override;
  void StopQTPlayer() override;
  bool playsInMovie(const void* object) override;
  void invalidateCurrentTimer() override;
  void fiveBackwardsAction() override;
  void fiveForwardsAction() override;
  void playPauseAction() override;
  void fitVideoAspect() override;
  void enlargeVideoAspect() override;

  const std::shared_ptr<MyPlayer>& player() const { return player_; }

 private:
  std::shared_ptr<MyPlayer> player_;
};

}  // namespace app
