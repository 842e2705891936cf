// The client itself, run headless with --script against the feed double in this process, on
// record files written beforehand: the my-videos tab shows its three lists and the storage bar; a
// swipe deletes one of two records of the same name with its own file only, and a record named
// "../x" touches nothing outside the cache folders (checked on the file system after the run);
// another site's history entry opens its page; a favourite opens its details and is deleted; the
// history and favourites lists match their reference pictures; the offline rows' state texts and
// swipe button, the edit button of the tab in each list, the rows' edit cover growing in, the
// favourites' delete cover sliding in and out, and long names on every list, in and out of edit
// mode. With a seeding vexo-peer, a history entry plays its film from the stored position.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/AppFolders.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "app/downloads/DownloadFiles.h"
#include "doubles/feed/FeedDouble.h"
#include "support/FilmMaker.h"
#include "ui/Paths.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

ui::Dictionary download(const std::string& name, const std::string& link, int percent, const char* action) {
  return ui::Dictionary{{app::kDetailsVideoName, name},
                        {app::kDetailsVideoLink, link},
                        {app::kDetailsVideoCompletePercent, percent},
                        {app::kDetailsVideoIsDownLoad, "0"},
                        {app::kDetailsVideoIsAction, action},
                        {app::kDetailsVideoDownloadSpeed, "0KB/s"},
                        {app::kDetailsVideoSize, "2097152"},
                        {app::kDetailsVideoDate, ui::Date{1000}}};
}

ui::Dictionary historyRecord(const std::string& name, const std::string& link, const char* position, const char* part,
                             double date) {
  ui::Dictionary r{{app::kDetailsVideoName, name},
                   {app::kDetailsVideoLink, link},
                   {app::kDetailsPartName, part},
                   {app::kDetailsVideoDate, ui::Date{date}},
                   {app::kCategoryVideoUseDivideKey, false}};
  if (position) r.set(app::kPlayTimeKey, position);
  return r;
}

class MyVideosScriptTest : public apptest::AppTest {
 protected:
  static constexpr int kTolerance = 24;
  static constexpr double kAllowedFraction = 0.01;
  static constexpr double kStrictFraction = 0.002;

  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
#if defined(VEXO_PEER_BIN)
    peer_.reset();
#endif
    server_.Stop();
    AppTest::TearDown();
  }

  int run(const std::string& script, std::vector<std::string> extra = {}) {
    const std::string h = server_.host();
    std::vector<std::string> args = apptest::feedDoubleSettings(h, "wifi");
    for (const char* key :
         {app::AppSettings::kUserHostKey, app::AppSettings::kRecommendHostKey, app::AppSettings::kReachabilityHostKey})
      args.insert(args.end(), {"--set", std::string(key) + "=" + h});
    args.insert(args.end(), extra.begin(), extra.end());
    return apptest::runClientScript(apptest::kClientApp, home_, home_, script, args, output_,
                                    {apptest::leakSuppressions(home_, {"libSDL2", "libfontconfig.so"})});
  }
  void expectCleanRun(int status) {
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  }
  // The screenshot at half size against the reference over the rows only, from the top to
  // bottom points down: the storage bar under the offline list tells this machine's disk.
  void expectRowsLookLike(const std::string& shot, const std::string& name, int bottom) {
    const ui::Image full = ui::Image::fromFile(shot);
    ASSERT_TRUE(full) << shot;
    const ui::Image half = full.scaledToPixels(320, 480);
    const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/myvideos/reference/" + name;
    if (apptest::updatingReferences()) {
      ASSERT_TRUE(half.writePNG(reference)) << reference;
      return;
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_TRUE(expected) << "missing " << reference << " (VEXO_UPDATE_REFERENCE=1 writes it)";
    int differing = 0;
    for (int y = 0; y < bottom; ++y) {
      for (int x = 0; x < 320; ++x) {
        const uint32_t a = half.pixel(x, y), b = expected.pixel(x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
          if (d > kTolerance || d < -kTolerance) {
            ++differing;
            break;
          }
        }
      }
    }
    EXPECT_LE(differing, static_cast<int>(kStrictFraction * 320 * bottom))
        << differing << " pixels differ from " << reference << "; see " << shot;
  }
  // One row on each list: offline.row.21, history.row.100001 and collection.row.400002.
  void oneRecordOnEachList() {
    ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
        "21", download("暂停的片", "http://" + server_.host() + "/media/one.mp4", 40, "0")));
    ASSERT_TRUE(app::RecordStore::history().replaceRecord(
        "100001", historyRecord("示例电影", "vxfilm://hashid=" + std::string(32, 'Q') + "|size=10|name=q.mp4", "0:0:20",
                                "维索", 300)));
    ASSERT_TRUE(app::RecordStore::collection().replaceRecord(
        "400002", ui::Dictionary{{app::kDetailsVideoName, "另一部"}, {app::kDetailsVideoGrade, "2.000000"}}));
  }
  void expectLooksLike(const std::string& shot, const std::string& name) {
    const ui::Image full = ui::Image::fromFile(shot);
    ASSERT_TRUE(full) << shot;
    ASSERT_EQ(full.pixelWidth(), 640);
    const std::string reference = std::string(VEXO_SOURCE_DIR) + "/tests/screens/myvideos/reference/" + name;
    apptest::expectMatchesReference(shot, reference, kTolerance, kAllowedFraction);
  }

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::string output_;
#if defined(VEXO_PEER_BIN)
  std::unique_ptr<mediatest::SeedingPeer> peer_;
#endif
};

TEST_F(MyVideosScriptTest, ListsSwipesPagesAndDetailsThroughTheClient) {
  const std::string caches = app::AppFolders::cachePath();
  ASSERT_TRUE(ui::Paths::createFolder(caches));
  const std::string url = "http://" + server_.host() + "/media/one.mp4";
  const std::string film = "vxfilm://hashid=" + std::string(32, 'Q') + "|size=10|name=q.mp4";
  app::RecordStore downloads = app::RecordStore::downloads();
  ASSERT_TRUE(downloads.replaceRecord("21", download("同名", url, 40, "0")));
  ASSERT_TRUE(downloads.replaceRecord("22", download("同名", film, 40, "0")));
  ASSERT_TRUE(downloads.replaceRecord("23", download("../x", url, 40, "0")));
  const std::string own = app::DownloadFiles::httpOutputPath("同名", url);
  const std::string dotted = app::DownloadFiles::httpOutputPath("../x", url);
  for (const std::string& p : {own, own + ".st", dotted, caches + "/../x", caches + "/../../x"})
    ASSERT_TRUE(uitest::writeBytes(p, "bytes")) << p;
  const std::string page = "http://" + server_.host() + "/site/play/7.html";
  app::RecordStore history = app::RecordStore::history();
  ASSERT_TRUE(history.replaceRecord("100001", historyRecord("示例电影", film, "0:0:20", "维索", 300)));
  ASSERT_TRUE(history.replaceRecord("400002", historyRecord("外站的片", page, nullptr, "乐视", 400)));
  ASSERT_TRUE(history.replaceRecord("123456", historyRecord("看完的片", film, "Tail", "维索", 200)));
  app::RecordStore collection = app::RecordStore::collection();
  ASSERT_TRUE(collection.replaceRecord(
      "100001", ui::Dictionary{{app::kDetailsVideoName, "示例电影"}, {app::kDetailsVideoGrade, "4.500000"}}));
  ASSERT_TRUE(collection.replaceRecord(
      "400002", ui::Dictionary{{app::kDetailsVideoName, "另一部"}, {app::kDetailsVideoGrade, "2.000000"}}));
  const std::string historyShot = home_ + "/client-history.png", collectionShot = home_ + "/client-collection.png";
  const std::string script =
      "advance 5\n"
      "tap tab.myvideo\n"
      "advance 1\n"
      "wait offline.row.21 10\n"
      "wait myvideos.storage 5\n"
      "wait offline.row.23 5\n"
      // One of the two records named alike goes by a swipe, with its own file.
      "swipe offline.row.21 left\n"
      "advance 1\n"
      "tap-text 删除\n"
      "advance 1\n"
      "wait-gone offline.row.21 5\n"
      "wait offline.row.22 5\n"
      "swipe offline.row.23 left\n"
      "advance 1\n"
      "tap-text 删除\n"
      "advance 1\n"
      "wait-gone offline.row.23 5\n"
      "expect-record downloads 22\n"
      "expect-no-record downloads 21\n"
      // The history, newest first, and another site's page.
      "tap myvideos.segment.history\n"
      "advance 1\n"
      "wait history.row.100001 5\n"
      "wait-gone myvideos.storage 5\n"
      "expect-text history.detail.100001 \"观看至:  0:0:20\"\n"
      "expect-text history.detail.123456 观看完毕\n"
      "advance 2\n"
      "screenshot \"" +
      historyShot +
      "\"\n"
      "tap history.play.400002\n"
      "advance 1\n"
      "wait html5.web 10\n"
      "tap html5.back\n"
      "advance 1\n"
      "wait-gone html5.web 10\n"
      // The favourites: a tap opens the details, a swipe deletes one.
      "tap myvideos.segment.collection\n"
      "advance 1\n"
      "wait collection.row.400002 5\n"
      "advance 2\n"
      "screenshot \"" +
      collectionShot +
      "\"\n"
      "tap collection.row.400002\n"
      "advance 1\n"
      "wait details.view 10\n"
      "swipe details.view right\n"
      "advance 1\n"
      "wait-gone details.view 10\n"
      "wait collection.row.400002 5\n"
      "swipe collection.row.400002 left\n"
      "advance 1\n"
      "tap-text 删除\n"
      "advance 1\n"
      "wait-gone collection.row.400002 5\n"
      "expect-no-record collection 400002\n"
      "expect-record collection 100001\n";
  expectCleanRun(run(script));
  // The files: the swiped record's own output and state file went; the other record's engine
  // data was asked for nothing; nothing outside the Caches folder moved.
  EXPECT_FALSE(exists(own));
  EXPECT_FALSE(exists(own + ".st"));
  EXPECT_FALSE(exists(dotted));
  EXPECT_TRUE(exists(caches + "/../x"));
  EXPECT_TRUE(exists(caches + "/../../x"));
  EXPECT_TRUE(downloads.record("22").dictionary());
  EXPECT_FALSE(server_.RequestsTo("/site/play/7.html").empty());
  EXPECT_FALSE(server_.RequestsTo("/400/400002.xml").empty());
  expectLooksLike(historyShot, "client-history.png");
  expectLooksLike(collectionShot, "client-collection.png");
  if (apptest::updatingReferences()) GTEST_SKIP() << "references written";
}

// The offline list as a user meets it: an engine transfer resumed by a tap that has had no byte
// yet says so ("0KB/s", not an empty state); a row's swipe button keeps clear of its progress bar;
// a rightward swipe puts the button away.
TEST_F(MyVideosScriptTest, TheOfflineRowsTellARunningItemAndTheSwipeButtonKeepsClear) {
  app::RecordStore downloads = app::RecordStore::downloads();
  ui::Dictionary waiting =
      download("示例电影", "vxfilm://hashid=" + std::string(32, 'Q') + "|size=1000000|name=q.mp4", 10, "0");
  waiting.set(app::kDetailsVideoDownloadSpeed, "");
  waiting.set(app::kDetailsVideoSize, "1000000");
  ASSERT_TRUE(downloads.replaceRecord("100001", waiting));
  ASSERT_TRUE(
      downloads.replaceRecord("21", download("暂停的片", "http://" + server_.host() + "/media/one.mp4", 40, "0")));
  ui::Dictionary done = download("完成的片", "http://" + server_.host() + "/media/two.mp4", 100, "1");
  ASSERT_TRUE(downloads.replaceRecord("22", done));
  const std::string swiped = home_ + "/offline-swiped.png", closed = home_ + "/offline-closed.png";
  const std::string script =
      "advance 5\n"
      "tap tab.myvideo\n"
      "advance 1\n"
      "wait offline.row.100001 10\n"
      // The paused engine item goes on; with no peer it has had nothing yet.
      "tap offline.row.100001\n"
      "advance 2\n"
      "advance 2\n"
      "wait-text 0KB/s 10\n"
      "expect-text offline.state.100001 0KB/s\n"
      "expect-width-ratio offline.bar.21 offline.row.21 0.641\n"
      "swipe offline.row.21 left\n"
      "advance 1\n"
      "wait-text 删除 5\n"
      "expect-width-ratio offline.bar.21 offline.row.21 0.378\n"
      "screenshot \"" +
      swiped +
      "\"\n"
      "swipe offline.row.21 right\n"
      "advance 1\n"
      "expect-width-ratio offline.bar.21 offline.row.21 0.641\n"
      "screenshot \"" +
      closed + "\"\n";
  expectCleanRun(run(script));
  // The three rows, under the navigation bar.
  expectRowsLookLike(swiped, "client-offline-swiped.png", 364);
  expectRowsLookLike(closed, "client-offline-closed.png", 364);
  if (apptest::updatingReferences()) GTEST_SKIP() << "references written";
}

// The tab's edit button turns the edit mode of the list shown on and off, in each of the three
// lists; it reads "完成" while the list edits.
TEST_F(MyVideosScriptTest, TheEditButtonReachesEachListsEditMode) {
  ASSERT_NO_FATAL_FAILURE(oneRecordOnEachList());
  const std::string offline = home_ + "/edit-offline.png", history = home_ + "/edit-history.png",
                    collection = home_ + "/edit-collection.png", left = home_ + "/edit-left.png";
  const std::string script =
      "advance 5\n"
      "tap tab.myvideo\n"
      "advance 1\n"
      "wait offline.row.21 10\n"
      "tap myvideos.edit\n"
      "advance 1\n"
      "screenshot \"" +
      offline +
      "\"\n"
      "tap myvideos.edit\n"
      "advance 1\n"
      "screenshot \"" +
      left +
      "\"\n"
      "tap myvideos.segment.history\n"
      "advance 1\n"
      "wait history.row.100001 5\n"
      "tap myvideos.edit\n"
      "advance 1\n"
      "screenshot \"" +
      history +
      "\"\n"
      "tap myvideos.segment.collection\n"
      "advance 1\n"
      "wait collection.row.400002 5\n"
      "tap myvideos.edit\n"
      "advance 1\n"
      "screenshot \"" +
      collection + "\"\n";
  expectCleanRun(run(script));
  expectRowsLookLike(offline, "client-edit-offline.png", 164);
  expectRowsLookLike(left, "client-edit-left.png", 164);
  expectLooksLike(history, "client-edit-history.png");
  expectLooksLike(collection, "client-edit-collection.png");
  if (apptest::updatingReferences()) GTEST_SKIP() << "references written";
}

// Entering edit mode, each list's rows grow their edit cover over a fifth of a second from the
// background's left edge to the 15-point strip it fills: half of it a tenth of a second in (the
// curve eases in and out alike), all of it at the end.
TEST_F(MyVideosScriptTest, TheEditCoverGrowsOverAFifthOfASecond) {
  ASSERT_NO_FATAL_FAILURE(oneRecordOnEachList());
  const std::string growing = home_ + "/edit-growing.png";
  // 7.5 and 15 points of a 320-point row.
  const auto grows = [](const std::string& row, const std::string& shot) {
    return "tap myvideos.edit\n"
           "advance 0.1\n"
           "expect-width-ratio " + row + ".editcover " + row + " 0.0234\n" +
           (shot.empty() ? std::string() : "screenshot \"" + shot + "\"\n") +
           "advance 0.15\n"
           "expect-width-ratio " + row + ".editcover " + row + " 0.0469\n"
           "tap myvideos.edit\n"
           "advance 1\n"
           "wait-gone " + row + ".editcover 2\n";
  };
  const std::string script = "advance 5\n"
                             "tap tab.myvideo\n"
                             "advance 1\n"
                             "wait offline.row.21 10\n" +
                             grows("offline.row.21", "") +
                             "tap myvideos.segment.history\n"
                             "advance 1\n"
                             "wait history.row.100001 5\n" +
                             grows("history.row.100001", "") +
                             "tap myvideos.segment.collection\n"
                             "advance 1\n"
                             "wait collection.row.400002 5\n" +
                             grows("collection.row.400002", growing);
  expectCleanRun(run(script));
  expectRowsLookLike(growing, "client-edit-growing.png", 164);
  if (apptest::updatingReferences()) GTEST_SKIP() << "references written";
}

// A swipe's delete confirmation lays a delete cover under the row's delete button: on the
// favourites list it slides in from the row's right edge over a fifth of a second (half of its 80
// points a tenth of a second in) and back out, and is gone once it has; the offline and history
// rows place theirs at once. The script's swipe is taken for one at the second of its six moves,
// a tenth of a second before the step ends, so the cover is half-way in when the step is done.
TEST_F(MyVideosScriptTest, TheFavouritesDeleteCoverSlidesInAndOutTheOthersComeAtOnce) {
  ASSERT_NO_FATAL_FAILURE(oneRecordOnEachList());
  // 40 and 80 points of a 320-point row.
  const auto atOnce = [](const std::string& row) {
    return "swipe " + row + " left\n"
           "expect-width-ratio " + row + ".deletecover " + row + " 0.25\n"
           "swipe " + row + " right\n"
           "wait-gone " + row + ".deletecover 1\n"
           "advance 1\n";
  };
  const std::string row = "collection.row.400002";
  const std::string script = "advance 5\n"
                             "tap tab.myvideo\n"
                             "advance 1\n"
                             "wait offline.row.21 10\n" +
                             atOnce("offline.row.21") +
                             "tap myvideos.segment.history\n"
                             "advance 1\n"
                             "wait history.row.100001 5\n" +
                             atOnce("history.row.100001") +
                             "tap myvideos.segment.collection\n"
                             "advance 1\n"
                             "wait " + row + " 5\n"
                             "swipe " + row + " left\n"
                             "expect-width-ratio " + row + ".deletecover " + row + " 0.125\n"
                             "advance 0.1\n"
                             "expect-width-ratio " + row + ".deletecover " + row + " 0.25\n"
                             "swipe " + row + " right\n"
                             "advance 0.15\n"
                             "wait-gone " + row + ".deletecover 1\n"
                             "expect-record collection 400002\n";
  expectCleanRun(run(script));
}

// Long names on the three lists, in and out of edit mode: a long series name loses its middle,
// so two episodes of one series still read as ".12" and ".13", and the name narrows with the
// row's content in edit mode and under a swipe's delete button instead of running past the
// row's edge. A grade above 5 draws its stars past the grey bar.
TEST_F(MyVideosScriptTest, LongNamesKeepTheirEndsInsideTheRowOnEveryList) {
  const std::string series = "甄嬛传之四十五集长剧后宫风云";
  const std::string url = "http://" + server_.host() + "/media/one.mp4";
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("21", download(series + ".12", url, 40, "0")));
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("22", download(series + ".13", url, 100, "1")));
  const std::string link = "vxfilm://hashid=" + std::string(32, 'Q') + "|size=10|name=q.mp4";
  ASSERT_TRUE(app::RecordStore::history().replaceRecord(
      "10000112", historyRecord(series + ".12", link, "0:0:20", "维索", 300)));
  ASSERT_TRUE(app::RecordStore::history().replaceRecord(
      "10000113", historyRecord(series + ".13", link, "Tail", "维索", 200)));
  ASSERT_TRUE(app::RecordStore::collection().replaceRecord(
      "100001", ui::Dictionary{{app::kDetailsVideoName, series + "之大结局"}, {app::kDetailsVideoGrade, "7.000000"}}));
  ASSERT_TRUE(app::RecordStore::collection().replaceRecord(
      "400002", ui::Dictionary{{app::kDetailsVideoName, "另一部"}, {app::kDetailsVideoGrade, "2.000000"}}));
  const std::vector<std::string> shots = {"long-offline",         "long-offline-edit", "long-history",
                                          "long-history-edit",    "long-collection",   "long-collection-edit",
                                          "long-collection-swiped"};
  const auto shot = [this](const std::string& name) { return "screenshot \"" + home_ + "/" + name + ".png\"\n"; };
  const auto inAndOut = [&](const std::string& list, const std::string& firstRow) {
    return "wait " + firstRow + " 10\n"
           "advance 1\n" +
           shot("long-" + list) +
           "tap myvideos.edit\n"
           "advance 1\n" +
           shot("long-" + list + "-edit") +
           "tap myvideos.edit\n"
           "advance 1\n";
  };
  const std::string script = "advance 5\n"
                             "tap tab.myvideo\n"
                             "advance 1\n" +
                             inAndOut("offline", "offline.row.22") +
                             "tap myvideos.segment.history\n"
                             "advance 1\n" +
                             inAndOut("history", "history.row.10000113") +
                             "tap myvideos.segment.collection\n"
                             "advance 1\n" +
                             inAndOut("collection", "collection.row.400002") +
                             "swipe collection.row.100001 left\n"
                             "advance 1\n"
                             "wait-text 删除 5\n" +
                             shot("long-collection-swiped");
  expectCleanRun(run(script));
  // The two rows under the navigation bar, strictly: a name cut elsewhere or a row's worth of
  // stars is a few hundred pixels.
  for (const std::string& name : shots) {
    SCOPED_TRACE(name);
    expectRowsLookLike(home_ + "/" + name + ".png", "client-" + name + ".png", 264);
  }
  if (apptest::updatingReferences()) GTEST_SKIP() << "references written";
}

// The client plays a history entry's film, which a seeding vexo-peer serves, from its stored
// position; then downloads the same film from the offline list's queue and plays the finished
// item from its row, again from the position the history record keeps.
TEST_F(MyVideosScriptTest, AHistoryEntryPlaysItsSeededFilmFromTheStoredPosition) {
#if !defined(VEXO_PEER_BIN)
  GTEST_SKIP() << "vexo-peer is not built";
#else
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string work = home_ + "/work";
  ASSERT_TRUE(ui::Paths::createFolder(work));
  const std::string film = testsupport::MakeFilm(work, "film.avi", 60);
  if (film.empty()) GTEST_SKIP() << "no ffmpeg to make the film";
  const mediatest::SeedingPeerConfig cfg = mediatest::SeedingPeerConfig::OnNet(131);
  peer_ = std::make_unique<mediatest::SeedingPeer>(cfg);
  std::string why;
  ASSERT_TRUE(peer_->Seed(VEXO_PEER_BIN, work, {film}, &why)) << why;
  const std::string link = peer_->links().front();
  app::FMDBTool tool;
  tool.createPlayAtWhenTable();
  ASSERT_TRUE(tool.insertPlayAtWhenData("1"));
  ASSERT_TRUE(
      app::RecordStore::history().replaceRecord("100001", historyRecord("示例电影", link, "0:0:20", "维索", 300)));
  // The same film queued for offline viewing behind a paused item of another film.
  ui::Dictionary queued = download("示例电影", link, 0, "1");
  queued.remove(app::kDetailsVideoDownloadSpeed);
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord("100001", queued));
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
      "99", download("旧片", "vxfilm://hashid=" + std::string(32, 'C') + "|size=10|name=old.mp4", 0, "0")));
  const std::string s = cfg.servers;
  std::vector<std::string> extra;
  for (const std::string& kv : {std::string(app::AppSettings::kQueryServerKey) + "=" + s + ":1865",
                                std::string(app::AppSettings::kRegServerKey) + "=" + s + ":1863",
                                std::string(app::AppSettings::kStunServerKey) + "=" + s + ":3478",
                                std::string(app::AppSettings::kStatServerKey) + "=" + s + ":5699",
                                std::string("VexoLocalHttpServer=127.0.0.133:0")})
    extra.insert(extra.end(), {"--set", kv});
  const std::string script =
      "advance 5\n"
      "expect-setting playAtWhen 1\n"
      "tap tab.myvideo\n"
      "advance 1\n"
      "tap myvideos.segment.history\n"
      "advance 1\n"
      "wait history.row.100001 5\n"
      "expect-text history.detail.100001 \"观看至:  0:0:20\"\n"
      "tap history.play.100001\n"
      "wait-playing 100001 20 23 90\n"
      "leave-player\n"
      "advance 1\n"
      "wait history.row.100001 10\n"
      // The offline list: deleting the paused item moves the queue on; the film arrives from the
      // seed, and a tap on its finished row plays it from the position the history keeps.
      "tap myvideos.segment.offline\n"
      "advance 1\n"
      "wait offline.row.99 5\n"
      "expect-text offline.state.100001 排队等待\n"
      "swipe offline.row.99 left\n"
      "advance 1\n"
      "tap-text 删除\n"
      "advance 1\n"
      "wait-gone offline.row.99 5\n"
      "wait-text 任务完成 120\n"
      // The row starts its film a second after the tap: the clock moves on in a step of its own.
      "tap offline.row.100001\n"
      "advance 2\n"
      "wait-playing 100001 23 26 90\n"
      "leave-player\n"
      "advance 2\n"
      "wait offline.row.100001 10\n";
  expectCleanRun(run(script, extra));
  const ui::Value stored = app::RecordStore::history().record("100001");
  const std::string* position = stored[app::kPlayTimeKey].string();
  ASSERT_TRUE(position);
  long h = 0, m = 0, sec = 0;
  ASSERT_EQ(std::sscanf(position->c_str(), "%ld:%ld:%ld", &h, &m, &sec), 3) << *position;
  EXPECT_GE(h * 3600 + m * 60 + sec, 26) << *position;
  EXPECT_LT(h * 3600 + m * 60 + sec, 60) << *position;
#endif
}

// One my-videos badge. A paused download resumed while the tab shows no badge ends; the stored row
// stays "0". Two episodes queued from the picker then show 2 (the row plus two); swiping the
// waiting one away leaves 1, and every list and tab shows that figure, the one the settings
// database keeps.
TEST_F(MyVideosScriptTest, TheBadgeShowsOneFigureOnEveryListAndTabAfterADeletion) {
  ASSERT_TRUE(app::RecordStore::downloads().replaceRecord(
      "21", download("暂停的片", "http://" + server_.host() + "/banner/default.png", 0, "0")));
  // The same figure on the tab bar and in the settings database.
  const auto badge = [](const char* n) {
    return std::string("expect-text tab.myvideo.badge ") + n + "\nexpect-setting badge " + n + "\n";
  };
  std::string script =
      "advance 5\n"
      "tap tab.myvideo\n"
      "advance 1\n"
      "tap myvideos.segment.offline\n"
      "advance 1\n"
      "wait offline.row.21 5\n"
      "tap offline.row.21\n"
      "advance 1\n"
      "wait-text 任务完成 60\n"
      "expect-setting badge 0\n"
      "tap tab.hot\n"
      "advance 1\n"
      "wait hot.item.200045 20\n"
      "advance 2\n"
      "tap hot.item.200045\n"
      "advance 1\n"
      "wait details.download 20\n"
      "wait-text 大陆 20\n"
      "advance 1\n"
      "tap details.download\n"
      "advance 2\n"
      "tap-text 3\n"
      "tap-text 5\n"
      "tap download.confirm\n"
      "advance 3\n"
      "expect-record downloads 2000453\n"
      "expect-record downloads 2000455\n"
      "expect-setting badge 2\n"
      "swipe download.view right\n"
      "advance 1\n"
      "wait details.view 5\n"
      "swipe details.view right\n"
      "advance 1\n"
      "wait-gone details.view 5\n" +
      badge("2") +
      "tap tab.myvideo\n"
      "advance 1\n"
      "tap myvideos.segment.offline\n"
      "advance 1\n"
      "wait offline.row.2000455 5\n"
      "expect-text offline.state.2000455 排队等待\n"
      "swipe offline.row.2000455 left\n"
      "advance 1\n"
      "tap-text 删除\n"
      "advance 1\n"
      "wait-gone offline.row.2000455 5\n"
      "expect-no-record downloads 2000455\n" +
      badge("1");
  for (const char* step : {"tap myvideos.segment.history", "tap myvideos.segment.collection",
                           "tap myvideos.segment.offline", "tap tab.hot", "tap tab.category", "tap tab.find",
                           "tap tab.more", "tap tab.myvideo", "tap myvideos.segment.history"}) {
    script += std::string(step) + "\nadvance 2\n" + badge("1");
  }
  expectCleanRun(run(script));
}

}  // namespace
