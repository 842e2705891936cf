// Audio output, decoding and drift correction.
#include "player/AudioRenderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "player/DecodingCore.h"
#include "ui/AudioSession.h"

namespace {

constexpr int kAudioSamplesPerPull = 1024;
constexpr double kNoSyncThreshold = 10.0;  // seconds: larger gaps are not corrected
constexpr int kAudioDiffAvgNb = 20;        // measurements before the drift average counts
constexpr int kSampleCorrectionPercentMax = 10;
// The longest the sound waits for the first picture of an opening or a seek.
constexpr double kMaxAudioPreroll = 1.0;

// A layout of count channels in the default order (FFmpeg's default for that count).
void DefaultLayout(AVChannelLayout* layout, int count) {
  av_channel_layout_uninit(layout);
  av_channel_layout_default(layout, count);
}

// The frame's layout, or the default one for its channel count when it carries no usable one.
void FrameLayout(const AVFrame* frame, AVChannelLayout* out) {
  if (frame->ch_layout.nb_channels > 0 && av_channel_layout_check(&frame->ch_layout) &&
      frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    if (av_channel_layout_copy(out, &frame->ch_layout) == 0) return;
  }
  DefaultLayout(out, frame->ch_layout.nb_channels);
}

// Resamples or takes the decoded frame into is->audio_buf; its size in bytes, or -1 to drop it.
int TakeAudioFrame(VideoState* is) {
  AVFrame* frame = is->audio_frame;
  if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return -1;
  const int data_size = av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels, frame->nb_samples,
                                                   static_cast<AVSampleFormat>(frame->format), 1);
  if (data_size < 0) return -1;

  double pts = NAN;
  if (frame->pts != AV_NOPTS_VALUE) pts = static_cast<double>(frame->pts) * av_q2d(is->audio_st->time_base);
  const double frame_duration = static_cast<double>(frame->nb_samples) / frame->sample_rate;

  // Accurate seek: what ends before the target is decoded but not played.
  if (!std::isnan(is->audio_skip_until)) {
    if (!std::isnan(pts) && pts + frame_duration <= is->audio_skip_until) return -1;
    is->audio_skip_until = NAN;
  }

  AVChannelLayout dec_layout{};
  FrameLayout(frame, &dec_layout);
  const int wanted_nb_samples = synchronize_audio(is, frame->nb_samples);

  if (frame->format != is->audio_src.fmt || av_channel_layout_compare(&dec_layout, &is->audio_src.ch_layout) != 0 ||
      frame->sample_rate != is->audio_src.freq || (wanted_nb_samples != frame->nb_samples && !is->swr_ctx)) {
    swr_free(&is->swr_ctx);
    int ret =
        swr_alloc_set_opts2(&is->swr_ctx, &is->audio_tgt.ch_layout, is->audio_tgt.fmt, is->audio_tgt.freq, &dec_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    if (ret < 0 || swr_init(is->swr_ctx) < 0) {
      char src_name[64], tgt_name[64];
      av_channel_layout_describe(&dec_layout, src_name, sizeof(src_name));
      av_channel_layout_describe(&is->audio_tgt.ch_layout, tgt_name, sizeof(tgt_name));
      std::fprintf(stderr,
                   "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                   "channels!\n",
                   frame->sample_rate, av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)),
                   dec_layout.nb_channels, is->audio_tgt.freq, av_get_sample_fmt_name(is->audio_tgt.fmt),
                   is->audio_tgt.ch_layout.nb_channels);
      swr_free(&is->swr_ctx);
      av_channel_layout_uninit(&dec_layout);
      return -1;
    }
    av_channel_layout_uninit(&is->audio_src.ch_layout);
    av_channel_layout_copy(&is->audio_src.ch_layout, &dec_layout);
    is->audio_src.freq = frame->sample_rate;
    is->audio_src.fmt = static_cast<AVSampleFormat>(frame->format);
  }
  av_channel_layout_uninit(&dec_layout);

  int resampled_size;
  if (is->swr_ctx) {
    const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
    // wanted_nb_samples is within 10 % of a frame's samples and rates are ints: no overflow
    // in 64 bits.
    const int64_t out_count64 = static_cast<int64_t>(wanted_nb_samples) * is->audio_tgt.freq / frame->sample_rate + 256;
    if (out_count64 > INT32_MAX / 64) return -1;
    const int out_count = static_cast<int>(out_count64);
    const int out_size =
        av_samples_get_buffer_size(nullptr, is->audio_tgt.ch_layout.nb_channels, out_count, is->audio_tgt.fmt, 0);
    if (out_size < 0) {
      std::fprintf(stderr, "av_samples_get_buffer_size() failed\n");
      return -1;
    }
    if (wanted_nb_samples != frame->nb_samples) {
      if (swr_set_compensation(is->swr_ctx,
                               (wanted_nb_samples - frame->nb_samples) * is->audio_tgt.freq / frame->sample_rate,
                               wanted_nb_samples * is->audio_tgt.freq / frame->sample_rate) < 0) {
        std::fprintf(stderr, "swr_set_compensation() failed\n");
        return -1;
      }
    }
    av_fast_malloc(&is->audio_buf1, &is->audio_buf1_size, static_cast<size_t>(out_size));
    if (!is->audio_buf1) return -1;
    uint8_t** out = &is->audio_buf1;
    const int len2 = swr_convert(is->swr_ctx, out, out_count, in, frame->nb_samples);
    if (len2 < 0) {
      std::fprintf(stderr, "swr_convert() failed\n");
      return -1;
    }
    if (len2 == out_count) {
      std::fprintf(stderr, "warning: audio buffer is probably too small\n");
      if (swr_init(is->swr_ctx) < 0) swr_free(&is->swr_ctx);
    }
    is->audio_buf = is->audio_buf1;
    resampled_size = len2 * is->audio_tgt.frame_size;
  } else {
    is->audio_buf = frame->data[0];
    resampled_size = data_size;
  }

  if (!std::isnan(pts)) is->audio_clock = pts;
  is->audio_buf_pts = is->audio_clock;
  if (!std::isnan(is->audio_clock)) is->audio_clock += frame_duration;
  is->audio_clock_serial = is->audio_pkt_serial;
  return resampled_size;
}

// True while the sound should wait for the video: the film has pictures and none of the current
// serial is ready yet, the video has not ended, and the wait has not lasted kMaxAudioPreroll.
bool WaitForFirstPicture(VideoState* is, double now) {
  if (is->video_stream < 0) return false;
  const int serial = is->videoq.Serial();
  if (is->video_ready_serial == serial || is->video_finished_serial == serial) return false;
  if (is->audio_gate_serial != serial) {
    is->audio_gate_serial = serial;
    is->audio_gate_since = now;
  }
  return now - is->audio_gate_since < kMaxAudioPreroll;
}

}  // namespace

int synchronize_audio(VideoState* is, int nb_samples) {
  int wanted_nb_samples = nb_samples;
  if (get_master_sync_type(is) == AV_SYNC_AUDIO_MASTER) return wanted_nb_samples;
  const double diff = is->audclk.Get() - get_master_clock(is);
  if (!std::isnan(diff) && std::fabs(diff) < kNoSyncThreshold) {
    is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
    if (is->audio_diff_avg_count < kAudioDiffAvgNb) {
      ++is->audio_diff_avg_count;
    } else {
      const double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
      if (std::fabs(avg_diff) >= is->audio_diff_threshold) {
        wanted_nb_samples = nb_samples + static_cast<int>(diff * is->audio_src.freq);
        const int min_nb = nb_samples * (100 - kSampleCorrectionPercentMax) / 100;
        const int max_nb = nb_samples * (100 + kSampleCorrectionPercentMax) / 100;
        wanted_nb_samples = std::clamp(wanted_nb_samples, min_nb, max_nb);
      }
    }
  } else {
    // Too far off (a seek, a broken timestamp): start the average again.
    is->audio_diff_avg_count = 0;
    is->audio_diff_cum = 0;
  }
  return wanted_nb_samples;
}

int audio_decode_frame(VideoState* is) {
  AVCodecContext* ctx = is->audio_ctx;
  for (;;) {
    if (is->paused || is->abort_request) return -1;
    if (is->audio_decoder_fed) {
      const int ret = avcodec_receive_frame(ctx, is->audio_frame);
      if (ret >= 0) {
        const int size = TakeAudioFrame(is);
        if (size >= 0) return size;
        continue;  // dropped: try the next frame
      }
      if (ret == AVERROR_EOF) {
        // Drained at the end of the film: ready for packets of a later seek.
        is->audio_finished_serial = is->audio_pkt_serial;
        avcodec_flush_buffers(ctx);
        is->audio_decoder_fed = false;
        return -1;
      }
      if (ret != AVERROR(EAGAIN)) is->audio_decoder_fed = false;  // a decode error: take the next packet
    }
    QueuedPacket qp;
    const int got = is->audioq.Get(&qp, false);
    if (got < 0) return -1;
    if (got == 0) {
      is->WakeReadThread();
      return -1;  // starved: silence until packets come
    }
    if (qp.flush) {
      avcodec_flush_buffers(ctx);
      is->audio_decoder_fed = false;
      is->audio_pkt_serial = qp.serial;
      is->audio_finished_serial = -1;
      is->audio_skip_until = qp.skip_until;
      is->audio_clock = NAN;
      continue;
    }
    is->audio_pkt_serial = qp.serial;
    if (qp.serial != is->audioq.Serial()) {  // left over from before a seek
      av_packet_free(&qp.pkt);
      continue;
    }
    const bool drain = !qp.pkt->data && qp.pkt->size == 0;
    int ret = avcodec_send_packet(ctx, drain ? nullptr : qp.pkt);
    av_packet_free(&qp.pkt);
    if (ret == 0 || ret == AVERROR_EOF) {
      is->audio_decoder_fed = true;
    } else if (ret != AVERROR(EAGAIN)) {
      char text[AV_ERROR_MAX_STRING_SIZE];
      av_strerror(ret, text, sizeof(text));
      std::fprintf(stderr, "audio decode: %s\n", text);  // the packet is dropped
    }
  }
}

void ApplyOutputVolume(uint8_t* stream, int len, float volume) {
  if (volume >= 1.0f) return;
  // Signed 16-bit samples scaled by a gain in 0..1 stay inside their range.
  const int gain = static_cast<int>(volume * 65536.0f);
  for (int i = 0; i + 1 < len; i += 2) {
    int16_t sample;
    std::memcpy(&sample, stream + i, sizeof(sample));
    sample = static_cast<int16_t>((static_cast<int32_t>(sample) * gain) / 65536);
    std::memcpy(stream + i, &sample, sizeof(sample));
  }
}

void sdl_audio_callback(VideoState* is, uint8_t* stream, int len) {
  if (!is->audio_ready.load(std::memory_order_acquire)) {
    std::memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  AudioTapRecord rec;
  const bool tap = static_cast<bool>(is->audio_tap);
  if (tap) {
    rec.len = len;
    rec.hw_buf_size = is->audio_hw_buf_size;
    rec.bytes_per_sec = is->audio_tgt.bytes_per_sec;
    rec.channels = is->audio_tgt.ch_layout.nb_channels;
    rec.data = stream;
  }
  if (is->paused || is->audio_hold || WaitForFirstPicture(is, PlayerNow())) {
    std::memset(stream, 0, static_cast<size_t>(len));
    if (tap) {
      rec.time = PlayerNow();
      rec.segments.push_back({0, len, NAN});
      is->audio_tap(rec);
    }
    return;
  }
  const int bps = is->audio_tgt.bytes_per_sec;
  uint8_t* const pull_start = stream;
  const int pull_len = len;
  int offset = 0;
  while (len > 0) {
    // What is left of a buffer decoded before a seek is not played.
    if (is->audio_buf && is->audio_buf != is->silence_buf && is->audio_clock_serial != is->audioq.Serial())
      is->audio_buf_index = static_cast<int>(is->audio_buf_size);
    if (is->audio_buf_index >= static_cast<int>(is->audio_buf_size)) {
      const int audio_size = audio_decode_frame(is);
      if (audio_size < 0) {
        is->audio_buf = is->silence_buf;
        is->audio_buf_size = sizeof(is->silence_buf) / is->audio_tgt.frame_size * is->audio_tgt.frame_size;
        is->audio_buf_pts = NAN;
      } else {
        is->audio_buf_size = static_cast<unsigned>(audio_size);
      }
      is->audio_buf_index = 0;
      if (is->audio_buf_size == 0) {  // an empty frame
        is->audio_buf = is->silence_buf;
        is->audio_buf_size = sizeof(is->silence_buf) / is->audio_tgt.frame_size * is->audio_tgt.frame_size;
        is->audio_buf_pts = NAN;
      }
    }
    const int len1 = std::min(static_cast<int>(is->audio_buf_size) - is->audio_buf_index, len);
    std::memcpy(stream, is->audio_buf + is->audio_buf_index, static_cast<size_t>(len1));
    if (tap) {
      const double pts =
          std::isnan(is->audio_buf_pts) ? NAN : is->audio_buf_pts + static_cast<double>(is->audio_buf_index) / bps;
      rec.segments.push_back({offset, len1, pts});
    }
    len -= len1;
    stream += len1;
    offset += len1;
    is->audio_buf_index += len1;
  }
  ApplyOutputVolume(pull_start, pull_len, ui::AudioSession::shared().outputVolume());
  // The device takes the pull when the callback returns: the clock is timed from here, which
  // also covers a long pull (decoding forward to a seek target).
  const double callback_time = PlayerNow();
  const bool silence = is->audio_buf == is->silence_buf;
  // Decoded bytes still waiting in our buffer: they play after everything handed out so far.
  const int write_buf_size = silence ? 0 : static_cast<int>(is->audio_buf_size) - is->audio_buf_index;
  is->audio_buf_drained = silence || write_buf_size == 0;
  if (!std::isnan(is->audio_clock)) {
    // The device holds about two pulls ahead of what is heard. A pause that came during this
    // pull holds the clock where it stood then.
    const double pts = is->audio_clock - static_cast<double>(2 * is->audio_hw_buf_size + write_buf_size) / bps;
    is->audclk.SetUnlessPaused(pts, callback_time);
    if (!silence) is->audclk_serial = is->audio_clock_serial;
    if (is->audioq.Serial() == is->audio_clock_serial) check_external_clock_sync(is, pts);
  }
  if (tap) {
    rec.time = callback_time;
    is->audio_tap(rec);
  }
}

int audio_open(VideoState* is, const AVChannelLayout* wanted_layout, int wanted_sample_rate, AudioParams* params) {
  static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
  AVChannelLayout layout{};
  if (av_channel_layout_copy(&layout, wanted_layout) < 0) return -1;
  int wanted_nb_channels = layout.nb_channels;
  if (const char* env = std::getenv("SDL_AUDIO_CHANNELS")) {
    wanted_nb_channels = std::atoi(env);
    DefaultLayout(&layout, wanted_nb_channels);
  }
  if (layout.order != AV_CHANNEL_ORDER_NATIVE) DefaultLayout(&layout, wanted_nb_channels);
  // Drop the stereo-downmix channels a decoder may announce.
  if (layout.order == AV_CHANNEL_ORDER_NATIVE && (layout.u.mask & AV_CH_LAYOUT_STEREO_DOWNMIX) &&
      layout.u.mask != AV_CH_LAYOUT_STEREO_DOWNMIX) {
    const uint64_t mask = layout.u.mask & ~AV_CH_LAYOUT_STEREO_DOWNMIX;
    av_channel_layout_uninit(&layout);
    av_channel_layout_from_mask(&layout, mask);
  }
  wanted_nb_channels = layout.nb_channels;
  if (wanted_sample_rate <= 0 || wanted_nb_channels <= 0) {
    std::fprintf(stderr, "Invalid sample rate or channel count!\n");
    av_channel_layout_uninit(&layout);
    return -1;
  }
  AudioOutputSpec wanted;
  wanted.freq = wanted_sample_rate;
  wanted.channels = wanted_nb_channels;
  wanted.samples = kAudioSamplesPerPull;
  AudioOutputSpec obtained;
  std::unique_ptr<IAudioOutput> out;
  for (;;) {
    out = is->audio_output_factory ? is->audio_output_factory() : nullptr;
    if (!out) {
      std::fprintf(stderr, "audio open: no audio output\n");
      av_channel_layout_uninit(&layout);
      return -1;
    }
    std::string error;
    if (out->Open(
            wanted, [is](uint8_t* s, int n) { sdl_audio_callback(is, s, n); }, &obtained, &error) == 0)
      break;
    std::fprintf(stderr, "SDL_OpenAudio (%d channels): %s\n", wanted.channels, error.c_str());
    wanted.channels = next_nb_channels[std::min(7, wanted.channels)];
    if (!wanted.channels) {
      std::fprintf(stderr, "No more channel combinations to try, audio open failed\n");
      av_channel_layout_uninit(&layout);
      return -1;
    }
    DefaultLayout(&layout, wanted.channels);
  }
  if (obtained.channels != layout.nb_channels) {
    DefaultLayout(&layout, obtained.channels);
    if (layout.order != AV_CHANNEL_ORDER_NATIVE) {
      std::fprintf(stderr, "SDL advised channel count %d is not supported!\n", obtained.channels);
      av_channel_layout_uninit(&layout);
      return -1;
    }
  }
  params->fmt = AV_SAMPLE_FMT_S16;
  params->freq = obtained.freq;
  av_channel_layout_uninit(&params->ch_layout);
  params->ch_layout = layout;  // takes it over
  params->frame_size = av_samples_get_buffer_size(nullptr, params->ch_layout.nb_channels, 1, params->fmt, 1);
  params->bytes_per_sec =
      av_samples_get_buffer_size(nullptr, params->ch_layout.nb_channels, params->freq, params->fmt, 1);
  if (params->bytes_per_sec <= 0 || params->frame_size <= 0 || obtained.size <= 0) {
    std::fprintf(stderr, "av_samples_get_buffer_size failed\n");
    return -1;
  }
  is->audio_output = std::move(out);
  return obtained.size;
}
