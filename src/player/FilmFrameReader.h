// FilmFrameReader: a film's pictures one after another, as fast as they decode, through the same
// input, decoder and RGB converter as playback, with no clock and no threads of its own (the
// decoder's frame threads aside). For measuring and checking the decoding path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "player/DisplaySink.h"
#include "player/PlayerInput.h"
#include "player/RgbConverter.h"

class FilmFrameReader {
 public:
  FilmFrameReader() = default;
  ~FilmFrameReader();
  FilmFrameReader(const FilmFrameReader&) = delete;
  FilmFrameReader& operator=(const FilmFrameReader&) = delete;

  // Opens the film and the decoder of its best video stream. 0, or a negative FFmpeg error
  // (AVERROR_STREAM_NOT_FOUND for a film without pictures).
  int Open(const std::string& name);
  // The next picture: 1 with *image (valid until the next call) and *pts in seconds, 0 at the end
  // of the film, or a negative FFmpeg error. Packets the decoder refuses are skipped.
  int Next(const RgbImage** image, double* pts);

  int64_t packets() const { return packets_; }

 private:
  PlayerInput input_;
  AVFormatContext* ic_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool draining_ = false;
  int64_t packets_ = 0;
  RgbConverter converter_;
  std::shared_ptr<RgbImage> image_;
};
