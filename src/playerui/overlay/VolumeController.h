// The device's output volume as the system music player controller kept it: one shared
// controller whose volume (0..1) the bottom bar's slider sets and follows.
#pragma once

#include <memory>

namespace playerui {

// Posted on the default centre (sender: the controller) when the volume changes, once some
// owner has asked the controller to generate notifications.
inline constexpr const char* kVolumeDidChangeNotification = "MusicPlayerControllerVolumeDidChangeNotification";

class VolumeController {
 public:
  // The one controller of the process (main thread only).
  static std::shared_ptr<VolumeController> iPodMusicPlayer();

  float volume() const { return volume_; }
  // Clamped to 0..1; NaN is ignored. A change posts kVolumeDidChangeNotification while
  // notifications are generated.
  void setVolume(float volume);

  // Counted: notifications flow while more begins than ends were sent.
  void beginGeneratingPlaybackNotifications() { ++generating_; }
  void endGeneratingPlaybackNotifications();
  bool isGeneratingPlaybackNotifications() const { return generating_ > 0; }

 private:
  float volume_ = 1;
  int generating_ = 0;
};

}  // namespace playerui
