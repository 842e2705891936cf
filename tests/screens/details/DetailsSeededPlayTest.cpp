// The client itself (vexo --offscreen --script) plays a film a seeding vexo-peer serves, from the
// details screen's play button: the feed double's detail feed carries the seed's link, the
// client's engine finds the seed through the query and tracker doubles of this process, and the
// player shows the film's picture and stores its position in the history record. The first run
// (resume off) plays 3 s from the start; the second (resume on) starts at the stored position.
// Both leave the player, go back and end with status 0 and no sanitizer report.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/data/AppSettings.h"
#include "app/data/FMDBTool.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "doubles/feed/FeedDouble.h"
#include "support/FilmMaker.h"
#include "ui/Paths.h"
#include "ui/view/Application.h"
#include "ui/view/Image.h"

#ifdef VEXO_PEER_BIN
#include "SeedingPeer.h"
#endif

namespace {

// Addresses of this test's own: the doubles and the seed, and the client's local film server.
constexpr const char* kServers = "127.0.0.121";
constexpr const char* kSeedIp = "127.0.0.122";
constexpr int kSeedPort = 7121;
constexpr const char* kLocalServer = "127.0.0.123:0";
constexpr int kFilmSeconds = 60;
constexpr int kStoredSecond = 20;  // where the second run resumes

// Whole seconds of a stored "H:M:S" position; -1 for anything else.
double playSeconds(const ui::Value& v) {
  const std::string* t = v.string();
  long h = 0, m = 0, s = 0;
  if (!t || std::sscanf(t->c_str(), "%ld:%ld:%ld", &h, &m, &s) != 3) return -1;
  return static_cast<double>(h * 3600 + m * 60 + s);
}

// True when the region holds more than one colour: a film's picture, not a flat fill.
bool variedRegion(const ui::Image& image, int x0, int y0, int x1, int y1) {
  const uint32_t first = image.pixel(x0, y0);
  for (int y = y0; y < y1; y += 3)
    for (int x = x0; x < x1; x += 3)
      if (image.pixel(x, y) != first) return true;
  return false;
}

class DetailsSeededPlayTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    ui::Application::initHeadless();
    AppTest::SetUp();
    if (apptest::kNoClient) GTEST_SKIP() << apptest::kNoClient;
#if !defined(VEXO_PEER_BIN)
    GTEST_SKIP() << "vexo-peer is not built";
#else
    if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
#endif
    ASSERT_TRUE(server_.Start("127.0.0.1", 0));
  }
  void TearDown() override {
#if defined(VEXO_PEER_BIN)
    peer_.reset();
#endif
    server_.Stop();
    AppTest::TearDown();
  }

  // One client run of the script with every service pointed at the doubles; its exit status.
  int run(const std::string& script) {
    const std::string h = server_.host();
    const std::string s = kServers;
    std::vector<std::string> args = apptest::feedDoubleSettings(h);
    for (const std::string& kv : {std::string(app::AppSettings::kQueryServerKey) + "=" + s + ":1865",
                                  std::string(app::AppSettings::kRegServerKey) + "=" + s + ":1863",
                                  std::string(app::AppSettings::kStunServerKey) + "=" + s + ":3478",
                                  std::string(app::AppSettings::kStatServerKey) + "=" + s + ":5699",
                                  std::string("VexoLocalHttpServer=") + kLocalServer})
      args.insert(args.end(), {"--set", kv});
    for (const char* key :
         {app::AppSettings::kUserHostKey, app::AppSettings::kRecommendHostKey, app::AppSettings::kReachabilityHostKey})
      args.insert(args.end(), {"--set", std::string(key) + "=" + h});
    // The leak check excuses what SDL keeps (its per-thread error texts of the player's threads,
    // its device lists), as the player's own tests do, and fontconfig's caches.
    return apptest::runClientScript(apptest::kClientApp, home_, home_, script, args, output_,
                                    {apptest::leakSuppressions(home_, {"libSDL2", "libfontconfig.so"})});
  }

  // Opens the film's details, plays it from FROM to TO seconds, takes a screenshot while it
  // plays, checks the resume setting and the history record, leaves the player and goes back.
  std::string playScript(const char* resume, int from, int to, const std::string& shot, const std::string& link) const {
    return "advance 5\n"
           "expect-setting playAtWhen " +
           std::string(resume) +
           "\n"
           "open-details 100001\n"
           "wait details.play 20\n"
           "advance 1\n"
           "tap details.play\n"
           "wait-playing 100001 " +
           std::to_string(from) + " " + std::to_string(to) +
           " 90\n"
           "screenshot \"" +
           shot +
           "\"\n"
           "expect-record history 100001 detailsPartName 维索\n"
           "expect-record history 100001 detailsVideoLink \"" +
           link +
           "\"\n"
           "leave-player\n"
           "advance 1\n"
           "wait details.view 10\n"
           "swipe details.view right\n"
           "advance 1\n"
           "wait-gone details.view 10\n";
  }

  void expectCleanRun(int status, const char* which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(status, 0) << output_;
    EXPECT_NE(output_.find("vexo: script passed"), std::string::npos) << output_;
    EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
  }

  // The screenshot shows the film: the middle of the screen is no flat fill.
  static void expectFilmPicture(const std::string& shot) {
    const ui::Image full = ui::Image::fromFile(shot);
    ASSERT_TRUE(full) << shot;
    const int w = full.pixelWidth(), h = full.pixelHeight();
    EXPECT_TRUE(variedRegion(full, w / 4, h / 4, 3 * w / 4, 3 * h / 4)) << "a flat screen; see " << shot;
  }

#if defined(VEXO_PEER_BIN)
  static mediatest::SeedingPeerConfig seedConfig() {
    mediatest::SeedingPeerConfig cfg;
    cfg.servers = kServers;
    cfg.seedIp = kSeedIp;
    cfg.seedPort = kSeedPort;
    cfg.uid = 4121;
    return cfg;
  }

  // Seeds a generated film of that name from a vexo-peer and serves its link as the fixture's
  // film, with resume off (the launch keeps a stored setting). Skips when no film can be made;
  // the link stays empty unless the film is seeded.
  void seedFilm(const std::string& name, std::string& link) {
    const std::string work = home_ + "/work";
    ASSERT_TRUE(ui::Paths::createFolder(work)) << work;
    const std::string film = testsupport::MakeFilm(work, name, kFilmSeconds);
    if (film.empty()) GTEST_SKIP() << "no ffmpeg to make the film";
    peer_ = std::make_unique<mediatest::SeedingPeer>(seedConfig());
    std::string why;
    ASSERT_TRUE(peer_->Seed(VEXO_PEER_BIN, work, {film}, &why)) << why;
    server_.SetLink("film", peer_->links().front());
    app::FMDBTool tool;
    tool.createPlayAtWhenTable();
    ASSERT_TRUE(tool.insertPlayAtWhenData("0"));
    link = peer_->links().front();
  }

  std::unique_ptr<mediatest::SeedingPeer> peer_;
#endif

  vexo_double::FeedDouble server_{VEXO_FEED_FIXTURES};
  std::string output_;
};

TEST_F(DetailsSeededPlayTest, PlaysTheSeededFilmThenResumesAtTheStoredPosition) {
#if defined(VEXO_PEER_BIN)
  // Resume off for the first run.
  std::string link;
  seedFilm("film.avi", link);
  if (link.empty()) return;
  const std::string shot1 = home_ + "/playing-1.png";
  expectCleanRun(run(playScript("0", 0, 3, shot1, link)), "from the start");
  expectFilmPicture(shot1);
  ui::Value record = app::RecordStore::history().record("100001");
  EXPECT_EQ(record[app::kDetailsVideoLink].stringValue(), link);
  EXPECT_EQ(record[app::kDetailsVideoName].stringValue(), "示例电影");
  const double played = playSeconds(record[app::kPlayTimeKey]);
  EXPECT_GE(played, 3) << record[app::kPlayTimeKey].stringValue();
  EXPECT_LT(played, kStoredSecond);

  // An earlier viewing stopped at 20 s; with resume on the play starts there.
  ASSERT_TRUE(app::FMDBTool().updatePlayAtWhenData("1"));
  ASSERT_TRUE(
      app::RecordStore::history().setValue("100001", app::kPlayTimeKey, "0:0:" + std::to_string(kStoredSecond)));
  const std::string shot2 = home_ + "/playing-2.png";
  expectCleanRun(run(playScript("1", kStoredSecond, kStoredSecond + 3, shot2, link)), "resumed");
  expectFilmPicture(shot2);
  record = app::RecordStore::history().record("100001");
  const double resumed = playSeconds(record[app::kPlayTimeKey]);
  EXPECT_GE(resumed, kStoredSecond + 3) << record[app::kPlayTimeKey].stringValue();
  EXPECT_LT(resumed, kFilmSeconds);
  // The feed was fetched once a run; the film's bytes came from the seed.
  EXPECT_EQ(server_.RequestsTo("/100/100001.xml").size(), 2u);
#endif
}

// An MP4 film plays on the movie path (through the client's local film server); leaving it shows
// the details screen again, which the script's last steps need to find and swipe away.
TEST_F(DetailsSeededPlayTest, PlaysAnMp4FilmOnTheMoviePathAndComesBackToTheDetails) {
#if defined(VEXO_PEER_BIN)
  std::string link;
  seedFilm("film.mp4", link);
  if (link.empty()) return;
  const std::string shot = home_ + "/playing-mp4.png";
  expectCleanRun(run(playScript("0", 0, 3, shot, link)), "the movie path");
  expectFilmPicture(shot);
  EXPECT_NE(output_.find("started on port"), std::string::npos) << "not played through the local server";
  const double played = playSeconds(app::RecordStore::history().record("100001")[app::kPlayTimeKey]);
  EXPECT_GE(played, 3);
#endif
}

}  // namespace
