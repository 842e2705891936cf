// RGB24 pictures for the display view.
#include "player/DisplaySink.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

std::shared_ptr<RgbImage> RgbImage::Alloc(int width, int height) {
  if (width <= 0 || height <= 0 ||
      av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0)
    return nullptr;
  std::shared_ptr<RgbImage> image(new RgbImage());
  // 64-byte rows let the scaler write whole vectors.
  if (av_image_alloc(image->data_, image->linesize_, width, height, AV_PIX_FMT_RGB24, 64) < 0) return nullptr;
  image->width_ = width;
  image->height_ = height;
  return image;
}

RgbImage::~RgbImage() { av_freep(&data_[0]); }
