// QueuePlayer: the queue player of the segment path: plays one film file (an item) at a time
// through its own instance of the decoding core, pausing on the last frame at each item's end.
#pragma once

#include <memory>
#include <string>

#include "player/AudioOutput.h"
#include "player/DisplaySink.h"
#include "player/VideoState.h"
#include "ui/RunLoop.h"

class SharedAudioOutput;

// One film file, opened when made so its duration is known.
class QueuePlayerItem {
 public:
  // Null when the file cannot be opened as a film.
  static std::shared_ptr<QueuePlayerItem> Create(const std::string& path);
  const std::string& path() const { return path_; }
  // Seconds; NAN when the container states none.
  double duration() const { return duration_; }

 private:
  QueuePlayerItem(std::string path, double duration) : path_(std::move(path)), duration_(duration) {}
  std::string path_;
  double duration_;
};

// Backends of a queue player; empty members take the defaults (SDL audio devices, no tap).
struct QueuePlayerBackends {
  AudioOutputFactory audio_output;
  AudioTap audio_tap;
};

// Main thread only.
class QueuePlayer : public std::enable_shared_from_this<QueuePlayer> {
 public:
  // Posted on the main thread, once per item end, with the item as the object.
  static constexpr const char* kItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";

  // A player whose current item is item (may be null); it holds until play().
  static std::shared_ptr<QueuePlayer> Create(std::shared_ptr<QueuePlayerItem> item, QueuePlayerBackends backends = {});
  ~QueuePlayer();
  QueuePlayer(const QueuePlayer&) = delete;
  QueuePlayer& operator=(const QueuePlayer&) = delete;

  // Closes the current item's film and opens this one; the play state stays.
  void replaceCurrentItemWithPlayerItem(std::shared_ptr<QueuePlayerItem> item);
  const std::shared_ptr<QueuePlayerItem>& currentItem() const { return item_; }

  void play();
  void pause();
  // 1 while playing, 0 while held (also after an item's end).
  float rate() const { return playing_ ? 1.0f : 0.0f; }
  // Seeks to the key frame at or before the item time, then decodes forward to it: the first
  // picture shown afterwards is the target's.
  void seekToTime(double seconds);
  // The item time in seconds; *valid false (and 0) before the clocks have a value.
  double currentTime(bool* valid) const;

  // Where pictures go, and how they fit.
  void setDisplay(std::shared_ptr<IDisplaySink> display);
  void setContentMode(ContentMode mode);
  ContentMode contentMode() const { return mode_; }

  // The decoding core's state of the current item (tests, benchmarks).
  VideoState* state() const { return is_; }
  // How many audio devices this player opened in its life.
  int AudioDevicesOpened() const;

 private:
  explicit QueuePlayer(QueuePlayerBackends backends);
  void OpenItem();
  void CloseItem();
  // The display refresh: shows the picture due, notices the item's end, schedules itself.
  void Refresh();
  void ScheduleRefresh(double seconds);
  void WakeFromAnyThread();

  QueuePlayerBackends backends_;
  std::shared_ptr<SharedAudioOutput> audio_;
  std::shared_ptr<IDisplaySink> display_;
  ContentMode mode_ = ContentMode::kAspectFit;
  std::shared_ptr<QueuePlayerItem> item_;
  VideoState* is_ = nullptr;
  bool playing_ = false;
  bool endPosted_ = false;
  // A seek whose target the clocks have not reached yet.
  mutable bool seekPending_ = false;
  double seekTarget_ = 0;
  std::shared_ptr<ui::Timer> refresh_;
};
