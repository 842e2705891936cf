// System sounds (numbered tones, 4095 vibrates) and short wav cues, played through a
// replaceable backend; tests record what would have sounded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

class SoundBackend {
 public:
  virtual ~SoundBackend() = default;
  virtual void playSystemSound(uint32_t id) = 0;
  // A wav file already checked to be one.
  virtual bool playFile(const std::string& path) = 0;
};

// Keeps what it was asked to play.
class RecordingSoundBackend : public SoundBackend {
 public:
  struct Event {
    bool systemSound = false;
    uint32_t id = 0;
    std::string path;
  };
  void playSystemSound(uint32_t id) override;
  bool playFile(const std::string& path) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
};

class SoundService {
 public:
  static constexpr uint32_t kVibrate = 4095;

  static void playSystemSound(uint32_t id);
  static void vibrate() { playSystemSound(kVibrate); }
  // The wav file the desktop backend plays for a numbered tone: "system-<id>.wav" among the
  // resources, absolute; empty when there is none (and for vibration).
  static std::string systemSoundFile(uint32_t id);
  // Plays a short wav cue; false when the file is missing or not a RIFF/WAVE file. The default
  // backend hands it to the desktop's player ("paplay", else "aplay") through an argument
  // vector; system tones have no desktop equivalent and stay silent.
  static bool playFile(const std::string& path);

  // nullptr goes back to the default backend.
  static void setBackend(std::shared_ptr<SoundBackend> backend);
};

}  // namespace ui
