// MoviePlayerUserPrefs: the movie player's preferences, read from the user defaults with the
// defaults of the settings bundle ("Settings.bundle/Root.plist" of the resources).
#pragma once

#include <cstdint>

#include "ui/view/Color.h"

inline constexpr const char* kScalingModeKey = "scalingMode";
inline constexpr const char* kControlStyleKey = "controlStyle";
inline constexpr const char* kBackgroundColorKey = "backgroundColor";
inline constexpr const char* kRepeatModeKey = "repeatMode";
inline constexpr const char* kUseApplicationAudioSessionKey = "useApplicationAudioSession";
inline constexpr const char* kMovieBackgroundImageKey = "useMovieBackgroundImage";

class MoviePlayerUserPrefs {
 public:
  // Registers the settings bundle's defaults of the six keys unless "scalingMode" has a value.
  static void registerDefaults();
  static int64_t scalingModeUserSetting();
  static int64_t controlStyleUserSetting();
  // 0..14: black, dark grey, light grey, white, grey, red, green, blue, cyan, yellow, magenta,
  // orange, purple, brown, clear; anything else black.
  static ui::Color backgroundColorUserSetting();
  static int64_t repeatModeUserSetting();
  static bool audioSessionUserSetting();
  static bool backgroundImageUserSetting();
};
