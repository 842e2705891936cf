// The client itself (vexo --offscreen --script) plays the own source's plain HTTP films, served by
// an HTTP file server of this process: the details screen's play button plays the one-link film
// and an episode button of the grid plays its episode, each into the player (no web page), and
// the client ends with status 0 and no sanitizer report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FeedClientScriptTest.h"
#include "app/data/RecordKeys.h"
#include "app/data/RecordStore.h"
#include "doubles/feed/FeedDouble.h"
#include "doubles/httprange/HttpRangeDouble.h"
#include "support/FilmMaker.h"
#include "ui/Paths.h"

namespace {

constexpr int kFilmSeconds = 20;

class DetailsHttpFilmTest : public apptest::FeedClientScriptTest {
 protected:
  void SetUp() override {
    FeedClientScriptTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string work = home_ + "/work";
    ASSERT_TRUE(ui::Paths::createFolder(work)) << work;
    const std::string film = testsupport::MakeFilm(work, "film.avi", kFilmSeconds);
    if (film.empty()) GTEST_SKIP() << "no ffmpeg to make the film";
    films_.AddContent("/films/film.avi", vexo_double::FileContent(film));
    ASSERT_TRUE(films_.Start());
    // The one-link film and the series' first two episodes are that film over HTTP.
    for (const char* name : {"film", "series-01", "series-02"}) feed_.SetLink(name, films_.Url("/films/film.avi"));
  }
  void TearDown() override {
    films_.Stop();
    FeedClientScriptTest::TearDown();
  }

  vexo_double::CHttpRangeDouble films_;
};

TEST_F(DetailsHttpFilmTest, ThePlayButtonAndAnEpisodePlayTheOwnSourcesHttpFilms) {
  const struct {
    const char* what;
    const char* open;  // the steps up to the tap that plays
    const char* record;
  } cases[] = {
      {"play button", "open-details 100001\nwait details.play 20\nadvance 1\ntap details.play\n", "100001"},
      {"episode grid", "open-details 200045\nwait details.episode.2 20\nadvance 1\ntap details.episode.2\n", "2000452"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    films_.ClearLog();
    const std::string script = std::string("advance 5\n") + c.open + "wait-playing " + c.record +
                               " 0 2 60\n"
                               "expect-record history " +
                               c.record +
                               " detailsPartName 维索\n"
                               "leave-player\n"
                               "advance 1\n"
                               "wait details.view 10\n";
    // The leak check excuses what SDL keeps (its per-thread error texts of the player's threads,
    // its device lists) and fontconfig's caches, as the player's own tests do.
    expectCleanRun(run(script, "wifi", {}, {apptest::leakSuppressions(home_, {"libSDL2", "libfontconfig.so"})}));
    EXPECT_FALSE(films_.Log().empty()) << "the player read the film from its server";
    EXPECT_EQ(app::RecordStore::history().record(c.record)[app::kDetailsVideoLink].stringValue(),
              films_.Url("/films/film.avi"));
  }
}

}  // namespace
