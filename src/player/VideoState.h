// VideoState: everything the decoding core knows of one opened film, in one place: options,
// threads, the input, packet queues, decoders, pictures, audio output state and the clocks.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "player/AudioOutput.h"
#include "player/Clock.h"
#include "player/DisplaySink.h"
#include "player/PacketQueue.h"
#include "player/PictureQueue.h"
#include "player/RgbConverter.h"
#include "player/SubPictureQueue.h"

// Which clock the others follow.
enum SyncType { AV_SYNC_AUDIO_MASTER = 0, AV_SYNC_VIDEO_MASTER = 1, AV_SYNC_EXTERNAL_CLOCK = 2 };

// What the display refresh shows: nothing, pictures, or a sound display (no surface here).
enum ShowMode { SHOW_MODE_NONE = -1, SHOW_MODE_VIDEO = 0, SHOW_MODE_WAVES = 1, SHOW_MODE_RDFT = 2 };

// Events the core hands to its owner's loop (the numbers of the player's event loop).
enum CoreEvent { FF_QUIT_EVENT = 0x8002, FF_FIRST_SEEK_EVENT = 0x8003 };

// Fixed options of one opening (no command line).
struct CoreOptions {
  int seek_by_bytes = -1;  // -1: byte seeks for containers with timestamp discontinuities
  int av_sync_type = AV_SYNC_AUDIO_MASTER;
  bool audio_disable = false, video_disable = false, subtitle_disable = false;
  int workaround_bugs = 1;
  int fast = 1;
  int genpts = 0;
  int lowres = 0;
  int error_concealment = 3;
  bool framedrop = true;
  int infinite_buffer = -1;  // becomes 1 for a real-time input
  double rdftspeed = 0.02;
  const AVInputFormat* file_iformat = nullptr;  // forced input format: null, the demuxer probes
  // The owner seeks to the start position right after the first picture: the sound waits for
  // that seek, so the film's first moment is not heard twice.
  bool hold_audio_until_seek = false;
};

struct AudioParams {
  int freq = 0;
  AVChannelLayout ch_layout{};
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int frame_size = 0;  // bytes per sample frame
  int bytes_per_sec = 0;
};

// What one audio pull delivered, for a recorder (tests measure A/V sync at this level).
struct AudioTapRecord {
  double time = 0;      // PlayerNow() when the pull began
  int len = 0;          // bytes delivered
  int hw_buf_size = 0;  // bytes per pull of the device
  int bytes_per_sec = 0;
  int channels = 0;
  // Stretches of the pull: byte offset, length, and the film time of their first sample (NAN
  // for silence).
  struct Segment {
    int offset;
    int len;
    double pts;
  };
  std::vector<Segment> segments;
  const uint8_t* data = nullptr;  // the delivered bytes, valid during the call
};
using AudioTap = std::function<void(const AudioTapRecord&)>;

struct VideoState {
  VideoState() = default;
  ~VideoState();
  VideoState(const VideoState&) = delete;
  VideoState& operator=(const VideoState&) = delete;

  // ---- set before the read thread starts, then read-only ----
  std::string filename;  // the input given to stream_open
  CoreOptions opts;
  std::shared_ptr<IDisplaySink> display;  // main thread only; may be null
  AudioOutputFactory audio_output_factory;
  AudioTap audio_tap;  // called on the audio thread; may be empty
  // Hands a core event to the owner (any thread).
  std::function<void(int event)> push_event;
  // Wakes the owner's main loop (any thread): a picture arrived in an empty queue, a step is due.
  std::function<void()> wake_main;
  bool first_seek_without_picture = true;  // films without video get their first seek at opening

  // ---- threads and control ----
  std::thread read_tid, video_tid, subtitle_tid;
  std::atomic<bool> abort_request{false};
  std::atomic<bool> force_refresh{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> step{false};          // frame-step mode: pause again after one picture
  std::atomic<bool> step_request{false};  // read thread asks the display for one step (seek while paused)
  // The video thread waits for the pause to end: no picture comes until a play or a step.
  std::atomic<bool> video_held{false};
  std::atomic<int> read_pause_return{0};
  std::atomic<bool> queue_attachments_req{false};

  // Seek request, read thread carries it out.
  std::mutex seek_mutex;
  bool seek_req = false;
  int seek_flags = 0;
  int64_t seek_pos = 0;
  int64_t seek_rel = 0;
  bool seek_accurate = false;

  // The read thread's wake-up: queues running low, a seek, a pause change, the abort.
  std::mutex continue_read_mutex;
  std::condition_variable continue_read_thread;

  // ---- input (read thread; the figures below are copies for other threads) ----
  AVFormatContext* ic = nullptr;
  std::atomic<bool> realtime{false};
  std::atomic<bool> input_open{false};  // the input opened and its streams were found
  std::atomic<int64_t> duration_us{AV_NOPTS_VALUE};
  std::atomic<int64_t> start_time_us{AV_NOPTS_VALUE};
  std::atomic<bool> eof{false};
  double max_frame_duration = 3600.0;  // read thread sets it before any decoder starts
  std::atomic<int> infinite_buffer{-1};
  std::atomic<int> seek_by_bytes{-1};
  std::atomic<int> show_mode{SHOW_MODE_NONE};
  int last_video_stream = -1, last_audio_stream = -1, last_subtitle_stream = -1;

  // ---- clocks ----
  std::atomic<int> av_sync_type{AV_SYNC_AUDIO_MASTER};
  Clock audclk, vidclk, extclk;

  // ---- audio (the audio thread once the output pulls; the read thread opens and closes) ----
  std::atomic<int> audio_stream{-1};
  AVStream* audio_st = nullptr;
  AVCodecContext* audio_ctx = nullptr;
  PacketQueue audioq;
  std::unique_ptr<IAudioOutput> audio_output;
  // Set (release) once the fields below are filled; the pull reads them only after seeing it.
  std::atomic<bool> audio_ready{false};
  int audio_hw_buf_size = 0;
  uint8_t silence_buf[1024] = {};
  const uint8_t* audio_buf = nullptr;
  uint8_t* audio_buf1 = nullptr;
  unsigned audio_buf_size = 0;
  unsigned audio_buf1_size = 0;
  int audio_buf_index = 0;
  double audio_buf_pts = NAN;  // film time of audio_buf's first byte, NAN for silence
  double audio_clock = NAN;    // film time at the end of the last decoded frame
  int audio_clock_serial = -1;
  double audio_diff_cum = 0, audio_diff_avg_coef = 0, audio_diff_threshold = 0;
  int audio_diff_avg_count = 0;
  AudioParams audio_src, audio_tgt;
  SwrContext* swr_ctx = nullptr;
  AVFrame* audio_frame = nullptr;
  int audio_pkt_serial = -1;                   // serial of the packets being decoded
  bool audio_decoder_fed = false;              // a packet went in since the last flush
  double audio_skip_until = NAN;               // accurate seek: audio before this is decoded, not played
  std::atomic<int> audio_finished_serial{-1};  // the decoder drained at the end of this serial
  std::atomic<bool> audio_buf_drained{true};   // nothing decoded is left to play
  std::atomic<int> audclk_serial{-1};          // serial of the sound the audio clock was last set from
  std::atomic<bool> audio_hold{false};         // CoreOptions::hold_audio_until_seek, until the first seek is done
  int audio_gate_serial = -1;                  // the video serial the sound last waited for
  double audio_gate_since = NAN;               // when it began waiting

  // ---- video ----
  std::atomic<int> video_stream{-1};
  AVStream* video_st = nullptr;
  AVCodecContext* video_ctx = nullptr;
  PacketQueue videoq;
  PictureQueue pictq;
  RgbConverter img_convert;  // video thread
  std::atomic<int> frame_drops_early{0}, frame_drops_late{0};
  std::atomic<int> video_finished_serial{-1};
  // Serial of the last picture queued: the sound of a serial starts once its first picture is
  // ready (after the opening and after each seek), so neither runs ahead of the other.
  std::atomic<int> video_ready_serial{-1};
  std::atomic<bool> first_picture_shown{false};

  // ---- subtitles ----
  std::atomic<int> subtitle_stream{-1};
  AVStream* subtitle_st = nullptr;
  AVCodecContext* subtitle_ctx = nullptr;
  PacketQueue subtitleq;
  SubPictureQueue subpq;
  std::atomic<bool> subtitle_stream_changed{false};

  // Wakes the read thread (a consumer took a packet, a request arrived).
  void WakeReadThread();
};
