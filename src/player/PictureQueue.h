// PictureQueue: the four RGB24 picture slots between the video thread and the display, and the
// display-timing figures that both sides read, all under the queue's one mutex.
#pragma once

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/rational.h>
}

#include "player/DisplaySink.h"

struct VideoPicture {
  double pts = 0;    // seconds
  int64_t pos = -1;  // byte position of its packet, -1 when unknown
  int serial = 0;
  int width = 0, height = 0;
  AVRational sar{0, 1};
  std::shared_ptr<RgbImage> image;
};

// Figures of the display side that the video thread also reads or resets. Times in seconds.
struct DisplayTiming {
  double frame_timer = 0;               // when the picture on screen was due
  double frame_last_pts = NAN;          // time of the last picture shown
  double frame_last_duration = 0;       // last sensible gap between two pictures
  double frame_last_dropped_pts = NAN;  // time of the last picture the video thread dropped
  int64_t frame_last_dropped_pos = -1;
  int frame_last_dropped_serial = 0;
  double frame_last_filter_delay = 0;  // no filter graph: always 0
  int64_t video_current_pos = -1;      // byte position of the picture on screen
  // Set by the video thread after a flush; the display applies it (frame timer := the time).
  bool reset_pending = false;
  double reset_time = 0;
  // When the display began holding the first picture after a reset for the sound to start.
  double first_wait_since = NAN;
};

class PictureQueue {
 public:
  static constexpr int kSlots = 4;
  // The writer waits while this many are queued: one slot stays for the picture on screen.
  static constexpr int kMaxQueued = 2;

  // Writer: waits for a free slot; its index, or -1 once stop() answers true (checked on every
  // wake; Signal wakes the wait).
  int WaitWritable(const std::function<bool()>& stop);
  // Writer: the slot at the write index is filled; publishes it.
  void Push();
  // Writer: gives the slot back unfilled.
  void CancelWrite();
  // Writer: waits until the display has taken every queued picture or stop() answers true.
  void WaitEmpty(const std::function<bool()>& stop);
  // Wakes every wait (abort, close).
  void Signal();

  // The rest with mutex() held (reader side, main thread).
  std::mutex& mutex() { return m_; }
  int SizeLocked() const { return size_; }
  VideoPicture& PeekLocked(int ahead = 0) { return slots_[(rindex_ + ahead) % kSlots]; }
  VideoPicture& WritableSlot() { return slots_[windex_]; }  // writer, between WaitWritable and Push
  // Moves past the picture at the read index.
  void NextLocked();
  // Steps back to the previous picture when it belongs to serial and fewer than 3 are queued.
  bool PrevLocked(int serial);
  DisplayTiming& TimingLocked() { return timing_; }

  int Size();
  // Drops every picture buffer (the queue must be idle: no writer, no reader).
  void FreeAll();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  VideoPicture slots_[kSlots];
  int size_ = 0, rindex_ = 0, windex_ = 0;
  bool writing_ = false;  // a writer holds the slot at the write index
  DisplayTiming timing_;
};
