// SubPictureQueue: up to four decoded bitmap subtitles between the subtitle thread and the
// display, which frees each once the video has passed its end (they are not drawn).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SubPicture {
  double pts = 0;  // seconds
  AVSubtitle sub{};
};

class SubPictureQueue {
 public:
  static constexpr int kSlots = 4;

  ~SubPictureQueue();

  // Writer: waits for a free slot; the slot, or null once stop() answers true.
  SubPicture* WaitWritable(const std::function<bool()>& stop);
  void Push();
  void Signal();

  // With mutex() held (display side).
  std::mutex& mutex() { return m_; }
  int SizeLocked() const { return size_; }
  SubPicture& PeekLocked(int ahead = 0) { return slots_[(rindex_ + ahead) % kSlots]; }
  // Frees the first subtitle and moves past it.
  void PopLocked();

  int Size();
  // Frees every queued subtitle.
  void Clear();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  SubPicture slots_[kSlots];
  int size_ = 0, rindex_ = 0, windex_ = 0;
};
