/*
 * Replaces the source that network monitors read with one whose status is set by hand.
 * applySetting feeds it from the stored setting and other callers use set directly; parse turns
 * the words into a pair of statuses for both. Until set is first called no source is installed
 * here.
 */
#include "ReachabilityOverride.h"

#include <cstdio>
#include <memory>
#include <string>

#include "port/PortArgText.h"
#include "ui/UserDefaults.h"

namespace vexo {

namespace {

std::shared_ptr<ui::FakeReachability>& fakeSource() {
  // Allocated once and never freed, so the pointer stays usable while other statics are being
  // destroyed at exit.
  static auto* source = new std::shared_ptr<ui::FakeReachability>();
  return *source;
}

}  // namespace

bool ReachabilityOverride::parse(std::string_view text, ui::NetworkStatus& internet, ui::NetworkStatus& localWiFi) {
  if (text == "wifi") {
    internet = ui::NetworkStatus::ReachableViaWiFi;
    localWiFi = ui::NetworkStatus::ReachableViaWiFi;
  } else if (text == "wwan") {
    internet = ui::NetworkStatus::ReachableViaWWAN;
    localWiFi = ui::NetworkStatus::NotReachable;
  } else if (text == "none") {
    internet = ui::NetworkStatus::NotReachable;
    localWiFi = ui::NetworkStatus::NotReachable;
  } else {
    // The two outputs are left unwritten here, so a caller must not read them after false.
    return false;
  }
  return true;
}

bool ReachabilityOverride::applySetting() {
  const std::string value = ui::UserDefaults::standard().string(kSettingKey);
  // An empty value counts as unset.
  if (value.empty()) return true;
  ui::NetworkStatus internet, localWiFi;
  if (!parse(value, internet, localWiFi)) {
    std::fprintf(stderr, "vexo: %s must be wifi, wwan or none, not %s\n", kSettingKey, ArgText(value).c_str());
    return false;
  }
  set(internet, localWiFi);
  return true;
}

void ReachabilityOverride::set(ui::NetworkStatus internet, ui::NetworkStatus localWiFi) {
  auto& source = fakeSource();
  if (!source) {
    // Later calls change this same object, so monitors already holding it need no new source.
    source = std::make_shared<ui::FakeReachability>(internet, localWiFi);
    ui::Reachability::setSource(source);
  } else {
    // Started monitors look again on the main thread's next turn.
    source->set(internet, localWiFi);
  }
}

}  // namespace vexo
