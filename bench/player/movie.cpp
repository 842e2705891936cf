// vexo-player-movie FILM [RUNS]: the movie path's figures. The local HTTP server serves FILM's
// folder on 127.0.0.1 (a port of the system's choice); each run makes a movie player for the
// film's URL and times, on the main loop's clock, the play until the first picture is shown and
// a seek to the film's middle until the first picture from there. The same for the film opened
// as a local file, as the baseline. Prints median [min..max] in milliseconds; exits 1 when a run
// shows no picture or a picture from the wrong place.
#include <libgen.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/HttpServer.h"
#include "player/Clock.h"
#include "player/MoviePlayer.h"
#include "ui/RunLoop.h"

namespace {

// Counts pictures and keeps the last one's time.
class CountingSink : public IDisplaySink {
 public:
  void ShowPicture(const std::shared_ptr<const RgbImage>&, double pts) override {
    std::lock_guard<std::mutex> g(m_);
    ++count_;
    last_ = pts;
  }
  void ShowImageNamed(const std::string&) override {}
  void SetContentMode(ContentMode) override {}
  int count() {
    std::lock_guard<std::mutex> g(m_);
    return count_;
  }
  double last() {
    std::lock_guard<std::mutex> g(m_);
    return last_;
  }

 private:
  std::mutex m_;
  int count_ = 0;
  double last_ = -1;
};

struct Figures {
  std::vector<double> open, seek;
};

std::string Summary(std::vector<double> v) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  char text[96];
  std::snprintf(text, sizeof(text), "%.1f [%.1f..%.1f] ms", median * 1000, v.front() * 1000, v.back() * 1000);
  return text;
}

// One run; false when it failed.
bool RunOnce(const std::string& url, Figures* figures) {
  auto sink = std::make_shared<CountingSink>();
  std::shared_ptr<MoviePlayer> player = MoviePlayer::Create(url, {sink, {}, {}});
  if (!player) return false;
  const double start = PlayerNow();
  player->play();
  if (!ui::RunLoop::runUntil([&] { return sink->count() > 0; }, 20)) {
    std::fprintf(stderr, "%s: no picture\n", url.c_str());
    return false;
  }
  figures->open.push_back(PlayerNow() - start);
  ui::RunLoop::runUntil([&] { return player->duration() > 0; }, 5);
  const double target = player->duration() / 2;
  const int before = sink->count();
  const double seekStart = PlayerNow();
  player->setCurrentPlaybackTime(target);
  if (!ui::RunLoop::runUntil([&] { return sink->count() > before && sink->last() >= target - 0.05; }, 20)) {
    std::fprintf(stderr, "%s: no picture after the seek to %.2f\n", url.c_str(), target);
    return false;
  }
  figures->seek.push_back(PlayerNow() - seekStart);
  if (sink->last() > target + 0.1) {
    std::fprintf(stderr, "%s: the seek to %.2f showed %.3f first\n", url.c_str(), target, sink->last());
    return false;
  }
  player->stop();
  ui::RunLoop::runOnce(0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILM [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string film = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  ui::RunLoop::initMainThread();
  std::string folder = film, name = film;
  folder = dirname(folder.data());
  name = basename(name.data());
  SetHttpServerPort(0);
  std::thread server([folder] { startHttpServer(folder.c_str(), 0, nullptr); });
  if (!WaitHttpServerStarted(10)) {
    std::fprintf(stderr, "the local HTTP server did not start\n");
    server.join();
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(GetHttpServerPort()) + "/" + name;
  Figures http, local;
  bool ok = true;
  // Interleaved, so both meet the same machine load.
  for (int i = 0; i < runs && ok; ++i) ok = RunOnce(url, &http) && RunOnce(film, &local);
  StopHttpServer();
  server.join();
  std::printf("%d runs of %s\n", runs, name.c_str());
  std::printf("open to first picture, local HTTP: %s\n", Summary(http.open).c_str());
  std::printf("open to first picture, local file: %s\n", Summary(local.open).c_str());
  std::printf("seek to picture,       local HTTP: %s\n", Summary(http.seek).c_str());
  std::printf("seek to picture,       local file: %s\n", Summary(local.seek).c_str());
  return ok ? 0 : 1;
}
