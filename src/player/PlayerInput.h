// PlayerInput: the demuxer input of one film, opened so that the film's bytes can open nothing
// else: vxfilm:// through the engine, local files through a reader of their own, http(s) URLs
// with the network protocols only; every other scheme is refused.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

class PlayerInput {
 public:
  enum class Kind { kNone, kVxFilm, kLocalFile, kHttp };

  PlayerInput() = default;
  ~PlayerInput();  // closes
  PlayerInput(const PlayerInput&) = delete;
  PlayerInput& operator=(const PlayerInput&) = delete;

  // What a name would be opened as (kNone: refused).
  static Kind Classify(const char* url);

  // Opens url into *ic (a context the caller allocated, with its interrupt callback; freed on
  // failure and set to null). 0, or a negative FFmpeg error.
  int Open(AVFormatContext** ic, const char* url, const AVInputFormat* fmt);
  // Closes the context opened by Open (null is fine).
  void Close(AVFormatContext** ic);

 private:
  Kind kind_ = Kind::kNone;
  AVIOContext* local_pb_ = nullptr;
};
