// Shared pieces of the player tests: a fixture with a private home and the main run loop (SDL's
// dummy audio driver), an application-object fake, films made with the ffmpeg program, and a
// run of a film through MyPlayer with the recording display and audio tap.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/AudioOutput.h"
#include "player/AudioRecorder.h"
#include "player/IPlayerAppDelegate.h"
#include "player/MyPlayer.h"
#include "player/RecordingDisplaySink.h"

namespace playertest {

// Bounds on how long something takes hold for the everyday (ASan) build; the thread checker
// slows every thread hand-over several times (a stop that joins the core's threads took 0.3 to
// 0.4 s beside seven other TSan tests), so its runs allow five times as long.
#if defined(__SANITIZE_THREAD__)
inline constexpr double kTimingScale = 5.0;
#else
inline constexpr double kTimingScale = 1.0;
#endif

// Records every call of the player; answers the questions from its fields.
class FakeAppDelegate : public IPlayerAppDelegate {
 public:
  void setVideoPlayID(const std::string& id) override { Log("setVideoPlayID:" + id); }
  void removeLastHistoryVideoDataExceptDownloadAndThisID(const std::string& id) override {
    Log("removeLastHistory:" + id);
  }
  void videoEpisodeInfo(const std::string& id) override { Log("videoEpisodeInfo:" + id); }
  void setNowVideoImgLink(const std::string& link) override { Log("setNowVideoImgLink:" + link); }
  void initNextBeforePart() override { Log("initNextBeforePart"); }
  void setPlayBtnNormal() override { Log("setPlayBtnNormal"); }
  void setTabBarAlpha(double alpha) override {
    tabBarAlpha = alpha;
    Log("setTabBarAlpha:" + std::to_string(static_cast<int>(alpha)));
  }
  void setIsFFmpeg(bool v) override { Log(std::string("setIsFFmpeg:") + (v ? "1" : "0")); }
  void singleControlTap() override { Log("singleControlTap"); }
  void setIdleTimerDisabled(bool v) override { Log(std::string("setIdleTimerDisabled:") + (v ? "1" : "0")); }
  void bufferNotify(const ui::Dictionary& info) override { buffers.push_back(info); }
  void writePlayTimeInfoToHistoryPlist(const ui::Dictionary& info) override { playTimes.push_back(info); }
  void playFinish(const ui::Dictionary& info) override;
  void movieDidFinish() override;
  void historyVideoOfflinePercent(const ui::Dictionary&) override { Log("historyVideoOfflinePercent"); }
  std::string videoImgLink(const std::string& id) override { return "img:" + id; }
  bool downLoadStatus(const std::string&) override { return downloaded; }
  bool downLoadStatusJustFromOffLinePlist(const std::string&) override { return inTransfer; }
  std::string queryLockScreenData() override { return lockScreen; }
  std::string queryAutoNextData() override { return autoNext; }
  bool isiPhone5() override { return tall; }
  std::string speedFix(int bytes) override { return "speed:" + std::to_string(bytes); }

  void Log(const std::string& s) { calls.push_back(s); }
  bool Called(const std::string& s) const;

  // Answers.
  bool downloaded = false, inTransfer = false, tall = false;
  std::string lockScreen = "0", autoNext = "0";
  // Records.
  std::vector<std::string> calls;
  std::vector<ui::Dictionary> buffers, playTimes, finishes;
  double tabBarAlpha = 1;
  int movieDidFinishCount = 0;
  double finishTime = 0;  // PlayerNow() of the first end report
  // What the application object does at the end (its teardown stops and drops the player).
  std::function<void()> onEnd;
};

// An audio device of the test's own: pulls one buffer per buffer's time on a thread of its own
// while not held. SDL's dummy driver opens one output device per process; players side by side
// each take one of these.
class PacedAudioOutput : public IAudioOutput {
 public:
  ~PacedAudioOutput() override;
  int Open(const AudioOutputSpec& wanted, Fill fill, AudioOutputSpec* obtained, std::string* error) override;
  void Pause(bool paused) override;
  void Close() override;
  static std::unique_ptr<IAudioOutput> Create();

 private:
  void Run();
  std::mutex m_;
  std::condition_variable cv_;
  Fill fill_;
  AudioOutputSpec spec_;
  bool paused_ = true, closing_ = false;
  std::thread thread_;
};

// Per test: private $VEXO_HOME, main run loop, SDL_AUDIODRIVER=dummy.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool PumpUntil(const std::function<bool()>& done, double seconds = 10);
  void Pump(double seconds);
  std::string Work() const { return m_home + "/work"; }

  std::string m_home;
};

// Films made with the ffmpeg program at test time: black pictures with one white frame at each
// whole second and a 1 kHz beep of 40 ms at the same instants, or the test pattern.
struct FilmSpec {
  std::string name;  // file name; its suffix picks the container
  int seconds = 4;
  std::string vcodec = "libx264";  // "" for no video
  std::string acodec = "aac";      // "" for no audio
  int fps = 25;
  int gop = 25;
  int rate = 44100;
  int channels = 2;
  bool flashes = true;       // else the test pattern and a steady tone
  bool noisy = false;        // grain over the pictures: a film of a realistic size
  std::string bitrate = "";  // video bit rate ("1500k"); empty: the encoder's choice
  std::string size = "320x240";
  double startTime = 0;  // seconds added to every timestamp (the container's start time)
};
std::string MakeFilm(const std::string& folder, const FilmSpec& spec);
// Cuts a file to its first fraction of bytes; the new path.
std::string TruncateCopy(const std::string& path, double fraction);

// One film played through MyPlayer's event loop with the recording backends.
struct PlayRun {
  std::shared_ptr<RecordingDisplaySink> display = std::make_shared<RecordingDisplaySink>();
  AudioRecorder audio;
  FakeAppDelegate app;
  std::shared_ptr<MyPlayer> player;
  double loopStart = 0, loopEnd = 0;
  bool timedOut = false;
  // The audio device to play on; empty: SDL's (the dummy driver in tests). Tests that measure
  // A/V sync take PacedAudioOutput: SDL's dummy driver sleeps whole milliseconds after each pull,
  // so on a loaded machine it takes its samples a few percent slower than their rate, and the
  // sound it "plays" drifts behind the wall clock the pictures are timed by.
  AudioOutputFactory audioOutput;

  // Opens link onto view (the recording display when null); false when the opening fails.
  bool Open(const std::string& link, double startPos = 0, const std::string& id = "77001",
            std::shared_ptr<IDisplaySink> view = nullptr);
  // Runs the event loop until the player stops (the fake's end report stops it) or limit
  // seconds pass (then it is stopped and timedOut set). `during` runs first, inside the loop.
  void Run(double limit, const std::function<void(PlayRun&)>& during = {});
  // What the application object's teardown does: the progress timer first, then the stop.
  void Teardown();
};

// Runs fn once, inside the loop, as soon as ready() answers true (checked every 20 ms).
void When(std::function<bool()> ready, std::function<void()> fn);
// ... once the run's player has made its first seek and its master clock reached seconds.
void AtClock(PlayRun& run, double seconds, std::function<void()> fn);
// ... once the display has been given count pictures.
void AfterPictures(PlayRun& run, size_t count, std::function<void()> fn);

// A/V figures of a run: each white picture against the nearest beep onset, and per picture the
// gap between its time and the film time heard then.
struct SyncFigures {
  std::vector<double> flashTimes, beepTimes;
  std::vector<double> flashPts;     // per flash: its film time
  std::vector<double> flashToBeep;  // per flash: beep - flash, seconds (NAN when no beep near)
  std::vector<double> videoMinusAudio;
};
SyncFigures MeasureSync(const PlayRun& run);
double FractionWithin(const std::vector<double>& values, double bound);

}  // namespace playertest
