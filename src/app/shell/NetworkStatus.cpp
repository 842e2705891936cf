/*
 * Turns reachability states into a yes or no and into a name, asking at each call and storing
 * nothing between calls.
 */
#include "app/shell/NetworkStatus.h"

#include "app/data/AppSettings.h"
#include "ui/Reachability.h"

namespace app {

bool NetworkStatus::isConnection() {
  if (ui::Reachability::forLocalWiFi()->currentStatus() == ui::NetworkStatus::ReachableViaWiFi) return true;
  // Only the mobile network counts here; Wi-Fi counts through the local check above.
  return ui::Reachability::forInternetConnection()->currentStatus() == ui::NetworkStatus::ReachableViaWWAN;
}

std::optional<std::string> NetworkStatus::whichKindNetName() {
  switch (ui::Reachability::withHostName(AppSettings::reachabilityHost())->currentStatus()) {
    case ui::NetworkStatus::NotReachable: return "NotReachable";
    case ui::NetworkStatus::ReachableViaWiFi: return "ReachableViaWiFi";
    case ui::NetworkStatus::ReachableViaWWAN: return "ReachableViaWWAN";
  }
  // Reached only for a status outside the three named ones.
  return std::nullopt;
}

}  // namespace app
