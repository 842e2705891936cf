// SDL 2 audio devices.
#include "player/SdlAudioOutput.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// SDL's subsystem start and stop keep process-wide counts without a lock of their own, and
// players open and close their devices from several threads. Never destroyed: a device may still
// be closing on its own thread when the process ends.
std::mutex& SdlAudioLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Ends a held device and the subsystem use that came with it.
void CloseDevice(SDL_AudioDeviceID device, bool subsystem) {
  std::lock_guard<std::mutex> g(SdlAudioLock());
  if (device) SDL_CloseAudioDevice(device);
  if (subsystem) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // The last user of SDL lets it free what it keeps between starts (hints, device lists).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
}

}  // namespace

SdlAudioOutput::~SdlAudioOutput() { Close(); }

std::unique_ptr<IAudioOutput> SdlAudioOutput::Create() { return std::make_unique<SdlAudioOutput>(); }

void SdlAudioOutput::Callback(void* opaque, Uint8* stream, int len) {
  auto* self = static_cast<SdlAudioOutput*>(opaque);
  std::lock_guard<std::mutex> g(self->fill_mutex_);
  if (self->fill_) self->fill_(stream, len);
  else std::memset(stream, 0, static_cast<size_t>(len));
}

int SdlAudioOutput::Open(const AudioOutputSpec& wanted, Fill fill, AudioOutputSpec* obtained, std::string* error) {
  std::lock_guard<std::mutex> g(SdlAudioLock());
  if (device_) {
    if (error) *error = "device already open";
    return -1;
  }
  if (!subsystem_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (error) *error = SDL_GetError();
      return -1;
    }
    subsystem_ = true;
  }
  {
    std::lock_guard<std::mutex> f(fill_mutex_);
    fill_ = std::move(fill);
  }
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = wanted.freq;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(wanted.channels);
  want.silence = 0;
  want.samples = static_cast<Uint16>(wanted.samples);
  want.callback = &SdlAudioOutput::Callback;
  want.userdata = this;
  device_ =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (!device_) {
    if (error) *error = SDL_GetError();
    return -1;
  }
  obtained->freq = have.freq;
  obtained->channels = have.channels;
  obtained->samples = have.samples;
  obtained->size = static_cast<int>(have.size);
  return 0;
}

void SdlAudioOutput::Pause(bool paused) {
  if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void SdlAudioOutput::Close() {
  SDL_AudioDeviceID device;
  bool subsystem;
  {
    std::lock_guard<std::mutex> g(SdlAudioLock());
    device = device_;
    subsystem = subsystem_;
    device_ = 0;
    subsystem_ = false;
  }
  if (!device && !subsystem) return;
  // Held, the device calls the fill no more (the pause waits for a pull under way). SDL's close
  // then lets the device drain for two buffers' time: that wait happens on a thread of its own,
  // so a stop does not wait for it.
  if (device) SDL_PauseAudioDevice(device, 1);
  {
    std::lock_guard<std::mutex> f(fill_mutex_);
    fill_ = nullptr;
  }
  try {
    std::thread(CloseDevice, device, subsystem).detach();
  } catch (const std::exception&) {
    CloseDevice(device, subsystem);
  }
}
