// The queue player over a second instance of the decoding core.
#include "player/QueuePlayer.h"

#include <cmath>
#include <cstdio>

#include "player/DecodingCore.h"
#include "player/SharedAudioOutput.h"
#include "player/VideoDisplay.h"
#include "ui/NotificationCenter.h"

namespace {

// While the input is read to its end, the end of the item is looked for this often (the core
// has no event for the last sample heard).
constexpr double kEndCheck = 0.05;
// After a seek, the clocks count again once they read between the target and this much past it.
constexpr double kSeekLanding = 3.0;

}  // namespace

std::shared_ptr<QueuePlayerItem> QueuePlayerItem::Create(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (path.empty() || avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
    std::fprintf(stderr, "QueuePlayerItem: cannot open %s\n", path.c_str());
    return nullptr;
  }
  double duration = NAN;
  if (avformat_find_stream_info(ic, nullptr) >= 0 && ic->duration != AV_NOPTS_VALUE && ic->duration >= 0)
    duration = static_cast<double>(ic->duration) / AV_TIME_BASE;
  avformat_close_input(&ic);
  return std::shared_ptr<QueuePlayerItem>(new QueuePlayerItem(path, duration));
}

std::shared_ptr<QueuePlayer> QueuePlayer::Create(std::shared_ptr<QueuePlayerItem> item, QueuePlayerBackends backends) {
  std::shared_ptr<QueuePlayer> player(new QueuePlayer(std::move(backends)));
  player->item_ = std::move(item);
  player->OpenItem();
  return player;
}

QueuePlayer::QueuePlayer(QueuePlayerBackends backends)
    : backends_(std::move(backends)), audio_(SharedAudioOutput::Create(backends_.audio_output)) {}

QueuePlayer::~QueuePlayer() { CloseItem(); }

int QueuePlayer::AudioDevicesOpened() const { return audio_->DevicesOpened(); }

void QueuePlayer::OpenItem() {
  endPosted_ = false;
  seekPending_ = false;
  if (!item_) return;
  CoreSetup setup;
  setup.display = display_;
  setup.audio_output_factory = audio_->Factory();
  setup.audio_tap = backends_.audio_tap;
  const std::string path = item_->path();
  setup.push_event = [path](int event) {
    if (event == FF_QUIT_EVENT) std::fprintf(stderr, "QueuePlayer: the item %s cannot be played\n", path.c_str());
  };
  std::weak_ptr<QueuePlayer> weak = weak_from_this();
  setup.wake_main = [weak] {
    ui::RunLoop::post([weak] {
      if (auto self = weak.lock()) self->Refresh();
    });
  };
  is_ = stream_open(path.c_str(), std::move(setup));
  if (!is_) return;
  if (!playing_) stream_toggle_pause(is_);
  ScheduleRefresh(0);
}

void QueuePlayer::CloseItem() {
  if (refresh_) refresh_->invalidate();
  refresh_.reset();
  if (is_) stream_close(is_);
  is_ = nullptr;
}

void QueuePlayer::replaceCurrentItemWithPlayerItem(std::shared_ptr<QueuePlayerItem> item) {
  CloseItem();
  item_ = std::move(item);
  OpenItem();
}

void QueuePlayer::play() {
  if (!is_) return;
  playing_ = true;
  if (is_->paused) toggle_pause(is_);
  ScheduleRefresh(0);
}

void QueuePlayer::pause() {
  if (!is_) return;
  playing_ = false;
  if (!is_->paused) toggle_pause(is_);
}

void QueuePlayer::seekToTime(double seconds) {
  if (!is_) return;
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Item durations are segment lengths: far below the int64 microsecond range.
  int64_t target = static_cast<int64_t>(seconds * 1000000.0);
  const int64_t start = core_start_time_us(is_);
  if (start != AV_NOPTS_VALUE) target += start;
  endPosted_ = false;
  seekPending_ = true;
  seekTarget_ = seconds;
  stream_seek(is_, target, 0, false, true);
  ScheduleRefresh(0);
}

double QueuePlayer::currentTime(bool* valid) const {
  bool seeking = false;
  if (is_) {
    std::lock_guard<std::mutex> g(is_->seek_mutex);
    seeking = is_->seek_req;
  }
  // Until a seek has been carried out and the clocks have been set from after it, they still
  // tell the time before it.
  double t = is_ && !seeking ? get_master_clock(is_) : NAN;
  if (is_ && std::isfinite(t)) {
    const int64_t start = core_start_time_us(is_);
    if (start != AV_NOPTS_VALUE) t -= static_cast<double>(start) / 1000000.0;
  }
  if (seekPending_ && std::isfinite(t)) {
    if (t >= seekTarget_ - 0.1 && t < seekTarget_ + kSeekLanding) seekPending_ = false;
    else t = NAN;
  }
  const bool ok = std::isfinite(t);
  if (valid) *valid = ok;
  return ok ? (t > 0 ? t : 0) : 0;
}

void QueuePlayer::setDisplay(std::shared_ptr<IDisplaySink> display) {
  display_ = std::move(display);
  if (display_) display_->SetContentMode(mode_);
  // The current film keeps the view it was opened with; the next item takes this one.
}

void QueuePlayer::setContentMode(ContentMode mode) {
  mode_ = mode;
  if (display_) display_->SetContentMode(mode);
}

void QueuePlayer::ScheduleRefresh(double seconds) {
  if (refresh_) refresh_->invalidate();
  std::weak_ptr<QueuePlayer> weak = weak_from_this();
  refresh_ = ui::RunLoop::scheduleTimer(seconds, false, [weak](ui::Timer&) {
    if (auto self = weak.lock()) self->Refresh();
  });
}

void QueuePlayer::Refresh() {
  // The player stays for this tick whatever the item-end observers do to its owner.
  std::shared_ptr<QueuePlayer> self = shared_from_this();
  VideoState* is = is_;
  if (!is) return;
  double remaining = kIdleWait;
  if (is->show_mode != SHOW_MODE_NONE && (!is->paused || is->force_refresh || is->step_request)) {
    remaining = kRefreshRate;
    video_refresh(is, &remaining);
  }
  if (!endPosted_ && playing_ && core_playback_finished(is)) {
    // The item's end: hold on its last picture and tell the observers, once.
    endPosted_ = true;
    playing_ = false;
    if (!is->paused) toggle_pause(is);
    ScheduleRefresh(kIdleWait);
    ui::NotificationCenter::defaultCenter().post(kItemDidPlayToEndTimeNotification, item_.get());
    return;
  }
  if (playing_ && is->eof && remaining > kEndCheck) remaining = kEndCheck;
  if (is->paused && !is->force_refresh && !is->step_request) {
    // Held: the next picture of a seek wakes the refresh.
    if (refresh_) refresh_->invalidate();
    refresh_.reset();
    return;
  }
  ScheduleRefresh(remaining);
}
