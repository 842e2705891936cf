// The block scheduler without a network: first blocks in order, the next missing block after a
// finished one (never one another connection holds), the index block right after block 0, a
// player's seek request, the wrap-around and connections left without a block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "media/downloader/BlockDownloader.h"
#include "media/downloader/BlockMap.h"
#include "media/downloader/DownloaderTestSupport.h"
#include "media/downloader/MatroskaHeads.h"

namespace {

using namespace downloader;
using dltest::kBlock;

class BlockSchedulerTest : public dltest::DownloaderTest {
 protected:
  std::unique_ptr<axel_state> Record(int64_t size, int n, const std::vector<uint8_t>& head = {}) {
    auto a = std::make_unique<axel_state>();
    a->settings.num_connections = n;
    a->num_connections = n;
    a->connections.reset(new conn_record[static_cast<size_t>(n)]);
    a->connections[0].ranges_supported = 1;
    a->connections[0].size_known = 1;
    a->size = size;
    a->filename = Caches("s.bin");
    unlink(state_file_path(a->filename).c_str());
    g_firstKeepState = -1;
    release_block_map();
    a->out_fd = open(a->filename.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (!head.empty() && write(a->out_fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) ADD_FAILURE();
    return a;
  }
  // Connection n finishes its block and asks for the next; the new block or -1.
  static int64_t Next(axel_state& a, int n) {
    conn_record& c = a.connections[n];
    a.bytes_done += c.last_byte - c.current_byte + 1;
    c.current_byte = c.last_byte + 1;
    save_state(a);
    return axel_newtask(a, n) ? a.connections[n].block : -1;
  }
};

TEST_F(BlockSchedulerTest, EveryBlockOnceAndNeverTwoAtATime) {
  auto a = Record(10 * kBlock + 5, 3);
  axel_divide(*a);
  EXPECT_EQ(a->connections[0].block, 0);
  EXPECT_EQ(a->connections[1].block, 1);
  EXPECT_EQ(a->connections[2].block, 2);
  std::vector<int> seen(11, 0);
  for (int i = 0; i < 3; ++i) ++seen[a->connections[i].block];
  // Connections finish in turn; none is ever given a block another one holds.
  for (int round = 0; round < 20; ++round) {
    const int n = round % 3;
    if (a->connections[n].block < 0) continue;
    const int64_t b = Next(*a, n);
    if (b < 0) {
      a->connections[n].block = -1;
      continue;
    }
    for (int j = 0; j < 3; ++j) {
      if (j == n) continue;
      EXPECT_NE(a->connections[j].block, b);
    }
    ++seen[b];
  }
  for (int b = 0; b < 11; ++b) EXPECT_EQ(seen[b], 1) << b;
  EXPECT_EQ(a->bytes_done, a->size);  // the short last block counted with its own length
}

TEST_F(BlockSchedulerTest, IndexBlockComesRightAfterTheHead) {
  // Matroska cues in block 37 of 40; the one connection goes there after block 0.
  size_t seekHead = 0;
  dltest::MatroskaHead(0, 8, &seekHead);
  const int64_t cues = 37 * kBlock + 1000;
  auto a = Record(40 * kBlock, 1, dltest::MatroskaHead(static_cast<uint64_t>(cues) - seekHead, 8, nullptr));
  axel_divide(*a);
  ASSERT_EQ(a->connections[0].block, 0);
  EXPECT_EQ(Next(*a, 0), 37);
  EXPECT_EQ(Next(*a, 0), 38);  // then on from there, wrapping to the start
  EXPECT_EQ(Next(*a, 0), 39);
  EXPECT_EQ(Next(*a, 0), 1);
}

TEST_F(BlockSchedulerTest, CuesPastTheEndAndRealMedia) {
  auto a = Record(20 * kBlock, 1, dltest::MatroskaHead(1ULL << 40, 8, nullptr));
  axel_divide(*a);
  EXPECT_EQ(Next(*a, 0), 19);  // the last block
  auto r = Record(20 * kBlock, 1, dltest::RealMediaHead(static_cast<uint32_t>(12 * kBlock + 7)));
  axel_divide(*r);
  EXPECT_EQ(Next(*r, 0), 12);
  auto plain = Record(20 * kBlock, 1, std::vector<uint8_t>(100, 7));
  axel_divide(*plain);
  EXPECT_EQ(Next(*plain, 0), 1);
}

TEST_F(BlockSchedulerTest, SeekRequestTakesEffectAtTheNextAssignment) {
  auto a = Record(30 * kBlock, 1, std::vector<uint8_t>(100, 7));
  axel_divide(*a);
  EXPECT_EQ(Next(*a, 0), 1);
  g_BufferPos.store(20 * kBlock + 99);
  EXPECT_EQ(Next(*a, 0), 2);  // taken now, used at the next hand-out
  EXPECT_EQ(g_BufferPos.load(), 0);
  EXPECT_EQ(Next(*a, 0), 20);
  EXPECT_EQ(Next(*a, 0), 21);
}

TEST_F(BlockSchedulerTest, FewerMissingBlocksThanConnections) {
  auto a = Record(2 * kBlock, 4);
  axel_divide(*a);
  EXPECT_EQ(a->connections[0].block, 0);
  EXPECT_EQ(a->connections[1].block, 1);
  EXPECT_EQ(a->connections[2].block, -1);
  EXPECT_EQ(a->connections[3].block, -1);
  EXPECT_EQ(Next(*a, 0), -1);  // block 1 is held by connection 1
  // A resumed map with every block complete hands out nothing.
  auto done = Record(3 * kBlock, 2);
  save_state(*done);
  for (int b = 0; b < 3; ++b) {
    done->connections[0].block = b;
    done->connections[0].last_byte = (b + 1) * kBlock - 1;
    done->connections[0].current_byte = done->connections[0].last_byte + 1;
    save_state(*done);
  }
  done->connections[0].block = -1;
  axel_divide(*done);
  EXPECT_EQ(done->connections[0].block, -1);
  EXPECT_EQ(done->connections[1].block, -1);
}

}  // namespace
