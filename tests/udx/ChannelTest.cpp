// The two channels of a link driven by hand-built datagrams: in-order delivery and the
// acknowledgement policy on the receiving side; cumulative and selective acknowledgements, holes,
// loss marking and resending on the sending side; and the message lists.
#include <gtest/gtest.h>

#include "Datagrams.h"

namespace {

// Two connected peers; the world is then left still so each test drives one side by hand.
struct Linked : ::testing::Test {
  Linked() : world(3) {
    a = world.AddPeer("127.0.0.1", 2001);
    b = world.AddPeer("127.0.0.2", 2002);
    a->StartConnect(b->Addr());
    EXPECT_TRUE(world.RunUntil([&] { return a->IsConnected() && b->IsConnected(); }, 2000));
    world.RunFor(300);  // handshake traffic settled
    world.sw.DropAllPending();
    a->recordSent = b->recordSent = true;
  }
  // Datagrams of one type that peer p sent since the last call.
  std::vector<Bytes> Sent(CUdxSimPeer* p, int type) {
    std::vector<Bytes> r;
    for (auto& d : p->sentLog)
      if (UdxCtrlType(UdxRd16(d.data() + 10)) == type) r.push_back(d);
    p->sentLog.clear();
    return r;
  }
  static bool Bit(const Bytes& ack, int i) {
    return (ack[static_cast<size_t>(UDX_ACK_HEAD + i / 8)] & (0x80 >> (i % 8))) != 0;
  }

  // a puts n data packets on the wire (nothing is delivered: the world stands still).
  void SendFromA(int n) {
    std::vector<uint8_t> d(static_cast<size_t>(UDX_MAX_DATALEN) * static_cast<size_t>(n), 1);
    ASSERT_EQ(a->sock.SendBuff(d.data(), static_cast<int>(d.size()), UDX_DATA), 1);
    a->WritePasses();
  }

  CUdxSimWorld world;
  CUdxSimPeer* a;
  CUdxSimPeer* b;
};

}  // namespace

TEST_F(Linked, ReceiverDeliversInOrderAndAcksWithBitmap) {
  Inject(b, a->Addr(), MakeData(2, 10, 0, 2));
  EXPECT_TRUE(Sent(b, UDX_ACK).empty());  // a new packet, one acknowledgement pending: waits
  Inject(b, a->Addr(), MakeData(1, 10, 0, 1));
  b->DrainDataThread();
  EXPECT_EQ(b->recvBytes, 0u);  // nothing in order yet
  auto acks = Sent(b, UDX_ACK);
  ASSERT_EQ(acks.size(), 1u);  // two pending: sent
  const Bytes& last = acks.back();
  EXPECT_EQ(UdxRd32(last.data() + 6), 0u);
  EXPECT_EQ(last[17], 16);
  EXPECT_EQ(last.size(), 34u);
  EXPECT_FALSE(Bit(last, 0));
  EXPECT_TRUE(Bit(last, 1));
  EXPECT_TRUE(Bit(last, 2));
  EXPECT_TRUE(UdxCtrlFlag(UdxRd16(last.data() + 10)));
  Inject(b, a->Addr(), MakeData(0, 10, 0, 0));
  b->DrainDataThread();
  EXPECT_EQ(b->recvBytes, 30u);
  EXPECT_EQ(b->sock.GetReadChannel().m_dwBase, 3u);
  EXPECT_EQ(b->sock.GetReadChannel().GetReadMap().GetCount(), 0);
}

TEST_F(Linked, InOrderAcksWaitForASecondPacketOrTheTimer) {
  Inject(b, a->Addr(), MakeData(0, 10, 777));
  EXPECT_TRUE(Sent(b, UDX_ACK).empty());  // one pending: waits
  Inject(b, a->Addr(), MakeData(1, 10, 778));
  auto acks = Sent(b, UDX_ACK);
  ASSERT_EQ(acks.size(), 1u);  // two pending: sent
  EXPECT_EQ(UdxRd32(acks[0].data() + 6), 2u);
  EXPECT_EQ(UdxRd32(acks[0].data() + 12), 778u);  // echoes the latest time code
  Inject(b, a->Addr(), MakeData(2, 10, 779));
  EXPECT_TRUE(Sent(b, UDX_ACK).empty());
  b->sock.OnTimer();
  acks = Sent(b, UDX_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(UdxRd32(acks[0].data() + 6), 3u);
  // A duplicate is acknowledged at once.
  Inject(b, a->Addr(), MakeData(1, 10, 780));
  EXPECT_EQ(Sent(b, UDX_ACK).size(), 1u);
}

TEST_F(Linked, FarAheadSequenceNumbersAreRefusedWithoutGrowth) {
  // Base + window and beyond: never stored, never acknowledged, never delivered.
  for (uint32_t seq : {128u, 129u, 1000u, 0x7FFFFFFFu, 0xFFFFF000u}) Inject(b, a->Addr(), MakeData(seq, 100));
  for (uint32_t i = 0; i < 20000; ++i) Inject(b, a->Addr(), MakeData(200 + i, 100));
  EXPECT_EQ(b->sock.GetReadChannel().GetReadMap().GetCount(), 0);
  EXPECT_TRUE(Sent(b, UDX_ACK).empty());
  // The last slot of the window is still taken.
  Inject(b, a->Addr(), MakeData(127, 100));
  EXPECT_EQ(b->sock.GetReadChannel().GetReadMap().GetCount(), 1);
  b->DrainDataThread();
  EXPECT_EQ(b->recvBytes, 0u);
  EXPECT_TRUE(b->IsConnected());
  // Within 1024 below the base counts as old (the wrap rule): acknowledged at once, not kept.
  Inject(b, a->Addr(), MakeData(0xFFFFFFF0u, 100));
  EXPECT_EQ(Sent(b, UDX_ACK).size(), 1u);
  EXPECT_EQ(b->sock.GetReadChannel().GetReadMap().GetCount(), 1);
}

TEST_F(Linked, CumulativeAndSelectiveAcknowledgements) {
  CChannel& ch = a->sock.GetSendChannel();
  ch.m_fCwnd = 10;
  SendFromA(10);
  ASSERT_EQ(ch.m_nInFlight, 10);
  Inject(a, b->Addr(), MakeAck(4, {}));
  a->DrainDataThread();
  EXPECT_EQ(ch.m_dwBase, 4u);
  EXPECT_EQ(ch.m_nInFlight, 6);
  EXPECT_EQ(a->ackedBytes, 4u * UDX_MAX_DATALEN);
  // Beyond the right edge: nothing cumulative.
  Inject(a, b->Addr(), MakeAck(4 + 128 + 1, {}));
  EXPECT_EQ(ch.m_dwBase, 4u);
  // Older than the base: nothing.
  Inject(a, b->Addr(), MakeAck(2, {}));
  EXPECT_EQ(ch.m_dwBase, 4u);
  // Selective: 6 and 7 (bits 2 and 3 from next = 4) arrive; they wait for 4 and 5.
  Inject(a, b->Addr(), MakeAck(4, {2, 3}));
  EXPECT_EQ(ch.m_dwBase, 4u);
  EXPECT_EQ(ch.m_nAckedCount, 2);
  EXPECT_EQ(ch.GetAckedMap().GetCount(), 2);
  Inject(a, b->Addr(), MakeAck(6, {}));
  EXPECT_EQ(ch.m_dwBase, 8u);  // 4, 5 acknowledged, 6, 7 released behind them
  EXPECT_EQ(ch.m_nAckedCount, 0);
  a->DrainDataThread();
  EXPECT_EQ(a->ackedBytes, 8u * UDX_MAX_DATALEN);
  Inject(a, b->Addr(), MakeAck(10, {}));
  a->DrainDataThread();
  EXPECT_EQ(a->Count(UdxSimEvent::kDataEmpty), 1);
  EXPECT_TRUE(a->sock.IsDataEmpty());
}

TEST_F(Linked, HoleBelowSelectiveAcksIsMarkedLostAndResent) {
  CChannel& ch = a->sock.GetSendChannel();
  ch.m_fCwnd = 8;
  SendFromA(8);
  Sent(a, UDX_DATA);
  CUdxBuff* hole = ch.GetSendMap().GetBuff(0);
  ASSERT_NE(hole, nullptr);
  // Each acknowledgement shows packets above 0 arrived (sent once): one more negative count.
  Inject(a, b->Addr(), MakeAck(0, {1, 2, 3}));
  EXPECT_EQ(hole->m_nNackCount, 1);
  EXPECT_TRUE(Sent(a, UDX_DATA).empty());
  Inject(a, b->Addr(), MakeAck(0, {1, 2, 3, 4}));
  // Two: lost. The acknowledgement freed window, so it is resent at once, flagged fast.
  EXPECT_EQ(hole->m_bFastResend, 1);
  a->WritePasses();
  auto resent = Sent(a, UDX_DATA);
  ASSERT_GE(resent.size(), 1u);
  EXPECT_EQ(UdxRd32(resent[0].data() + 6), 0u);
  EXPECT_EQ(hole->m_nSendCount, 2);
  EXPECT_EQ(hole->m_nNackCount, 0);
  EXPECT_EQ(a->sock.GetUdxInfo()->m_nResendCount, 1u);
  EXPECT_TRUE(ch.m_bRecovery);
}

TEST_F(Linked, HoleReachesThreeWhenNoWindowIsFree) {
  // The edge case as the resend pass sees it: no room, so the hole waits for SendOldBuffs.
  CChannel& ch = a->sock.GetSendChannel();
  ch.m_fCwnd = 4;
  SendFromA(4);
  CUdxBuff* hole = ch.GetSendMap().GetBuff(0);
  a->sock.GetUdxCfg()->nControlMethod = 7;  // a method that leaves the window alone
  ch.m_fCwnd = 1;
  // Each acknowledgement newly covers one more packet above the hole.
  for (auto bits :
       {std::initializer_list<int>{1}, std::initializer_list<int>{1, 2}, std::initializer_list<int>{1, 2, 3}}) {
    Inject(a, b->Addr(), MakeAck(0, bits));
  }
  EXPECT_EQ(hole->m_nNackCount, 3);
  EXPECT_EQ(hole->m_nSendCount, 1);
  Sent(a, UDX_DATA);
  ch.m_fCwnd = 4;
  ch.SendOldBuffs();
  a->WritePasses();
  auto resent = Sent(a, UDX_DATA);
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(UdxRd32(resent[0].data() + 6), 0u);
  EXPECT_EQ(hole->m_bFastResend, 1);
}

TEST_F(Linked, RecoveryExitKeepsTheWindowBounds) {
  // Method 0 can set ssthresh from the bandwidth estimate far above the window; leaving
  // recovery lifts cwnd to ssthresh but never past the window.
  CChannel& ch = a->sock.GetSendChannel();
  ch.m_fCwnd = 4;
  SendFromA(4);
  ch.m_bRecovery = true;
  ch.m_dwRecoverySeq = 0;
  ch.m_dwRecoveryTick = static_cast<uint32_t>(world.Now());
  ch.m_fSsthresh = 1e9f;
  ch.m_fCwnd = 2;
  Inject(a, b->Addr(), MakeAck(1, {}));
  EXPECT_FALSE(ch.m_bRecovery);
  EXPECT_EQ(ch.m_fCwnd, static_cast<float>(ch.m_nWindow));
  EXPECT_EQ(ch.GetCwnd(), ch.m_nWindow);
}

TEST_F(Linked, TimedOutPacketsAreResentByTheResendPass) {
  CChannel& ch = a->sock.GetSendChannel();
  ch.m_fCwnd = 3;
  SendFromA(3);
  Sent(a, UDX_DATA);
  const uint32_t rto = ch.GetSendMap().GetBuff(0)->m_dwRto;
  ASSERT_GE(rto, 200u);
  world.clock.Advance(rto);
  ch.SendOldBuffs();
  EXPECT_EQ(a->sock.GetImmediateCount(), 0);  // exactly the time-out: not yet
  world.clock.Advance(1);
  ch.SendOldBuffs();
  a->WritePasses();
  auto resent = Sent(a, UDX_DATA);
  EXPECT_EQ(resent.size(), 3u);
  EXPECT_EQ(ch.GetSendMap().GetBuff(0)->m_bFastResend, 0);
  EXPECT_GT(UdxRd32(resent[0].data() + 2), 0u);
}

TEST_F(Linked, HostileAcknowledgementsStayBounded) {
  CChannel& ch = a->sock.GetSendChannel();
  ch.m_fCwnd = 1;
  SendFromA(20);  // one sent, the rest numbered but never on the wire
  ASSERT_EQ(ch.m_nInFlight, 1);
  // Acknowledging numbers that were never sent acknowledges only the one that was.
  Inject(a, b->Addr(), MakeAck(20, {0, 1, 2, 3}));
  EXPECT_GE(ch.m_nInFlight, 0);
  EXPECT_EQ(ch.m_dwBase, 1u);
  // Bitmap length 255, fully present: bounded by the right edge.
  Bytes big = MakeAck(ch.m_dwBase, {0, 5, 100, 1000, 2039}, 255);
  Inject(a, b->Addr(), big);
  // Bitmap length 255 in a datagram too short for it: dropped before processing.
  const uint32_t acks = a->sock.GetUdxInfo()->m_nAckCount;
  Inject(a, b->Addr(), MakeAck(ch.m_dwBase, {0}, 255, 0, false, 4));
  EXPECT_EQ(a->sock.GetUdxInfo()->m_nAckCount, acks);
  EXPECT_GE(ch.m_nInFlight, 0);
  EXPECT_LE(ch.GetSendMap().GetCount() + ch.GetAckedMap().GetCount(), 128);
  EXPECT_TRUE(a->IsConnected());
}

TEST_F(Linked, AckFreeingWindowPutsWaitingPacketsOnTheWireAtOnce) {
  CChannel& ch = a->sock.GetSendChannel();
  ch.m_fCwnd = 2;
  SendFromA(10);
  Sent(a, UDX_DATA);
  ASSERT_EQ(ch.m_nInFlight, 2);
  a->writePending = false;
  Inject(a, b->Addr(), MakeAck(2, {}));  // frees the window; 8 packets wait
  EXPECT_GT(a->sock.GetImmediateCount(), 0);
  EXPECT_TRUE(a->writePending);
  a->WritePasses();
  EXPECT_GE(Sent(a, UDX_DATA).size(), 2u);
}

TEST_F(Linked, FailedSendsAreNotCounted) {
  a->failSends = 2;
  std::vector<uint8_t> d(UDX_MAX_DATALEN, 7);
  a->sock.SendBuff(d.data(), static_cast<int>(d.size()), UDX_DATA);
  a->WritePasses();
  CUdxInfo* info = a->sock.GetUdxInfo();
  EXPECT_EQ(info->m_nSendPackets, 0u);
  EXPECT_EQ(a->sock.GetImmediateCount(), 1);  // kept first in line
  EXPECT_EQ(a->sock.GetSendChannel().GetSendMap().GetBuff(0)->m_nSendCount, 0);
  // The timer asks for another write pass; the second failure keeps it queued again.
  world.RunUntil([&] { return info->m_nSendPackets == 1; }, 1000);
  EXPECT_EQ(info->m_nSendPackets, 1u);
  EXPECT_EQ(a->failSends, 0);
  ASSERT_TRUE(world.RunUntil([&] { return b->recvBytes == d.size(); }, 2000));
}

// ---------------------------------------------------------------- messages

TEST_F(Linked, MessageAckNamingTheBaseReleasesNothing) {
  uint8_t m[4] = {1, 2, 3, 4};
  a->sock.SendBuff(m, 4, UDX_MSG);
  a->sock.SendBuff(m, 3, UDX_MSG);
  CUdxSendMsgList& l = a->sock.GetSendMsgList();
  ASSERT_EQ(l.GetCount(), 2);
  Inject(a, b->Addr(), MakeMsgAck(0));
  EXPECT_EQ(l.GetCount(), 2);
  Inject(a, b->Addr(), MakeMsgAck(5));  // beyond what was sent: stale or forged, ignored
  EXPECT_EQ(l.GetCount(), 2);
  Inject(a, b->Addr(), MakeMsgAck(1));
  EXPECT_EQ(l.GetCount(), 1);
  EXPECT_EQ(l.GetBase(), 1u);
  Inject(a, b->Addr(), MakeMsgAck(0));  // older than the base now: ignored
  EXPECT_EQ(l.GetCount(), 1);
  Inject(a, b->Addr(), MakeMsgAck(2));
  EXPECT_EQ(l.GetCount(), 0);
}

TEST_F(Linked, MessagesDeliverInOrderAndEveryOneIsAcknowledged) {
  Inject(b, a->Addr(), MakeMsg(1, 5, 0x11));
  Inject(b, a->Addr(), MakeMsg(1, 5, 0x11));  // duplicate
  b->DrainDataThread();
  EXPECT_TRUE(b->messages.empty());
  Inject(b, a->Addr(), MakeMsg(0, 6, 0x10));
  b->DrainDataThread();
  ASSERT_EQ(b->messages.size(), 2u);
  EXPECT_EQ(b->messages[0].size(), 6u);
  EXPECT_EQ(b->messages[1][0], 0x11);
  auto acks = Sent(b, UDX_MSG_ACK);
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(UdxRd32(acks[0].data() + 6), 0u);
  EXPECT_EQ(UdxRd32(acks[2].data() + 6), 2u);
  // Far ahead and invalid identifiers: acknowledged, not kept.
  Inject(b, a->Addr(), MakeMsg(2 + 128, 5));
  Inject(b, a->Addr(), MakeMsg(0xFFFFFFFFu, 5));
  EXPECT_EQ(b->sock.GetReadMsgList().GetCount(), 0);
  EXPECT_EQ(Sent(b, UDX_MSG_ACK).size(), 2u);
}

TEST(MessageIds, WrapAfterTheLastIdentifier) {
  EXPECT_EQ(UdxMsgIdNext(268435453u), 268435454u);
  EXPECT_EQ(UdxMsgIdNext(268435454u), 0u);
  EXPECT_EQ(UdxMsgIdDistance(268435454u, 0u), 1u);
  EXPECT_EQ(UdxMsgIdDistance(5u, 5u), 0u);
  EXPECT_EQ(UdxMsgIdDistance(5u, 4u), 268435454u);
}
