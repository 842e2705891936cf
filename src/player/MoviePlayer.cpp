// The movie player over its own instance of the decoding core.
#include "player/MoviePlayer.h"

#include <cmath>
#include <cstdio>

#include "player/DecodingCore.h"
#include "player/VideoDisplay.h"
#include "ui/NotificationCenter.h"

namespace {

constexpr double kTickSeconds = 0.01;
constexpr size_t kMaxUrlBytes = 1023;
// How near its target the clock runs once a seek has landed, in seconds.
constexpr double kSeekLanded = 0.5;

}  // namespace

std::shared_ptr<MoviePlayer> MoviePlayer::Create(const std::string& url, Backends backends) {
  if (url.empty() || url.size() > kMaxUrlBytes) return nullptr;
  return std::shared_ptr<MoviePlayer>(new MoviePlayer(url, std::move(backends)));
}

MoviePlayer::MoviePlayer(std::string url, Backends backends) : url_(std::move(url)), backends_(std::move(backends)) {}

MoviePlayer::~MoviePlayer() {
  if (timer_) timer_->invalidate();
  Close();
}

void MoviePlayer::setScalingMode(int mode) {
  scalingMode_ = mode;
  if (backends_.display)
    backends_.display->SetContentMode(mode == kScalingFill ? ContentMode::kScaleToFill : ContentMode::kAspectFit);
}

bool MoviePlayer::Open() {
  CoreSetup setup;
  setup.display = backends_.display;
  setup.audio_output_factory = backends_.audio_output;
  setup.audio_tap = backends_.audio_tap;
  std::shared_ptr<PlayerEventQueue> events = events_;
  // A paused film's timer rests until the core has something for it: an event, a picture in an
  // empty queue, a step after a seek. The wake-up restarts it at the next loop turn.
  std::weak_ptr<MoviePlayer> weak = weak_from_this();
  auto wake = [weak] {
    ui::RunLoop::post([weak] {
      if (auto self = weak.lock()) self->Resume();
    });
  };
  // The core's threads end before the state goes (stream_close joins them).
  setup.push_event = [events, wake](int event) {
    events->Push(event);
    wake();
  };
  setup.wake_main = wake;
  is_ = stream_open(url_.c_str(), std::move(setup));
  if (!is_) return false;
  prepared_ = false;
  ended_ = false;
  seekTarget_ = -1;
  return true;
}

void MoviePlayer::Close() {
  if (!is_) return;
  // Bounded: every wait of the core ends on its abort, FFmpeg's network reads through the
  // interrupt callback.
  do_exit(is_);
  is_ = nullptr;
  events_->Clear();
}

void MoviePlayer::StartTimer() {
  if (timer_ && timer_->isValid()) return;
  std::weak_ptr<MoviePlayer> weak = weak_from_this();
  timer_ = ui::RunLoop::scheduleTimer(kTickSeconds, true, [weak](ui::Timer& t) {
    if (auto self = weak.lock()) self->Tick();
    else t.invalidate();
  });
}

void MoviePlayer::Resume() {
  if (is_ && state_ != kStateStopped && !ended_) StartTimer();
}

bool MoviePlayer::Resting() const {
  // Paused and holding a picture that is not shown yet, or with the video thread waiting for the
  // pause to end (a step after a seek can leave the queue empty and the decoder held): the film
  // cannot move, end or change its picture until a play, a seek (whose step wakes the timer) or an
  // event from the core's threads. An empty picture queue wakes the timer when its next picture
  // arrives. A seek that has shown its picture may rest before it counts as landed: its target is
  // the position meanwhile.
  return state_ == kStatePaused && is_ && prepared_ && is_->paused && !is_->step_request && !is_->force_refresh &&
         pendingSeek_ < 0 && is_->video_stream >= 0 && (is_->pictq.Size() > 0 || is_->video_held);
}

void MoviePlayer::play() {
  if (state_ == kStatePlaying) return;
  if (state_ == kStatePaused && is_ && !ended_) {
    if (is_->paused) toggle_pause(is_);
    state_ = kStatePlaying;
    StartTimer();
    return;
  }
  Close();
  if (!Open()) {
    std::fprintf(stderr, "MoviePlayer: cannot open %s\n", url_.c_str());
    state_ = kStatePlaying;  // Finish moves it to stopped
    Finish(kFinishPlaybackError);
    return;
  }
  state_ = kStatePlaying;
  StartTimer();
}

void MoviePlayer::pause() {
  if (state_ != kStatePlaying || !is_) return;
  if (!is_->paused && !ended_) toggle_pause(is_);
  state_ = kStatePaused;
}

void MoviePlayer::stop() {
  if (state_ == kStateStopped && !is_) return;
  Close();
  if (timer_) timer_->invalidate();
  timer_.reset();
  Finish(kFinishUserExited);
}

void MoviePlayer::Finish(int reason) {
  const bool wasRunning = state_ != kStateStopped;
  state_ = kStateStopped;
  prepared_ = false;
  pendingSeek_ = -1;
  seekTarget_ = -1;
  if (!wasRunning) return;
  // At the next loop turn, as the observers expect, whoever calls stop from where.
  // The notification names the player by identity only, also when it has gone meanwhile.
  const void* object = this;
  ui::RunLoop::post([object, reason] {
    ui::NotificationCenter::defaultCenter().post(kMoviePlayerPlaybackDidFinishNotification, object,
                                                 ui::Value(ui::Dictionary{{kMoviePlayerFinishReasonKey, reason}}));
  });
}

void MoviePlayer::Tick() {
  // Whatever an observer does with the owner while this runs, the player stays for the tick.
  std::shared_ptr<MoviePlayer> self = shared_from_this();
  if (!is_) {
    if (timer_) timer_->invalidate();
    return;
  }
  int event = 0;
  while (events_->TryPop(&event)) {
    if (event == FF_QUIT_EVENT) {
      // The film could not be opened or read.
      Close();
      if (timer_) timer_->invalidate();
      Finish(kFinishPlaybackError);
      return;
    }
  }
  if (!prepared_ && is_->input_open) {
    prepared_ = true;
    if (pendingSeek_ >= 0) {
      const double target = pendingSeek_;
      pendingSeek_ = -1;
      setCurrentPlaybackTime(target);
    }
  }
  if (ended_) return;
  double remaining = kRefreshRate;
  if (is_->show_mode != SHOW_MODE_NONE && (!is_->paused || is_->force_refresh || is_->step_request))
    video_refresh(is_, &remaining);
  // The seek has landed once the read thread has carried it out and the clock runs near its
  // target (an accurate seek shows nothing before it).
  if (seekTarget_ >= 0 && is_->videoq.Serial() != seekSerial_) {
    const double clock = ClockFromStart();
    if (std::isfinite(clock) && std::fabs(clock - seekTarget_) < kSeekLanded) seekTarget_ = -1;
  }
  if (core_playback_finished(is_)) {
    if (repeatMode_ == kRepeatOne) {
      setCurrentPlaybackTime(0);
      return;
    }
    endedAt_ = duration();
    ended_ = true;
    Close();
    if (timer_) timer_->invalidate();
    Finish(kFinishPlaybackEnded);
    return;
  }
  if (Resting() && timer_) timer_->invalidate();
}

double MoviePlayer::currentPlaybackTime() const {
  if (ended_) return endedAt_;
  if (seekTarget_ >= 0) return seekTarget_;
  if (pendingSeek_ >= 0) return pendingSeek_;
  if (!is_ || !prepared_) return 0;
  const double clock = ClockFromStart();
  return std::isfinite(clock) && clock > 0 ? clock : 0;
}

double MoviePlayer::ClockFromStart() const {
  double clock = get_master_clock(is_);
  const int64_t start = core_start_time_us(is_);
  if (start != AV_NOPTS_VALUE) clock -= static_cast<double>(start) / 1000000.0;
  return clock;
}

void MoviePlayer::setCurrentPlaybackTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const double length = duration();
  if (length > 0 && seconds > length) seconds = length;
  if (!is_ || state_ == kStateStopped) return;
  if (!prepared_) {
    pendingSeek_ = seconds;
    return;
  }
  // Seconds within the int64 range of microseconds: the duration bounds them, or the cap below.
  if (seconds > 2147483647.0) seconds = 2147483647.0;
  int64_t target = static_cast<int64_t>(seconds * 1000000.0);
  const int64_t start = core_start_time_us(is_);
  if (start != AV_NOPTS_VALUE) target += start;
  seekSerial_ = is_->videoq.Serial();
  seekTarget_ = seconds;
  ended_ = false;
  stream_seek(is_, target, 0, false, true);
  StartTimer();
}

double MoviePlayer::duration() const {
  if (ended_) return endedAt_;
  const int64_t us = core_duration_us(is_);
  return us == AV_NOPTS_VALUE || us <= 0 ? 0 : static_cast<double>(us) / 1000000.0;
}

double MoviePlayer::playableDuration() const {
  if (ended_) return endedAt_;
  if (!is_ || !prepared_) return 0;
  const double length = duration();
  if (is_->eof) return length;
  double ahead = 0;
  if (is_->video_stream >= 0 && is_->video_st) {
    const AVRational rate = is_->video_st->avg_frame_rate;
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
    ahead = is_->videoq.NbPackets() / fps + is_->pictq.Size() / fps;
  }
  const double playable = currentPlaybackTime() + ahead;
  return length > 0 && playable > length ? length : playable;
}

bool MoviePlayer::isPreparedToPlay() const { return is_ && prepared_; }
