// The copy loop: input choice, timestamp fixes, stream copy into the muxer, the stop rule and
// the progress report.
#include "media/remux/RemuxLoop.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

#include "media/remux/CmdUtils.h"
#include "media/remux/Remuxer.h"

using namespace remux;

namespace {

// Timestamps come from files: arithmetic on them saturates instead of overflowing.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  // An overflowing sum has the sign of b, because both terms then share it: INT64_MAX + 1 stays
  // INT64_MAX.
  return b > 0 ? INT64_MAX : INT64_MIN;
}
int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // Here the direction is the reverse of b's sign: 0 - INT64_MIN is too large and becomes
  // INT64_MAX.
  return b < 0 ? INT64_MAX : INT64_MIN;
}
// A double as a timestamp; "no time" when it does not fit.
int64_t ToTs(double v) {
  // Written as a negated range so that a NaN, for which both comparisons are false, also ends
  // here. The limits lie just inside the int64_t range, which keeps the cast below defined.
  if (!(v > -9.2e18 && v < 9.2e18)) return AV_NOPTS_VALUE;
  return static_cast<int64_t>(v);
}
// Microseconds of one frame at the rate, 0 without a rate.
int64_t FrameDuration(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return 0;
  // Truncated to whole microseconds: 25/1 gives 40000, 30000/1001 gives 33366.
  const int64_t d = ToTs(AV_TIME_BASE / av_q2d(rate));
  return d == AV_NOPTS_VALUE ? 0 : d;
}

// The packet the loop hands to the muxer, reused for every packet of a run.
AVPacket* g_opkt = nullptr;

// Tells transcode whether to read on: true at the first output stream that may still take a
// packet.
bool NeedOutput() {
  for (auto& ost : output_streams) {
    OutputFile* of = output_files[ost->file_index].get();
    if (ost->is_past_recording_time) continue;
    if (of->ctx->pb) {
      // A negative position is an error code; in the unsigned comparison it would look like a huge
      // size and end the stream.
      const int64_t pos = avio_tell(of->ctx->pb);
      if (pos >= 0 && static_cast<uint64_t>(pos) >= of->limit_filesize) continue;
    }
    // A stream found at its frame limit marks the streams of its whole file as finished. With one
    // output file whose first stream is video limited to 100 frames, the copy ends after the
    // hundredth.
    if (ost->frame_number >= ost->max_frames) {
      for (auto& other : output_streams)
        if (other->file_index == ost->file_index) other->is_past_recording_time = 1;
      continue;
    }
    return true;
  }
  return false;
}

// The file whose fed stream has the smallest current time, or -1.
int SelectInputFile(const std::vector<uint8_t>& no_packet) {
  int64_t ipts_min = INT64_MAX;
  int file_index = -1;
  for (auto& ist : input_streams) {
    if (ist->discard) continue;
    const InputFile* f = input_files[ist->file_index].get();
    // A file marked in no_packet had nothing ready at its last read and is passed over until
    // transcode clears the marks.
    if (f->eof_reached || no_packet[ist->file_index]) continue;
    // The clocks are in microseconds and kept by output_packet: files at 2000000 and 1500000 lead
    // to the second. On a tie the earlier stream stays, and the file_index test lets even a stream
    // at INT64_MAX be chosen.
    if (file_index < 0 || ist->pts < ipts_min) {
      ipts_min = ist->pts;
      file_index = ist->file_index;
    }
  }
  return file_index;
}

// The file's offset and the stream's scale, then the checks against the stream's clock:
// discontinuities corrected for demuxers that declare them, invalid times dropped otherwise.
void FixTimestamps(InputFile* ifile, InputStream* ist, AVPacket* pkt) {
  const AVRational tb = ist->st->time_base;
  // The offset is in microseconds and must be in the stream's units before it is added: -10 s
  // becomes -900000 at 1/90000.
  const int64_t off = av_rescale_q(ifile->ts_offset, AV_TIME_BASE_Q, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = SatAdd(pkt->dts, off);
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = SatAdd(pkt->pts, off);
  if (ist->ts_scale != 1.0) {
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = ToTs(static_cast<double>(pkt->pts) * ist->ts_scale);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = ToTs(static_cast<double>(pkt->dts) * ist->ts_scale);
  }
  // Without a dts, or a prediction left by output_packet, there is nothing to compare. With
  // copy_ts the times pass with offset and scale applied but no further check.
  if (pkt->dts == AV_NOPTS_VALUE || ist->next_dts == AV_NOPTS_VALUE || copy_ts) return;

  // Subtitles are sparse, so a long gap forward is normal for them; a jump backward still counts.
  const bool subtitle = ist->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE;
  const int64_t pkt_dts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
  int64_t delta = SatSub(pkt_dts, ist->next_dts);
  if (ifile->ctx->iformat->flags & AVFMT_TS_DISCONT) {
    const double thr = static_cast<double>(dts_delta_threshold) * AV_TIME_BASE;
    // Out of line means too far back, too far forward, or behind the stream's present clock by
    // more than one microsecond, which leaves room for rounding.
    if (static_cast<double>(delta) < -thr || (static_cast<double>(delta) > thr && !subtitle) ||
        SatAdd(pkt_dts, 1) < ist->pts) {
      // The jump is taken out of the file's offset, so later packets, of its other streams too,
      // arrive already shifted. With a threshold of 10, a packet at 50 s where 10 s was expected
      // lowers the offset by 40 s.
      ifile->ts_offset = SatSub(ifile->ts_offset, delta);
      av_log(nullptr, AV_LOG_DEBUG, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64 "\n", delta,
             ifile->ts_offset);
      const int64_t d = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
      // This packet already carries the old offset and is moved separately, from 50 s to 10 s in
      // that example.
      pkt->dts = SatSub(pkt->dts, d);
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = SatSub(pkt->pts, d);
    }
    return;
  }
  const double thr = static_cast<double>(dts_error_threshold) * AV_TIME_BASE;
  if (static_cast<double>(delta) < -thr || (static_cast<double>(delta) > thr && !subtitle) ||
      SatAdd(pkt_dts, 1) < ist->pts) {
    av_log(nullptr, AV_LOG_WARNING, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping\n", pkt->dts,
           ist->next_dts, pkt->stream_index);
    // The time is dropped, not the packet: do_streamcopy later fills in a dts from the stream's
    // clock.
    pkt->dts = AV_NOPTS_VALUE;
  }
  if (pkt->pts != AV_NOPTS_VALUE) {
    const int64_t pkt_pts = av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q);
    // The pts is measured against the same predicted dts, so a packet can lose one of its times
    // and keep the other.
    delta = SatSub(pkt_pts, ist->next_dts);
    if (static_cast<double>(delta) < -thr || (static_cast<double>(delta) > thr && !subtitle) ||
        SatAdd(pkt_pts, 1) < ist->pts) {
      av_log(nullptr, AV_LOG_WARNING, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d\n", pkt->pts,
             ist->next_dts, pkt->stream_index);
      pkt->pts = AV_NOPTS_VALUE;
    }
  }
}

}  // namespace

// Called by do_streamcopy with times already in the output stream's time base. The dts is repaired
// first, then the frame limit is tested, and what passes gets the output's stream index and goes
// to the muxer.
void write_frame(AVFormatContext* s, AVPacket* pkt, OutputStream* ost) {
  if (ost->type == AVMEDIA_TYPE_AUDIO && pkt->dts != AV_NOPTS_VALUE && ost->wrote_any) {
    // The lowest dts allowed is one past the last one written, or equal to it for a muxer that
    // accepts equal times. After 1000 a strict muxer needs 1001, so a packet at 998 is raised by 3
    // and logged as a warning; a step of 1 or 2 is logged at debug level.
    const int64_t max = SatAdd(ost->cur_dts, !(s->oformat->flags & AVFMT_TS_NONSTRICT));
    if (pkt->dts < max) {
      const int level = SatSub(max, pkt->dts) > 2 ? AV_LOG_WARNING : AV_LOG_DEBUG;
      av_log(s, level, "Audio timestamp %" PRId64 " < %" PRId64 " invalid, cliping\n", pkt->dts, max);
      // The pts rises along with it, because a pts below its dts is invalid.
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < max) pkt->pts = max;
      pkt->dts = max;
    }
  }
  if (ost->frame_number >= ost->max_frames) {
    av_packet_unref(pkt);
    return;
  }
  ++ost->frame_number;
  pkt->stream_index = ost->index;
  if (pkt->dts != AV_NOPTS_VALUE) {
    ost->cur_dts = pkt->dts;
    ost->wrote_any = true;
  }
  // The muxer takes over the reference even when it fails and leaves pkt blank.
  const int ret = av_interleaved_write_frame(s, pkt);
  if (ret < 0) {
    print_error("av_interleaved_write_frame()", ret);
    // Two flags stop the run: output_packet answers -1 on the first, and the loop in transcode
    // ends on the second.
    nMp4MutexFailReason = 1;
    received_nb_signals = 1;
  }
}

void do_streamcopy(InputStream* ist, OutputStream* ost, const AVPacket* pkt) {
  const OutputFile* of = output_files[ost->file_index].get();
  const AVRational itb = ist->st->time_base, otb = ost->st->time_base;
  // Subtracted from both times below, so that a packet at 12 s with a start of 10 s is written at
  // 2 s.
  const int64_t ost_tb_start_time = av_rescale_q(of->start_time, AV_TIME_BASE_Q, otb);
  // Every output stream begins with a key frame.
  if (!ost->frame_number && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes) return;
  if (ost->type == AVMEDIA_TYPE_AUDIO) audio_size += pkt->size;
  else if (ost->type == AVMEDIA_TYPE_VIDEO) video_size += pkt->size;

  AVPacket* opkt = g_opkt;
  // A new reference to the same data: one input packet can feed several output streams with
  // different times while pkt stays unchanged.
  if (av_packet_ref(opkt, pkt) < 0) {
    av_log(nullptr, AV_LOG_ERROR, "Could not reference a packet of stream #%d:%d\n", ist->file_index, ist->st->index);
    return;
  }
  opkt->pts = pkt->pts != AV_NOPTS_VALUE ? SatSub(av_rescale_q(pkt->pts, itb, otb), ost_tb_start_time) : AV_NOPTS_VALUE;
  // A packet without a dts gets the clock output_packet has just set. That clock is in
  // microseconds, not in the input's time base, hence the two conversions.
  opkt->dts =
      pkt->dts == AV_NOPTS_VALUE ? av_rescale_q(ist->dts, AV_TIME_BASE_Q, otb) : av_rescale_q(pkt->dts, itb, otb);
  if (opkt->dts != AV_NOPTS_VALUE) opkt->dts = SatSub(opkt->dts, ost_tb_start_time);
  opkt->duration = av_rescale_q(pkt->duration, itb, otb);
  opkt->flags = pkt->flags;
  // The byte position belongs to the input file and means nothing in the output.
  opkt->pos = -1;
  // H.264, MPEG-1/2 video and VC-1 pass unchanged; the libraries offer no in-place header
  // rewriting for the others either, so every codec's data passes as it is.
  write_frame(output_files[ost->file_index]->ctx, opkt, ost);
  av_packet_unref(opkt);
}

int check_output_constraints(InputStream* ist, OutputStream* ost) {
  const OutputFile* of = output_files[ost->file_index].get();
  if (ost->source_index < 0 || input_streams[ost->source_index].get() != ist) return 0;
  if (of->start_time && ist->pts < of->start_time) return 0;
  // The upper bound is exclusive and counts from the start time: start 5 s and length 10 s pass
  // packets from 5 s to just before 15 s. The mark lets NeedOutput end the run.
  if (of->recording_time != INT64_MAX &&
      av_compare_ts(ist->pts, AV_TIME_BASE_Q, SatAdd(of->recording_time, of->start_time), AV_TIME_BASE_Q) >= 0) {
    ost->is_past_recording_time = 1;
    return 0;
  }
  return 1;
}

int output_packet(InputStream* ist, const AVPacket* pkt) {
  const AVRational tb = ist->st->time_base;
  const AVCodecParameters* par = ist->st->codecpar;
  if (!ist->saw_first_ts) {
    ist->dts = 0;
    const int64_t frame = FrameDuration(ist->st->avg_frame_rate);
    // Frames held back for reordering put the first dts before the first pts: a delay of 2 at 25
    // fps starts the clock at -80000.
    if (frame > 0 && par->video_delay > 0)
      ist->dts = -ToTs(static_cast<double>(par->video_delay) * static_cast<double>(frame));
    if (ist->dts == AV_NOPTS_VALUE) ist->dts = 0;
    ist->pts = 0;
    if (pkt->pts != AV_NOPTS_VALUE) {
      ist->dts = SatAdd(ist->dts, av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q));
      ist->pts = ist->dts;
    }
    ist->saw_first_ts = 1;
  }
  if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;
  // A dts in the packet overrides the prediction, so errors in computed lengths do not add up.
  // Both clocks follow the dts, not the pts.
  if (pkt->dts != AV_NOPTS_VALUE) {
    ist->next_dts = ist->dts = av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    ist->next_pts = ist->pts = ist->dts;
  }

  // Stream copy: the clock advances by the packet's length.
  ist->dts = ist->next_dts;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // For example, 1024 samples at 48000 Hz advance the clock by 21333 microseconds.
      if (par->sample_rate > 0 && par->frame_size > 0)
        ist->next_dts = SatAdd(ist->next_dts, int64_t{AV_TIME_BASE} * par->frame_size / par->sample_rate);
      else if (pkt->duration > 0)
        ist->next_dts = SatAdd(ist->next_dts, av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q));
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (pkt->duration > 0) ist->next_dts = SatAdd(ist->next_dts, av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q));
      else
        ist->next_dts = SatAdd(ist->next_dts, FrameDuration(ist->st->avg_frame_rate.num ? ist->st->avg_frame_rate
                                                                                        : ist->st->r_frame_rate));
      break;
    default: break;
  }
  // SelectInputFile and check_output_constraints work on pts; next_dts is the prediction
  // FixTimestamps holds the next packet against.
  ist->pts = ist->dts;
  ist->next_pts = ist->next_dts;

  for (auto& ost : output_streams) {
    if (!check_output_constraints(ist, ost.get()) || !ost->stream_copy) continue;
    do_streamcopy(ist, ost.get(), pkt);
    if (nMp4MutexFailReason) {
      received_nb_signals = 1;
      return -1;
    }
  }
  return 0;
}

void print_report(int is_last_report, int64_t timer_start, int64_t cur_time) {
  // Process-wide: runs are serialised, and the first report of the process only starts the clock.
  static int64_t last_time = -1;
  if (!print_stats && !is_last_report) return;
  if (!is_last_report) {
    if (last_time == -1) {
      last_time = cur_time;
      return;
    }
    if (cur_time - last_time < 500000) return;
    last_time = cur_time;
  }
  if (output_files.empty()) return;
  AVFormatContext* oc = output_files[0]->ctx;
  int64_t total_size = oc->pb ? avio_size(oc->pb) : -1;
  // An output that cannot tell its size, or reports 0, is measured by its write position instead.
  if (total_size <= 0 && oc->pb) total_size = avio_seek(oc->pb, 0, SEEK_CUR);
  if (total_size < 0) total_size = 0;

  char buf[1024];
  size_t len = 0;
  auto add = [&](const char* fmt, auto... args) {
    // snprintf returns the length it wanted, so len can pass the end of buf; without this test the
    // remaining size would wrap to a huge number.
    if (len < sizeof(buf)) {
      const int n = std::snprintf(buf + len, sizeof(buf) - len, fmt, args...);
      if (n > 0) len += static_cast<size_t>(n);
    }
  };
  buf[0] = '\0';
  bool first_video = true;
  int64_t pts = INT64_MAX;
  for (auto& ost : output_streams) {
    if (first_video && ost->type == AVMEDIA_TYPE_VIDEO) {
      const double t = static_cast<double>(cur_time - timer_start) / 1000000.0;
      const double fps = t > 1 ? static_cast<double>(ost->frame_number) / t : 0;
      add("frame=%5" PRId64 " fps=%3.*f q=%3.1f ", ost->frame_number, fps < 9.95, fps, -1.0);
      if (is_last_report) add("L");
      first_video = false;
    }
    const int64_t t = av_rescale_q(ost->cur_dts, ost->st->time_base, AV_TIME_BASE_Q);
    // The position shown is that of the output stream furthest behind.
    if (t < pts) pts = t;
  }
  if (output_streams.empty()) pts = 0;
  nTransRealTime = pts / AV_TIME_BASE;
  nTransCurrentTimeMill = pts / 1000;

  const int64_t apts = pts == INT64_MIN ? INT64_MAX : (pts < 0 ? -pts : pts);
  // Split into clock parts: 3725500000 microseconds print as 01:02:05.50.
  int64_t secs = apts / AV_TIME_BASE;
  const int64_t us = apts % AV_TIME_BASE;
  int64_t mins = secs / 60;
  secs %= 60;
  const int64_t hours = mins / 60;
  mins %= 60;
  // Bits per millisecond are kilobits per second: 1000000 bytes over 8 s give 1000.0.
  const double bitrate = pts ? static_cast<double>(total_size) * 8 / (static_cast<double>(pts) / 1000.0) : -1;
  add("size=%8.0fkB time=", static_cast<double>(total_size) / 1024.0);
  add("%s%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64 " ", pts < 0 ? "-" : "", hours, mins, secs,
      (100 * us) / AV_TIME_BASE);
  add("bitrate=%6.1fkbits/s", bitrate);
  if (nb_frames_dup || nb_frames_drop) add(" dup=%d drop=%d", nb_frames_dup, nb_frames_drop);
  av_log(nullptr, AV_LOG_INFO, "%s    %s", buf, is_last_report ? "\n" : "\r");

  if (is_last_report) {
    const int64_t raw = video_size + audio_size + extra_size;
    const double overhead = raw ? 100.0 * static_cast<double>(total_size - raw) / static_cast<double>(raw) : 0;
    av_log(nullptr, AV_LOG_INFO, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\n",
           static_cast<double>(video_size) / 1024.0, static_cast<double>(audio_size) / 1024.0,
           static_cast<double>(extra_size) / 1024.0, overhead);
    if (!raw)
      av_log(nullptr, AV_LOG_WARNING,
             "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)\n");
  }
}

// Each turn picks the input furthest behind, reads one packet, corrects its times, copies it and
// then looks at the stop requests. The trailers are written however the loop ends, except after a
// refused write.
int transcode(int duration_limit, const std::atomic<bool>* pStop) {
  std::vector<uint8_t> no_packet(input_files.size(), 0);
  int ret = transcode_init();
  if (ret < 0) return ret;
  AVPacket* pkt = av_packet_alloc();
  g_opkt = av_packet_alloc();
  if (!pkt || !g_opkt) {
    av_packet_free(&pkt);
    av_packet_free(&g_opkt);
    return kRemuxNoMemory;
  }
  const int64_t timer_start = av_gettime_relative();

  while (!received_sigterm) {
    if (received_nb_signals) break;
    if (!NeedOutput()) {
      av_log(nullptr, AV_LOG_VERBOSE, "remux: every output stream is complete; the run ends\n");
      break;
    }
    const int file_index = SelectInputFile(no_packet);
    if (file_index < 0) {
      bool waiting = false;
      for (auto& n : no_packet) {
        waiting = waiting || n;
        // The marks are cleared before the pause, so the next turn tries the waiting inputs again
        // instead of taking them for ended.
        n = 0;
      }
      if (waiting) {
        // A non-blocking source asked to be tried again.
        av_usleep(10000);
        continue;
      }
      av_log(nullptr, AV_LOG_VERBOSE, "remux: every input has ended; the run ends\n");
      break;
    }
    InputFile* ifile = input_files[file_index].get();
    ret = av_read_frame(ifile->ctx, pkt);
    if (ret == AVERROR(EAGAIN)) {
      no_packet[file_index] = 1;
      continue;
    }
    if (ret < 0) {
      // End of input, a read failure, or a film whose reads were stopped. A failure of the
      // input's own reads (not the demuxer's view of the bytes, nor an abort the caller asked
      // for) is kept for the caller: the copy then ends before the film does.
      ifile->eof_reached = 1;
      if (!nTransInputError) nTransInputError = input_read_error(ifile->ctx->pb);
      continue;
    }
    // A packet arrived, so inputs that had nothing ready may be tried again.
    std::fill(no_packet.begin(), no_packet.end(), 0);
    if (do_pkt_dump && pkt->stream_index < ifile->nb_streams)
      av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, do_hex_dump, ifile->ctx->streams[pkt->stream_index]);
    // Stream records exist for the streams known when the input was opened; a packet of a stream
    // found later has none and is dropped.
    if (pkt->stream_index < 0 || pkt->stream_index >= ifile->nb_streams) {
      av_packet_unref(pkt);
      continue;
    }
    InputStream* ist = input_streams[ifile->ist_index + pkt->stream_index].get();
    if (ist->discard) {
      av_packet_unref(pkt);
      continue;
    }
    // Must come before output_packet, which moves the clock this check relies on.
    FixTimestamps(ifile, ist, pkt);

    if (output_packet(ist, pkt) < 0) {
      if (nMp4MutexFailReason) {
        av_packet_unref(pkt);
        break;
      }
      av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #%d:%d\n", ist->file_index, ist->st->index);
    } else {
      // Positions in milliseconds whatever the stream's time base; a packet without a time
      // leaves them as they are.
      int64_t ms = AV_NOPTS_VALUE;
      if (pkt->pts != AV_NOPTS_VALUE) {
        ms = av_rescale_q(pkt->pts, ist->st->time_base, AVRational{1, 1000});
        nTransCurrentTime = ms / 1000;
        nTransCurrentTimeMill = ms;
      }
      const bool stop_asked = received_to_stop.load() || (pStop && pStop->load());
      // The key frame itself has already been copied by output_packet when the loop is told to
      // end.
      if (stop_asked && ist->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (pkt->flags & AV_PKT_FLAG_KEY)) {
        std::fprintf(stderr, "remux: stopped at the video key frame at %" PRId64 " ms\n", ms);
        received_sigterm = 1;
      }
      // The limit asks for a stop but does not end the loop: with 60, the request comes at the
      // first packet at 60 s or later and takes effect at a video key frame.
      if (ms != AV_NOPTS_VALUE && duration_limit > 0 && nTransCurrentTime.load() >= duration_limit)
        received_to_stop = 1;
    }
    av_packet_unref(pkt);
    print_report(0, timer_start, av_gettime_relative());
  }
  av_packet_free(&pkt);

  ret = 0;
  if (!nMp4MutexFailReason) {
    for (auto& of : output_files) {
      const int err = av_write_trailer(of->ctx);
      if (err < 0) {
        print_error("av_write_trailer()", err);
        nMp4MutexFailReason = 1;
      }
    }
    print_report(1, timer_start, av_gettime_relative());
  }
  if (nMp4MutexFailReason) ret = kRemuxWriteRefused;
  av_packet_free(&g_opkt);
  return ret;
}
