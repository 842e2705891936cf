// MovieViewControll: the view that wraps the movie player of the movie path: makes it for a URL
// with the user's preferences, lays its picture out in landscape, and relays the play controls.
#pragma once

#include <memory>
#include <string>

#include "player/MoviePlayer.h"
#include "ui/view/Color.h"

class MovieViewControll {
 public:
  struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
  };
  static constexpr double kMovieViewOffsetX = 0;
  static constexpr double kMovieViewOffsetY = 0;

  // frame: the wrapper's (portrait) frame; backends: where pictures and sound go.
  MovieViewControll(Frame frame, MoviePlayer::Backends backends);
  ~MovieViewControll();
  MovieViewControll(const MovieViewControll&) = delete;
  MovieViewControll& operator=(const MovieViewControll&) = delete;

  // Plays a URL text when it parses and has a scheme; otherwise nothing happens.
  void playStreamURL(const std::string& text);
  // Plays a local file (non-empty path) as a file source.
  void playLocalFile(const std::string& path);
  void playMovieStream(const std::string& url);
  void playMovieFile(const std::string& url);
  void createAndPlayMovieForURL(const std::string& url, int sourceType);
  void createAndConfigurePlayerWithURL(const std::string& url, int sourceType);
  void applyUserSettingsToMoviePlayer();

  void DoPlay();
  void DoPause();
  void DoStop();
  void DoSeek(double seconds);
  double GetCurTime() const;
  double GetDuration() const;
  double Getplayable() const;
  bool playIsPrepare() const;

  const std::shared_ptr<MoviePlayer>& moviePlayerController() const { return moviePlayerController_; }
  const Frame& frame() const { return frame_; }
  // The movie's own view: landscape inside the portrait wrapper, on black.
  const Frame& movieFrame() const { return movieFrame_; }
  const ui::Color& movieBackgroundColor() const { return movieBackground_; }

 private:
  Frame frame_;
  Frame movieFrame_;
  ui::Color movieBackground_ = ui::Color::black();
  MoviePlayer::Backends backends_;
  std::shared_ptr<MoviePlayer> moviePlayerController_;
};
