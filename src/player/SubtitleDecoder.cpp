// The subtitle thread.
#include "player/SubtitleDecoder.h"

#include <cstdio>

namespace {

// BT.601 studio range in 10-bit fixed point.
constexpr int kScaleBits = 10;
constexpr int kOneHalf = 1 << (kScaleBits - 1);
constexpr int Fix(double x) { return static_cast<int>(x * (1 << kScaleBits) + 0.5); }

// For white the factors are 263, 516 and 100, so 879 * 255 + 512 + 16384 = 241041, which shifts
// down to 235; black gives 16.
int RgbToY(int r, int g, int b) {
  return (Fix(0.29900 * 219.0 / 255.0) * r + Fix(0.58700 * 219.0 / 255.0) * g + Fix(0.11400 * 219.0 / 255.0) * b +
          (kOneHalf + (16 << kScaleBits))) >>
         kScaleBits;
}
// The minus stands outside Fix because its + 0.5 rounds to nearest only from zero up. The factors
// 152, 298 and 450 cancel, so a grey gives exactly 128.
int RgbToCb(int r, int g, int b) {
  return ((-Fix(0.16874 * 224.0 / 255.0) * r - Fix(0.33126 * 224.0 / 255.0) * g + Fix(0.50000 * 224.0 / 255.0) * b +
           kOneHalf - 1) >>
          kScaleBits) +
         128;
}
int RgbToCr(int r, int g, int b) {
  return ((Fix(0.50000 * 224.0 / 255.0) * r - Fix(0.41869 * 224.0 / 255.0) * g - Fix(0.08131 * 224.0 / 255.0) * b +
           kOneHalf - 1) >>
          kScaleBits) +
         128;
}

}  // namespace

void ConvertPaletteToYcbcr(uint32_t* palette, int count) {
  for (int j = 0; j < count; ++j) {
    const uint32_t p = palette[j];
    const int a = static_cast<int>(p >> 24), r = static_cast<int>((p >> 16) & 0xff),
              g = static_cast<int>((p >> 8) & 0xff), b = static_cast<int>(p & 0xff);
    const uint32_t y = static_cast<uint32_t>(RgbToY(r, g, b));
    const uint32_t u = static_cast<uint32_t>(RgbToCb(r, g, b));
    const uint32_t v = static_cast<uint32_t>(RgbToCr(r, g, b));
    // Y, Cb and Cr take the places of red, green and blue: 0xFFFFFFFF becomes 0xFFEB8080.
    palette[j] = (static_cast<uint32_t>(a) << 24) | (y << 16) | (u << 8) | v;
  }
}

void subtitle_thread(VideoState* is) {
  AVCodecContext* ctx = is->subtitle_ctx;
  for (;;) {
    if (is->paused) {
      std::unique_lock<std::mutex> g(is->continue_read_mutex);
      is->continue_read_thread.wait(g, [is] { return !is->paused || is->subtitleq.Aborted() || is->abort_request; });
    }
    QueuedPacket qp;
    if (is->subtitleq.Get(&qp, true) < 0) break;
    if (qp.flush) {
      avcodec_flush_buffers(ctx);
      continue;
    }
    // The slot is taken before decoding, so nothing is decoded while the queue is full. It counts
    // as used only after Push; a packet that yields nothing leaves it free for the next.
    SubPicture* sp = is->subpq.WaitWritable([is] { return is->subtitleq.Aborted() || is->abort_request.load(); });
    if (!sp) {
      av_packet_free(&qp.pkt);
      break;
    }
    int got = 0;
    AVSubtitle sub{};
    const int ret = avcodec_decode_subtitle2(ctx, &sub, &got, qp.pkt);
    double pts = 0;
    if (qp.pkt->pts != AV_NOPTS_VALUE) pts = static_cast<double>(qp.pkt->pts) * av_q2d(is->subtitle_st->time_base);
    av_packet_free(&qp.pkt);
    if (ret < 0 || !got) continue;
    // The decoder's own time wins over the packet's; it counts microseconds, so 2500000 is 2.5 s.
    if (sub.pts != AV_NOPTS_VALUE) pts = static_cast<double>(sub.pts) / AV_TIME_BASE;
    if (sub.format != 0) {  // only bitmap subtitles are kept
      avsubtitle_free(&sub);
      continue;
    }
    for (unsigned i = 0; i < sub.num_rects; ++i) {
      AVSubtitleRect* rect = sub.rects[i];
      if (rect && rect->data[1] && rect->nb_colors > 0 && rect->nb_colors <= 256)
        ConvertPaletteToYcbcr(reinterpret_cast<uint32_t*>(rect->data[1]), rect->nb_colors);
    }
    sp->pts = pts;
    // The copy hands the rectangles to the slot, and PopLocked frees them later; sub must not be
    // freed here.
    sp->sub = sub;
    is->subpq.Push();
  }
}
