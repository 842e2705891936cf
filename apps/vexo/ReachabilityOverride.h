// The network status the client reads, set by hand: the VexoReachability setting (wifi, wwan or
// none) at launch, and a script's reachability step. Runs inside a loopback-only namespace would
// otherwise read as offline.
#pragma once

#include <string_view>

#include "ui/Reachability.h"

namespace vexo {

class ReachabilityOverride {
 public:
  static constexpr const char* kSettingKey = "VexoReachability";

  // "wifi": both the internet and the local link by Wi-Fi; "wwan": the internet by the mobile
  // network, no local link; "none": neither. False for any other text.
  static bool parse(std::string_view text, ui::NetworkStatus& internet, ui::NetworkStatus& localWiFi);
  // Reads the setting: unset leaves the host's interfaces in charge; a value that is none of the
  // three is refused with a message (false).
  static bool applySetting();
  // Installs the hand-set source on first use and sets it; started monitors see the change on
  // the main thread's next turn (and post it when it is one).
  static void set(ui::NetworkStatus internet, ui::NetworkStatus localWiFi);
};

}  // namespace vexo
