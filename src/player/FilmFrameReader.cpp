// Pictures of a film as fast as they decode.
#include "player/FilmFrameReader.h"

#include "player/StreamDecoder.h"

// Also cleans up after an Open that failed halfway: FFmpeg's free functions accept members that
// are still null.
FilmFrameReader::~FilmFrameReader() {
  av_frame_free(&frame_);
  av_packet_free(&pkt_);
  avcodec_free_context(&ctx_);
  input_.Close(&ic_);
}

int FilmFrameReader::Open(const std::string& name) {
  if (ic_ || name.empty()) return AVERROR(EINVAL);
  pkt_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  ic_ = avformat_alloc_context();
  if (!pkt_ || !frame_ || !ic_) return AVERROR(ENOMEM);
  int ret = input_.Open(&ic_, name.c_str(), nullptr);
  if (ret < 0) return ret;
  if ((ret = avformat_find_stream_info(ic_, nullptr)) < 0) return ret;
  stream_ = av_find_best_stream(ic_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_ < 0) return stream_;
  for (unsigned i = 0; i < ic_->nb_streams; ++i)
    ic_->streams[i]->discard = static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  ctx_ = OpenStreamDecoder(ic_->streams[stream_], CoreOptions{});
  return ctx_ ? 0 : AVERROR_DECODER_NOT_FOUND;
}

// Asks the decoder for a frame first and feeds it only on EAGAIN, because one packet may yield no
// frame or several.
int FilmFrameReader::Next(const RgbImage** image, double* pts) {
  if (!ctx_) return AVERROR(EINVAL);
  for (;;) {
    int ret = avcodec_receive_frame(ctx_, frame_);
    if (ret == 0) {
      // The buffer is reused while the size stays the same, which is why a returned picture lasts
      // only until the next call.
      if (!image_ || image_->width() != frame_->width || image_->height() != frame_->height) {
        image_ = RgbImage::Alloc(frame_->width, frame_->height);
        if (!image_) {
          av_frame_unref(frame_);
          return AVERROR(ENOMEM);
        }
      }
      const bool converted = converter_.Convert(frame_, image_.get());
      // Stream units times the time base give seconds: 180,000 at 1/90000 is 2.0. A frame without
      // a timestamp reports 0.0.
      const int64_t ts = frame_->best_effort_timestamp;
      *pts = ts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(ts) * av_q2d(ic_->streams[stream_]->time_base);
      av_frame_unref(frame_);
      if (!converted) return AVERROR(EINVAL);
      *image = image_.get();
      return 1;
    }
    if (ret == AVERROR_EOF) return 0;
    if (ret != AVERROR(EAGAIN)) return ret;
    if (draining_) return 0;
    // The decoder wants more: the next packet of the stream, or the end.
    ret = av_read_frame(ic_, pkt_);
    // Any read failure, not just the end, starts the drain. The null packet makes the decoder
    // release its delayed frames, after which it answers AVERROR_EOF and Next returns 0.
    if (ret < 0) {
      draining_ = true;
      avcodec_send_packet(ctx_, nullptr);
      continue;
    }
    if (pkt_->stream_index == stream_) {
      ++packets_;
      // A packet the decoder refuses (damaged) is dropped; the next one may decode.
      avcodec_send_packet(ctx_, pkt_);
    }
    av_packet_unref(pkt_);
  }
}
