/*
 * Wraps a MyPlayer in the interface the application core talks to. open() creates the player and
 * its adapter; calls then pass straight through, apart from the event loop, the movie lookup and
 * the timer stop, which add handling of their own.
 */
#include "app/playback/PlayerAdapter.h"

#include "player/ImageViewDisplaySink.h"
#include "player/MovieViewControll.h"
#include "player/MyPlayer.h"
#include "ui/RunLoop.h"

namespace app {

std::shared_ptr<CurrentPlayer> PlayerAdapter::open(const std::string& link, const std::string& key,
                                                   const std::string& name, const std::shared_ptr<ui::ImageView>& view,
                                                   double startPos) {
  std::shared_ptr<IDisplaySink> sink;
  // Without a view the player is created with a null sink.
  if (view) sink = std::make_shared<ImageViewDisplaySink>(view);
  std::shared_ptr<MyPlayer> player = MyPlayer::InitWithMovePath2(link, key, name, std::move(sink), startPos);
  // A failed creation is reported as nullptr, so an adapter returned from here has a player behind
  // it.
  if (!player) return nullptr;
  return std::make_shared<PlayerAdapter>(std::move(player));
}

bool PlayerAdapter::isPlay() { return player_->isPlay(); }
void PlayerAdapter::Do_Pause() { player_->Do_Pause(); }
int PlayerAdapter::GetPlayerType() { return player_->GetPlayerType(); }

void PlayerAdapter::My_Event_Loop() {
  // The coordinator may drop this adapter from inside the loop: the player stays until it returns.
  const std::shared_ptr<MyPlayer> player = player_;
  player->My_Event_Loop();
}

bool PlayerAdapter::PlayerQuickTimer() { return player_->PlayerQuickTimer(); }
bool PlayerAdapter::PlayerAVPlayer() { return player_->PlayerAVPlayer(); }
void PlayerAdapter::StopFFMpegPlayer() { player_->StopFFMpegPlayer(); }
void PlayerAdapter::StopAVPlayer() { player_->StopAVPlayer(); }
void PlayerAdapter::StopQTPlayer() { player_->StopQTPlayer(); }

bool PlayerAdapter::playsInMovie(const void* object) {
  const MovieViewControll* view = player_->myMovieViewController();
  // Only addresses are compared. The check on object keeps a null sender from matching a movie
  // view whose controller pointer is null too.
  return object && view && view->moviePlayerController().get() == object;
}

void PlayerAdapter::invalidateCurrentTimer() {
  // The local shared_ptr keeps the timer alive through both calls below; a missing or already
  // stopped timer is left alone.
  const std::shared_ptr<ui::Timer> timer = player_->currentTimer();
  if (timer && timer->isValid()) timer->invalidate();
}

void PlayerAdapter::fiveBackwardsAction() { player_->fiveBackwardsAction(); }
void PlayerAdapter::fiveForwardsAction() { player_->fiveForwardsAction(); }
void PlayerAdapter::playPauseAction() { player_->playPauseAction(); }
void PlayerAdapter::fitVideoAspect() { player_->fitVideoAspect(); }
void PlayerAdapter::enlargeVideoAspect() { player_->enlargeVideoAspect(); }

}  // namespace app
