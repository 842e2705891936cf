// The audio session and AudioHelper: the route-change table (injected changes from another
// thread, notifications on main), the output target and category, the output volume as a gain
// with its notification, and the movie player preferences from the settings bundle.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../media/MediaTestSupport.h"
#include "PlayerTestSupport.h"
#include "player/AudioHelper.h"
#include "player/AudioRenderer.h"
#include "player/Clock.h"
#include "player/MoviePlayerUserPrefs.h"
#include "ui/AudioSession.h"
#include "ui/Bundle.h"
#include "ui/NotificationCenter.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"

namespace {

// Fixture that records the name of each observed notification and checks that it arrives on the
// main thread. The audio session, the main bundle and the standard defaults are shared by the
// whole process, so state set by one test has to be undone before the next.
class AudioSessionTest : public playertest::PlayerTest {
 protected:
  // The session is reset before the observers are added, so each test starts from a fresh session.
  // The callbacks capture this and write to m_posted, which ties them to the fixture's lifetime.
  void SetUp() override {
    PlayerTest::SetUp();
    ui::AudioSession::shared().resetForTest();
    for (const char* name : {kUnpluggingMicrophoneNotify, kPluggInMicrophoneNotify, kLostMicroPhoneNotify,
                             ui::AudioSession::kVolumeDidChangeNotification})
      m_obs.observe(name, [this](const ui::Notification& n) {
        EXPECT_TRUE(ui::RunLoop::isMainThread());
        m_posted.push_back(n.name);
      });
  }
  // Undoes what the tests change outside the fixture: the session's backend and volume, the
  // resource path and the stored defaults. The base class is torn down last.
  void TearDown() override {
    ui::AudioSession::shared().resetForTest();
    ui::Bundle::main().setResourcePathForTest("");
    ui::UserDefaults::resetStandardForTest();
    PlayerTest::TearDown();
  }
  ui::ScopedObservation m_obs;
  // Names in order of delivery. Tests clear it just before the step they look at, so that earlier
  // notifications do not count.
  std::vector<std::string> m_posted;
};

TEST_F(AudioSessionTest, RouteChangeTable) {
  // before is the route when the helper starts; reason, after and input are what the backend then
  // reports. posted and override are the results expected once the main loop has run.
  struct Row {
    const char* what;
    std::string before;
    int reason;
    std::string after;
    bool input;
    std::vector<std::string> posted;
    uint32_t override;
  };
  // In the table the speaker override goes together with the unplugging notification, and the
  // other rows expect no override. Plugging in headphones without a microphone is announced; a
  // headset with one is not.
  const uint32_t spkr = ui::AudioSession::kOverrideSpeaker, none = ui::AudioSession::kOverrideNone;
  const Row rows[] = {
      {"headset pulled out", "Headphone", 2, "Speaker", false, {kUnpluggingMicrophoneNotify}, spkr},
      {"headphones plugged in", "Speaker", 1, "Headphone", false, {kPluggInMicrophoneNotify}, none},
      {"headset with a microphone plugged in", "Speaker", 1, "HeadsetInOut", true, {}, none},
      {"no suitable route, headset in", "Headset", 7, "Headset", false, {kLostMicroPhoneNotify}, none},
      {"the loudspeaker override, no headset", "Speaker", 4, "Speaker", false, {kUnpluggingMicrophoneNotify}, spkr},
      {"category change with headphones", "Headphone", 3, "Headphone", false, {}, none},
      {"silent route", "Speaker", 3, "", false, {kUnpluggingMicrophoneNotify}, spkr},
      {"old device gone, silent", "Headphone", 2, "", false, {kUnpluggingMicrophoneNotify}, spkr},
  };
  for (const Row& row : rows) {
    auto backend = std::make_shared<ui::InjectedAudioRouteBackend>(row.before, false);
    // The backend is in place before initSession, because the helper sets its first override from
    // the starting route.
    ui::AudioSession::shared().setBackend(backend);
    AudioHelper helper;
    helper.initSession();
    EXPECT_EQ(ui::AudioSession::shared().category(), ui::AudioSession::kCategoryPlayback) << row.what;
    EXPECT_TRUE(ui::AudioSession::shared().isActive()) << row.what;
    // "Head" matches both Headphone and Headset. With either at the start no override is expected;
    // a start on "Speaker" must already force the loudspeaker, before any change is reported.
    const bool headsetBefore = row.before.find("Head") != std::string::npos;
    EXPECT_EQ(ui::AudioSession::shared().routeOverride(), headsetBefore ? none : spkr) << row.what;
    m_posted.clear();
    // The sound server reports from a thread of its own.
    std::thread([&] { backend->change(row.reason, row.after, row.input); }).join();
    // The join means the change has been fully reported, yet the main loop has not run since. An
    // empty list therefore shows that delivery is deferred, and the pump that follows is what
    // delivers it. The comparison after that is exact, so a repeated or additional notification
    // fails too.
    EXPECT_TRUE(m_posted.empty()) << row.what << ": delivered on the main loop, not the reporting thread";
    Pump(0.05);
    EXPECT_EQ(m_posted, row.posted) << row.what;
    EXPECT_EQ(ui::AudioSession::shared().routeOverride(), row.override) << row.what;
  }
  // A helper that has gone hears nothing more.
  auto backend = std::make_shared<ui::InjectedAudioRouteBackend>("Speaker", false);
  ui::AudioSession::shared().setBackend(backend);
  {
    AudioHelper helper;
    helper.initSession();
    // The change is reported while the helper lives, but the helper is destroyed before the main
    // loop runs. The delivery still pending must not reach it, so the pump below has to leave the
    // list empty.
    backend->change(2, "Speaker", false);
  }
  m_posted.clear();
  Pump(0.05);
  EXPECT_TRUE(m_posted.empty());
}

TEST_F(AudioSessionTest, WithoutASoundServerTheRouteIsTheLoudspeaker) {
  const char* saved = std::getenv("PULSE_SERVER");
  // The value is copied because setenv may invalidate the pointer getenv returned. After that,
  // saved serves only to tell whether the variable was set at all.
  const std::string keep = saved ? saved : "";
  setenv("PULSE_SERVER", ("unix:" + Work() + "/no-such-socket").c_str(), 1);
  // SetUp reset the session under the old environment. This second reset follows setenv, so the
  // route is looked up with the socket that does not exist.
  ui::AudioSession::shared().resetForTest();
  const double t0 = PlayerNow();
  EXPECT_EQ(ui::AudioSession::shared().currentRoute(), "Speaker");
  EXPECT_FALSE(ui::AudioSession::shared().inputAvailable());
  // The caller must not be held up by a server that cannot be reached.
  EXPECT_LT(PlayerNow() - t0, 1.0);
  AudioHelper helper;
  helper.initSession();
  EXPECT_EQ(ui::AudioSession::shared().routeOverride(), ui::AudioSession::kOverrideSpeaker);
  // The environment belongs to the whole process, so it is put back for later tests. The checks
  // above are EXPECTs, which do not leave the function, so a failed one still gets here.
  if (saved) setenv("PULSE_SERVER", keep.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

TEST_F(AudioSessionTest, RecordingCategoryAndBack) {
  // The route has a microphone and input is available, so preparing to record can succeed.
  ui::AudioSession::shared().setBackend(std::make_shared<ui::InjectedAudioRouteBackend>("HeadsetInOut", true));
  AudioHelper helper;
  helper.initSession();
  EXPECT_TRUE(helper.checkAndPrepareCategoryForRecording());
  EXPECT_TRUE(helper.recording());
  EXPECT_EQ(ui::AudioSession::shared().category(), ui::AudioSession::kCategoryPlayAndRecord);
  helper.resetCategory();  // kept while recording
  EXPECT_EQ(ui::AudioSession::shared().category(), ui::AudioSession::kCategoryPlayAndRecord);
  // Ending the recording restores the playback category by itself; no further resetCategory call
  // is needed.
  helper.cleanUpForEndRecording();
  EXPECT_FALSE(helper.recording());
  EXPECT_EQ(ui::AudioSession::shared().category(), ui::AudioSession::kCategoryPlayback);
}

TEST_F(AudioSessionTest, VolumeIsAGainWithAChangeNotification) {
  ui::AudioSession& session = ui::AudioSession::shared();
  EXPECT_FLOAT_EQ(session.outputVolume(), 1.0f);
  struct Case {
    float set, expect;
    bool notified;
  };
  // The order matters, since each case starts from the volume the one before left. The second 0.5
  // changes nothing and posts nothing; 2 and -1 are clamped to 1 and 0. NaN comes while the volume
  // is 0 and must leave it there silently.
  const Case cases[] = {{0.5f, 0.5f, true},  {0.5f, 0.5f, false}, {2.0f, 1.0f, true},
                        {-1.0f, 0.0f, true}, {NAN, 0.0f, false},  {0.25f, 0.25f, true}};
  for (const Case& c : cases) {
    m_posted.clear();
    session.setOutputVolume(c.set);
    Pump(0.02);
    EXPECT_FLOAT_EQ(session.outputVolume(), c.expect) << c.set;
    EXPECT_EQ(m_posted.size(), c.notified ? 1u : 0u) << c.set;
  }
  // The gain on 16-bit samples: full scale stays in range, 1 leaves samples as they are.
  int16_t samples[] = {32767, -32768, 1000, -1000, 0};
  // The size is in bytes, 10 for the five samples. Halving 32767 gives 16383.5, which is cut to
  // 16383, while -32768 halves exactly. The later calls work on these already halved samples.
  ApplyOutputVolume(reinterpret_cast<uint8_t*>(samples), sizeof(samples), 0.5f);
  EXPECT_EQ(samples[0], 16383);
  EXPECT_EQ(samples[1], -16384);
  EXPECT_EQ(samples[2], 500);
  EXPECT_EQ(samples[3], -500);
  ApplyOutputVolume(reinterpret_cast<uint8_t*>(samples), sizeof(samples), 1.0f);
  EXPECT_EQ(samples[2], 500);
  ApplyOutputVolume(reinterpret_cast<uint8_t*>(samples), sizeof(samples), 0.0f);
  for (int16_t s : samples) EXPECT_EQ(s, 0);
}

TEST_F(AudioSessionTest, MoviePlayerPreferencesFromTheSettingsBundle) {
  const std::string resources = Work() + "/resources";
  // The folder is made now but holds no Root.plist yet, so the first checks run without any
  // preferences to read.
  ASSERT_TRUE(ui::Paths::createFolder(resources + "/Settings.bundle"));
  ui::Bundle::main().setResourcePathForTest(resources);

  // No settings bundle: nothing registered, every getter reads 0.
  ui::UserDefaults::resetStandardForTest();
  EXPECT_EQ(MoviePlayerUserPrefs::controlStyleUserSetting(), 0);
  EXPECT_EQ(MoviePlayerUserPrefs::repeatModeUserSetting(), 0);
  EXPECT_FALSE(MoviePlayerUserPrefs::audioSessionUserSetting());

  // A bundle without the repeat mode: the keys before it are registered, none after it.
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>PreferenceSpecifiers</key><array>
<dict><key>Key</key><string>scalingMode</string><key>DefaultValue</key><integer>1</integer></dict>
<dict><key>Key</key><string>controlStyle</string><key>DefaultValue</key><integer>2</integer></dict>
<dict><key>Key</key><string>backgroundColor</string><key>DefaultValue</key><integer>7</integer></dict>
<dict><key>Key</key><string>useApplicationAudioSession</string><key>DefaultValue</key><true/></dict>
</array></dict></plist>)";
  const mediatest::Bytes bytes(plist.begin(), plist.end());
  ASSERT_TRUE(mediatest::WriteFileBytes(resources + "/Settings.bundle/Root.plist", bytes));
  // The getters above have already run without a plist. The reset makes the defaults start over,
  // so that the next getter registers them from the new file.
  ui::UserDefaults::resetStandardForTest();
  EXPECT_EQ(MoviePlayerUserPrefs::scalingModeUserSetting(), 1);
  EXPECT_EQ(MoviePlayerUserPrefs::controlStyleUserSetting(), 2);
  // The getter turns the stored number 7 into a colour, here blue.
  const ui::Color blue = MoviePlayerUserPrefs::backgroundColorUserSetting();
  EXPECT_EQ(blue.b, 1);
  EXPECT_EQ(blue.r, 0);
  EXPECT_EQ(MoviePlayerUserPrefs::repeatModeUserSetting(), 0);
  // The plist gives this key a default of true, but it is registered after the repeat mode.
  // Registration stops at that missing key, so the getter still reads false.
  EXPECT_FALSE(MoviePlayerUserPrefs::audioSessionUserSetting()) << "after the first missing key";
  // A stored value wins over the default.
  ui::UserDefaults::standard().set(kControlStyleKey, 3);
  // There is no reset in between, so the registered default of 2 is still present and the stored 3
  // hides it.
  EXPECT_EQ(MoviePlayerUserPrefs::controlStyleUserSetting(), 3);
}

}  // namespace
