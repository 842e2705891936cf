// The movie player's preferences.
#include "player/MoviePlayerUserPrefs.h"

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ui/Bundle.h"
#include "ui/PropertyList.h"
#include "ui/UserDefaults.h"

// Reads the player's preferences from the user defaults, after giving the settings bundle's
// defaults a chance to be registered. The getters go through IntegerSetting, which runs the
// registration before it reads, so callers need no set-up call. While scalingMode has a value, the
// registration returns early without reading the plist.
void MoviePlayerUserPrefs::registerDefaults() {
  ui::UserDefaults& defaults = ui::UserDefaults::standard();
  if (!defaults.object(kScalingModeKey).isNull()) {
    defaults.synchronize();
    return;
  }
  const char* const keys[] = {
      kScalingModeKey,         kControlStyleKey, kBackgroundColorKey, kRepeatModeKey, kUseApplicationAudioSessionKey,
      kMovieBackgroundImageKey};
  // Slot i belongs to keys[i]; a slot left null means the bundle gave no default for that key.
  std::vector<ui::Value> found(std::size(keys));
  const std::string path = ui::Bundle::main().pathForResource("Settings.bundle/Root", "plist");
  std::optional<ui::Value> root;
  // With no path or an unreadable plist root stays empty, the slots stay null and nothing is
  // registered.
  if (!path.empty()) root = ui::PropertyList::readFile(path);
  if (root) {
    const ui::Value& specifiers = (*root)["PreferenceSpecifiers"];
    if (const ui::Array* list = specifiers.array()) {
      for (const ui::Value& entry : *list) {
        const std::string key = entry["Key"].stringValue();
        // When entries repeat a key, the last one with a default wins.
        for (size_t i = 0; i < std::size(keys); ++i)
          if (key == keys[i] && !entry["DefaultValue"].isNull()) found[i] = entry["DefaultValue"];
      }
    }
  }
  // The registration stops at the first key the bundle gives no default for.
  ui::Dictionary registration;
  // The order of keys matters: with no default for backgroundColor (index 2), only scalingMode and
  // controlStyle are registered, even if repeatMode was found. With none for scalingMode the
  // registration is empty.
  for (size_t i = 0; i < std::size(keys) && !found[i].isNull(); ++i) registration.set(keys[i], found[i]);
  if (!registration.empty()) defaults.registerDefaults(registration);
  defaults.synchronize();
}

namespace {

int64_t IntegerSetting(const char* key) {
  MoviePlayerUserPrefs::registerDefaults();
  return ui::UserDefaults::standard().integer(key);
}

}  // namespace

int64_t MoviePlayerUserPrefs::scalingModeUserSetting() { return IntegerSetting(kScalingModeKey); }
int64_t MoviePlayerUserPrefs::controlStyleUserSetting() { return IntegerSetting(kControlStyleKey); }
int64_t MoviePlayerUserPrefs::repeatModeUserSetting() { return IntegerSetting(kRepeatModeKey); }
bool MoviePlayerUserPrefs::audioSessionUserSetting() { return IntegerSetting(kUseApplicationAudioSessionKey) != 0; }
bool MoviePlayerUserPrefs::backgroundImageUserSetting() { return IntegerSetting(kMovieBackgroundImageKey) != 0; }

ui::Color MoviePlayerUserPrefs::backgroundColorUserSetting() {
  switch (IntegerSetting(kBackgroundColorKey)) {
    case 1: return ui::Color::darkGray();
    case 2: return ui::Color::lightGray();
    case 3: return ui::Color::white();
    case 4: return ui::Color::grayColor();
    case 5: return ui::Color::red();
    case 6: return ui::Color::green();
    case 7: return ui::Color::blue();
    case 8: return ui::Color::rgb(0, 1, 1);
    case 9: return ui::Color::yellow();
    case 10: return ui::Color::rgb(1, 0, 1);
    case 11: return ui::Color::orange();
    case 12: return ui::Color::rgb(0.5, 0, 0.5);
    case 13: return ui::Color::rgb(0.6, 0.4, 0.2);
    case 14: return ui::Color::clear();
    default: return ui::Color::black();
  }
}
