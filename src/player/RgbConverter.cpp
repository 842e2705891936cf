// Frames to RGB24 pictures.
#include "player/RgbConverter.h"

#include <cstdio>

// Turns a decoded frame into an RGB24 picture of equal size through one scaler context, which
// Convert makes or reuses and the destructor frees.
RgbConverter::~RgbConverter() { sws_freeContext(ctx_); }

bool RgbConverter::Convert(const AVFrame* frame, RgbImage* out) {
  if (!frame || !out || frame->width != out->width() || frame->height != out->height()) return false;
  // With unchanged size and format the old context comes back; otherwise it is freed and replaced,
  // so ctx_ must take the result.
  ctx_ =
      sws_getCachedContext(ctx_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                           frame->height, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!ctx_) {
    std::fprintf(stderr, "Cannot initialize the conversion context\n");
    return false;
  }
  sws_scale(ctx_, frame->data, frame->linesize, 0, frame->height, out->planes(), out->linesizes());
  return true;
}
