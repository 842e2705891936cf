// Reachability, keychain, motion, sounds, device facts and the application switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "UiTestSupport.h"
#include "port/PortTick.h"
#include "support/ByteFiles.h"
#include "support/ChildProcess.h"
#include "ui/ApplicationState.h"
#include "ui/AtomicFile.h"
#include "ui/Bundle.h"
#include "ui/Device.h"
#include "ui/Keychain.h"
#include "ui/Motion.h"
#include "ui/NotificationCenter.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"

using ui::NetworkStatus;

namespace {

// The sources and backends are set through static calls, so a fake from one test would still
// answer in the next. Each test may install what it likes; the tear-down takes it out again before
// the base fixture's own.
class DeviceServicesTest : public uitest::UiTest {
 protected:
  void TearDown() override {
    ui::Reachability::setSource(nullptr);
    ui::Keychain::setBackend(nullptr);
    ui::SoundService::setBackend(nullptr);
    ui::MotionManager::setDefaultSource(nullptr);
    ui::ApplicationState::resetForTest();
    UiTest::TearDown();
  }
};

TEST_F(DeviceServicesTest, ReachabilityMonitorsPostChangesOnMainWithThemselvesAsSender) {
  // The first argument is the internet status, the second the local Wi-Fi status, as the
  // expectations after each set() show.
  auto fake = std::make_shared<ui::FakeReachability>(NetworkStatus::ReachableViaWiFi, NetworkStatus::ReachableViaWiFi);
  ui::Reachability::setSource(fake);
  auto internet = ui::Reachability::forInternetConnection();
  auto wifi = ui::Reachability::forLocalWiFi();
  EXPECT_EQ(internet->currentStatus(), NetworkStatus::ReachableViaWiFi);
  std::vector<const void*> senders;
  // Only the address of this variable matters: it is the key under which the observer is added and
  // later removed.
  int observer = 0;
  ui::NotificationCenter::defaultCenter().addObserver(&observer, ui::kReachabilityChangedNotification,
                                                      [&](const ui::Notification& n) {
                                                        EXPECT_TRUE(ui::RunLoop::isMainThread());
                                                        senders.push_back(n.object);
                                                      });
  ASSERT_TRUE(internet->startNotifier());
  ASSERT_TRUE(wifi->startNotifier());
  // Wi-Fi gone, mobile up: both change.
  std::thread t([&] { fake->set(NetworkStatus::ReachableViaWWAN, NetworkStatus::NotReachable); });
  // The change is made on another thread and is over before the loop is pumped. The observer runs
  // on main inside runUntil, so the vector needs no lock.
  t.join();
  EXPECT_TRUE(ui::RunLoop::runUntil([&] { return senders.size() == 2; }, 10));
  EXPECT_EQ(internet->currentStatus(), NetworkStatus::ReachableViaWWAN);
  EXPECT_EQ(wifi->currentStatus(), NetworkStatus::NotReachable);
  // The two posts may come in either order, so the sender is searched for, not expected at an
  // index.
  EXPECT_NE(std::find(senders.begin(), senders.end(), internet.get()), senders.end());
  // No change, no notification; a stopped monitor stays silent.
  wifi->stopNotifier();
  // Both values change again, internet from WWAN to none and Wi-Fi from none to reachable, but
  // only the internet monitor is still started: 2 senders become 3.
  fake->set(NetworkStatus::NotReachable, NetworkStatus::ReachableViaWiFi);
  // The condition is never true, so this pumps the loop for the full 0.1 s and gives an unwanted
  // post time to arrive.
  ui::RunLoop::runUntil([] { return false; }, 0.1);
  ASSERT_EQ(senders.size(), 3u);
  EXPECT_EQ(senders[2], internet.get());
  // The observer's lambda refers to the local vector, so it has to go before the test returns.
  ui::NotificationCenter::defaultCenter().removeObserver(&observer);
  // The host's interfaces give a consistent answer (inside the test namespace: loopback only).
  ui::HostInterfaceReachability host;
  // The check runs one way only: reachable Wi-Fi implies an internet status of Wi-Fi, while
  // without Wi-Fi nothing is asked of the host.
  if (host.localWiFiStatus() == NetworkStatus::ReachableViaWiFi) {
    EXPECT_EQ(host.internetStatus(), NetworkStatus::ReachableViaWiFi);
  }
}

TEST_F(DeviceServicesTest, KeychainFallbackNeverStoresThePasswordInClear) {
  // Both variables are cleared before the backend is reset, so the choice made afterwards cannot
  // depend on the session the tests run in.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("VEXO_KEYCHAIN");
  ui::Keychain::setBackend(nullptr);
  EXPECT_EQ(ui::Keychain::backendName(), "file");  // no session bus: the encrypted store
  const std::string secret = "Pa$$w0rd-秘密-2013";
  ASSERT_TRUE(ui::Keychain::setPassword("configData", "user@example.com", secret));
  ASSERT_TRUE(ui::Keychain::setPassword("configData", "other", "x"));
  EXPECT_EQ(ui::Keychain::password("configData", "user@example.com").value_or(""), secret);
  // Not in any file under the home: neither raw nor in the usual encodings.
  const std::string b64 = "UGEkJHcwcmQt";  // base64 of the first nine bytes
  for (const auto& f : uitest::filesBelow(home_)) {
    const std::string bytes = testsupport::ReadFileText(f);
    EXPECT_EQ(bytes.find("Pa$$w0rd"), std::string::npos) << f;
    // Nine bytes fill three whole base64 groups, so these twelve characters need no padding and do
    // not depend on the bytes that follow.
    EXPECT_EQ(bytes.find(b64), std::string::npos) << f;
    EXPECT_EQ(bytes.find("user@example.com"), std::string::npos) << f;  // account names too
  }
  const std::string data = home_ + "/Library/Keychain/keychain.db";
  const std::string key = home_ + "/Library/KeychainKey/master.key";
  EXPECT_EQ(uitest::fileMode(data), 0600u);
  EXPECT_EQ(uitest::fileMode(key), 0600u);
  EXPECT_EQ(uitest::fileMode(home_ + "/Library/Keychain"), 0700u);
  EXPECT_EQ(uitest::fileMode(home_ + "/Library/KeychainKey"), 0700u);
  // Remove, and a tampered store reads as empty instead of failing hard.
  EXPECT_TRUE(ui::Keychain::removePassword("configData", "other"));
  EXPECT_FALSE(ui::Keychain::password("configData", "other").has_value());
  std::string blob = testsupport::ReadFileText(data);
  // Flipping the lowest bit of the middle byte keeps the length and changes the content, so the
  // read has to notice the damage by itself.
  blob[blob.size() / 2] ^= 1;
  ASSERT_TRUE(testsupport::WriteFileText(data, blob));
  EXPECT_FALSE(ui::Keychain::password("configData", "user@example.com").has_value());
  // A damaged store must not block later writes: the new password is accepted and read back.
  EXPECT_TRUE(ui::Keychain::setPassword("configData", "user@example.com", "new"));
  EXPECT_EQ(ui::Keychain::password("configData", "user@example.com").value_or(""), "new");
}

TEST_F(DeviceServicesTest, SessionBusWithoutASecretServiceFallsBackToTheFileStore) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  const std::string socket = home_ + "/bus";
  const std::string address = "unix:path=" + socket;
  testsupport::ChildProcess bus;
  // --nofork keeps the daemon in the process that Start launched, so Stop at the end acts on the
  // daemon itself.
  ASSERT_TRUE(
      bus.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address}, "/dev/null", "/dev/null"));
  // The daemon creates its socket some time after the launch; this waits up to 500 times 10 ms, 5
  // s in all, for the path to appear.
  for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(10000);
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  unsetenv("VEXO_KEYCHAIN");
  ui::Keychain::setBackend(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ui::Keychain::backendName(), "file");  // a bus, but nobody keeps secrets on it
  // Finding out that the bus has no secret service has to be bounded, or the first keychain use
  // would hang the caller.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(ui::Keychain::setPassword("s", "a", "secret"));
  EXPECT_EQ(ui::Keychain::password("s", "a").value_or(""), "secret");
  // The environment belongs to the whole process; a later test must not find the address of a bus
  // that has been stopped.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  bus.Stop();
}

TEST_F(DeviceServicesTest, MotionSamplesArriveEveryTenthOfASecondOnMain) {
  // Static storage lets the lambda below read the clock without a capture. Time moves only where
  // the test adds to it, in milliseconds.
  static std::atomic<uint64_t> clock{5000000};
  PortTickSetSourceForTest([] { return clock.load(); });
  {
    // This manager is made before a default source is set. Starting it without an accelerometer is
    // allowed and leaves it inactive.
    ui::MotionManager none;
    EXPECT_FALSE(none.isAccelerometerAvailable());  // a desktop has no accelerometer
    none.startAccelerometerUpdates([](const ui::Acceleration*, const std::string*) {});
    EXPECT_FALSE(none.isAccelerometerActive());
  }
  auto fake = std::make_shared<ui::FakeAccelerometer>();
  ui::MotionManager::setDefaultSource(fake);
  ui::MotionManager m;
  ASSERT_TRUE(m.isAccelerometerAvailable());
  EXPECT_DOUBLE_EQ(m.accelerometerUpdateInterval(), 0.1);
  std::vector<double> xs;
  std::vector<std::string> errors;
  m.startAccelerometerUpdates([&](const ui::Acceleration* a, const std::string* e) {
    EXPECT_TRUE(ui::RunLoop::isMainThread());
    if (a) xs.push_back(a->x);
    if (e) errors.push_back(*e);
  });
  // Two samples and an error are queued before time moves. The handler gets a sample or an error
  // as pointers and tests each before use.
  fake->push({1.05, 0, 0});
  fake->push({0, 0, -3});
  fake->pushError("sensor gone");
  // Four steps of 100 ms match the 0.1 s interval and leave one more than the three queued
  // entries. clockChangedForTest follows each move of the clock so that the loop takes notice of
  // it, and runOnce(0) does not wait in real time.
  for (int i = 0; i < 4; ++i) {
    clock += 100;
    ui::RunLoop::clockChangedForTest();
    ui::RunLoop::runOnce(0);
  }
  EXPECT_EQ(xs, (std::vector<double>{1.05, 0}));
  EXPECT_EQ(errors, (std::vector<std::string>{"sensor gone"}));
  m.stopAccelerometerUpdates();
  EXPECT_FALSE(m.isAccelerometerActive());
  // After the stop even ten intervals' worth of time, 1000 ms, must not deliver this sample, so
  // the count stays at 2.
  fake->push({2, 2, 2});
  clock += 1000;
  ui::RunLoop::clockChangedForTest();
  ui::RunLoop::runOnce(0);
  EXPECT_EQ(xs.size(), 2u);
}

TEST_F(DeviceServicesTest, SoundsAreRecordedByTheFakeBackend) {
  auto rec = std::make_shared<ui::RecordingSoundBackend>();
  ui::SoundService::setBackend(rec);
  ui::SoundService::playSystemSound(1315);
  ui::SoundService::vibrate();
  const std::string wav = home_ + "/loaded_complete.wav";
  // The length 16 is passed because the header holds zero bytes; built from the bare literal, the
  // string would end after "RIFF$", five bytes in.
  ASSERT_TRUE(testsupport::WriteFileText(wav, std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
  EXPECT_TRUE(ui::SoundService::playFile(wav));
  // The name ends in .wav but the content does not start as one, so the file is judged by its
  // bytes.
  ASSERT_TRUE(testsupport::WriteFileText(home_ + "/not.wav", "ID3 this is mp3"));
  EXPECT_FALSE(ui::SoundService::playFile(home_ + "/not.wav"));
  EXPECT_FALSE(ui::SoundService::playFile(home_ + "/missing.wav"));
  const auto ev = rec->events();
  // Five requests, three events: the file with the wrong content and the missing one return false
  // and leave no record.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].id, 1315u);
  EXPECT_EQ(ev[1].id, ui::SoundService::kVibrate);
  EXPECT_EQ(ev[2].path, wav);
}

// The desktop has no numbered tones: a number plays the resources' "system-<number>.wav" when
// there is one (a real wav), and nothing otherwise; vibration never names a file.
TEST_F(DeviceServicesTest, NumberedTonesAreTheResourcesOwnCues) {
  const std::string dir = home_ + "/resources";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(testsupport::WriteFileText(dir + "/system-1315.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
  // The name fits the pattern, so only the content can rule this file out. For 1006, looked up
  // below, there is no file at all.
  ASSERT_TRUE(testsupport::WriteFileText(dir + "/system-1016.wav", "not a wav at all"));
  ASSERT_TRUE(testsupport::WriteFileText(dir + "/system-4095.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
  ui::Bundle::main().setResourcePathForTest(dir);
  EXPECT_EQ(ui::SoundService::systemSoundFile(1315), std::filesystem::absolute(dir + "/system-1315.wav").string());
  EXPECT_EQ(ui::SoundService::systemSoundFile(1016), "") << "a file that is no wav is not played";
  EXPECT_EQ(ui::SoundService::systemSoundFile(1006), "");
  EXPECT_EQ(ui::SoundService::systemSoundFile(ui::SoundService::kVibrate), "");
  // The main bundle is shared by the process, so the directory set here must not outlast the
  // test's home.
  ui::Bundle::main().setResourcePathForTest("");
}

TEST_F(DeviceServicesTest, DeviceFactsAndAStableIdentifier) {
  EXPECT_EQ(ui::Device::model(), "Linux");
  // The platform layer's fixed version, read as a number at or above every threshold callers
  // compare it with (4.2, 5.0, 5.1, 6.0), never the kernel's release.
  EXPECT_EQ(ui::Device::systemVersion(), ui::Device::kSystemVersion);
  // stof reads the leading number and stops at a second dot: "6.1.3" would give 6.1.
  EXPECT_GE(std::stof(ui::Device::systemVersion()), 6.0f);
  const ui::ScreenSize s = ui::Device::screen();
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.scale, 2);
  const std::string id = ui::Device::identifier();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second call must give the same identifier, not a fresh random one.
  EXPECT_EQ(ui::Device::identifier(), id);
  const std::string hw = ui::Device::hardwareAddress();
  // A host may have no address to report. Otherwise 17 characters are six two-digit groups with
  // five separators, 12 + 5.
  if (!hw.empty()) {
    EXPECT_EQ(hw.size(), 17u);
  }
}

TEST_F(DeviceServicesTest, OpenURLGoesThroughTheOpenerForWebAddressesOnly) {
  std::vector<std::string> opened;
  // The opener always agrees, so a false from openURL means the address was refused before
  // reaching it.
  ui::ApplicationState::setURLOpener([&](const std::string& u) {
    opened.push_back(u);
    return true;
  });
  EXPECT_TRUE(ui::ApplicationState::openURL("https://example.com/app?id=1"));
  EXPECT_TRUE(ui::ApplicationState::openURL("http://example.com/a b"));
  EXPECT_FALSE(ui::ApplicationState::openURL("itms-apps://itunes.example/app/id1"));
  EXPECT_FALSE(ui::ApplicationState::openURL("javascript:alert(1)"));
  EXPECT_FALSE(ui::ApplicationState::openURL("file:///etc/passwd"));
  // Two of the five addresses reach the opener, in order, and the space in the second has become
  // %20 on the way.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/app?id=1", "http://example.com/a%20b"}));
  EXPECT_EQ(ui::ApplicationState::openedURLs().size(), 5u);  // every request is recorded
  ui::ApplicationState::setIdleTimerDisabled(true);
  EXPECT_TRUE(ui::ApplicationState::idleTimerDisabled());
  ui::ApplicationState::setBadgeNumber(3);
  EXPECT_EQ(ui::ApplicationState::badgeNumber(), 3);
}

}  // namespace
