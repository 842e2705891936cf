// Pieces the download-scheduler tests share: a network that is always Wi-Fi, an engine control
// that does nothing (the tests start the engine themselves when they need one), downloaders that
// do what a test says, and download records and requests as the screens write and send them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/data/RecordKeys.h"
#include "app/downloads/DownloadTransfers.h"
#include "app/playback/EngineControl.h"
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

// Downloaders that do what the test says: figures per link (HTTP) or per hash (films), and a
// log of every call.
class ScriptedTransfers : public app::DownloadTransfers {
 public:
  void startHttp(const std::string& link, const std::string& name) override {
    calls.push_back("startHttp " + link + " " + name);
    http = link;
  }
  void stopHttp() override { calls.push_back("stopHttp"); }
  void releaseHttp() override {
    if (!http.empty()) calls.push_back("releaseHttp");
    http.clear();
  }
  bool hasHttp() const override { return !http.empty(); }
  app::TransferFigures httpFigures() override { return figures[http]; }

  void startFilm(const std::string& link) override { calls.push_back("startFilm " + filmHash(link)); }
  std::string filmHash(const std::string& link) override {
    const size_t at = link.find("hashid=");
    return at == std::string::npos ? std::string() : link.substr(at + 7, 32);
  }
  void pauseFilm(const std::string& hash) override { calls.push_back("pauseFilm " + hash); }
  bool resumeFilm(const std::string& hash) override {
    calls.push_back("resumeFilm " + hash);
    return live.count(hash) > 0;
  }
  void stopFilm(const std::string& hash, bool deleteFile) override {
    calls.push_back(std::string(deleteFile ? "deleteFilm " : "stopFilm ") + hash);
  }
  app::TransferFigures filmFigures(const std::string& hash) override { return figures[hash]; }

  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

  std::string http;                                     // link of the current HTTP transfer
  std::map<std::string, app::TransferFigures> figures;  // by link or hash
  std::map<std::string, bool> live;                     // hashes the engine still holds
  std::vector<std::string> calls;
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
