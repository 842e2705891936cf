#include "ClientDelegate.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadFiles.h"
#include "app/feeds/CatalogueFeedReader.h"
#include "app/feeds/FeedRequest.h"
#include "app/shell/BroloTabBarViewController.h"
#include "media/FileSessionSink.h"
#include "media/HashNameDecoder.h"
#include "media/HttpServer.h"
#include "media/MediaProbe.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/VxFilmFile.h"
#include "player/AudioHelper.h"
#include "port/PortLog.h"
#include "ui/DispatchQueue.h"
#include "ui/HttpClient.h"
#include "ui/RunLoop.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Screen.h"

namespace vexo {

namespace {

constexpr double kFetchPollSeconds = 0.25;
// The download scheduler renews its records once a second.
constexpr double kDownloadPollSeconds = 1.0;
// How long termination waits for background jobs to finish.
constexpr double kTerminationWaitSeconds = 30;

// When the launch finished: a screenshot waits until the first screen has settled.
std::chrono::steady_clock::time_point gLaunchedAt = std::chrono::steady_clock::now();
bool gSettling = false;  // the end of the run waits for the first screen to settle

std::string text(const ui::Dictionary& d, const char* key) {
  const std::string* s = d[key].string();
  return s ? *s : std::string();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Where a download that an earlier run left unfinished starts again: the whole percent its record
// stored, when that record is this link's, holds a figure below 100 and the film's partial copy
// (the engine's progress file, or the HTTP downloader's state file) is still in the cache; else 0.
int storedResumePercent(const ui::Value& stored, const std::string& link, const std::string& name) {
  if (stored[app::kDetailsVideoLink].stringValue() != link) return 0;
  const int percent = static_cast<int>(stored[app::kDetailsVideoCompletePercent].doubleValue());
  if (percent <= 0 || percent >= 100) return 0;
  std::string partial;
  if (link.rfind("vxfilm://", 0) == 0) {
    std::string hash, film;
    unsigned long long size = 0;
    HashNameDecoder(link.c_str(), hash, film, size);
    partial = Utilities::changeFilePathToSandbox() + "/" + hash + Utilities::getFileType(film.c_str()) + ".zrrec";
  } else {
    partial = app::DownloadFiles::httpStatePath(name, link);
  }
  return fileExists(partial) ? percent : 0;
}

}  // namespace

ClientDelegate::ClientDelegate(ClientOptions options) : options_(std::move(options)) {}

ClientDelegate::~ClientDelegate() {
  if (reader_.joinable()) reader_.join();
}

bool ClientDelegate::didFinishLaunching(ui::Application& app, const ui::Value& launchOptions) {
  const bool ok = AppDelegate::didFinishLaunching(app, launchOptions);
  gLaunchedAt = std::chrono::steady_clock::now();
  reportLaunch();
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  auto self = [weak] { return std::static_pointer_cast<ClientDelegate>(weak.lock()); };
  if (options_.still) {
    ui::RunLoop::post([self] {
      // The launch animation starts when the application becomes active and is gone 3 s later;
      // a start-up status message (no network after 1 s) is gone after 3.6 s.
      ui::EventInjector::advance(kFlyOutRemoveDelay + 1.5);
      if (auto d = self()) d->finish();
    });
    return ok;
  }
  if (options_.catalogue) {
    ++pending_;
    ui::RunLoop::post([self] {
      if (auto d = self()) d->loadCatalogue();
    });
  }
  if (!options_.fetchLink.empty()) {
    ++pending_;
    ui::RunLoop::post([self] {
      if (auto d = self()) d->startFetch();
    });
  }
  if (!options_.downloads.empty()) {
    ++pending_;
    ui::RunLoop::post([self] {
      if (auto d = self()) d->startDownloads();
    });
  }
  if (options_.quitAfter >= 0) {
    ui::RunLoop::postAfter(options_.quitAfter, [self] {
      auto d = self();
      if (!d || d->finished_) return;
      if (d->pending_ > 0)
        std::fprintf(stderr, "vexo: %.1f s passed with %d job(s) unfinished\n", d->options_.quitAfter, d->pending_);
      d->finish();
    });
  }
  return ok;
}

void ClientDelegate::reportLaunch() {
  const size_t tabs = tabBarController ? tabBarController->viewControllers().size() : 0;
  std::optional<std::string> badge;
  if (tabs > app::TabBadge::kMyVideosTab)
    badge = tabBarController->viewControllers()[app::TabBadge::kMyVideosTab]->tabBarItem().badgeValue();
  std::printf("vexo: launched: %zu tabs, window %.0fx%.0f points at %.0fx, home %s\n", tabs,
              ui::Screen::main().bounds().width(), ui::Screen::main().bounds().height(), ui::Screen::main().scale(),
              app::AppFolders::sandboxPath().c_str());
  std::fflush(stdout);
  port::Logf(port::kLogInfo, "vexo: settings database ready, My-videos badge %s\n",
             badge && !badge->empty() ? badge->c_str() : "(none)");
}

// ---- Catalogue ---------------------------------------------------------------------------------

void ClientDelegate::loadCatalogue() {
  const std::string url = "http://" + app::AppSettings::catalogueHost() + "/thehotmovie_2.xml";
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  app::FeedRequest::fetch(url, [weak, url](const ui::HttpResponse& r) {
    auto d = std::static_pointer_cast<ClientDelegate>(weak.lock());
    if (!d) return;
    if (!r.ok() || r.status != 200) {
      std::fprintf(stderr, "vexo: catalogue: cannot load %s (%s)\n", url.c_str(),
                   r.ok() ? ("status " + std::to_string(r.status)).c_str() : r.errorText.c_str());
      d->jobDone(false);
      return;
    }
    const std::vector<ui::Dictionary> films = app::CatalogueFeedReader::parserVideoItemWithXML(r.body);
    std::printf("vexo: catalogue loaded from %s: %zu films\n", url.c_str(), films.size());
    for (const ui::Dictionary& f : films)
      std::printf("vexo:   %s  %s  (%s)\n", text(f, "id").c_str(), text(f, "name").c_str(),
                  text(f, "dafen_num").c_str());
    d->jobDone(!films.empty());
  });
}

// ---- Film ------------------------------------------------------------------------------------------

void ClientDelegate::startFetch() {
  if (!vxFilmOffLineDownLoad) {
    jobDone(false);
    return;
  }
  fetchHash_ = vxFilmOffLineDownLoad->GetHashName(options_.fetchLink);
  if (fetchHash_.empty()) {
    std::fprintf(stderr, "vexo: film: %s is not a film link\n", options_.fetchLink.c_str());
    jobDone(false);
    return;
  }
  std::printf("vexo: film: fetching %s through the engine\n", fetchHash_.c_str());
  std::fflush(stdout);
  // A film with no file in the cache holds nothing: its speed counts from now, with 0 bytes (a
  // fetch over before the second poll would otherwise count only what came after the first).
  struct stat st {};
  if (::stat(fetchPath().c_str(), &st) != 0) fetchSamples_.emplace_back(std::chrono::steady_clock::now(), 0);
  vxFilmOffLineDownLoad->SetURLToDownload(options_.fetchLink);
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  fetchTimer_ = ui::RunLoop::scheduleTimer(kFetchPollSeconds, true, [weak](ui::Timer&) {
    if (auto d = std::static_pointer_cast<ClientDelegate>(weak.lock())) d->fetchTick();
  });
}

void ClientDelegate::fetchTick() {
  int speed = 0;
  float percent = 0;
  long long size = 0;
  vxFilmOffLineDownLoad->GetSpeed(&speed, &percent, &size, fetchHash_);
  // The speed shown: bytes that became the film's over the last two seconds (the engine's own
  // figure is renewed every two seconds only, and reads 0 before).
  unsigned long long have = 0, uploaded = 0;
  unsigned down = 0, up = 0, enginePercent = 0;
  long long engineSize = 0;
  signed char complete = 0;
  gTransmitLayerSinker.GetDownloadInfo(fetchHash_, have, uploaded, down, up, enginePercent, engineSize, complete);
  const auto now = std::chrono::steady_clock::now();
  fetchSamples_.emplace_back(now, have);
  while (fetchSamples_.size() > 2 && now - fetchSamples_.front().first > std::chrono::seconds(2))
    fetchSamples_.erase(fetchSamples_.begin());
  const double span = std::chrono::duration<double>(now - fetchSamples_.front().first).count();
  const unsigned long long was = fetchSamples_.front().second;
  // Unknown on the first sample of a film that had a file (a resumed film holds bytes that did
  // not arrive now).
  const double rate = span > 0.2 ? static_cast<double>(have > was ? have - was : 0) / span : speed;
  const int whole = static_cast<int>(percent);
  if (whole != lastPercent_ && (whole == 100 || whole / 25 != lastPercent_ / 25)) {
    if (span > 0.2 || speed > 0)
      std::printf("vexo: film: %d%% of %lld bytes, %.1f KiB/s\n", whole, size, rate / 1024.0);
    else std::printf("vexo: film: %d%% of %lld bytes\n", whole, size);
    std::fflush(stdout);
  }
  lastPercent_ = whole;
  if (whole < 100) return;
  fetchTimer_->invalidate();
  readBack(fetchPath());
}

std::string ClientDelegate::fetchPath() const {
  // Where the download scheduler puts the film: Caches/<hash><type suffix of its name>.
  std::string hash, name;
  unsigned long long linkSize = 0;
  HashNameDecoder(options_.fetchLink.c_str(), hash, name, linkSize);
  return Utilities::changeFilePathToSandbox() + "/" + hash + Utilities::getFileType(name.c_str());
}

void ClientDelegate::readBack(const std::string& path) {
  struct stat st {};
  const bool onDisk = ::stat(path.c_str(), &st) == 0;
  std::printf("vexo: film fetched: %s (%lld bytes)\n", path.c_str(),
              onDisk ? static_cast<long long>(st.st_size) : -1LL);
  std::printf("vexo: film: reading it back through the player's vxfilm:// input\n");
  std::fflush(stdout);
  // The demuxer's reads wait on the engine: they run off the main thread, which the engine's
  // notifications need; the result comes back as a posted block.
  // The player opens a film as its cache file and the number of the film's sink in the bridge.
  CFileSessionSink* sink = gTransmitLayerSinker.GetCurFileSessionSink(fetchHash_);
  if (!sink) {
    std::printf("vexo: film: the engine holds no session for it\n");
    jobDone(false);
    return;
  }
  const std::string url = MakeVxFilmUrl(path, sink->GetSinkId());
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  reader_ = std::thread([weak, url, onDisk] {
    const int rc = media_probe(url.c_str(), stdout);
    std::fflush(stdout);
    ui::RunLoop::post([weak, rc, onDisk] {
      auto d = std::static_pointer_cast<ClientDelegate>(weak.lock());
      if (!d) return;
      std::printf("vexo: film: %s\n", rc == 0 ? "read through the engine" : "could not be read back");
      d->jobDone(rc == 0 && onDisk);
    });
  });
}

// ---- Offline downloads ------------------------------------------------------------------------

void ClientDelegate::startDownloads() {
  // Each link becomes a waiting record of the download store, keyed 1, 2, ... as a screen would
  // write it; the first is requested and the scheduler chains to the others.
  const ui::Date date = ui::Date::now();
  std::vector<ui::Dictionary> requests;
  std::vector<std::string> resumeLines;
  downloadPercents_.assign(options_.downloads.size(), -1);
  for (size_t i = 0; i < options_.downloads.size(); ++i) {
    const std::string& link = options_.downloads[i];
    const std::string id = std::to_string(i + 1);
    // A film link's name field, as a screen names the record; else the URL's last part.
    std::string name, hash;
    unsigned long long size = 0;
    if (link.rfind("vxfilm://", 0) == 0) HashNameDecoder(link.c_str(), hash, name, size);
    else name = link.substr(link.find_last_of('/') + 1);
    if (name.empty()) name = "download-" + id;
    // A download an earlier run left unfinished says first where it starts again, not where the
    // first poll finds it a second later.
    const ui::Value stored = app::RecordStore::downloads().record(id);
    if (const int percent = storedResumePercent(stored, link, name); percent > 0) {
      downloadPercents_[i] = percent;
      resumeLines.push_back("vexo: download " + id + ": resumes at " + std::to_string(percent) + "% of " +
                            stored[app::kDetailsVideoSize].stringValue() + " bytes");
    }
    app::RecordStore::downloads().replaceRecord(id, ui::Dictionary{{app::kDetailsVideoName, name},
                                                                   {app::kDetailsVideoLink, link},
                                                                   {app::kDetailsVideoIsAction, "1"},
                                                                   {app::kDetailsVideoIsDownLoad, "0"},
                                                                   {app::kDetailsVideoDate, date}});
    requests.push_back(ui::Dictionary{{app::kDetailsVideoIDStr, id},
                                      {app::kDetailsVideoName, name},
                                      {app::kDetailsVideoLink, link},
                                      {app::kDetailsVideoIsAction, "1"}});
  }
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  downloadObservation_.observe(app::kVideoDetailsFinishedBtnNotify, [weak](const ui::Notification& n) {
    const std::string id = n.userInfo[app::kDetailsVideoIDStr].stringValue();
    const ui::Value r = app::RecordStore::downloads().record(id);
    std::printf("vexo: download %s finished: %s (%s bytes)\n", id.c_str(),
                r[app::kDetailsVideoName].stringValue().c_str(), r[app::kDetailsVideoSize].stringValue().c_str());
    std::fflush(stdout);
    if (auto d = std::static_pointer_cast<ClientDelegate>(weak.lock())) d->downloadEnded(id, true);
  });
  // A failed download is paused with its record (the scheduler said why); the queue goes on.
  downloadObservation_.observe(app::kOffLineFailedNotify, [weak](const ui::Notification& n) {
    if (auto d = std::static_pointer_cast<ClientDelegate>(weak.lock()))
      d->downloadEnded(n.userInfo[app::kDetailsVideoIDStr].stringValue(), false);
  });
  badgeValueChangePatch();
  std::printf("vexo: %zu offline download(s) queued\n", requests.size());
  for (const std::string& line : resumeLines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  startOffLineDownLoad(requests.front());
  downloadTimer_ = ui::RunLoop::scheduleTimer(kDownloadPollSeconds, true, [weak](ui::Timer&) {
    if (auto d = std::static_pointer_cast<ClientDelegate>(weak.lock())) d->downloadTick();
  });
}

void ClientDelegate::downloadEnded(const std::string& id, bool ok) {
  const size_t queued = options_.downloads.size();
  if (downloadsEnded_.size() == queued) return;
  // The scheduler finishes or pauses every record of the link at once: a link given twice ends
  // as one.
  const std::string* link = nullptr;
  for (size_t i = 0; i < queued; ++i)
    if (std::to_string(i + 1) == id) link = &options_.downloads[i];
  if (!link) return;
  for (size_t i = 0; i < queued; ++i) {
    if (options_.downloads[i] != *link || !downloadsEnded_.insert(std::to_string(i + 1)).second) continue;
    if (!ok) ++downloadsFailed_;
  }
  if (downloadsEnded_.size() < queued) return;
  // Each failure was said on standard error by the scheduler, with its reason.
  if (downloadsFailed_ == 0) std::printf("vexo: every offline download finished\n");
  else
    std::printf("vexo: every offline download ended: %zu of %zu failed, paused with their records\n", downloadsFailed_,
                queued);
  std::fflush(stdout);
  // The run ends after the scheduler's turn that said so has returned.
  std::weak_ptr<AppDelegate> weak = shared_from_this();
  ui::RunLoop::post([weak, ok = downloadsFailed_ == 0] {
    if (auto d = std::static_pointer_cast<ClientDelegate>(weak.lock())) d->jobDone(ok);
  });
}

void ClientDelegate::downloadTick() {
  // What the scheduler recorded for each queued link: its first figure (a download that resumes
  // says where it starts from), then every quarter it passes.
  for (size_t i = 0; i < downloadPercents_.size(); ++i) {
    const ui::Value r = app::RecordStore::downloads().record(std::to_string(i + 1));
    const int whole = static_cast<int>(r[app::kDetailsVideoCompletePercent].doubleValue());
    // Nothing recorded yet (the record was just written, or the engine has not counted the
    // film's pieces yet): no figure, and the last one said stays.
    if (whole <= 0) continue;
    int& last = downloadPercents_[i];
    if (whole != last && (last <= 0 || whole == 100 || whole / 25 != last / 25))
      std::printf("vexo: download %zu: %d%% of %s bytes\n", i + 1, whole,
                  r[app::kDetailsVideoSize].stringValue().c_str());
    last = whole;
  }
  std::fflush(stdout);
}

// ---- End of the run --------------------------------------------------------------------------

void ClientDelegate::jobDone(bool ok) {
  if (!ok) failed_ = true;
  if (pending_ > 0) --pending_;
  std::fflush(stdout);
  // A run given jobs on its command line ends once they have all ended.
  if (pending_ == 0 && !finished_) finish();
}

void ClientDelegate::finish() {
  if (finished_) return;
  // The launch animation and a start-up status message are gone kFlyOutRemoveDelay + 1.5 s
  // after the launch: a screenshot taken earlier would catch them mid-fade.
  if (!options_.screenshot.empty() && !options_.still) {
    const double settled = kFlyOutRemoveDelay + 1.5 -
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - gLaunchedAt).count();
    if (settled > 0) {
      if (gSettling) return;
      gSettling = true;
      std::weak_ptr<AppDelegate> weak = shared_from_this();
      ui::RunLoop::postAfter(settled, [weak] {
        if (auto d = std::static_pointer_cast<ClientDelegate>(weak.lock())) d->finish();
      });
      return;
    }
  }
  finished_ = true;
  if (!options_.screenshot.empty()) {
    if (ui::Screen::main().writeSnapshotPNG(options_.screenshot)) {
      std::printf("vexo: screenshot saved: %s\n", options_.screenshot.c_str());
    } else {
      std::fprintf(stderr, "vexo: cannot write %s\n", options_.screenshot.c_str());
      failed_ = true;
    }
  }
  std::fflush(stdout);
  ui::Application::shared().terminate();
}

void ClientDelegate::initAudioSession() {
  auto helper = std::make_shared<AudioHelper>();
  helper->initSession();
  mAudioHelper = helper;
}

void ClientDelegate::willTerminate(ui::Application& app) {
  if (fetchTimer_) fetchTimer_->invalidate();
  if (downloadTimer_) downloadTimer_->invalidate();
  // The download under way: the termination pauses it and notes it for the next launch, which
  // the stop line says.
  std::vector<std::string> running;
  const ui::Dictionary records = app::RecordStore::downloads().read();
  for (const auto& [id, record] : records)
    if (record[app::kDetailsVideoIsDownLoad].stringValue() == "1") running.push_back(id);
  // Stopping the engine ends any read the reader still waits on.
  AppDelegate::willTerminate(app);
  std::string paused;
  for (const std::string& id : running) {
    const ui::Value r = app::RecordStore::downloads().record(id);
    if (r[app::kDetailsVideoIsDownLoad].stringValue() != "0" || r[app::kDetailsVideoIsAction].stringValue() != "0")
      continue;
    const int percent = static_cast<int>(r[app::kDetailsVideoCompletePercent].doubleValue());
    paused += "; download " + id + " paused at " + std::to_string(percent) + "%, its progress kept for the next start";
  }
  if (reader_.joinable()) reader_.join();
  // The local file server of a film on the movie path: its wait on the "THttpServer" queue ends
  // and its worker threads finish before the process's statics go; a start still queued or
  // under way stops too, and none comes after.
  CloseHttpServer();
  // Requests still under way (posters, feeds) end with the network thread, which must be gone
  // before Qt's statics are: their completions never run, the main loop has stopped.
  if (!ui::HttpClient::closeForExit(kTerminationWaitSeconds))
    std::fprintf(stderr, "vexo: the network thread still runs after %.0f s\n", kTerminationWaitSeconds);
  // Every background job (the settings defaults, a download's last state save) has run and
  // every queue thread has ended before the process ends.
  if (!ui::DispatchQueue::waitForIdle(kTerminationWaitSeconds))
    std::fprintf(stderr, "vexo: background jobs still run after %.0f s; the process ends without them\n",
                 kTerminationWaitSeconds);
  std::printf("vexo: stopped%s\n", paused.c_str());
  std::fflush(stdout);
}

}  // namespace vexo
