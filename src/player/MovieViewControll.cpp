// The movie player's wrapper view.
#include "player/MovieViewControll.h"

#include <cctype>

#include "player/MoviePlayerUserPrefs.h"

namespace {

// "scheme:" at the start (a letter, then letters, digits, '+', '-', '.'), and no blank or
// control character anywhere.
bool ParsesWithScheme(const std::string& text) {
  // The unsigned type lets UTF-8 bytes from 0x80 up pass; as signed chars they would compare below
  // 0x20 and be refused.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return false;
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i + 1 < text.size();
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The extension of the URL's path (before any query or fragment), lower-cased.
std::string PathExtension(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

MovieViewControll::MovieViewControll(Frame frame, MoviePlayer::Backends backends)
    : frame_(frame), backends_(std::move(backends)) {}

// Gives up this wrapper's reference only; a caller that copied the shared pointer keeps the player
// alive.
MovieViewControll::~MovieViewControll() { moviePlayerController_.reset(); }

void MovieViewControll::playStreamURL(const std::string& text) {
  if (ParsesWithScheme(text)) playMovieStream(text);
}

void MovieViewControll::playLocalFile(const std::string& path) {
  if (!path.empty()) playMovieFile(path);
}

void MovieViewControll::playMovieStream(const std::string& url) {
  createAndPlayMovieForURL(url,
                           PathExtension(url) == "m3u8" ? MoviePlayer::kSourceStreaming : MoviePlayer::kSourceUnknown);
}

void MovieViewControll::playMovieFile(const std::string& url) {
  createAndPlayMovieForURL(url, MoviePlayer::kSourceFile);
}

void MovieViewControll::createAndPlayMovieForURL(const std::string& url, int sourceType) {
  createAndConfigurePlayerWithURL(url, sourceType);
  if (moviePlayerController_) moviePlayerController_->play();
}

void MovieViewControll::createAndConfigurePlayerWithURL(const std::string& url, int sourceType) {
  std::shared_ptr<MoviePlayer> player = MoviePlayer::Create(url, backends_);
  // Create refuses an empty URL or one above 1023 bytes; the member, the frame and the settings
  // then stay as they were.
  if (!player) return;
  // If this was the last reference to the previous player, its destructor closes that film without
  // a finish notification. The assignment comes before the settings are applied, since those go to
  // the member.
  moviePlayerController_ = std::move(player);
  moviePlayerController_->setContentURL(url);
  moviePlayerController_->setMovieSourceType(sourceType);
  applyUserSettingsToMoviePlayer();
  // Landscape inside the portrait wrapper that the application turns as a whole.
  movieFrame_ = Frame{kMovieViewOffsetX, kMovieViewOffsetY, frame_.height, frame_.width};
  movieBackground_ = ui::Color::black();
}

void MovieViewControll::applyUserSettingsToMoviePlayer() {
  if (!moviePlayerController_) return;
  // Also sets the content mode of the display, which successive players share through the copied
  // backends.
  moviePlayerController_->setScalingMode(MoviePlayer::kScalingAspectFit);
  moviePlayerController_->setControlStyle(static_cast<int>(MoviePlayerUserPrefs::controlStyleUserSetting()));
  // The player loops on the value 1 only; with any other stored number the film ends normally.
  moviePlayerController_->setRepeatMode(static_cast<int>(MoviePlayerUserPrefs::repeatModeUserSetting()));
  moviePlayerController_->setUseApplicationAudioSession(MoviePlayerUserPrefs::audioSessionUserSetting());
  moviePlayerController_->setAllowsAirPlay(true);
}

void MovieViewControll::DoPlay() {
  if (moviePlayerController_) moviePlayerController_->play();
}

void MovieViewControll::DoPause() {
  if (moviePlayerController_) moviePlayerController_->pause();
}

void MovieViewControll::DoStop() {
  if (moviePlayerController_) moviePlayerController_->stop();
}

void MovieViewControll::DoSeek(double seconds) {
  // The player brings the time into range, so 120 on a 90-second film seeks to 90. Before the film
  // is ready it keeps the target for later, and when stopped it ignores the call.
  if (moviePlayerController_) moviePlayerController_->setCurrentPlaybackTime(seconds);
}

double MovieViewControll::GetCurTime() const {
  // 0 can mean no player, a film not ready yet or its very start; playIsPrepare tells whether a
  // film is ready.
  return moviePlayerController_ ? moviePlayerController_->currentPlaybackTime() : 0;
}

double MovieViewControll::GetDuration() const {
  return moviePlayerController_ ? moviePlayerController_->duration() : 0;
}

double MovieViewControll::Getplayable() const {
  return moviePlayerController_ ? moviePlayerController_->playableDuration() : 0;
}

bool MovieViewControll::playIsPrepare() const {
  return moviePlayerController_ && moviePlayerController_->isPreparedToPlay();
}
