/*
 * Keeps one shared volume value and announces its changes on the default notification centre while
 * at least one begin is unmatched by an end.
 */
#include "playerui/overlay/VolumeController.h"

#include <algorithm>
#include <cmath>

#include "ui/NotificationCenter.h"

namespace playerui {

std::shared_ptr<VolumeController> VolumeController::iPodMusicPlayer() {
  static const auto shared = std::make_shared<VolumeController>();
  return shared;
}

void VolumeController::setVolume(float volume) {
  // Must come before the clamp, which would let NaN through to be stored.
  if (std::isnan(volume)) return;
  volume = std::clamp(volume, 0.0f, 1.0f);
  if (volume == volume_) return;
  // Stored before posting, so an observer reads the new value, and setting that same value again
  // from its handler posts nothing.
  volume_ = volume;
  if (generating_ > 0) ui::NotificationCenter::defaultCenter().post(kVolumeDidChangeNotification, this);
}

void VolumeController::endGeneratingPlaybackNotifications() {
  if (generating_ > 0) --generating_;
}

}  // namespace playerui
