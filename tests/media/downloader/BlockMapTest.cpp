// The ".st" state file and the block query: file layout, the first save, flags of finished
// blocks, the answers of DoesPacketExist (also past 2 GiB) and the resume count.
#include <gtest/gtest.h>

#include <fstream>

#include "media/downloader/BlockDownloader.h"
#include "media/downloader/BlockMap.h"
#include "media/downloader/DownloaderTestSupport.h"
#include "ui/Paths.h"

namespace {

using namespace downloader;

class BlockMapTest : public dltest::DownloaderTest {
 protected:
  // A download record of size bytes over n connections, without a network.
  std::unique_ptr<axel_state> Record(int64_t size, int n, const std::string& name) {
    auto a = std::make_unique<axel_state>();
    a->settings.num_connections = n;
    a->num_connections = n;
    a->connections.reset(new conn_record[static_cast<size_t>(n)]);
    a->connections[0].ranges_supported = 1;
    a->size = size;
    a->filename = Caches(name);
    g_firstKeepState = -1;
    std::ofstream(a->filename).put('x');
    SetBlockMapOutput(a->filename);
    return a;
  }
  static void Finish(conn_record& c, int64_t block, int64_t size) {
    c.block = block;
    c.last_byte = std::min((block + 1) * dltest::kBlock, size) - 1;
    c.current_byte = c.last_byte + 1;
  }
};

TEST_F(BlockMapTest, FirstSaveWritesTheHeaderAndEmptyFlags) {
  auto a = Record(600000, 2, "f.bin");
  a->bytes_done = 5;
  save_state(*a);
  const std::string st = Caches("f.bin.st");
  std::ifstream f(st, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<int>(f.tellg()), 24);  // three blocks
  st_contents c;
  ASSERT_TRUE(st_read(st, c));
  EXPECT_EQ(c.connections, 2);
  EXPECT_EQ(c.bytes_done, 5);
  EXPECT_EQ(c.flags, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(g_firstKeepState, 1);
  // Blocks are marked only from the second save on.
  Finish(a->connections[0], 1, a->size);
  save_state(*a);
  EXPECT_EQ(dltest::DownloaderTest::StateFlags(st), (std::vector<int32_t>{0, 1, 0}));
}

TEST_F(BlockMapTest, BlockQueries) {
  auto a = Record(600000, 1, "q.bin");
  save_state(*a);
  EXPECT_EQ(DoesPacketExist(0, 1), 0);
  Finish(a->connections[0], 0, a->size);
  save_state(*a);
  struct Case {
    int64_t offset, length;
    int want;
  };
  const Case cases[] = {
      {0, 262144, 1}, {262143, 2, 0}, {100, 0, 1}, {-1, 5, 0}, {0, -1, 0}, {INT64_MAX, 2, 0}, {590000, 20000, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(DoesPacketExist(k.offset, k.length), k.want) << k.offset << "+" << k.length;
  Finish(a->connections[0], 2, a->size);  // the short last block
  save_state(*a);
  EXPECT_EQ(DoesPacketExist(524288, 600000 - 524288), 1);
  EXPECT_EQ(DoesPacketExist(524288, 300000), 0);  // past the end of the map
  // No state file beside the output: complete.
  ASSERT_EQ(unlink(Caches("q.bin.st").c_str()), 0);
  EXPECT_EQ(DoesPacketExist(262144, 10), 1);
  // No output: nothing; no download: nothing.
  ASSERT_EQ(unlink(Caches("q.bin").c_str()), 0);
  EXPECT_EQ(DoesPacketExist(0, 1), 0);
  SetBlockMapOutput("");
  EXPECT_EQ(DoesPacketExist(0, 1), 0);
}

TEST_F(BlockMapTest, PastTwoGiB) {
  const int64_t size = 5LL * 1024 * 1024 * 1024 + 17;  // 5 GiB and a short last block
  auto a = Record(size, 1, "big.bin");
  save_state(*a);
  const int64_t block = 3LL * 4096 + 5;  // starts at 3 GiB + 1.25 MiB
  Finish(a->connections[0], block, size);
  save_state(*a);
  const std::vector<int32_t> flags = StateFlags(Caches("big.bin.st"));
  ASSERT_EQ(static_cast<int64_t>(flags.size()), block_count(size));
  EXPECT_EQ(flags[static_cast<size_t>(block)], 1);
  EXPECT_EQ(DoesPacketExist(block * dltest::kBlock, dltest::kBlock), 1);
  EXPECT_EQ(DoesPacketExist(block * dltest::kBlock - 1, 2), 0);
  Finish(a->connections[0], block_count(size) - 1, size);
  save_state(*a);
  EXPECT_EQ(DoesPacketExist(size - 17, 17), 1);
  EXPECT_EQ(st_done_bytes(StateFlags(Caches("big.bin.st")), size), dltest::kBlock + 17);
}

TEST_F(BlockMapTest, ResumeCountAndParsing) {
  EXPECT_EQ(block_count(0), 0);
  EXPECT_EQ(block_count(1), 1);
  EXPECT_EQ(block_count(262144), 1);
  EXPECT_EQ(block_count(262145), 2);
  // Blocks 0 and 5 of a ten-block file; values other than 1 count as missing.
  std::vector<int32_t> flags(10, 0);
  flags[0] = 1;
  flags[5] = 1;
  flags[7] = 2;
  EXPECT_EQ(st_done_bytes(flags, 10 * dltest::kBlock), 524288);
  flags[9] = 1;  // the last block holds 100 bytes of a file of 9 blocks + 100
  EXPECT_EQ(st_done_bytes(flags, 9 * dltest::kBlock + 100), 524288 + 100);
  st_contents c;
  const uint8_t shortFile[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(st_parse(shortFile, sizeof(shortFile), c));
  const uint8_t odd[14] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  ASSERT_TRUE(st_parse(odd, sizeof(odd), c));
  EXPECT_EQ(c.connections, 3);
  EXPECT_EQ(c.bytes_done, 1);
  EXPECT_TRUE(c.flags.empty());  // a partial flag is no flag
}

}  // namespace
