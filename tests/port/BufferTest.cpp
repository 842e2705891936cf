/*
 * Checks the reference counts of CBuffer and the pool that recycles its buffers, with one free
 * queue for each size. A buffer requested with true carries an extra reference for the pool, so
 * the last user's Release returns 1 and queues it; with false, Release reaches 0 and deletes it.
 * The pool is static, so the fixture empties it before and after each test.
 */
#include "port/Buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class BufferTest : public testing::Test {
 protected:
  void SetUp() override { CBuffer::Destroy(); }
  void TearDown() override {
    CBuffer::Destroy();
    // Destroy frees only queued buffers, so this also catches a buffer that a test took and did
    // not release.
    EXPECT_EQ(CBuffer::GetTotalAllocBufNum(), 0);
  }
};

}  // namespace

TEST_F(BufferTest, HandedOutWithTwoReferencesAndRecycledFirstInFirstOut) {
  CBuffer* a = CBuffer::GetNewBuffer(4096, true);
  CBuffer* b = CBuffer::GetNewBuffer(4096, true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetRefCount(), 2);
  EXPECT_EQ(a->GetBufferSize(), 4096u);
  EXPECT_EQ(a->WriteData("abc", 3, 786432, 262144), 1);
  // The index is the offset divided by the block size: 786432 / 262144 = 3.
  EXPECT_EQ(a->GetBlockIndex(), 3u);
  EXPECT_EQ(a->GetOffset(), 786432u);
  EXPECT_EQ(a->Release(), 1);
  EXPECT_EQ(b->Release(), 1);
  EXPECT_EQ(CBuffer::GetFreeCount(4096), 2u);

  CBuffer* again = CBuffer::GetNewBuffer(4096, true);
  EXPECT_EQ(again, a);  // the first one released
  // A recycled buffer starts afresh: the length, offset and index written before its release are
  // gone.
  EXPECT_EQ(again->GetDataLen(), 0);
  EXPECT_EQ(again->GetOffset(), 0u);
  EXPECT_EQ(again->GetBlockIndex(), 0u);
  EXPECT_EQ(again->GetRefCount(), 2);
  again->Release();
}

TEST_F(BufferTest, SharedBufferReturnsOnTheLastUserRelease) {
  CBuffer* p = CBuffer::GetNewBuffer(1000, true);
  EXPECT_EQ(p->AddRef(), 3);
  EXPECT_EQ(p->Release(), 2);
  // One user is left at a count of 2, so the buffer must not be offered to anyone else yet.
  EXPECT_EQ(CBuffer::GetFreeCount(1000), 0u);
  EXPECT_EQ(p->Release(), 1);
  EXPECT_EQ(CBuffer::GetFreeCount(1000), 1u);
}

TEST_F(BufferTest, WithoutExtraReferenceReleaseDeletes) {
  const int before = CBuffer::GetTotalAllocBufNum();
  CBuffer* p = CBuffer::GetNewBuffer(4096, false);
  EXPECT_EQ(p->GetRefCount(), 1);
  EXPECT_EQ(CBuffer::GetTotalAllocBufNum(), before + 1);
  // The buffer is deleted by this call, so p must not be used after it.
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(CBuffer::GetTotalAllocBufNum(), before);
  EXPECT_EQ(CBuffer::GetFreeCount(4096), 0u);
}

// Each size keeps at most max(20, 5 MiB / size) + 1 free buffers; the rest are deleted.
TEST_F(BufferTest, FreeQueuePerSizeIsCapped) {
  struct Case {
    uint32_t size;
    size_t maxFree;
  };
  // 5 MiB is 5242880 bytes: 4096 gives 1280 and 100000 gives 52, while 262144 gives exactly 20 and
  // 1 MiB gives 5, raised to 20. The extra one makes the expected counts.
  const Case cases[] = {{262144, 21}, {4096, 1281}, {1 << 20, 21}, {100000, 53}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(CBuffer::QueueLimit(c.size) + 1, c.maxFree);
    std::vector<CBuffer*> held;
    // All are taken before any is released; otherwise the pool would hand the same buffer out
    // again and the cap would not be reached.
    for (size_t i = 0; i < c.maxFree + 3; ++i) held.push_back(CBuffer::GetNewBuffer(c.size, true));
    // Compared as a difference, because free buffers of the earlier sizes are still counted.
    const int alive = CBuffer::GetTotalAllocBufNum();
    for (size_t i = 0; i < held.size(); ++i) {
      const int r = held[i]->Release();
      EXPECT_EQ(r, i < c.maxFree ? 1 : 0);
    }
    EXPECT_EQ(CBuffer::GetFreeCount(c.size), c.maxFree);
    EXPECT_EQ(CBuffer::GetTotalAllocBufNum(), alive - 3);
  }
}

TEST_F(BufferTest, DestroyEmptiesThePoolAndLateReleasesDelete) {
  CBuffer* held = CBuffer::GetNewBuffer(2048, true);
  CBuffer::GetNewBuffer(2048, true)->Release();
  EXPECT_EQ(CBuffer::GetFreeCount(2048), 1u);
  CBuffer::Destroy();
  EXPECT_EQ(CBuffer::GetFreeCount(2048), 0u);
  // Only the queued buffer was deleted; the one still held lives on until its own release.
  EXPECT_EQ(CBuffer::GetTotalAllocBufNum(), 1);
  EXPECT_EQ(held->Release(), 0);  // no queue for its size any more
  EXPECT_EQ(CBuffer::GetTotalAllocBufNum(), 0);
}

TEST_F(BufferTest, RefusesOutOfRangeWritesAndEmptySizes) {
  EXPECT_EQ(CBuffer::GetNewBuffer(0, true), nullptr);
  CBuffer* p = CBuffer::GetNewBuffer(16, true);
  char big[17] = {};
  EXPECT_EQ(p->WriteData(big, 17, 0, 4), 0);
  EXPECT_EQ(p->WriteData(big, -1, 0, 4), 0);
  EXPECT_EQ(p->WriteData(big, 16, 40, 0), 1);  // block size 0: index 0, no division
  EXPECT_EQ(p->GetBlockIndex(), 0u);
  p->SetDataLen(uint64_t{1} << 40, 99);
  // The length of 99 is cut to the 16 byte capacity, while the offset is kept in full beyond 32
  // bits.
  EXPECT_EQ(p->GetDataLen(), 16);
  EXPECT_EQ(p->GetOffset(), uint64_t{1} << 40);
  p->Release();
}

// The pool is shared by every thread; each buffer stays on the thread that took it.
TEST_F(BufferTest, PoolSharedAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        CBuffer* p = CBuffer::GetNewBuffer(4096, true);
        p->WriteData(&i, sizeof(i), static_cast<uint64_t>(t) * 4096, 4096);
        p->GetBuffer()[4095] = static_cast<uint8_t>(t);
        p->Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread holds one buffer at a time, so no more than four need to exist however the 8000
  // rounds interleave.
  EXPECT_LE(CBuffer::GetFreeCount(4096), 4u);
  EXPECT_EQ(static_cast<size_t>(CBuffer::GetTotalAllocBufNum()), CBuffer::GetFreeCount(4096));
}
