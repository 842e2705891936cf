#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "PlaybackTestSupport.h"
#include "app/playback/PlaybackKeys.h"
#include "app/playback/PlayerAdapter.h"
#include "app/data/RecordKeys.h"
#include "player/MyPlayer.h"
#include "support/FilmMaker.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/view/EventInjector.h"

// SDL's audio device keeps buffers for the process; fontconfig's caches likewise.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\nleak:libfontconfig.so\n"; }

namespace apptest {
namespace {

using app::PlaybackKeys;

// The real player, counting how many of its loops are on the stack.
class CountingAdapter : public app::PlayerAdapter {
 public:
  CountingAdapter(std::shared_ptr<MyPlayer> player, std::shared_ptr<PlayerScript> script)
      : PlayerAdapter(std::move(player)), script_(std::move(script)) {}
  void My_Event_Loop() override {
    script_->maxDepth = std::max(script_->maxDepth, ++script_->depth);
    PlayerAdapter::My_Event_Loop();
    --script_->depth;
  }

 private:
  std::shared_ptr<PlayerScript> script_;
};

class RealPlayerTest : public PlaybackTest {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    PlaybackTest::SetUp();
  }
};

// Three one-second parts on the decoding path with auto-next on: each part's end writes "Tail"
// and starts the next part's record at 0, inside the ending part's loop, one loop at a time.
TEST_F(RealPlayerTest, AutoNextChainOnTheDecodingPath) {
  const std::string folder = home_ + "/films";
  ASSERT_TRUE(ui::Paths::createFolder(folder));
  const std::string film = testsupport::MakeFilm(folder, "part.mkv", 1);
  if (film.empty()) GTEST_SKIP() << "no ffmpeg to make films";
  // The parts are copies of one film under links of their own.
  std::vector<std::string> films;
  for (int i = 1; i <= 3; ++i) {
    films.push_back(folder + "/part" + std::to_string(i) + ".mkv");
    std::filesystem::copy_file(film, films.back());
  }

  launch();
  ui::EventInjector::releaseClock();
  std::weak_ptr<PlayerScript> weakScript = script_;
  delegate_->setPlayerMaker([weakScript, films](const std::string& link, const std::string& key,
                                                const std::string& name, const std::shared_ptr<ui::ImageView>& view,
                                                double startPos) -> std::shared_ptr<app::CurrentPlayer> {
    auto script = weakScript.lock();
    if (!script) return nullptr;
    script->openings.push_back({link, key, name, view != nullptr});
    auto opened =
        std::dynamic_pointer_cast<app::PlayerAdapter>(app::PlayerAdapter::open(link, key, name, view, startPos));
    if (!opened) return nullptr;
    // The engine announces the next part once the film is open.
    const int section = static_cast<int>(script->openings.size());
    if (section < static_cast<int>(films.size())) announce("nextKey", 700, section + 1, "片", films[section]);
    return std::make_shared<CountingAdapter>(opened->player(), script);
  });
  // A hung playback ends through the user's leave.
  std::weak_ptr<app::AppDelegate> weak = delegate_;
  ui::RunLoop::postAfter(60, [weak] {
    if (auto d = weak.lock()) d->movieDidFinish();
  });

  const std::string first = PlaybackKeys::partKey(700, 1);
  writeHistory(ui::Dictionary{{first, ui::Dictionary{{app::kDetailsVideoName, "片.1"},
                                                     {app::kDetailsVideoLink, films[0]},
                                                     {app::kPlayTimeKey, "0:0:0"}}}});
  delegate_->setValueForVideoPlayName(ui::Dictionary{{"videoPlayNameKey", first}});
  delegate_->startItem(ui::Dictionary{{first, history()[first]}});

  ASSERT_EQ(script_->openings.size(), 3u);
  EXPECT_EQ(script_->maxDepth, 1);
  EXPECT_EQ(delegate_->playerLoopDepth(), 0);
  const ui::Dictionary h = history();
  for (int s = 1; s <= 3; ++s) {
    const std::string key = PlaybackKeys::partKey(700, s);
    SCOPED_TRACE(key);
    EXPECT_EQ(script_->openings[s - 1].link, films[s - 1]);
    EXPECT_EQ(text(h[key][app::kPlayTimeKey]), "Tail");
    EXPECT_EQ(text(h[key][app::kDetailsVideoName]), "片." + std::to_string(s));
  }
  EXPECT_EQ(finishedNotes_, 1);
  EXPECT_FALSE(delegate_->myplayer);
}

}  // namespace
}  // namespace apptest
