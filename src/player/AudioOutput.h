// The audio output backend: a device that pulls signed 16-bit native-endian samples from a
// fill callback on its own thread. SdlAudioOutput is the real one; tests pick SDL's dummy driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AudioOutputSpec {
  int freq = 0;      // samples per second
  int channels = 0;  // interleaved
  int samples = 0;   // sample frames per pull
  int size = 0;      // bytes per pull (obtained only)
};

class IAudioOutput {
 public:
  // Fills exactly len bytes at stream; runs on the output's thread.
  using Fill = std::function<void(uint8_t* stream, int len)>;

  virtual ~IAudioOutput() = default;
  // Opens the device (held, not pulling). The device may change the rate and channel count
  // (never the sample format): *obtained says what it took. 0, or -1 with a reason in *error.
  virtual int Open(const AudioOutputSpec& wanted, Fill fill, AudioOutputSpec* obtained, std::string* error) = 0;
  // Starts (false) or holds (true) the pulls.
  virtual void Pause(bool paused) = 0;
  // Ends the device: a pull under way finishes first, none follows. Idempotent.
  virtual void Close() = 0;
};

using AudioOutputFactory = std::function<std::unique_ptr<IAudioOutput>()>;
