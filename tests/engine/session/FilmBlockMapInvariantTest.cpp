// The block map's self-check: a change only a faulty caller could make (a block complete with
// pieces missing, a state no block or piece has, a request count for no piece of the film, a
// block listed in progress that the film does not have) stops the process, naming the rule and
// the figures. Builds without the checks skip.
#include <gtest/gtest.h>

#include <functional>

#include "engine/session/FilmBlockMap.h"

namespace {

struct BrokenMapCase {
  const char* what;
  std::function<void(CFilmBlockMap&)> change;
  const char* message;  // a regular expression the report must match
};

class FilmBlockMapInvariantDeathTest : public ::testing::TestWithParam<BrokenMapCase> {
 protected:
  void SetUp() override {
#ifndef VEXO_INVARIANTS
    GTEST_SKIP() << "self-checks are compiled out of this build";
#endif
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    m_map.SetFileSize(3 * CFilmBlockMap::kBlockSize, false);  // 3 film blocks, 1 hash block
    for (uint32_t b = 0; b < 3; ++b) m_map.SetBlockAndPieceState(b, CFilmBlockMap::kBlockMissing);
  }
  CFilmBlockMap m_map;
};

TEST_P(FilmBlockMapInvariantDeathTest, ChangeStopsWithTheRuleAndTheFigures) {
  const BrokenMapCase& c = GetParam();
  EXPECT_DEATH(c.change(m_map), c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilmBlockMapInvariantDeathTest,
    ::testing::Values(
        BrokenMapCase{"a block completed with its pieces missing",
                      [](CFilmBlockMap& m) { m.SetBlockState(1, CFilmBlockMap::kBlockComplete); },
                      "invariant .*broken.*block 1 complete with 0 of 64 pieces present"},
        BrokenMapCase{"a complete block whose last piece was never stored",
                      [](CFilmBlockMap& m) {
                        for (uint32_t p = 0; p + 1 < CFilmBlockMap::kPiecesPerBlock; ++p) m.NotePieceStored(2, p);
                        m.SetBlockState(2, CFilmBlockMap::kBlockComplete);
                      },
                      "block 2 complete with 63 of 64 pieces present"},
        BrokenMapCase{"a block state no block has", [](CFilmBlockMap& m) { m.SetBlockState(0, 2); },
                      "block 0 .of 3, 1 hash.: state 2"},
        BrokenMapCase{"a piece state no piece has", [](CFilmBlockMap& m) { m.SetPieceState(2, 3, 7); },
                      "block 2 piece 3: state 7"},
        BrokenMapCase{"a request counted for a block past the film",
                      [](CFilmBlockMap& m) { m.AddPieceRequestNum(3, 0, 0); },
                      "request count 1 for block 3 piece 0 outside the film"},
        BrokenMapCase{"a block listed in progress that the film does not have",
                      [](CFilmBlockMap& m) { m.CacheBlock(7); }, "block 7 in progress is not a block"}));

}  // namespace
