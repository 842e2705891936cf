// The reachability answers the screens ask before loading or playing: any connection at all,
// and the kind of network a fixed public host (a setting) is reached through.
#pragma once

#include <optional>
#include <string>

namespace app {

class NetworkStatus {
 public:
  NetworkStatus() = delete;
  // YES when the local link reports Wi-Fi, or else the internet reports the mobile network.
  static bool isConnection();
  // "NotReachable", "ReachableViaWiFi" or "ReachableViaWWAN" for the settings' public host.
  static std::optional<std::string> whichKindNetName();
};

}  // namespace app
