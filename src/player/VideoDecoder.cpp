// The video thread.
#include "player/VideoDecoder.h"

#include <cstdio>

#include "player/DecodingCore.h"

namespace {

// Decodes the video stream and queues converted pictures for the display. video_thread sends
// packets from videoq to the decoder and receives frames until it needs more input; frames before
// the seek target or already late are dropped, and queue_picture converts the rest into slots of
// pictq. A flush packet resets the decoder and the display timing and brings the new serial and
// seek target. Waits for a slot, an empty queue or the end of a pause also end on abort. The
// threshold is in seconds: larger differences are not used for dropping.
constexpr double kNoSyncThreshold = 10.0;

// Waits while the film is paused (the decoder does not run ahead of a held picture).
void WaitWhilePaused(VideoState* is) {
  if (!is->paused) return;
  std::unique_lock<std::mutex> g(is->continue_read_mutex);
  is->video_held = true;
  is->continue_read_thread.wait(g, [is] { return !is->paused || is->videoq.Aborted() || is->abort_request; });
  is->video_held = false;
}

// True when the frame would be late anyway: it is decoded but not converted or shown.
bool DropEarly(VideoState* is, double pts, int64_t pos, int serial) {
  // video_thread gives 0 to a frame without a timestamp, so such a frame is not judged late.
  if (!is->opts.framedrop || pts == 0) return false;
  std::lock_guard<std::mutex> g(is->pictq.mutex());
  DisplayTiming& t = is->pictq.TimingLocked();
  if (std::isnan(t.frame_last_pts)) return false;
  const double clockdiff = is->vidclk.Get() - get_master_clock(is);
  const double ptsdiff = pts - t.frame_last_pts;
  // Example with no filter delay: the video clock is 0.20 s behind the master and the frame comes
  // 0.04 s after the last one; -0.20 + 0.04 is below 0, so it is dropped. At 0.03 s behind, 0.01
  // remains and it is kept.
  if (!std::isnan(clockdiff) && std::fabs(clockdiff) < kNoSyncThreshold && ptsdiff > 0 && ptsdiff < kNoSyncThreshold &&
      clockdiff + ptsdiff - t.frame_last_filter_delay < 0) {
    t.frame_last_dropped_pos = pos;
    t.frame_last_dropped_pts = pts;
    t.frame_last_dropped_serial = serial;
    ++is->frame_drops_early;
    return true;
  }
  return false;
}

}  // namespace

int queue_picture(VideoState* is, AVFrame* frame, double pts, int64_t pos, int serial) {
  const int slot = is->pictq.WaitWritable([is] { return is->videoq.Aborted() || is->abort_request.load(); });
  if (slot < 0) return -1;
  VideoPicture& vp = is->pictq.WritableSlot();
  vp.sar = av_guess_sample_aspect_ratio(is->ic, is->video_st, frame);
  // A buffer the display still holds is left to it: the slot takes a fresh one.
  if (!vp.image || vp.image->width() != frame->width || vp.image->height() != frame->height ||
      vp.image.use_count() > 1) {
    vp.image = RgbImage::Alloc(frame->width, frame->height);
    vp.width = frame->width;
    vp.height = frame->height;
    if (!vp.image) {
      std::fprintf(stderr, "video: cannot allocate a %dx%d picture\n", frame->width, frame->height);
      is->pictq.CancelWrite();
      return -1;
    }
  }
  if (!is->img_convert.Convert(frame, vp.image.get())) {
    is->pictq.CancelWrite();
    return -1;
  }
  vp.pts = pts;
  vp.pos = pos;
  vp.serial = serial;
  const bool was_empty = is->pictq.Size() == 0;
  is->pictq.Push();
  is->video_ready_serial = serial;
  // The wake-up is sent only when the queue was found empty before the push.
  if (was_empty && is->wake_main) is->wake_main();
  return 0;
}

void video_thread(VideoState* is) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return;
  AVCodecContext* ctx = is->video_ctx;
  int serial = -1;
  double skip_until = NAN;
  bool fed = false;
  for (;;) {
    WaitWhilePaused(is);
    // Frames of what was sent first.
    bool stop = false;
    while (fed && !stop) {
      const int ret = avcodec_receive_frame(ctx, frame);
      if (ret == AVERROR(EAGAIN)) break;
      if (ret == AVERROR_EOF) {
        // The drain is complete: this serial has given its last frame. The flush takes the decoder
        // out of draining, so that packets can be sent again.
        is->video_finished_serial = serial;
        avcodec_flush_buffers(ctx);
        fed = false;
        break;
      }
      if (ret < 0) {
        fed = false;
        break;
      }
      int64_t ts = frame->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) ts = 0;
      const double pts = static_cast<double>(ts) * av_q2d(is->video_st->time_base);
      // Accurate seek: frames before the target are decoded, not shown.
      if (!std::isnan(skip_until)) {
        const double dur = frame->pkt_duration > 0 ? frame->pkt_duration * av_q2d(is->video_st->time_base) : 0.0;
        // The frame's middle decides: for a target of 10 s and frames of 0.04 s, one at 9.97 is
        // skipped (9.99) and one at 9.99 goes on (10.01).
        if (pts + dur / 2 < skip_until) {
          av_frame_unref(frame);
          continue;
        }
        skip_until = NAN;
      }
      if (DropEarly(is, pts, frame->pkt_pos, serial)) {
        av_frame_unref(frame);
        continue;
      }
      if (queue_picture(is, frame, pts, frame->pkt_pos, serial) < 0) stop = true;
      av_frame_unref(frame);
    }
    if (stop) break;

    QueuedPacket qp;
    if (is->videoq.Get(&qp, true) < 0) break;
    if (qp.flush) {
      avcodec_flush_buffers(ctx);
      fed = false;
      serial = qp.serial;
      skip_until = qp.skip_until;
      is->video_finished_serial = -1;
      // The display takes every picture of before the flush, then starts its timing again.
      is->pictq.WaitEmpty([is] { return is->videoq.Aborted() || is->abort_request.load(); });
      std::lock_guard<std::mutex> g(is->pictq.mutex());
      DisplayTiming& t = is->pictq.TimingLocked();
      t.video_current_pos = -1;
      // NaN also makes DropEarly keep frames until a new last time is set.
      t.frame_last_pts = NAN;
      t.frame_last_duration = 0;
      t.frame_last_dropped_pts = NAN;
      t.reset_pending = true;
      t.reset_time = PlayerNow();
      continue;
    }
    serial = qp.serial;
    const bool drain = !qp.pkt->data && qp.pkt->size == 0;
    // An empty packet marks the end of the input; sending null makes the decoder give out the
    // frames it still holds.
    const int ret = avcodec_send_packet(ctx, drain ? nullptr : qp.pkt);
    av_packet_free(&qp.pkt);
    if (ret == 0 || ret == AVERROR_EOF) {
      fed = true;
    } else if (ret != AVERROR(EAGAIN)) {
      char text[AV_ERROR_MAX_STRING_SIZE];
      av_strerror(ret, text, sizeof(text));
      std::fprintf(stderr, "video decode: %s\n", text);
    }
  }
  avcodec_flush_buffers(ctx);
  av_frame_free(&frame);
}
