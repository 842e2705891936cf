// SdlAudioOutput: an audio device of SDL 2 of its own per player instance (SDL_OpenAudioDevice
// with the pull callback); the SDL audio subsystem is started and ended with the device.
#pragma once

#include <SDL2/SDL_audio.h>

#include <mutex>

#include "player/AudioOutput.h"

class SdlAudioOutput : public IAudioOutput {
 public:
  SdlAudioOutput() = default;
  ~SdlAudioOutput() override;
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  // Fails (with SDL's reason) when the audio subsystem does not start or the device is refused.
  int Open(const AudioOutputSpec& wanted, Fill fill, AudioOutputSpec* obtained, std::string* error) override;
  void Pause(bool paused) override;
  void Close() override;

  static std::unique_ptr<IAudioOutput> Create();

 private:
  static void Callback(void* opaque, Uint8* stream, int len);

  // The fill, and the hand-over of everything it touches: held by every pull, taken by Close
  // after the device is held (SDL's own locks are invisible to race checkers).
  std::mutex fill_mutex_;
  Fill fill_;
  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
};
