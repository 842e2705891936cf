// Decoded-frame records: audio samples, RGB and planar YUV video pictures, cover artwork and
// subtitle text, each with its position and duration. Data buffers are shared, immutable blobs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/view/Image.h"

namespace playerui {

using FrameBytes = std::shared_ptr<const std::vector<uint8_t>>;

enum MovieFrameType : int {
  kMovieFrameTypeAudio = 0,
  kMovieFrameTypeVideo = 1,
  kMovieFrameTypeArtwork = 2,
  kMovieFrameTypeSubtitle = 3
};
enum VideoFrameFormat : int { kVideoFrameFormatRGB = 0, kVideoFrameFormatYUV = 1 };

class TMovieFrame {
 public:
  virtual ~TMovieFrame() = default;
  int type() const { return type_; }

  float position = 0;  // seconds
  float duration = 0;  // seconds

 protected:
  explicit TMovieFrame(int type) : type_(type) {}

 private:
  int type_;
};

class TAudioFrame : public TMovieFrame {
 public:
  TAudioFrame() : TMovieFrame(kMovieFrameTypeAudio) {}
  FrameBytes samples;
};

class TVideoFrame : public TMovieFrame {
 public:
  int format() const { return format_; }

  unsigned width = 0;
  unsigned height = 0;

 protected:
  explicit TVideoFrame(int format) : TMovieFrame(kMovieFrameTypeVideo), format_(format) {}

 private:
  int format_;
};

class TVideoFrameRGB : public TVideoFrame {
 public:
  TVideoFrameRGB() : TVideoFrame(kVideoFrameFormatRGB) {}
  // width x height pixels of 8-bit R, G, B, linesize bytes per row; empty when the buffer is
  // shorter than those rows or the sizes are unusable.
  ui::Image asImage() const;

  unsigned linesize = 0;  // bytes per row
  FrameBytes rgb;         // 3 bytes a pixel
};

class TVideoFrameYUV : public TVideoFrame {
 public:
  TVideoFrameYUV() : TVideoFrame(kVideoFrameFormatYUV) {}
  void SetFrameWidth(int w) { frameWidth_ = w; }
  void SetFrameheight(int h) { frameHeight_ = h; }
  int GetFrameWidth() const { return frameWidth_; }
  int GetFrameheight() const { return frameHeight_; }

  FrameBytes luma;     // Y plane
  FrameBytes chromaB;  // U plane
  FrameBytes chromaR;  // V plane

 private:
  int frameWidth_ = 0;
  int frameHeight_ = 0;
};

class TArtworkFrame : public TMovieFrame {
 public:
  TArtworkFrame() : TMovieFrame(kMovieFrameTypeArtwork) {}
  // The picture decoded as JPEG; empty when it is not one or does not decode.
  ui::Image asImage() const;

  FrameBytes picture;  // JPEG bytes
};

class TSubtitleFrame : public TMovieFrame {
 public:
  TSubtitleFrame() : TMovieFrame(kMovieFrameTypeSubtitle) {}
  std::string text;
};

}  // namespace playerui
