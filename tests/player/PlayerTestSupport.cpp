#include "PlayerTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../media/MediaTestSupport.h"
#include "player/Clock.h"

extern "C" {
#include <libavutil/log.h>
}
#include "port/PortTick.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"

namespace playertest {

namespace {
// Every test program of this folder plays through SDL's dummy audio driver, never a device.
// The demuxer's container descriptions stay out of the test log.
const int kAudioDriverSet = [] {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  av_log_set_level(AV_LOG_WARNING);
  return 0;
}();
}  // namespace

// LeakSanitizer: SDL keeps its device lists and hints until SDL_Quit, which runs when the last
// audio device has closed; a device still closing on its own thread as the program exits leaves
// them behind. Only allocations made inside SDL are excused, and fontconfig's caches, which Qt's
// font database keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libfontconfig.so\n"; }

PacedAudioOutput::~PacedAudioOutput() { Close(); }

std::unique_ptr<IAudioOutput> PacedAudioOutput::Create() { return std::make_unique<PacedAudioOutput>(); }

int PacedAudioOutput::Open(const AudioOutputSpec& wanted, Fill fill, AudioOutputSpec* obtained, std::string* error) {
  std::lock_guard<std::mutex> g(m_);
  if (thread_.joinable() || wanted.freq <= 0 || wanted.channels <= 0 || wanted.samples <= 0) {
    if (error) *error = "refused";
    return -1;
  }
  spec_ = wanted;
  spec_.size = wanted.samples * wanted.channels * 2;
  *obtained = spec_;
  fill_ = std::move(fill);
  thread_ = std::thread(&PacedAudioOutput::Run, this);
  return 0;
}

void PacedAudioOutput::Pause(bool paused) {
  std::lock_guard<std::mutex> g(m_);
  paused_ = paused;
  cv_.notify_all();
}

void PacedAudioOutput::Close() {
  {
    std::lock_guard<std::mutex> g(m_);
    closing_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void PacedAudioOutput::Run() {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(spec_.samples) / spec_.freq));
  std::vector<uint8_t> buffer(static_cast<size_t>(spec_.size));
  std::unique_lock<std::mutex> lock(m_);
  auto next = std::chrono::steady_clock::now();
  while (!closing_) {
    if (paused_) {
      cv_.wait(lock, [this] { return closing_ || !paused_; });
      next = std::chrono::steady_clock::now();
      continue;
    }
    // The fill runs unlocked (it may wait on the player's own locks); Close joins the thread, so
    // no pull follows it.
    lock.unlock();
    fill_(buffer.data(), spec_.size);
    lock.lock();
    // Like a real device, a late fill costs a gap (an underrun), not a burst of catch-up pulls
    // that would hand out the sound ahead of its time.
    next = std::max(next + period, std::chrono::steady_clock::now());
    cv_.wait_until(lock, next, [this] { return closing_ || paused_; });
  }
}

void FakeAppDelegate::playFinish(const ui::Dictionary& info) {
  finishes.push_back(info);
  if (finishTime == 0) finishTime = PlayerNow();
  if (onEnd) onEnd();
}

void FakeAppDelegate::movieDidFinish() {
  ++movieDidFinishCount;
  if (finishTime == 0) finishTime = PlayerNow();
  if (onEnd) onEnd();
}

bool FakeAppDelegate::Called(const std::string& s) const {
  return std::find(calls.begin(), calls.end(), s) != calls.end();
}

void PlayerTest::SetUp() {
  (void)kAudioDriverSet;
  char tmpl[] = "/tmp/vexo-player-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  m_home = tmpl;
  ui::Paths::setHomeForTest(m_home);
  ASSERT_TRUE(ui::Paths::ensureFolders());
  ASSERT_EQ(mkdir(Work().c_str(), 0700), 0);
  ui::RunLoop::initMainThread();
}

void PlayerTest::TearDown() {
  // Checks still scheduled by a failed test refer to its locals: they go first.
  ui::RunLoop::resetForTest();
  Pump(0.05);
  ui::DispatchQueue::waitForIdle(30);
  PortTickSetSourceForTest(nullptr);
  PortTickResetOffsetForTest();
  ui::Paths::setHomeForTest("");
  std::error_code ec;
  std::filesystem::remove_all(m_home, ec);
}

bool PlayerTest::PumpUntil(const std::function<bool()>& done, double seconds) {
  return ui::RunLoop::runUntil(done, seconds);
}

void PlayerTest::Pump(double seconds) {
  ui::RunLoop::runUntil([] { return false; }, seconds);
}

std::string MakeFilm(const std::string& folder, const FilmSpec& spec) {
  if (!mediatest::HaveProgram("ffmpeg")) return std::string();
  const std::string out = folder + "/" + spec.name;
  const std::string secs = std::to_string(spec.seconds);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (!spec.vcodec.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-i"});
    if (spec.flashes)
      args.push_back("color=c=black:s=" + spec.size + ":r=" + std::to_string(spec.fps) + ":d=" + secs +
                     ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.04)'");
    else args.push_back("testsrc=duration=" + secs + ":size=" + spec.size + ":rate=" + std::to_string(spec.fps));
  }
  if (!spec.acodec.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-i"});
    if (spec.flashes)
      args.push_back("aevalsrc=exprs='if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)':s=" + std::to_string(spec.rate) +
                     ":d=" + secs);
    else args.push_back("sine=frequency=440:duration=" + secs + ":sample_rate=" + std::to_string(spec.rate));
  }
  if (!spec.vcodec.empty() && spec.noisy) args.insert(args.end(), {"-vf", "noise=alls=20:allf=t"});
  if (!spec.vcodec.empty()) {
    args.insert(args.end(), {"-c:v", spec.vcodec, "-g", std::to_string(spec.gop), "-pix_fmt", "yuv420p"});
    if (spec.vcodec == "libx264") args.insert(args.end(), {"-preset", "ultrafast"});
    if (!spec.bitrate.empty())
      args.insert(args.end(), {"-b:v", spec.bitrate, "-maxrate", spec.bitrate, "-bufsize", spec.bitrate});
  }
  if (!spec.acodec.empty())
    args.insert(args.end(),
                {"-c:a", spec.acodec, "-ar", std::to_string(spec.rate), "-ac", std::to_string(spec.channels)});
  if (spec.startTime > 0) args.insert(args.end(), {"-output_ts_offset", std::to_string(spec.startTime)});
  args.push_back(out);
  return mediatest::RunProgram(args) == 0 ? out : std::string();
}

std::string TruncateCopy(const std::string& path, double fraction) {
  const mediatest::Bytes bytes = mediatest::ReadFileBytes(path);
  const size_t keep = static_cast<size_t>(static_cast<double>(bytes.size()) * fraction);
  const size_t dot = path.rfind('.');
  const std::string out = path.substr(0, dot) + "-cut" + path.substr(dot);
  mediatest::WriteFileBytes(out, mediatest::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(keep)));
  return out;
}

bool PlayRun::Open(const std::string& link, double startPos, const std::string& id,
                   std::shared_ptr<IDisplaySink> view) {
  PlayerBackends backends;
  backends.audio_tap = audio.Tap();
  backends.audio_output = audioOutput;
  player = MyPlayer::InitWithMovePath2(link, id, "", view ? std::move(view) : display, startPos, &app, backends);
  return player != nullptr;
}

void PlayRun::Teardown() {
  if (!player) return;
  if (player->currentTimer()) player->currentTimer()->invalidate();
  player->StopFFMpegPlayer();
}

void PlayRun::Run(double limit, const std::function<void(PlayRun&)>& during) {
  // The application object's teardown at the end: stop the player and drop it.
  if (!app.onEnd) {
    app.onEnd = [this] { Teardown(); };
  }
  std::shared_ptr<ui::Timer> watchdog = ui::RunLoop::scheduleTimer(limit, false, [this](ui::Timer&) {
    timedOut = true;
    Teardown();
  });
  if (during) ui::RunLoop::post([this, during] { during(*this); });
  loopStart = PlayerNow();
  // No extra reference here: the loop itself must keep the player alive if its owner drops it.
  MyPlayer* raw = player.get();
  raw->My_Event_Loop();
  loopEnd = PlayerNow();
  watchdog->invalidate();
}

void When(std::function<bool()> ready, std::function<void()> fn) {
  ui::RunLoop::scheduleTimer(0.02, true, [ready = std::move(ready), fn = std::move(fn)](ui::Timer& t) {
    if (!ready()) return;
    t.invalidate();
    fn();
  });
}

void AtClock(PlayRun& run, double seconds, std::function<void()> fn) {
  When([&run, seconds] { return run.player && run.player->FirstSeekDone() && run.player->MasterClock() >= seconds; },
       std::move(fn));
}

void AfterPictures(PlayRun& run, size_t count, std::function<void()> fn) {
  When([&run, count] { return run.display->PictureCount() >= count; }, std::move(fn));
}

SyncFigures MeasureSync(const PlayRun& run) {
  SyncFigures f;
  const auto pictures = run.display->Pictures();
  const auto pulls = run.audio.Pulls();
  // Each white picture by its film time, at its last showing once the film's sound has begun.
  // The first picture is also shown once as a still before the seek to the start position,
  // before any sound: that showing is no measure of sync (playback starts after it, and when
  // the picture is not shown again the still's time would be taken for the flash's). A flash
  // shown later while the device plays no film sound (it ran dry: its pull came late) is still
  // the flash the viewer saw.
  double soundBegan = NAN;
  for (const auto& pull : pulls) {
    for (const auto& s : pull.segments) {
      if (std::isnan(s.pts)) continue;
      soundBegan = AudioRecorder::HeardAt(pull, s.offset);
      break;
    }
    if (!std::isnan(soundBegan)) break;
  }
  std::vector<std::pair<double, double>> flashes;  // pts, time
  for (const auto& p : pictures) {
    if (std::isnan(soundBegan) || p.time < soundBegan) continue;
    const double heard = AudioRecorder::FilmTimeHeardAt(pulls, p.time);
    if (!std::isnan(heard)) f.videoMinusAudio.push_back(p.pts - heard);
    if (p.brightness > 128) {
      auto same = std::find_if(flashes.begin(), flashes.end(),
                               [&](const auto& e) { return std::fabs(e.first - p.pts) < 0.001; });
      if (same == flashes.end()) flashes.emplace_back(p.pts, p.time);
      else same->second = p.time;
    }
  }
  for (const auto& e : flashes) {
    f.flashPts.push_back(e.first);
    f.flashTimes.push_back(e.second);
  }
  f.beepTimes = AudioRecorder::ToneOnsets(pulls, 8000, 0.1);
  for (double flash : f.flashTimes) {
    double best = NAN;
    for (double beep : f.beepTimes)
      if (std::isnan(best) || std::fabs(beep - flash) < std::fabs(best)) best = beep - flash;
    f.flashToBeep.push_back(std::fabs(best) < 0.5 ? best : NAN);
  }
  return f;
}

double FractionWithin(const std::vector<double>& values, double bound) {
  if (values.empty()) return 0;
  size_t n = 0;
  for (double v : values) n += std::fabs(v) < bound;
  return static_cast<double>(n) / static_cast<double>(values.size());
}

}  // namespace playertest
