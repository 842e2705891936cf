// The read thread.
#include "player/Demuxer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "player/AudioRenderer.h"
#include "player/DecodingCore.h"
#include "player/PlayerInput.h"
#include "player/StreamDecoder.h"
#include "player/SubtitleDecoder.h"
#include "player/VideoDecoder.h"
#include "port/PortLog.h"

namespace {

// Compared in read_thread with the summed Size() of the three queues: 15 * 1024 * 1024 =
// 15,728,640. Above it reading waits even when one stream has too few packets queued.
constexpr int kMaxQueueSize = 15 * 1024 * 1024;
constexpr int kMinFrames = 5;

// FFmpeg polls this during blocking input calls, and a 1 makes them give up. stream_close sets
// abort_request before it joins the read thread, so a stalled network read cannot hold up that
// join.
int decode_interrupt_cb(void* ctx) { return static_cast<VideoState*>(ctx)->abort_request.load() ? 1 : 0; }

void print_error(const char* filename, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  if (av_strerror(err, text, sizeof(text)) < 0) std::snprintf(text, sizeof(text), "error %d", err);
  std::fprintf(stderr, "%s: %s\n", filename, text);
}

bool is_realtime(AVFormatContext* s) {
  if (!std::strcmp(s->iformat->name, "rtp") || !std::strcmp(s->iformat->name, "rtsp") ||
      !std::strcmp(s->iformat->name, "sdp"))
    return true;
  if (s->pb && s->url && (!std::strncmp(s->url, "rtp:", 4) || !std::strncmp(s->url, "udp:", 4))) return true;
  return false;
}

// A stream counts as satisfied when it is not open, its queue is aborted, or it holds more than
// kMinFrames packets (6 or more). An attached picture always counts, since it supplies a single
// packet and would otherwise keep the reader going up to the size limit.
bool stream_has_enough_packets(const AVStream* st, int stream_id, const PacketQueue& q) {
  return stream_id < 0 || q.Aborted() || (st && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
         q.NbPackets() > kMinFrames;
}

// A video decoder's worker threads take a while to end: its context is freed on a thread of its
// own, so a stop does not wait for them (nothing of the film refers to the context any more).
void FreeDecoderInBackground(AVCodecContext** ctx) {
  AVCodecContext* c = *ctx;
  *ctx = nullptr;
  if (!c) return;
  try {
    // The lambda holds its own copy of the pointer, and the caller's is already null, so the
    // context has one owner. If no thread can be started, the context is freed here and the caller
    // waits for it.
    std::thread([c]() mutable { avcodec_free_context(&c); }).detach();
  } catch (const std::exception&) {
    avcodec_free_context(&c);
  }
}

// Also called from wait predicates, with continue_read_mutex already held. stream_seek releases
// seek_mutex before it wakes the read thread; keep it so, or the two locks could be taken in
// opposite orders.
bool SeekPending(VideoState* is) {
  std::lock_guard<std::mutex> g(is->seek_mutex);
  return is->seek_req;
}

// Carries out the pending seek.
void DoSeek(VideoState* is, bool& eof_signalled) {
  int64_t target, rel;
  int flags;
  bool accurate;
  {
    // The request is copied out so that the lock is not held during the slow seek. seek_req stays
    // true meanwhile, which makes stream_seek turn away further requests.
    std::lock_guard<std::mutex> g(is->seek_mutex);
    target = is->seek_pos;
    rel = is->seek_rel;
    flags = is->seek_flags;
    accurate = is->seek_accurate;
  }
  // The bounds keep the landing point on the target's side of where the step began. With target
  // 60,000,000 and rel 10,000,000 the minimum is 50,000,002; with rel -10,000,000 the maximum is
  // 69,999,998. A rel of 0 leaves both sides open.
  const int64_t seek_min = rel > 0 ? target - rel + 2 : INT64_MIN;
  const int64_t seek_max = rel < 0 ? target - rel - 2 : INT64_MAX;
  const int ret = avformat_seek_file(is->ic, -1, seek_min, target, seek_max, flags);
  if (ret < 0) {
    std::fprintf(stderr, "%s: error while seeking\n", is->filename.c_str());
  } else {
    const bool by_bytes = flags & AVSEEK_FLAG_BYTE;
    // A seek usually lands on a key frame before the target, so an accurate one passes the target
    // in seconds along with the flush: 60,000,000 becomes 60.0. NAN means nothing is to be
    // skipped; a byte position has no time to compare with.
    const double skip = accurate && !by_bytes ? static_cast<double>(target) / AV_TIME_BASE : NAN;
    if (is->audio_stream >= 0) {
      // The old packets go first and the flush entry second; the other way round, the entry would
      // be thrown out with them.
      is->audioq.Flush();
      is->audioq.PutFlush(skip);
    }
    if (is->subtitle_stream >= 0) {
      is->subtitleq.Flush();
      is->subtitleq.PutFlush();
    }
    if (is->video_stream >= 0) {
      is->videoq.Flush();
      is->videoq.PutFlush(skip);
    }
    // A byte offset says nothing about time, so the clock becomes NAN and
    // check_external_clock_sync sets it from the next pts it is given.
    is->extclk.Set(by_bytes ? NAN : static_cast<double>(target) / AV_TIME_BASE);
  }
  {
    // Cleared after a failed seek too. Otherwise the read loop would repeat the same seek forever
    // and stream_seek would accept no other.
    std::lock_guard<std::mutex> g(is->seek_mutex);
    is->seek_req = false;
  }
  // The sound held until the first seek starts now, from the new place (the queues carry its
  // serial): released at the request, the audio device would play the sound queued before the
  // seek for as long as this thread took to get here, and then that stretch again.
  is->audio_hold = false;
  // The flush also removed a queued cover picture, so it is asked for again. Clearing both end
  // flags lets reading go on and lets the next end of input queue its null packets anew.
  is->queue_attachments_req = true;
  is->eof = false;
  eof_signalled = false;
  if (is->paused) {
    // The display shows the first picture from the new place, then holds.
    is->step_request = true;
    if (is->wake_main) is->wake_main();
  }
}

// Waits on the read thread's wake-up until ready() (checked under its lock) answers true.
template <class Pred>
void WaitForWake(VideoState* is, Pred ready) {
  std::unique_lock<std::mutex> g(is->continue_read_mutex);
  is->continue_read_thread.wait(g, ready);
}

}  // namespace

// Until the decoder context is stored in the state, each failure frees it here. Afterwards
// failures go through stream_component_close, which acts only if the stored stream index matches,
// so the index must be set before anything that can fail that way.
int stream_component_open(VideoState* is, int stream_index) {
  AVFormatContext* ic = is->ic;
  if (stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[stream_index];
  AVCodecContext* avctx = OpenStreamDecoder(st, is->opts);
  if (!avctx) return -1;

  switch (avctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      AudioParams params;
      const int hw = audio_open(is, &avctx->ch_layout, avctx->sample_rate, &params);
      if (hw < 0) {
        av_channel_layout_uninit(&params.ch_layout);
        avcodec_free_context(&avctx);
        return -1;
      }
      is->audio_hw_buf_size = hw;
      is->audio_src = params;  // takes the layout over
      is->audio_tgt = params;
      // The struct assignment also copied the layout's pointer, which a custom channel order owns.
      // It is cleared without freeing and then copied properly, because stream_component_close
      // releases both layouts separately.
      is->audio_tgt.ch_layout = {};
      av_channel_layout_copy(&is->audio_tgt.ch_layout, &is->audio_src.ch_layout);
      is->audio_buf_size = 0;
      is->audio_buf_index = 0;
      is->audio_buf = nullptr;
      // The twentieth root of 0.01, about 0.794: a value multiplied by it 20 times falls to 1
      // percent.
      is->audio_diff_avg_coef = std::exp(std::log(0.01) / 20);
      is->audio_diff_avg_count = 0;
      // The playing time of two device buffers in seconds. With 8192 bytes at 192,000 bytes per
      // second it is 2 * 8192 / 192000, about 0.085.
      is->audio_diff_threshold = 2.0 * hw / is->audio_tgt.bytes_per_sec;
      is->audio_frame = av_frame_alloc();
      is->audio_decoder_fed = false;
      is->audio_st = st;
      is->audio_ctx = avctx;
      is->audio_stream = stream_index;
      is->last_audio_stream = stream_index;
      if (!is->audio_frame) {
        stream_component_close(is, stream_index);
        return -1;
      }
      is->audioq.Start();
      // The release store comes after all the audio fields, so a thread that sees true through an
      // acquire load sees them filled in too. The device is started last, when its pull has
      // everything it needs.
      is->audio_ready.store(true, std::memory_order_release);
      is->audio_output->Pause(false);
      break;
    }
    case AVMEDIA_TYPE_VIDEO:
      is->video_st = st;
      is->video_ctx = avctx;
      is->video_stream = stream_index;
      is->last_video_stream = stream_index;
      // The queue is started before the thread that reads from it.
      is->videoq.Start();
      try {
        is->video_tid = std::thread(video_thread, is);
      } catch (const std::exception&) {
        std::fprintf(stderr, "video: cannot start the video thread\n");
        stream_component_close(is, stream_index);
        return -1;
      }
      is->queue_attachments_req = true;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      is->subtitle_st = st;
      is->subtitle_ctx = avctx;
      is->subtitle_stream = stream_index;
      is->last_subtitle_stream = stream_index;
      is->subtitleq.Start();
      try {
        is->subtitle_tid = std::thread(subtitle_thread, is);
      } catch (const std::exception&) {
        std::fprintf(stderr, "subtitles: cannot start the subtitle thread\n");
        stream_component_close(is, stream_index);
        return -1;
      }
      break;
    default: avcodec_free_context(&avctx); return -1;
  }
  // read_thread set every stream to be discarded; without this the demuxer would deliver no
  // packets for the stream just opened.
  st->discard = AVDISCARD_DEFAULT;
  return 0;
}

void stream_component_close(VideoState* is, int stream_index) {
  AVFormatContext* ic = is->ic;
  if (stream_index < 0 || stream_index >= static_cast<int>(ic->nb_streams)) return;
  AVStream* st = ic->streams[stream_index];
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (stream_index != is->audio_stream) return;
      // The order matters: aborting the queue ends a pull waiting for packets, closing the device
      // ends the pulls altogether, and only then may the buffers, resampler and decoder they use
      // be freed.
      is->audioq.Abort();
      if (is->audio_output) {
        is->audio_output->Close();  // no pull runs after this
        is->audio_output.reset();
      }
      is->audioq.Flush();
      swr_free(&is->swr_ctx);
      av_freep(&is->audio_buf1);
      is->audio_buf1_size = 0;
      is->audio_buf = nullptr;
      av_frame_free(&is->audio_frame);
      avcodec_free_context(&is->audio_ctx);
      av_channel_layout_uninit(&is->audio_src.ch_layout);
      av_channel_layout_uninit(&is->audio_tgt.ch_layout);
      is->audio_st = nullptr;
      is->audio_stream = -1;
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (stream_index != is->video_stream) return;
      // The video thread may be waiting on its packet queue, on a picture slot or in the pause.
      // Each wait needs its own wake-up, or the join would never return. Queue and context are
      // released only after the join.
      is->videoq.Abort();
      is->pictq.Signal();
      is->WakeReadThread();  // a video thread held by the pause
      if (is->video_tid.joinable()) is->video_tid.join();
      is->videoq.Flush();
      FreeDecoderInBackground(&is->video_ctx);
      is->video_st = nullptr;
      is->video_stream = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (stream_index != is->subtitle_stream) return;
      is->subtitleq.Abort();
      is->subtitle_stream_changed = true;
      is->subpq.Signal();
      is->WakeReadThread();
      if (is->subtitle_tid.joinable()) is->subtitle_tid.join();
      is->subtitleq.Flush();
      avcodec_free_context(&is->subtitle_ctx);
      is->subtitle_st = nullptr;
      is->subtitle_stream = -1;
      break;
    default: break;
  }
  st->discard = AVDISCARD_ALL;
}

// Runs from opening the input to closing it. Each failure during opening sets ret to -1 and jumps
// to fail, where a nonzero ret sends FF_QUIT_EVENT; a stop after successful opening leaves with 0
// and sends nothing.
void read_thread(VideoState* is) {
  PlayerInput input;
  AVPacket* pkt = av_packet_alloc();
  int ret = 0;
  bool last_paused = false;
  bool eof_signalled = false;
  int st_index[AVMEDIA_TYPE_NB];
  for (int& i : st_index) i = -1;

  // Allocated by hand, not by the open call, so that the interrupt callback is in place before the
  // first blocking access.
  AVFormatContext* ic = avformat_alloc_context();
  if (!pkt || !ic) {
    std::fprintf(stderr, "%s: out of memory\n", is->filename.c_str());
    avformat_free_context(ic);
    ret = -1;
    goto fail;
  }
  // FFmpeg's own blocking calls return once the film is closed.
  ic->interrupt_callback.callback = decode_interrupt_cb;
  ic->interrupt_callback.opaque = is;
  {
    const int err = input.Open(&ic, is->filename.c_str(), is->opts.file_iformat);
    if (err < 0) {
      print_error(is->filename.c_str(), err);
      ret = -1;
      goto fail;
    }
  }
  is->ic = ic;
  if (is->opts.genpts) ic->flags |= AVFMT_FLAG_GENPTS;
  if (avformat_find_stream_info(ic, nullptr) < 0) {
    std::fprintf(stderr, "%s: could not find codec parameters\n", is->filename.c_str());
    ret = -1;
    goto fail;
  }
  if (ic->pb) ic->pb->eof_reached = 0;
  {
    // Formats whose timestamps may jump are sought by bytes when the option is negative
    // (automatic), and get a much lower limit on a believable frame duration: 10 seconds instead
    // of an hour.
    const bool discont = ic->iformat->flags & AVFMT_TS_DISCONT;
    if (is->seek_by_bytes < 0) is->seek_by_bytes = discont ? 1 : 0;
    is->max_frame_duration = discont ? 10.0 : 3600.0;
  }
  is->realtime = is_realtime(ic);
  is->duration_us = ic->duration;
  is->start_time_us = ic->start_time;

  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  if (!is->opts.video_disable)
    st_index[AVMEDIA_TYPE_VIDEO] = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (!is->opts.audio_disable)
    st_index[AVMEDIA_TYPE_AUDIO] =
        av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);
  if (!is->opts.video_disable && !is->opts.subtitle_disable)
    st_index[AVMEDIA_TYPE_SUBTITLE] = av_find_best_stream(
        ic, AVMEDIA_TYPE_SUBTITLE, -1,
        st_index[AVMEDIA_TYPE_AUDIO] >= 0 ? st_index[AVMEDIA_TYPE_AUDIO] : st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);
  // The film's streams, as the library describes them: a diagnostic of the system's own.
  if (port::LogEnabled(port::kLogInfo)) av_dump_format(ic, 0, is->filename.c_str(), 0);

  // The results are not checked: a stream that fails to open leaves its index at -1. Sound or
  // pictures alone are enough to go on, subtitles alone are not.
  if (st_index[AVMEDIA_TYPE_AUDIO] >= 0) stream_component_open(is, st_index[AVMEDIA_TYPE_AUDIO]);
  if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) stream_component_open(is, st_index[AVMEDIA_TYPE_VIDEO]);
  is->show_mode = is->video_stream >= 0 ? SHOW_MODE_VIDEO : SHOW_MODE_RDFT;
  if (st_index[AVMEDIA_TYPE_SUBTITLE] >= 0) stream_component_open(is, st_index[AVMEDIA_TYPE_SUBTITLE]);
  if (is->video_stream < 0 && is->audio_stream < 0) {
    std::fprintf(stderr, "%s: could not open codecs\n", is->filename.c_str());
    ret = -1;
    goto fail;
  }
  // Negative means automatic. A real-time sender does not wait for the reader, so the queue limits
  // are lifted for it.
  if (is->infinite_buffer < 0 && is->realtime) is->infinite_buffer = 1;
  is->input_open = true;
  // A film without pictures never shows a first picture: its first seek is asked for now.
  if (is->video_stream < 0 && is->first_seek_without_picture && !std::strstr(is->filename.c_str(), "http://") &&
      !is->first_picture_shown.exchange(true) && is->push_event)
    is->push_event(FF_FIRST_SEEK_EVENT);

  for (;;) {
    if (is->abort_request) break;
    // The input is told of a pause only when the state changes, not on every pass.
    if (is->paused != last_paused) {
      last_paused = is->paused;
      if (last_paused) is->read_pause_return = av_read_pause(ic);
      else av_read_play(ic);
    }
    if (is->paused &&
        (!std::strcmp(ic->iformat->name, "rtsp") || (ic->pb && !std::strncmp(is->filename.c_str(), "mmsh:", 5)))) {
      std::unique_lock<std::mutex> g(is->continue_read_mutex);
      is->continue_read_thread.wait_for(g, std::chrono::milliseconds(10));
      continue;
    }
    if (SeekPending(is)) {
      DoSeek(is, eof_signalled);
      continue;
    }
    // The exchange takes the request exactly once. The cover belongs to the stream, so a new
    // reference to it is queued, and the null packet after it makes the decoder give the picture
    // out without waiting for more input.
    if (is->queue_attachments_req.exchange(false)) {
      if (is->video_st && (is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        AVPacket* copy = av_packet_alloc();
        if (copy && av_packet_ref(copy, &is->video_st->attached_pic) == 0) {
          is->videoq.Put(copy);
          is->videoq.PutNullPacket(is->video_stream);
        }
        av_packet_free(&copy);
      }
    }
    // Enough queued: wait until a decoder takes some, or a request comes.
    auto full = [is] {
      // Full means too much in total, or enough in every open stream. With 40 video packets but
      // only 3 audio packets reading goes on, so that the sound does not starve, unless the total
      // size is over the limit.
      return is->audioq.Size() + is->videoq.Size() + is->subtitleq.Size() > kMaxQueueSize ||
             (stream_has_enough_packets(is->audio_st, is->audio_stream, is->audioq) &&
              stream_has_enough_packets(is->video_st, is->video_stream, is->videoq) &&
              stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, is->subtitleq));
    };
    auto interrupted = [is, &last_paused] {
      return is->abort_request.load() || is->paused.load() != last_paused || SeekPending(is) ||
             is->queue_attachments_req.load();
    };
    if (is->infinite_buffer < 1 && full()) {
      WaitForWake(is, [&] { return interrupted() || !full(); });
      continue;
    }
    if (is->eof) {
      // Once per end of input; without the flag each wake-up would queue further null packets. The
      // thread then stays alive, since a seek can clear eof and start reading again.
      if (!eof_signalled) {
        // The decoders drain their delayed frames; then the film has been played out.
        if (is->video_stream >= 0) is->videoq.PutNullPacket(is->video_stream);
        if (is->audio_stream >= 0) is->audioq.PutNullPacket(is->audio_stream);
        eof_signalled = true;
      }
      WaitForWake(is, interrupted);
      continue;
    }
    ret = av_read_frame(ic, pkt);
    if (ret < 0) {
      if (ret == AVERROR_EOF || (ic->pb && avio_feof(ic->pb))) is->eof = true;
      if (ic->pb && ic->pb->error && !is->abort_request) {
        // A reader error: nothing more comes from this input; wait here until the film is closed.
        std::fprintf(stderr, "%s: read error, waiting for the stop\n", is->filename.c_str());
        WaitForWake(is, [is] { return is->abort_request.load(); });
        ret = 0;
        break;
      }
      // Neither the end nor a reader error: try again after at most 10 ms, sooner if a request
      // comes, so that a dry input does not spin the loop.
      if (!is->eof) {
        std::unique_lock<std::mutex> g(is->continue_read_mutex);
        is->continue_read_thread.wait_for(g, std::chrono::milliseconds(10), interrupted);
      }
      ret = 0;
      continue;
    }
    if (pkt->stream_index == is->audio_stream) {
      is->audioq.Put(pkt);
    } else if (pkt->stream_index == is->video_stream && is->video_st &&
               !(is->video_st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      is->videoq.Put(pkt);
    } else if (pkt->stream_index == is->subtitle_stream) {
      is->subtitleq.Put(pkt);
    } else {
      av_packet_unref(pkt);
    }
  }
  ret = 0;

fail:
  // The streams are closed before the input, because stream_component_close looks them up in
  // is->ic and the decoder threads must have ended by then.
  if (is->ic) {
    if (is->audio_stream >= 0) stream_component_close(is, is->audio_stream);
    if (is->video_stream >= 0) stream_component_close(is, is->video_stream);
    if (is->subtitle_stream >= 0) stream_component_close(is, is->subtitle_stream);
    input.Close(&is->ic);
  }
  is->input_open = false;
  av_packet_free(&pkt);
  if (ret != 0 && is->push_event) is->push_event(FF_QUIT_EVENT);
}
