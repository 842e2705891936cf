// MoviePlayer: the movie player of the movie path: plays a URL (the local HTTP server's film)
// through its own instance of the decoding core, driven by a 10 ms main-loop timer, never blocking main.
// The timer rests while a paused film has nothing due.
#pragma once

#include <memory>
#include <string>

#include "player/DisplaySink.h"
#include "player/PlayerEventQueue.h"
#include "player/VideoState.h"
#include "ui/RunLoop.h"

// Posted on the main thread, at the loop turn after playback ended (the film's end, an error
// or a stop), once per playback; object: the MoviePlayer; userInfo {kMoviePlayerFinishReasonKey:
// int}.
inline constexpr const char* kMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* kMoviePlayerFinishReasonKey = "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";

class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
 public:
  enum SourceType { kSourceUnknown = 0, kSourceFile = 1, kSourceStreaming = 2 };
  enum FinishReason { kFinishPlaybackEnded = 0, kFinishPlaybackError = 1, kFinishUserExited = 2 };
  enum PlaybackState { kStateStopped = 0, kStatePlaying = 1, kStatePaused = 2 };
  enum RepeatMode { kRepeatNone = 0, kRepeatOne = 1 };
  enum ScalingMode { kScalingNone = 0, kScalingAspectFit = 1, kScalingAspectFill = 2, kScalingFill = 3 };

  struct Backends {
    std::shared_ptr<IDisplaySink> display;  // may be null: pictures are decoded and dropped
    AudioOutputFactory audio_output;        // empty: SDL audio devices
    AudioTap audio_tap;
  };

  // Null for an empty URL or one longer than the core takes.
  static std::shared_ptr<MoviePlayer> Create(const std::string& url, Backends backends);
  // Ends the film's threads; posts nothing.
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  const std::string& contentURL() const { return url_; }
  // Takes effect at the next play from the stopped state.
  void setContentURL(const std::string& url) { url_ = url; }
  int movieSourceType() const { return sourceType_; }
  void setMovieSourceType(int type) { sourceType_ = type; }

  // Opens the URL when stopped (asynchronously: the core's read thread opens it) and plays;
  // resumes when paused.
  void play();
  void pause();
  // Ends playback (threads ended, position back to 0) and reports it finished (user exited).
  void stop();
  int playbackState() const { return state_; }

  // Seconds from the film's start: 0 before the film is ready, never NaN; a seek's target until
  // the seek has shown its first picture.
  double currentPlaybackTime() const;
  // Seeks (accurately) to seconds; before the film is ready the seek waits for it.
  void setCurrentPlaybackTime(double seconds);
  // Seconds; 0 until known.
  double duration() const;
  // How far from the start the film can play now without waiting: the position plus what is
  // read ahead, the whole film once all of it has been read.
  double playableDuration() const;
  bool isPreparedToPlay() const;

  // Presentation settings (the movie-player preferences).
  int scalingMode() const { return scalingMode_; }
  void setScalingMode(int mode);
  int controlStyle() const { return controlStyle_; }
  void setControlStyle(int style) { controlStyle_ = style; }
  int repeatMode() const { return repeatMode_; }
  void setRepeatMode(int mode) { repeatMode_ = mode; }
  bool useApplicationAudioSession() const { return useApplicationAudioSession_; }
  void setUseApplicationAudioSession(bool v) { useApplicationAudioSession_ = v; }
  bool allowsAirPlay() const { return allowsAirPlay_; }
  void setAllowsAirPlay(bool v) { allowsAirPlay_ = v; }

  // Tests: the core state of the running playback (null when stopped).
  VideoState* stateForTest() const { return is_; }
  // Tests: whether the 10 ms timer runs (it rests while a paused film has nothing due).
  bool tickingForTest() const { return timer_ && timer_->isValid(); }

 private:
  MoviePlayer(std::string url, Backends backends);
  bool Open();
  void Close();
  void Tick();
  void Finish(int reason);
  void StartTimer();
  // Restarts the timer after a wake-up from the core's threads.
  void Resume();
  // Nothing is due for the timer until a play, a seek or a wake-up from the core.
  bool Resting() const;
  // The master clock from the film's start (NAN before it has a value).
  double ClockFromStart() const;

  std::string url_;
  Backends backends_;
  std::shared_ptr<PlayerEventQueue> events_ = std::make_shared<PlayerEventQueue>();
  std::shared_ptr<ui::Timer> timer_;
  VideoState* is_ = nullptr;
  int state_ = kStateStopped;
  int sourceType_ = kSourceUnknown;
  int scalingMode_ = kScalingAspectFit;
  int controlStyle_ = 0;
  int repeatMode_ = kRepeatNone;
  bool useApplicationAudioSession_ = true;
  bool allowsAirPlay_ = false;
  bool prepared_ = false;
  bool ended_ = false;  // the film played to its end: the position stays at its length
  double endedAt_ = 0;
  double pendingSeek_ = -1;  // asked before the film was ready
  double seekTarget_ = -1;   // reported as the position until the seek has shown a picture
  int seekSerial_ = -1;      // the video queue's serial before that seek
};
