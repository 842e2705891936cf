// The hand-over queue of received datagrams: order across bytes and packets, the bound of one
// take, refills from later batches, and the packets' references.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "udx/RecvDatagramQueue.h"
#include "udx/UdxBuff.h"
#include "udx/UdxGlobals.h"

namespace {

// Checks a receive queue that takes datagrams in batches and passes them out through a callback,
// either as plain bytes or as counted packets. Test packets are filled with one repeated byte, so
// the first byte and the length are enough to tell which datagram came out. AddBatch takes over
// the reference a packet is created with, and Take passes it on to the callback, which must
// release it.
sockaddr_in Addr(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(0x7F000001);
  return a;
}

CUdxBuff* Packet(uint8_t fill, int len) {
  CUdxBuff* b = GetEmptyUdxBuff();
  std::memset(b->ChangePoint(len), fill, static_cast<size_t>(len));
  return b;
}

struct Seen {
  bool packet;
  uint16_t port;
  uint8_t first;
  int len;
};

class RecvDatagramQueueTest : public ::testing::Test {
 protected:
  // The fixture builds q before this runs and destroys it after TearDown, so packets left queued
  // would outlive GlobalRelease; both tests end with q empty.
  void SetUp() override { GlobalAddRef(); }
  void TearDown() override { GlobalRelease(); }

  int Take(int max, std::vector<Seen>& seen) {
    return q.Take(max, [&](const CRecvDatagramQueue::Entry& e, const uint8_t* bytes) {
      if (e.buff) {
        seen.push_back({true, ntohs(e.from.sin_port), e.buff->GetBuff()[0], e.buff->GetLen()});
        e.buff->Release();
      } else {
        seen.push_back({false, ntohs(e.from.sin_port), bytes[0], e.len});
      }
    });
  }

  CRecvDatagramQueue q;
};

TEST_F(RecvDatagramQueueTest, BytesAndPacketsComeOutInArrivalOrderWithinTheBound) {
  const sockaddr_in a = Addr(1000), b = Addr(2000);
  // small2 is exactly kInlineMax long, so the largest size meant for plain bytes is covered too.
  uint8_t small1[20], small2[CRecvDatagramQueue::kInlineMax];
  std::memset(small1, 0x11, sizeof(small1));
  std::memset(small2, 0x22, sizeof(small2));
  const CRecvDatagramQueue::In first[] = {
      {nullptr, &a, small1, static_cast<int>(sizeof(small1))},
      {Packet(0x33, 1200), &b, nullptr, 1200},
      {nullptr, &b, small2, static_cast<int>(sizeof(small2))},
  };
  q.AddBatch(first, 3);
  std::vector<Seen> seen;
  EXPECT_EQ(Take(2, seen), 2);
  EXPECT_TRUE(q.HasTaken());
  // A later batch waits behind what is left of the first.
  const CRecvDatagramQueue::In second[] = {{Packet(0x44, 30), &a, nullptr, 30}};
  q.AddBatch(second, 1);
  // One entry is left of the first batch and one waits in the second, so a single Take has to
  // cross from one batch to the next to return 2.
  EXPECT_EQ(Take(10, seen), 2);
  EXPECT_FALSE(q.HasTaken());
  EXPECT_EQ(Take(10, seen), 0);
  ASSERT_EQ(seen.size(), 4u);
  const Seen want[] = {{false, 1000, 0x11, 20},
                       {true, 2000, 0x33, 1200},
                       {false, 2000, 0x22, CRecvDatagramQueue::kInlineMax},
                       {true, 1000, 0x44, 30}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].packet, want[i].packet);
    EXPECT_EQ(seen[i].port, want[i].port);
    EXPECT_EQ(seen[i].first, want[i].first);
    EXPECT_EQ(seen[i].len, want[i].len);
  }
}

TEST_F(RecvDatagramQueueTest, ClearDropsTheQueuedPacketsReferences) {
  const sockaddr_in a = Addr(1000);
  CUdxBuff* taken = Packet(1, 40);
  CUdxBuff* queued = Packet(2, 40);
  CUdxBuff* later = Packet(3, 40);
  for (CUdxBuff* p : {taken, queued, later}) p->AddRef();  // the test's own, to watch the counts
  const CRecvDatagramQueue::In first[] = {{taken, &a, nullptr, 40}, {queued, &a, nullptr, 40}};
  q.AddBatch(first, 2);
  std::vector<Seen> seen;
  EXPECT_EQ(Take(1, seen), 1);  // taken's reference went to the caller, which dropped it
  const CRecvDatagramQueue::In second[] = {{later, &a, nullptr, 40}};
  q.AddBatch(second, 1);
  // One reference is the queue's and one the test's. queued is a leftover of a batch already begun
  // and later sits in an untouched one, so Clear has to release both kinds to bring the counts to
  // 1.
  EXPECT_EQ(queued->GetRefCount(), 2);
  EXPECT_EQ(later->GetRefCount(), 2);
  q.Clear();
  EXPECT_FALSE(q.HasTaken());
  for (CUdxBuff* p : {taken, queued, later}) {
    EXPECT_EQ(p->GetRefCount(), 1);
    p->Release();
  }
  EXPECT_EQ(Take(10, seen), 0);
}

}  // namespace
