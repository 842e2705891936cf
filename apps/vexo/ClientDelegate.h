// The client's application object: the application core's, plus what a run is asked for on the
// command line: a first load of the catalogue, a film fetched through the engine and read back
// through the player's vxfilm:// input, a screenshot, and the end of the run.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/AppDelegate.h"

namespace vexo {

struct ClientOptions {
  std::string screenshot;              // PNG of the screen, saved when the run ends
  double quitAfter = -1;               // >= 0: the run ends after this long at the latest
  bool still = false;                  // a frozen clock: the launch plays to its end at once, then the run ends
  bool catalogue = false;              // loads the hot films' list from the catalogue host
  std::string fetchLink;               // a vxfilm:// link to fetch and read back
  std::vector<std::string> downloads;  // links queued as offline downloads
};

class ClientDelegate : public app::AppDelegate {
 public:
  explicit ClientDelegate(ClientOptions options);
  ~ClientDelegate() override;

  bool didFinishLaunching(ui::Application& app, const ui::Value& options) override;
  void willTerminate(ui::Application& app) override;
  // The process's audio session for playback, with its route listener (one AudioHelper).
  void initAudioSession() override;

  // A stop by SIGINT or SIGTERM (the termination follows): jobs still under way are stopped, not
  // failed.
  void stopBySignal() { stopped_ = true; }
  // 0 when every job asked for succeeded before the run ended (or was stopped by a signal), else 1.
  int exitStatus() const { return failed_ || (pending_ > 0 && !stopped_) ? 1 : 0; }

 private:
  void reportLaunch();
  void loadCatalogue();
  void startFetch();
  void fetchTick();
  void readBack(const std::string& path);
  // Where the fetched film is kept in the cache.
  std::string fetchPath() const;
  void startDownloads();
  void downloadTick();
  void jobDone(bool ok);
  void finish();

  ClientOptions options_;
  int pending_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  bool stopped_ = false;  // by a signal
  std::string fetchHash_;
  int lastPercent_ = -1;
  // The film's bytes as sampled by fetchTick, over the last two seconds.
  std::vector<std::pair<std::chrono::steady_clock::time_point, unsigned long long>> fetchSamples_;
  std::shared_ptr<ui::Timer> fetchTimer_;
  std::thread reader_;
  ui::ScopedObservation downloadObservation_;
  std::shared_ptr<ui::Timer> downloadTimer_;
  std::vector<int> downloadPercents_;  // the last whole percent each queued download said
  // The queued downloads that ended (finished or failed), by record id, and how many failed.
  std::set<std::string> downloadsEnded_;
  size_t downloadsFailed_ = 0;
  void downloadEnded(const std::string& id, bool ok);
};

}  // namespace vexo
