// The offline-download scheduler on the real downloaders, on the real clock: two HTTP items
// fetched in queue order from the HTTP range double, and a film fetched through this process's
// engine from a seeding vexo-peer; every file byte-identical to its source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "DownloadTestSupport.h"
#include "app/shell/AppDelegate.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/shell/StatusBarToast.h"
#include "doubles/httprange/HttpRangeDouble.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "support/ByteFiles.h"
#include "ui/DispatchQueue.h"
#include "ui/Motion.h"
#include "ui/NotificationCenter.h"
#include "ui/Paths.h"
#include "ui/Reachability.h"
#include "ui/RunLoop.h"
#include "ui/Sound.h"
#include "ui/UserDefaults.h"

#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

namespace app {
namespace {

using apptest::NullEngine;

ui::Dictionary queued(const std::string& name, const std::string& link) { return apptest::downloadRecord(name, link); }

class DownloadSchedulerEndToEndTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    // The launch's version check goes to a closed loopback port, never out.
    ui::UserDefaults::standard().set(AppSettings::kCatalogueHostKey, "127.0.0.1:9");
    ui::Application::shared().resetForTest();
    ui::Reachability::setSource(std::make_shared<apptest::WiFiReachability>());
    ui::MotionManager::setDefaultSource(nullptr);
    ui::SoundService::setBackend(sounds_);
    ui::Paths::ensureFolders();
    // Each note is the notification's name, followed by a space and the video id when it carries
    // user info: "videoDetailsFinishedBtnNotify 100" for one film, the bare name when there is
    // none.
    for (const char* name : {kVideoDetailsFinishedBtnNotify, kOffLineAllFinishNotify}) {
      observation_.observe(name, [this](const ui::Notification& n) {
        notes_.push_back(n.name + (n.userInfo.isNull() ? "" : " " + n.userInfo[kDetailsVideoIDStr].stringValue()));
      });
    }
  }

  void TearDown() override {
    // Null when a test was skipped or failed before launch(), so there is then nothing to stop or
    // detach.
    if (d_) {
      d_->exitCurrentThread();
      if (d_->window) {
        d_->window->setRootViewController(nullptr);
        d_->window->setHidden(true);
      }
    }
    ui::Application::shared().resetForTest();
    ui::Application::shared().setDelegate(nullptr);
    d_.reset();
    EXPECT_TRUE(ui::DispatchQueue::waitForIdle(30));
    // The condition is never true, so this pumps the run loop for the full 0.1 s.
    ui::RunLoop::runUntil([] { return false; }, 0.1);
    ui::SoundService::setBackend(nullptr);
    ui::Reachability::setSource(nullptr);
    AppTest::TearDown();
  }

  // The delegate gets its engine control before the application launches it. An ASSERT in here
  // returns from this function only, not from the calling test.
  void launch() {
    d_ = std::make_shared<AppDelegate>();
    d_->setEngineControl(std::make_shared<NullEngine>());
    ui::Application::shared().setDelegate(d_);
    ui::Application::shared().launch();
    ASSERT_TRUE(ui::DispatchQueue::waitForIdle(30));
    // Toasts as diagnostic lines: no label animations outlive the test.
    StatusBarToast::setPresenter(nullptr);
  }

  // Looks at the last note only, and needs the bare name: an all-finished notification with user
  // info would have an id appended and not match. False when the time runs out first.
  bool allFinished(double seconds) {
    return ui::RunLoop::runUntil([this] { return !notes_.empty() && notes_.back() == kOffLineAllFinishNotify; },
                                 seconds);
  }

  std::string caches(const std::string& name) { return Utilities::changeFilePathToSandbox() + "/" + name; }

  std::shared_ptr<ui::RecordingSoundBackend> sounds_ = std::make_shared<ui::RecordingSoundBackend>();
  ui::ScopedObservation observation_;
  // Notes in the order they were delivered.
  std::vector<std::string> notes_;
  std::shared_ptr<AppDelegate> d_;
};

TEST_F(DownloadSchedulerEndToEndTest, HttpItemsComeFromTheRangeServerInQueueOrder) {
  vexo_double::CHttpRangeDouble server;
  ASSERT_TRUE(server.Start());
  // 786509 and 524293 bytes: neither is a multiple of 262144, so both files end in a short
  // remainder.
  const uint64_t sizes[] = {3 * 262144 + 77, 2 * 262144 + 5};
  server.AddContent("/films/a.mp4", vexo_double::GeneratedContent(sizes[0], 11));
  server.AddContent("/films/b.mp4", vexo_double::GeneratedContent(sizes[1], 12));
  launch();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("100", queued("电影甲.mp4", server.Url("/films/a.mp4"))));
  // Item 99 is only put in the store and never requested here, so its finish note shows that the
  // scheduler went on to it by itself after 100.
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("99", queued("电影乙.mp4", server.Url("/films/b.mp4"))));
  d_->startOffLineDownLoad(apptest::downloadRequest("100", "电影甲.mp4", server.Url("/films/a.mp4")));
  ASSERT_TRUE(allFinished(60));
  // The whole list is compared, so a repeated, missing or swapped note fails.
  EXPECT_EQ(notes_, (std::vector<std::string>{"videoDetailsFinishedBtnNotify 100", "videoDetailsFinishedBtnNotify 99",
                                              kOffLineAllFinishNotify}));
  const char* names[] = {"电影甲.mp4", "电影乙.mp4"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const testsupport::Bytes got = testsupport::ReadFileBytes(caches(names[i]));
    testsupport::Bytes want(sizes[i]);
    // Seeds 11 and 12 again, as given to GeneratedContent for the two files above.
    vexo_double::FillPattern(11 + static_cast<uint64_t>(i), 0, want.data(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_FALSE(testsupport::FileExists(caches(std::string(names[i]) + ".st")));
  }
  const ui::Value a = RecordStore::downloads().record("100");
  // Compared as text: an HTTP item ends at "100.0", while the engine's film below ends at
  // "100.000000".
  EXPECT_EQ(a[kDetailsVideoCompletePercent].stringValue(), "100.0");
  EXPECT_EQ(a[kDetailsVideoSize].stringValue(), std::to_string(sizes[0]));
  EXPECT_EQ(a[kDetailsVideoIsDownLoad].stringValue(), "0");
  server.Stop();
}

TEST_F(DownloadSchedulerEndToEndTest, AMissingHttpFileIsReportedAndLeftPaused) {
  vexo_double::CHttpRangeDouble server;
  ASSERT_TRUE(server.Start());
  launch();
  const std::string link = server.Url("/films/missing.mp4");
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("5", queued("缺失", link)));
  d_->startOffLineDownLoad(apptest::downloadRequest("5", "缺失", link));
  // A failed item posts no finish note, so allFinished() would only time out; the wait is on the
  // delegate's isOK turning false.
  ASSERT_TRUE(ui::RunLoop::runUntil([this] { return !d_->isOK; }, 30));
  const ui::Value r = RecordStore::downloads().record("5");
  EXPECT_EQ(r[kDetailsVideoIsDownLoad].stringValue(), "0");
  EXPECT_EQ(r[kDetailsVideoIsAction].stringValue(), "0");
  EXPECT_TRUE(notes_.empty());
  server.Stop();
}

TEST_F(DownloadSchedulerEndToEndTest, FilmComesThroughTheEngineFromASeedingPeer) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not part of this build";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string work = home_ + "/work";
  ASSERT_TRUE(ui::Paths::createFolder(work));
  mediatest::SeedingPeer peer(mediatest::SeedingPeerConfig::OnNet(51));
  std::string why;
  const testsupport::Bytes film = peer.SeedRandomFilm(VEXO_PEER_BIN, work, 5 * 262144 + 1234, 77, &why);
  ASSERT_FALSE(film.empty()) << why;
  const std::string link = peer.links()[0];
  ASSERT_FALSE(link.empty());
  // The engine is started here and not by the delegate, which launch() gives a NullEngine; it has
  // to be up before the download is requested.
  ASSERT_TRUE(peer.StartEngine(home_, &why)) << why;
  launch();
  ASSERT_TRUE(RecordStore::downloads().replaceRecord("7", queued("影片", link)));
  d_->startOffLineDownLoad(apptest::downloadRequest("7", "影片", link));
  // Read right after the start call, which must have set it by the time it returns; the copy later
  // finds both the engine's session and the finished file.
  const std::string hash = d_->videoHashName;
  ASSERT_EQ(hash.size(), 32u);
  ASSERT_TRUE(allFinished(120));
  EXPECT_EQ(notes_.front(), "videoDetailsFinishedBtnNotify 7");
  const ui::Value r = RecordStore::downloads().record("7");
  EXPECT_EQ(r[kDetailsVideoCompletePercent].stringValue(), "100.000000");
  EXPECT_EQ(r[kDetailsVideoSize].stringValue(), std::to_string(film.size()));
  // The finished film's engine task ends and its file stays, whole.
  ASSERT_TRUE(ui::RunLoop::runUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(hash) == nullptr; }, 30));
  // The engine's file is named after the hash, not after the record's name as the HTTP files are.
  EXPECT_TRUE(testsupport::ReadFileBytes(caches(hash + ".mp4")) == film);
  peer.StopEngine();
#endif
}

}  // namespace
}  // namespace app
