// CFilmBlame: who is blamed for a failed block, from its senders alone or from the good copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/session/FilmBlame.h"

namespace {

constexpr uint32_t kBlockLen = CFilmBlame::kPiecesPerBlock * CFilmBlame::kPieceSize;

std::vector<uint8_t> GoodBlock() {
  std::vector<uint8_t> b(kBlockLen);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

struct BlameCase {
  const char* name;
  std::vector<uint32_t> senders;      // by piece, cycled over the block
  std::vector<uint32_t> wrongPieces;  // pieces whose bytes differ from the good copy
  std::vector<uint32_t> atFailure;    // blamed when the block fails
  std::vector<uint32_t> atPass;       // blamed when it then passes
};

class FilmBlameTest : public ::testing::TestWithParam<BlameCase> {};

TEST_P(FilmBlameTest, BlamesOnlyTheSendersOfWrongBytes) {
  const BlameCase& c = GetParam();
  CFilmBlame blame;
  std::vector<uint8_t> bad = GoodBlock();
  for (uint32_t p = 0; p < CFilmBlame::kPiecesPerBlock; ++p) blame.NotePiece(9, p, c.senders[p % c.senders.size()]);
  for (uint32_t p : c.wrongPieces) bad[p * CFilmBlame::kPieceSize + 3] ^= 0xFF;
  EXPECT_EQ(blame.OnBlockFailed(9, bad.data(), kBlockLen), c.atFailure);
  const std::vector<uint8_t> good = GoodBlock();
  for (uint32_t p = 0; p < CFilmBlame::kPiecesPerBlock; ++p) blame.NotePiece(9, p, 500);
  EXPECT_EQ(blame.OnBlockVerified(9, good.data(), kBlockLen), c.atPass);
  EXPECT_EQ(blame.GetFailedCopyCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilmBlameTest,
                         ::testing::Values(BlameCase{"OneSender", {7}, {5}, {7}, {}},
                                           BlameCase{"TwoSendersOneLies", {7, 8}, {5}, {}, {8}},
                                           BlameCase{"TwoSendersBothLie", {7, 8}, {4, 9}, {}, {7, 8}},
                                           BlameCase{"AnUnknownSenderIsNeverBlamed", {0}, {5}, {}, {}},
                                           BlameCase{"UnknownBesideALiar", {0, 8}, {1}, {}, {8}}),
                         [](const ::testing::TestParamInfo<BlameCase>& i) { return std::string(i.param.name); });

TEST(FilmBlameBoundsTest, FailedCopiesAreBounded) {
  CFilmBlame blame;
  const std::vector<uint8_t> bytes = GoodBlock();
  for (uint32_t b = 0; b < 3 * CFilmBlame::kMaxFailedCopies; ++b)
    for (int round = 0; round < 6; ++round) {
      for (uint32_t p = 0; p < CFilmBlame::kPiecesPerBlock; ++p) blame.NotePiece(b, p, 1 + p % 2);
      EXPECT_TRUE(blame.OnBlockFailed(b, bytes.data(), kBlockLen).empty());
    }
  EXPECT_EQ(blame.GetFailedCopyCount(), CFilmBlame::kMaxFailedCopies);
  // A block whose copy was dropped blames nobody when it passes.
  EXPECT_TRUE(blame.OnBlockVerified(0, bytes.data(), kBlockLen).empty());
}

}  // namespace
