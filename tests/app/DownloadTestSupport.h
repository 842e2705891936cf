// Pieces the download-scheduler tests share: a network that is always Wi-Fi, an engine control
// that does nothing (the tests start the engine themselves when they need one), and download
// records and requests as the screens write and send them.
#pragma once

#include <string>

#include "app/playback/EngineControl.h"
#include "app/data/RecordKeys.h"
#include "ui/Reachability.h"
#include "ui/Value.h"

namespace apptest {

class WiFiReachability : public ui::ReachabilitySource {
 public:
  ui::NetworkStatus internetStatus() override { return ui::NetworkStatus::ReachableViaWiFi; }
  ui::NetworkStatus localWiFiStatus() override { return ui::NetworkStatus::ReachableViaWiFi; }
};

class NullEngine : public app::EngineControl {
 public:
  void start(const std::string&, const std::string&) override {}
  void stop() override {}
  void notifySet(const std::string&, bool) override {}
  void notifyUnSet(const std::string&, bool) override {}
};

// A download record with its two flags; dated records are the ones a chain may pick.
inline ui::Dictionary downloadRecord(const std::string& name, const std::string& link, const char* action = "1",
                                     const char* downloading = "0", bool dated = true) {
  ui::Dictionary r{{app::kDetailsVideoName, name},
                   {app::kDetailsVideoLink, link},
                   {app::kDetailsVideoIsAction, action},
                   {app::kDetailsVideoIsDownLoad, downloading}};
  if (dated) r.set(app::kDetailsVideoDate, "2026-12-15 04:00:00");
  return r;
}

// The request a screen sends with a record it queued, or for a row of the offline list.
inline ui::Dictionary downloadRequest(const std::string& id, const std::string& name, const std::string& link) {
  return ui::Dictionary{{app::kDetailsVideoIDStr, id},
                        {app::kDetailsVideoName, name},
                        {app::kDetailsVideoLink, link},
                        {app::kDetailsVideoIsAction, "1"}};
}

}  // namespace apptest
