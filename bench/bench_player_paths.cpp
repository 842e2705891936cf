// The player's two paths for a Matroska film (H.264 and AAC, 100 s, 320x240) from its finished
// local copy, headless (SDL's dummy audio driver, a counting display): open to first picture,
// slider seek to a picture 80 s in, and the time until the remuxer has made the first 5 s of a
// segment. Wall-clock times of single runs, repeated; every run checks what it measures.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "media/Utilities.h"
#include "media/remux/RemuxState.h"
#include "media/remux/TransCodecManager.h"
#include "player/Clock.h"
#include "player/MyPlayer.h"
#include "player/PlayerNotifications.h"
#include "ui/NotificationCenter.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"

namespace {

const std::string kHash = "BENCHSEGMENTSJKLMNOPQRSTUVWXYZ23";
constexpr double kSeekTarget = 80.0;  // beyond the first segment and the one made ahead

// The application object of a film downloaded whole: every request dropped.
class BenchApp : public NullPlayerAppDelegate {
 public:
  bool downLoadStatus(const std::string&) override { return true; }
  std::string queryLockScreenData() override { return "0"; }
  std::string queryAutoNextData() override { return "0"; }
};

// Counts pictures and runs a hook on each (main thread).
class CountingDisplay : public IDisplaySink {
 public:
  void ShowPicture(const std::shared_ptr<const RgbImage>&, double pts) override {
    ++count;
    lastPts = pts;
    if (onPicture) onPicture(pts);
  }
  void ShowImageNamed(const std::string&) override {}
  void SetContentMode(ContentMode) override {}
  size_t count = 0;
  double lastPts = 0;
  std::function<void(double)> onPicture;
};

struct Fixture {
  std::string home, film, link;
  bool ok = false;
  Fixture() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    char tmpl[] = "/tmp/vexo-bench-paths-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    home = tmpl;
    ui::Paths::setHomeForTest(home);
    ui::Paths::ensureFolders();
    ui::RunLoop::initMainThread();
    film = home + "/film.mkv";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=100:size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=440:duration=100:sample_rate=44100 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -shortest " +
        film;
    if (std::system(cmd.c_str()) != 0) return;
    const std::string cached = Utilities::changeFilePathToSandbox() + "/" + kHash + ".mkv";
    std::error_code ec;
    std::filesystem::copy_file(film, cached, std::filesystem::copy_options::overwrite_existing, ec);
    link = "vxfilm://hashid=" + kHash + "|name=film.mkv|size=" + std::to_string(std::filesystem::file_size(film));
    ok = !ec;
  }
  ~Fixture() {
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
  }
};

Fixture& Films() {
  static Fixture f;
  return f;
}

void SlideTo(double t) {
  ui::NotificationCenter::defaultCenter().post(player::kChangeTimePositionKey, nullptr,
                                               ui::Value(ui::Dictionary{{player::kChangeTimePositionKey, t}}));
}

void AddStats(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(7)->UseManualTime()->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// Decoding path: the film by its path. Arg 0: open to first picture; 1: seek to picture.
void BM_DecodingPath(benchmark::State& state) {
  Fixture& f = Films();
  if (!f.ok) return state.SkipWithError("no film (the ffmpeg program is needed)");
  BenchApp app;
  for (auto _ : state) {
    auto display = std::make_shared<CountingDisplay>();
    const double t0 = PlayerNow();
    std::shared_ptr<MyPlayer> player = MyPlayer::InitWithMovePath2(f.film, "1", "", display, 0, &app);
    if (!player || player->GetPlayerType() != MyPlayer::kPathDecoder) return state.SkipWithError("open failed");
    double first = -1, seekStart = -1, seekDone = -1;
    std::weak_ptr<MyPlayer> weak = player;
    auto stop = [weak] {
      ui::RunLoop::post([weak] {
        if (auto p = weak.lock()) {
          p->currentTimer()->invalidate();
          p->StopFFMpegPlayer();
        }
      });
    };
    display->onPicture = [&](double pts) {
      const double now = PlayerNow();
      if (first < 0) {
        first = now;
        if (state.range(0) == 0) stop();
      } else if (seekStart < 0 && pts >= 1.0 && player->FirstSeekDone()) {
        seekStart = now;
        ui::RunLoop::post([] { SlideTo(kSeekTarget); });
      } else if (seekStart >= 0 && seekDone < 0 && pts >= kSeekTarget - 0.05) {
        seekDone = now;
        stop();
      }
    };
    std::shared_ptr<ui::Timer> watchdog = ui::RunLoop::scheduleTimer(20, false, [stop](ui::Timer&) { stop(); });
    player->My_Event_Loop();
    watchdog->invalidate();
    const double took = state.range(0) == 0 ? first - t0 : seekDone - seekStart;
    if ((state.range(0) == 0 && first < 0) || (state.range(0) == 1 && seekDone < 0))
      return state.SkipWithError("no picture");
    state.SetIterationTime(took);
  }
}
BENCHMARK(BM_DecodingPath)->Arg(0)->Arg(1)->Apply(AddStats);

// Segment path: the film's finished local copy. Arg 0: open to first picture; 1: a slider seek
// outside the playing segment to the first picture of the new segment.
void BM_SegmentPath(benchmark::State& state) {
  Fixture& f = Films();
  if (!f.ok) return state.SkipWithError("no film (the ffmpeg program is needed)");
  BenchApp app;
  for (auto _ : state) {
    auto display = std::make_shared<CountingDisplay>();
    const double t0 = PlayerNow();
    std::shared_ptr<MyPlayer> player = MyPlayer::InitWithMovePath2(f.link, "1", "", display, 0, &app);
    if (!player || player->GetPlayerType() != MyPlayer::kPathSegments || !player->PlayerAVPlayer())
      return state.SkipWithError("open failed");
    bool ok = ui::RunLoop::runUntil([&] { return display->count > 0; }, 20);
    double took = PlayerNow() - t0;
    if (ok && state.range(0) == 1) {
      ui::RunLoop::runUntil([&] { return player->SegmentPosition() > 0.5; }, 5);
      const double s0 = PlayerNow();
      SlideTo(kSeekTarget);
      size_t atSwitch = 0;
      ok = ui::RunLoop::runUntil(
          [&] {
            if (player->HaveSeekTask()) return false;
            if (!atSwitch) atSwitch = display->count;
            return display->count > atSwitch;
          },
          20);
      ok = ok && player->currentPlay().GetStartTime() == static_cast<int64_t>(kSeekTarget);
      took = PlayerNow() - s0;
    }
    player->currentTimer()->invalidate();
    player->StopAVPlayer();
    if (!ok) return state.SkipWithError("no picture");
    state.SetIterationTime(took);
  }
}
BENCHMARK(BM_SegmentPath)->Arg(0)->Arg(1)->Apply(AddStats);

// The remuxer alone: from the request until 5 s of the segment are written. Arg: start second.
void BM_FirstFiveSecondSegment(benchmark::State& state) {
  Fixture& f = Films();
  if (!f.ok) return state.SkipWithError("no film (the ffmpeg program is needed)");
  const std::string dir = f.home + "/segments";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    TransCodecManager m;
    m.SetSourcePath(f.film, dir);
    const int64_t start = state.range(0);
    const double t0 = PlayerNow();
    m.TransCodecFromStartEndAuto(start, start + 240, kHash.c_str());
    // The remux runs on its own queue: the figure is watched without the run loop's slices.
    bool ok = true;
    while (!(m.TaskRunStarted() && nTransCurrentTimeMill.load() >= 5000)) {
      if (m.TaskRunOver() || PlayerNow() - t0 > 20) {
        ok = false;
        break;
      }
      std::this_thread::yield();
    }
    const double took = PlayerNow() - t0;
    m.StopTranscodeThread();
    m.removeAllMp4File();
    if (!ok || m.GetSegmentCount() != 0) return state.SkipWithError("no 5 s segment");
    state.SetIterationTime(took);
  }
}
BENCHMARK(BM_FirstFiveSecondSegment)->Arg(0)->Arg(50)->Apply(AddStats);

}  // namespace
