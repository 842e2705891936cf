// Opening, closing, seeking, pausing and the clocks of the decoding core.
#include "player/DecodingCore.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "player/Demuxer.h"
#include "player/SdlAudioOutput.h"

namespace {

constexpr double kNoSyncThreshold = 10.0;
constexpr double kExternalClockMinFrames = 2;
constexpr double kExternalClockMaxFrames = 10;
constexpr double kExternalClockSpeedMin = 0.900;
constexpr double kExternalClockSpeedMax = 1.010;
constexpr double kExternalClockSpeedStep = 0.001;

// Once per process: FFmpeg's network layer (the codecs and formats need no registration).
void init_global() {
  static std::once_flag once;
  std::call_once(once, [] { avformat_network_init(); });
}

}  // namespace

VideoState* stream_open(const char* filename, CoreSetup setup) {
  if (!filename || !*filename || std::strlen(filename) >= 1024) {
    std::fprintf(stderr, "stream_open: refused an empty or over-long input name\n");
    return nullptr;
  }
  init_global();
  auto* is = new VideoState();
  is->filename = filename;
  is->opts = setup.opts;
  is->display = std::move(setup.display);
  is->audio_output_factory =
      setup.audio_output_factory ? std::move(setup.audio_output_factory) : AudioOutputFactory(&SdlAudioOutput::Create);
  is->audio_tap = std::move(setup.audio_tap);
  is->push_event = std::move(setup.push_event);
  is->wake_main = std::move(setup.wake_main);
  is->seek_by_bytes = is->opts.seek_by_bytes;
  is->infinite_buffer = is->opts.infinite_buffer;
  is->av_sync_type = is->opts.av_sync_type;
  is->audio_hold = is->opts.hold_audio_until_seek;
  // Decoders taking packets wake the read thread, which waits while the queues are full.
  is->audioq.SetOnTake([is] { is->WakeReadThread(); });
  is->videoq.SetOnTake([is] { is->WakeReadThread(); });
  is->subtitleq.SetOnTake([is] { is->WakeReadThread(); });
  {
    std::lock_guard<std::mutex> g(is->pictq.mutex());
    is->pictq.TimingLocked().frame_timer = PlayerNow();
  }
  try {
    is->read_tid = std::thread(read_thread, is);
  } catch (const std::exception&) {
    std::fprintf(stderr, "stream_open: cannot start the read thread\n");
    delete is;
    return nullptr;
  }
  return is;
}

void stream_close(VideoState* is) {
  if (!is) return;
  is->abort_request = true;
  // Every wait of the core ends on the abort: queue gets, the picture and subtitle slots, the
  // read thread's and the pause's wake-up; FFmpeg's calls through the interrupt callback.
  is->audioq.Abort();
  is->videoq.Abort();
  is->subtitleq.Abort();
  is->pictq.Signal();
  is->subpq.Signal();
  is->WakeReadThread();
  if (is->read_tid.joinable()) is->read_tid.join();
  delete is;
}

void do_exit(VideoState* is) {
  if (is) stream_close(is);
}

void stream_seek(VideoState* is, int64_t pos, int64_t rel, bool by_bytes, bool accurate) {
  {
    std::lock_guard<std::mutex> g(is->seek_mutex);
    if (is->seek_req) return;
    is->seek_pos = pos;
    is->seek_rel = rel;
    is->seek_flags = by_bytes ? AVSEEK_FLAG_BYTE : 0;
    is->seek_accurate = accurate;
    is->seek_req = true;
  }
  // A held sound stays held until the read thread has carried the seek out (DoSeek): what is
  // queued until then is of the old place.
  is->WakeReadThread();
}

int get_master_sync_type(VideoState* is) {
  const int type = is->av_sync_type;
  if (type == AV_SYNC_VIDEO_MASTER) return is->video_stream >= 0 ? AV_SYNC_VIDEO_MASTER : AV_SYNC_AUDIO_MASTER;
  if (type == AV_SYNC_AUDIO_MASTER) return is->audio_stream >= 0 ? AV_SYNC_AUDIO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
  return AV_SYNC_EXTERNAL_CLOCK;
}

double get_master_clock(VideoState* is) {
  if (!is) return 0;
  switch (get_master_sync_type(is)) {
    case AV_SYNC_VIDEO_MASTER: return is->vidclk.Get();
    case AV_SYNC_AUDIO_MASTER: return is->audclk.Get();
    default: return is->extclk.Get();
  }
}

void check_external_clock_sync(VideoState* is, double pts) {
  const double ext = is->extclk.Get();
  if (std::isnan(ext) || std::fabs(ext - pts) > kNoSyncThreshold) is->extclk.Set(pts);
}

void check_external_clock_speed(VideoState* is) {
  const bool has_v = is->video_stream >= 0, has_a = is->audio_stream >= 0;
  const int nv = is->videoq.NbPackets(), na = is->audioq.NbPackets();
  const double speed = is->extclk.Speed();
  if ((has_v && nv <= kExternalClockMinFrames) || (has_a && na <= kExternalClockMinFrames)) {
    is->extclk.SetSpeed(std::max(kExternalClockSpeedMin, speed - kExternalClockSpeedStep));
  } else if ((!has_v || nv > kExternalClockMaxFrames) && (!has_a || na > kExternalClockMaxFrames)) {
    is->extclk.SetSpeed(std::min(kExternalClockSpeedMax, speed + kExternalClockSpeedStep));
  } else if (speed != 1.0) {
    is->extclk.SetSpeed(speed + kExternalClockSpeedStep * (1.0 - speed) / std::fabs(1.0 - speed));
  }
}

void stream_toggle_pause(VideoState* is) {
  if (is->paused) {
    // Resuming: the picture on screen was due the paused time ago.
    std::lock_guard<std::mutex> g(is->pictq.mutex());
    const double last = is->vidclk.LastUpdated();
    is->pictq.TimingLocked().frame_timer += PlayerNow() - last;
  }
  const bool paused = !is->paused;
  // The clocks hold at their current value and run on from it when released.
  is->audclk.SetPaused(paused);
  is->vidclk.SetPaused(paused);
  is->extclk.SetPaused(paused);
  is->paused = paused;
  is->WakeReadThread();  // the read thread pauses the input; the decoders wait or go on
}

void toggle_pause(VideoState* is) {
  stream_toggle_pause(is);
  is->step = false;
}

void step_to_next_frame(VideoState* is) {
  if (is->paused) stream_toggle_pause(is);
  is->step = true;
}

int64_t core_duration_us(VideoState* is) { return is && is->input_open ? is->duration_us.load() : AV_NOPTS_VALUE; }

int64_t core_start_time_us(VideoState* is) { return is && is->input_open ? is->start_time_us.load() : AV_NOPTS_VALUE; }

bool core_playback_finished(VideoState* is) {
  if (!is || !is->input_open || !is->eof) return false;
  if (is->video_stream < 0 && is->audio_stream < 0) return false;
  if (is->video_stream >= 0 && (is->video_finished_serial != is->videoq.Serial() || is->pictq.Size() > 0)) return false;
  if (is->audio_stream >= 0 && (is->audio_finished_serial != is->audioq.Serial() || !is->audio_buf_drained))
    return false;
  return true;
}
