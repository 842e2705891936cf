// AudioHelper: sets the process's audio session up for playback, sends the sound to the
// loudspeaker unless a headset is in the route, and turns route changes into notifications.
#pragma once

#include <cstdint>

#include "ui/AudioSession.h"
#include "ui/Value.h"

inline constexpr const char* kUnpluggingMicrophoneNotify = "unpluggingMicrophone";
inline constexpr const char* kPluggInMicrophoneNotify = "pluggInMicrophone";
inline constexpr const char* kLostMicroPhoneNotify = "lostMicroPhone";

class AudioHelper {
 public:
  AudioHelper() = default;
  ~AudioHelper();
  AudioHelper(const AudioHelper&) = delete;
  AudioHelper& operator=(const AudioHelper&) = delete;

  // Playback category, the output target by the route, activation, and the route listener
  // (main thread).
  void initSession();
  bool hasMicphone();
  bool hasHeadset();
  void resetOutputTarget();
  void resetCategory();
  void resetSettings();
  bool checkAndPrepareCategoryForRecording();
  void cleanUpForEndRecording();
  void printCurrentCategory() {}

  bool recording() const { return recording_ != 0; }

  // The route-change listener (main thread).
  static void audioRouteChangeListenerCallback(AudioHelper* helper, uint32_t property, const ui::Dictionary& change);

 private:
  char recording_ = 0;
  ui::AudioSession::ListenerId listener_ = 0;
};
