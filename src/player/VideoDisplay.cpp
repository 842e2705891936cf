// Display timing.
#include "player/VideoDisplay.h"

#include <algorithm>
#include <cstring>

#include "player/DecodingCore.h"

namespace {

constexpr double kSyncThreshold = 0.01;
constexpr double kNoSyncThreshold = 10.0;
// The longest the first picture after an opening or a seek waits for the sound to start.
constexpr double kMaxFirstPictureWait = 0.5;

// The first picture after a reset, with the audio clock as master, is shown when its sound is
// heard: the time to wait, 0 to show it now. The sound starts once the picture is queued, a
// device buffer or two later; and after a seek the sound may start before the key frame the
// pictures start from (MPEG-TS lands between key frames). Without this the picture would lead
// the sound by that much.
double FirstPictureWait(VideoState* is, DisplayTiming& t, const VideoPicture& vp, double time) {
  if (!std::isnan(t.frame_last_pts) || get_master_sync_type(is) != AV_SYNC_AUDIO_MASTER) return 0;
  const int serial = is->audioq.Serial();
  if (is->audio_finished_serial == serial) return 0;  // no sound left to wait for
  if (is->audclk_serial != serial) {
    if (std::isnan(t.first_wait_since)) t.first_wait_since = time;
    return time - t.first_wait_since < kMaxFirstPictureWait ? kRefreshRate : 0;
  }
  const double lead = vp.pts - is->audclk.GetAt(time);
  return lead > 0 && lead < kNoSyncThreshold ? lead : 0;
}

// The picture on screen changed: the video clock and the display figures follow it (pictq lock held).
void UpdateVideoPts(VideoState* is, DisplayTiming& t, double pts, int64_t pos, int serial) {
  is->vidclk.Set(pts, PlayerNow());
  t.video_current_pos = pos;
  t.frame_last_pts = pts;
  if (is->videoq.Serial() == serial) check_external_clock_sync(is, pts);
}

// Frees subtitles whose time has passed (nothing draws them).
void ExpireSubtitles(VideoState* is, double video_pts) {
  if (is->subtitle_stream < 0) return;
  std::lock_guard<std::mutex> g(is->subpq.mutex());
  if (is->subtitle_stream_changed.exchange(false)) {
    while (is->subpq.SizeLocked() > 0) is->subpq.PopLocked();
    return;
  }
  while (is->subpq.SizeLocked() > 0) {
    const SubPicture& sp = is->subpq.PeekLocked(0);
    const SubPicture* sp2 = is->subpq.SizeLocked() > 1 ? &is->subpq.PeekLocked(1) : nullptr;
    if (video_pts > sp.pts + static_cast<double>(sp.sub.end_display_time) / 1000.0 ||
        (sp2 && video_pts > sp2->pts + static_cast<double>(sp2->sub.start_display_time) / 1000.0)) {
      is->subpq.PopLocked();
    } else {
      break;
    }
  }
}

}  // namespace

double compute_target_delay(double delay, VideoState* is) {
  if (get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER) {
    const double diff = is->vidclk.Get() - get_master_clock(is);
    const double sync_threshold = std::max(kSyncThreshold, delay);
    if (!std::isnan(diff) && std::fabs(diff) < kNoSyncThreshold) {
      if (diff <= -sync_threshold) delay = 0;
      else if (diff >= sync_threshold) delay = 2 * delay;
    }
  }
  return delay;
}

void video_image_display(VideoState* is, const std::shared_ptr<const RgbImage>& image, double pts) {
  if (is->display) is->display->ShowPicture(image, pts);
  if (!is->first_picture_shown.exchange(true) && !std::strstr(is->filename.c_str(), "http://") && is->push_event)
    is->push_event(FF_FIRST_SEEK_EVENT);
}

void video_refresh(VideoState* is, double* remaining_time) {
  if (is->step_request.exchange(false)) {
    // A seek while paused: show its first picture, then hold again.
    if (is->paused) step_to_next_frame(is);
    is->force_refresh = true;
  }
  if (!is->paused && get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime) check_external_clock_speed(is);
  if (is->video_stream < 0) {
    // A film without pictures: the sound display has no surface here, so nothing is drawn.
    *remaining_time = std::max(*remaining_time, kIdleWait);
    is->force_refresh = false;
    return;
  }

  std::shared_ptr<const RgbImage> show;
  double show_pts = 0;
  double subtitle_clock = NAN;
  // Between a seek's request and the read thread carrying it out, every queued picture is of the
  // old place: none is shown.
  bool seeking;
  {
    std::lock_guard<std::mutex> g(is->seek_mutex);
    seeking = is->seek_req;
  }
  {
    std::lock_guard<std::mutex> g(is->pictq.mutex());
    DisplayTiming& t = is->pictq.TimingLocked();
    if (t.reset_pending) {
      t.frame_timer = t.reset_time;
      t.reset_pending = false;
      t.first_wait_since = NAN;
    }
    const int serial = is->videoq.Serial();
    if (is->force_refresh) is->pictq.PrevLocked(serial);
    for (;;) {
      if (is->pictq.SizeLocked() == 0) {
        if (!std::isnan(t.frame_last_dropped_pts) &&
            (std::isnan(t.frame_last_pts) || t.frame_last_dropped_pts > t.frame_last_pts)) {
          UpdateVideoPts(is, t, t.frame_last_dropped_pts, t.frame_last_dropped_pos, t.frame_last_dropped_serial);
          t.frame_last_dropped_pts = NAN;
        }
        *remaining_time = std::max(*remaining_time, kIdleWait);
        break;
      }
      if (seeking) {
        *remaining_time = std::min(*remaining_time, kRefreshRate);
        break;
      }
      VideoPicture& vp = is->pictq.PeekLocked(0);
      if (vp.serial != serial) {  // from before a seek
        is->pictq.NextLocked();
        continue;
      }
      if (!is->paused) {
        const double last_duration = vp.pts - t.frame_last_pts;
        if (!std::isnan(last_duration) && last_duration > 0 && last_duration < is->max_frame_duration)
          t.frame_last_duration = last_duration;
        const double delay = compute_target_delay(t.frame_last_duration, is);
        const double time = PlayerNow();
        if (const double wait = FirstPictureWait(is, t, vp, time); wait > 0) {
          *remaining_time = std::min(wait, *remaining_time);
          break;
        }
        // The first picture after an opening or a seek is due now: the timer starts from it
        // rather than from the flush, however long the decoding took.
        const bool first = std::isnan(t.frame_last_pts);
        if (first) t.frame_timer = time;
        if (time < t.frame_timer + delay) {
          *remaining_time = std::min(t.frame_timer + delay - time, *remaining_time);
          break;
        }
        if (!first && delay > 0) t.frame_timer += delay * std::max(1.0, std::floor((time - t.frame_timer) / delay));
        UpdateVideoPts(is, t, vp.pts, vp.pos, vp.serial);
        if (!first && is->pictq.SizeLocked() > 1) {
          const VideoPicture& next = is->pictq.PeekLocked(1);
          const double duration = next.pts - vp.pts;
          if (!is->step && is->opts.framedrop && next.serial == vp.serial && time > t.frame_timer + duration) {
            ++is->frame_drops_late;
            is->pictq.NextLocked();
            continue;
          }
        }
        subtitle_clock = vp.pts;
      }
      show = vp.image;
      show_pts = vp.pts;
      is->pictq.NextLocked();
      break;
    }
  }
  is->force_refresh = false;
  if (!std::isnan(subtitle_clock)) ExpireSubtitles(is, subtitle_clock);
  if (show) {
    video_image_display(is, show, show_pts);
    if (is->step && !is->paused) stream_toggle_pause(is);
  }
}
