// The film's data file in memory mode: entries, the window around the playing block, the
// block-0 entry, discards reported to the listener.
#include "engine/session/VODFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Listener : IMemFileListener {
  void OnBlockDiscard(uint32_t first, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) dropped.push_back(first + i);
  }
  std::vector<uint32_t> dropped;
};

constexpr uint32_t kBlock = 262144;

void WriteBlock(CVODFile& f, uint32_t block, uint8_t fill, uint32_t len = kBlock) {
  std::vector<uint8_t> data(len, fill);
  f.Seek(int64_t(block) * kBlock, SEEK_SET);
  ASSERT_EQ(f.Write(data.data(), len), len);
}

TEST(VODFileTest, MemoryModeWindowAndDiscards) {
  Listener listener;
  CVODFile f;
  f.SetMemFileListner(&listener);
  f.UseMemFile(kBlock, 64);
  EXPECT_EQ(f.IsValid(), 1);
  EXPECT_EQ(f.size(), 0);  // so a memory film never loads a progress file

  // A write spanning two blocks fills two entries.
  std::vector<uint8_t> span(1000, 0x5A);
  f.Seek(int64_t(5) * kBlock - 500, SEEK_SET);
  ASSERT_EQ(f.Write(span.data(), span.size()), span.size());
  EXPECT_EQ(f.GetEntryCount(), 2u);

  // Playing block 100, window 128: blocks 100 .. 228 are never dropped for room.
  f.SetPlayingPos(uint64_t(100) * kBlock, 100);
  for (uint32_t b = 100; b < 162; ++b) WriteBlock(f, b, uint8_t(b));
  EXPECT_EQ(f.GetEntryCount(), 64u);
  WriteBlock(f, 0, 0xEE);  // block 0 has its own entry
  EXPECT_EQ(f.GetEntryCount(), 64u);
  // Full: the two entries of blocks 4 and 5 lie outside the window and are dropped.
  WriteBlock(f, 228, 1);
  EXPECT_EQ(listener.dropped, (std::vector<uint32_t>{4, 5}));
  WriteBlock(f, 229, 2);
  EXPECT_EQ(listener.dropped.size(), 2u);  // nothing outside the window but 229 itself
  listener.dropped.clear();
  WriteBlock(f, 162, 3);  // room needed again: 229 lies past the window and goes
  EXPECT_EQ(listener.dropped, (std::vector<uint32_t>{229}));
  EXPECT_FALSE(f.IsOutOfSpace());  // 63 blocks in [100, 228) and 64 entries
  WriteBlock(f, 163, 4);           // nothing to recycle: a 65th entry
  EXPECT_EQ(f.GetEntryCount(), 65u);
  EXPECT_TRUE(f.IsOutOfSpace());

  // Reads stop at the first block not held; block 0 survives every recycle.
  std::vector<uint8_t> out(2 * kBlock);
  f.Seek(int64_t(229) * kBlock, SEEK_SET);
  EXPECT_EQ(f.Read(out.data(), 100), 0u);
  f.Seek(0, SEEK_SET);
  ASSERT_EQ(f.Read(out.data(), kBlock), kBlock);
  EXPECT_EQ(out[123], 0xEE);
  f.Seek(int64_t(101) * kBlock + 10, SEEK_SET);
  EXPECT_EQ(f.Read(out.data(), 2 * kBlock), size_t(2 * kBlock));  // 101, 102 and 103 are held
  f.ClearMemBlocks();
  EXPECT_EQ(f.GetEntryCount(), 0u);
}

}  // namespace
