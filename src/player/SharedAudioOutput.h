// SharedAudioOutput: one audio device kept for a player's whole life while the films it plays
// come and go; each film's core opens a proxy that takes the device over (same format) or reopens it.
#pragma once

#include <memory>
#include <mutex>

#include "player/AudioOutput.h"

class SharedAudioOutput : public std::enable_shared_from_this<SharedAudioOutput> {
 public:
  // factory: makes the real device (empty: SDL audio devices).
  static std::shared_ptr<SharedAudioOutput> Create(AudioOutputFactory factory);
  ~SharedAudioOutput();
  SharedAudioOutput(const SharedAudioOutput&) = delete;
  SharedAudioOutput& operator=(const SharedAudioOutput&) = delete;

  // The factory to give a decoding core: its outputs are proxies of this one device.
  AudioOutputFactory Factory();
  // How many real devices were opened so far (one while every film has the same format).
  int DevicesOpened() const;

 private:
  class Proxy;
  explicit SharedAudioOutput(AudioOutputFactory factory);
  int Attach(const Proxy* proxy, const AudioOutputSpec& wanted, IAudioOutput::Fill fill, AudioOutputSpec* obtained,
             std::string* error);
  void Pause(const Proxy* proxy, bool paused);
  void Detach(const Proxy* proxy);
  void Pull(uint8_t* stream, int len);

  AudioOutputFactory factory_;
  // Device operations (open, pause, close) and who owns the device.
  mutable std::mutex ops_;
  std::unique_ptr<IAudioOutput> device_;
  AudioOutputSpec wanted_, obtained_;
  const Proxy* owner_ = nullptr;
  int devicesOpened_ = 0;
  // The current fill: held by every pull, so a detach waits for a pull under way.
  std::mutex fill_mutex_;
  IAudioOutput::Fill fill_;
};
