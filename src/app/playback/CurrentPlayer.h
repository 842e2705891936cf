// The current player as the application object holds it: the questions and commands the
// application core sends to the one player that plays now. The player layer's MyPlayer is handed
// over wrapped in an implementation of this interface.
#pragma once

namespace app {

class CurrentPlayer {
 public:
  // Path codes of GetPlayerType: the decoding path (its start call is a nested event loop), the
  // system movie player, the queue player of remuxed segments.
  static constexpr int kPathDecoder = 0;
  static constexpr int kPathMoviePlayer = 1;
  static constexpr int kPathSegments = 2;

  virtual ~CurrentPlayer() = default;
  // The player counts as playing (on the system-player paths: its play state is not paused).
  virtual bool isPlay() = 0;
  // The pause toggle.
  virtual void Do_Pause() = 0;

  virtual int GetPlayerType() { return kPathDecoder; }
  // Start calls: the decoding path's loop returns only when that playback stops.
  virtual void My_Event_Loop() {}
  virtual bool PlayerQuickTimer() { return false; }
  virtual bool PlayerAVPlayer() { return false; }
  // Stop calls of the decoding, the segment and the movie paths.
  virtual void StopFFMpegPlayer() {}
  virtual void StopAVPlayer() {}
  virtual void StopQTPlayer() {}
  // True when object is the movie player this player plays its film in (the sender of the movie
  // player's finished notification).
  virtual bool playsInMovie(const void* /*object*/) { return false; }
  // Stops the 0.5 s progress timer when it runs.
  virtual void invalidateCurrentTimer() {}
  // Transport actions the overlay forwards.
  virtual void fiveBackwardsAction() {}
  virtual void fiveForwardsAction() {}
  virtual void playPauseAction() { Do_Pause(); }
  virtual void fitVideoAspect() {}
  virtual void enlargeVideoAspect() {}
};

}  // namespace app
