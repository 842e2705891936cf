// Seek-index look-ups in file heads: the Matroska cue position from the SeekHead and the
// RealMedia index offset from the PROP chunk.
#include <gtest/gtest.h>

#include <vector>

#include "media/downloader/ContainerIndex.h"
#include "media/downloader/MatroskaHeads.h"

namespace {

TEST(ContainerIndexTest, MatroskaCuePosition) {
  // The cue position is the SeekHead's offset plus the SeekPosition, whatever its width.
  struct Case {
    uint64_t cuePos;
    int width;
  };
  const Case cases[] = {{0x123456, 8}, {0x10, 1}, {0x1234567890ULL, 5}};
  for (const Case& k : cases) {
    size_t seekHead = 0;
    const std::vector<uint8_t> head = dltest::MatroskaHead(k.cuePos, k.width, &seekHead);
    EXPECT_TRUE(downloader::mkv_is_matroska(head.data(), head.size()));
    EXPECT_EQ(downloader::mkv_cue_position(head.data(), head.size()), static_cast<int64_t>(seekHead + k.cuePos))
        << k.width;
  }
  // No EBML header, no SeekHead, a width of 0 or 9, a cut-off value.
  std::vector<uint8_t> head = dltest::MatroskaHead(0x5000, 8, nullptr);
  std::vector<uint8_t> notMkv = head;
  notMkv[0] = 0;
  EXPECT_EQ(downloader::mkv_cue_position(notMkv.data(), notMkv.size()), 0);
  size_t seekHead = 0;
  head = dltest::MatroskaHead(0x5000, 8, &seekHead);
  for (size_t i = 0; i + 4 <= head.size(); ++i)
    if (head[i] == 0x1C && head[i + 1] == 0x53 && head[i + 2] == 0xBB && head[i + 3] == 0x6B) {
      head.resize(i + 7 + 5);  // the eight-byte value runs past the head
      break;
    }
  EXPECT_EQ(downloader::mkv_cue_position(head.data(), head.size()), 0);
  head = dltest::MatroskaHead(0x5000, 8, &seekHead);
  for (size_t i = 0; i + 4 <= head.size(); ++i)
    if (head[i] == 0x1C && head[i + 1] == 0x53 && head[i + 2] == 0xBB && head[i + 3] == 0x6B) head[i + 6] = 0x89;
  EXPECT_EQ(downloader::mkv_cue_position(head.data(), head.size()), static_cast<int64_t>(seekHead));
  // A position past any file saturates rather than wrapping.
  head = dltest::MatroskaHead(0xFFFFFFFFFFFFFFFFULL, 8, &seekHead);
  EXPECT_EQ(downloader::mkv_cue_position(head.data(), head.size()), INT64_MAX);
}

TEST(ContainerIndexTest, RealMediaIndexOffset) {
  const std::vector<uint8_t> head = dltest::RealMediaHead(0x00ABCDEF);
  EXPECT_TRUE(downloader::rm_is_realmedia(head.data(), head.size()));
  EXPECT_EQ(downloader::rm_index_offset(head.data(), head.size()), 0x00ABCDEF);
  std::vector<uint8_t> broken = head;
  broken[4] = 0x7F;  // the header size points far past the head
  EXPECT_EQ(downloader::rm_index_offset(broken.data(), broken.size()), 0);
  EXPECT_EQ(downloader::rm_index_offset(head.data(), 10), 0);
}

TEST(ContainerIndexTest, ByteOrder) {
  const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(downloader::bswap32(b), 0x01020304u);
  EXPECT_EQ(downloader::getbytebymem32(b), 0x01020304u);
  EXPECT_EQ(downloader::bswap64(b), 0x0102030405060708ull);
  uint8_t r[5] = {1, 2, 3, 4, 5};
  downloader::bswap2(r, 5);
  EXPECT_EQ(std::vector<uint8_t>(r, r + 5), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
}

}  // namespace
