// RgbConverter: decoded video frames to RGB24 pictures of the frame's own size (not the
// decoder's padded one), with one cached scaler per video stream.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "player/DisplaySink.h"

class RgbConverter {
 public:
  RgbConverter() = default;
  ~RgbConverter();
  RgbConverter(const RgbConverter&) = delete;
  RgbConverter& operator=(const RgbConverter&) = delete;

  // Converts frame into out, whose size must be the frame's. False when the sizes differ or the
  // frame's pixel format has no scaler.
  bool Convert(const AVFrame* frame, RgbImage* out);

 private:
  SwsContext* ctx_ = nullptr;
};
