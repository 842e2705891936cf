// The block arena: store blocks live in its file, a socket sends their bytes from the file's
// pages, and what a socket took never changes when the block is freed or used again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "live/LiveBlock.h"
#include "live/LiveBlockArena.h"

namespace {

// A connected loopback TCP pair; the reading end is not read until the test says so.
struct LoopbackPair {
  int send = -1, recv = -1;
  LoopbackPair() {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (l >= 0) close(l);
      return;
    }
    recv = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(recv, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) send = accept(l, nullptr, nullptr);
    close(l);
  }
  ~LoopbackPair() {
    if (send >= 0) close(send);
    if (recv >= 0) close(recv);
  }
  std::vector<uint8_t> Read(size_t n) const {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t k = ::recv(recv, out.data() + got, n - got, 0);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    out.resize(got);
    return out;
  }
};

std::unique_ptr<CLiveBlock> Filled(uint32_t capacity, uint8_t value) {
  auto b = CLiveBlock::Make(capacity);
  if (!b) return b;
  const std::vector<uint8_t> bytes(capacity, value);
  b->Append(bytes.data(), capacity, false);
  return b;
}

// Sends the block's bytes by sendfile, as a player's stream goes; false when it could not.
bool SendFromFile(const LoopbackPair& pair, const CLiveBlock& b) {
  int fd = -1;
  off_t off = 0;
  const CLiveBlockArena* arena = CLiveBlockArena::Existing();
  if (!arena || !arena->Locate(b.Data(), b.Length(), fd, off)) return false;
  uint32_t left = b.Length();
  while (left) {
    const ssize_t k = sendfile(pair.send, fd, &off, left);
    if (k <= 0) return false;
    left -= static_cast<uint32_t>(k);
  }
  return true;
}

TEST(LiveBlockArena, BlocksAreTheFilesPages) {
  auto b = Filled(128 * 1024, 0x5A);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->InArena());
  int fd = -1;
  off_t off = 0;
  ASSERT_TRUE(CLiveBlockArena::Existing()->Locate(b->Data(), b->Length(), fd, off));
  std::vector<uint8_t> onFile(b->Length());
  ASSERT_EQ(static_cast<ssize_t>(onFile.size()), pread(fd, onFile.data(), onFile.size(), off));
  EXPECT_TRUE(std::equal(onFile.begin(), onFile.end(), b->Data()));
  // Bytes outside the arena are not found there.
  std::vector<uint8_t> heap(16);
  EXPECT_FALSE(CLiveBlockArena::Existing()->Locate(heap.data(), 16, fd, off));
}

// A slow player's socket still holds bytes sent from a block when the block goes and its
// memory is written again: freed and made anew (the window moved on), or reset and refilled
// (a spare block of the pool). The player reads what was sent, not what came after.
TEST(LiveBlockArena, BytesASocketTookStayAsSentWhenTheMemoryIsWrittenAgain) {
  constexpr uint32_t kCap = 64 * 1024;
  for (const bool viaPool : {false, true}) {
    SCOPED_TRACE(viaPool ? "reset and refilled" : "freed and made anew");
    LoopbackPair pair;
    ASSERT_GE(pair.send, 0);
    auto a = Filled(kCap, 'A');
    ASSERT_TRUE(a && a->InArena());
    ASSERT_TRUE(SendFromFile(pair, *a));
    const uint8_t* where = a->Data();
    std::vector<std::unique_ptr<CLiveBlock>> later;
    if (viaPool) {
      a->Reset();
      const std::vector<uint8_t> b(kCap, 'B');
      ASSERT_TRUE(a->Append(b.data(), kCap, false));
      EXPECT_EQ(0, a->Data()[kCap - 1] - 'B');
    } else {
      a.reset();
      // New blocks until one takes the freed memory (the lowest free memory goes first).
      bool reused = false;
      for (int i = 0; i < 4096 && !reused; ++i) {
        later.push_back(Filled(kCap, 'B'));
        ASSERT_TRUE(later.back());
        reused = later.back()->Data() == where;
      }
      ASSERT_TRUE(reused) << "the freed memory was never made into a block again";
    }
    const std::vector<uint8_t> got = pair.Read(kCap);
    ASSERT_EQ(kCap, got.size());
    EXPECT_EQ(static_cast<size_t>(kCap), static_cast<size_t>(std::count(got.begin(), got.end(), 'A')))
        << "the socket sent bytes written after the send";
  }
}

TEST(LiveBlockArena, FreedMemoryIsMadeIntoBlocksAgain) {
  // Blocks of mixed sizes come and go in random order: the memory handed out returns to where
  // it was, and the arena's span stays near what one round needed.
  CLiveBlockArena& arena = CLiveBlockArena::Instance();
  const uint64_t usedBefore = arena.UsedBytes();
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> size(1, 128 * 1024);
  uint64_t firstSpan = 0, span = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<CLiveBlock>> blocks;
    for (int i = 0; i < 64; ++i) {
      blocks.push_back(CLiveBlock::Make(size(rng)));
      ASSERT_TRUE(blocks.back() && blocks.back()->InArena());
      int fd = -1;
      off_t off = 0;
      ASSERT_TRUE(arena.Locate(blocks.back()->Data(), blocks.back()->Capacity(), fd, off));
      span = std::max(span, static_cast<uint64_t>(off) + blocks.back()->Capacity());
    }
    EXPECT_GT(arena.UsedBytes(), usedBefore);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    blocks.clear();
    EXPECT_EQ(usedBefore, arena.UsedBytes());
    if (round == 0) firstSpan = span;
  }
  EXPECT_LE(span, firstSpan + 2 * 64 * 128 * 1024);
}

}  // namespace
