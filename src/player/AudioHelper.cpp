// The audio session set-up and its route listener.
#include "player/AudioHelper.h"

#include <cstdio>

#include "port/PortLog.h"
#include "ui/NotificationCenter.h"

// The listener lambda captures this, so it has to be removed before the object goes. An id of 0
// means none was registered.
AudioHelper::~AudioHelper() {
  if (listener_) ui::AudioSession::shared().removeRouteChangeListener(listener_);
}

// May be called again: the recording flag and settings start over, but the listener_ test keeps a
// second listener from being registered, which would post each notification twice.
void AudioHelper::initSession() {
  recording_ = 0;
  resetSettings();
  if (!listener_) {
    listener_ =
        ui::AudioSession::shared().addRouteChangeListener([this](uint32_t property, const ui::Dictionary& change) {
          audioRouteChangeListenerCallback(this, property, change);
        });
  }
  printCurrentCategory();
  ui::AudioSession::shared().setActive(true);
}

bool AudioHelper::hasMicphone() { return ui::AudioSession::shared().inputAvailable(); }

// Matches by substring, so a route named HeadsetInOut counts. An empty route counts as no headset,
// which makes resetOutputTarget choose the loudspeaker.
bool AudioHelper::hasHeadset() {
  const std::string route = ui::AudioSession::shared().currentRoute();
  if (route.empty()) {
    port::Logf(port::kLogInfo, "AudioRoute: SILENT, do nothing!\n");
    return false;
  }
  port::Logf(port::kLogInfo, "AudioRoute: %s\n", route.c_str());
  return route.find("Headphone") != std::string::npos || route.find("Headset") != std::string::npos;
}

void AudioHelper::resetOutputTarget() {
  const bool headset = hasHeadset();
  port::Logf(port::kLogInfo, "Will Set output target is_headset = %s .\n", headset ? "YES" : "NO");
  ui::AudioSession::shared().setRouteOverride(headset ? ui::AudioSession::kOverrideNone
                                                      : ui::AudioSession::kOverrideSpeaker);
}

void AudioHelper::resetCategory() {
  // While recording, the category stays as it is. Otherwise a route change, which comes through
  // resetSettings, would replace play-and-record with playback and cut off the input.
  if (recording_ != 1) ui::AudioSession::shared().setCategory(ui::AudioSession::kCategoryPlayback);
}

void AudioHelper::resetSettings() {
  resetOutputTarget();
  resetCategory();
  if (!ui::AudioSession::shared().setActive(true))
    port::Logf(port::kLogWarning, "Reset audio session settings failed!\n");
}

bool AudioHelper::checkAndPrepareCategoryForRecording() {
  // Set even when there is no input, so the category is left alone until cleanUpForEndRecording.
  recording_ = 1;
  const bool input = hasMicphone();
  if (input) ui::AudioSession::shared().setCategory(ui::AudioSession::kCategoryPlayAndRecord);
  resetOutputTarget();
  return input;
}

void AudioHelper::cleanUpForEndRecording() {
  // Cleared first, because resetCategory would skip the playback category while the flag is 1.
  recording_ = 0;
  resetSettings();
}

void AudioHelper::audioRouteChangeListenerCallback(AudioHelper* helper, uint32_t property,
                                                   const ui::Dictionary& change) {
  if (property != ui::AudioSession::kPropertyAudioRouteChange || !helper) return;
  const int reason = static_cast<int>(change[ui::AudioSession::kReasonKey].intValue());
  port::Logf(port::kLogInfo, " ===================================== RouteChangeReason : %d\n", reason);
  // The settings are reset before the headset test below, which then looks at the route again.
  if (reason == ui::AudioSession::kRouteChangeOldDeviceUnavailable) helper->resetSettings();
  ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
  if (helper->hasHeadset()) {
    if (reason == ui::AudioSession::kRouteChangeNewDeviceAvailable) {
      helper->resetSettings();
      if (!helper->hasMicphone()) center.post(kPluggInMicrophoneNotify);
    } else if (reason == ui::AudioSession::kRouteChangeNoSuitableRouteForCategory) {
      helper->resetSettings();
      center.post(kLostMicroPhoneNotify);
    }
  } else {
    // Posted for every reason that leaves no headset in the route, not just for an unplugged
    // device.
    center.post(kUnpluggingMicrophoneNotify);
  }
  helper->printCurrentCategory();
}
