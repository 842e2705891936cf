// A scripted hostile peer against a relay channel that fetches from an honest source over
// TCP: a huge length, an impossible availability count, a piece index past the block it was
// asked for, a window start far ahead, and silence. Each time the hostile peer is dropped,
// and the honest peer on the same channel keeps delivering new blocks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "live/peer/PeerTestSupport.h"
#include "port/PortTick.h"
#include "support/Wait.h"

namespace livepeertest {
namespace {

using std::chrono::milliseconds;

class HostileLivePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.natType = 1;
    src = std::make_unique<PeerChannelDouble>(&srcThread, true);
    relay = std::make_unique<PeerChannelDouble>(&relayThread, false);
    srcThread.Run([this] { src->FeedSource(4); });
    ASSERT_NE(nullptr, ConnectOverTcp(relayThread, *relay, srcThread, *src));
    ExpectHonestDelivers(0);
  }
  void TearDown() override {
    relay.reset();
    src.reset();
    relayThread.Stop();
    srcThread.Stop();
    PortTickResetOffsetForTest();
  }
  // The source cuts n more blocks; the relay files every block the source holds.
  void ExpectHonestDelivers(int n) {
    if (n) srcThread.Run([&] { src->FeedSource(n); });
    const std::vector<uint64_t> ids = srcThread.Run([this] { return src->CompleteDataBlocks(); });
    EXPECT_TRUE(WaitHoldsBlocks(relayThread, *relay, ids));
  }
  size_t RelayPeers() {
    return relayThread.Run([this] { return relay->peers.size(); });
  }
  // A hostile connection the relay adopts, past the handshake and into the relay's generation.
  std::unique_ptr<ScriptedRemote> Join() {
    const TcpPair pair = MakeTcpPair("127.0.0.9");
    EXPECT_GE(pair.accepted, 0);
    auto r = std::make_unique<ScriptedRemote>(pair.client);
    relayThread.Run([&] { relay->NewPeer()->AttachMainSocket(pair.accepted); });
    uint8_t id[20];
    MakeTestPeerId(6666, 1, 0xFF, id);
    Bytes hs;
    EXPECT_TRUE(r->ReadHandshake(hs));
    EXPECT_TRUE(r->Write(Handshake(relay->hash, id, kLiveRoleSource)));
    WireMsg m;
    EXPECT_TRUE(r->WaitFor(1, m));  // the relay's generation
    EXPECT_TRUE(r->Write(DataIDMsg(relayThread.Run([this] { return relay->dataID; }))));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return RelayPeers() == 2; }, milliseconds(5000)));
    return r;
  }
  // The hostile peer is gone: its connection closed and the relay's list back to the honest one.
  void ExpectDropped(ScriptedRemote& r) {
    EXPECT_TRUE(r.WaitClosed());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return RelayPeers() == 1; }, milliseconds(5000)));
  }
  uint64_t NextBlockId() {
    return srcThread.Run([this] { return src->store.GetWriteId(); });
  }

  ServicesDouble svc;
  LiveTestThread srcThread, relayThread;
  std::unique_ptr<PeerChannelDouble> src, relay;
};

TEST_F(HostileLivePeer, IsDroppedEachTimeWhileTheHonestPeerKeepsDelivering) {
  const Entry meta{300, false, true}, header{1500, false, true};
  {
    SCOPED_TRACE("a huge length");
    auto r = Join();
    ASSERT_TRUE(r->Write(Bytes{0x7F, 0xFF, 0xFF, 0xFF, 7}));
    ExpectDropped(*r);
    ExpectHonestDelivers(2);
  }
  {
    SCOPED_TRACE("an impossible availability count");
    auto r = Join();
    ASSERT_TRUE(r->Write(BitFieldMsg(NextBlockId(), {meta, header, {8192, true, true}}, 3000)));
    ExpectDropped(*r);
    ExpectHonestDelivers(2);
  }
  {
    SCOPED_TRACE("a piece index past the block it was asked for");
    auto r = Join();
    // It announces the block the source cuts next; the relay asks it for a piece of it.
    const uint64_t next = NextBlockId();
    ASSERT_TRUE(r->Write(BitFieldMsg(next, {meta, header, {8192, true, true}})));
    WireMsg m;
    ASSERT_TRUE(r->WaitFor(5, m));
    ASSERT_TRUE(r->Write(PieceMsg(next, 5000 * 1024, Bytes(1024, 0xEE))));
    ExpectDropped(*r);
    ExpectHonestDelivers(2);
  }
  {
    SCOPED_TRACE("a window start far ahead");
    auto r = Join();
    const uint64_t next = NextBlockId();
    ASSERT_TRUE(r->Write(BitFieldMsg(next, {meta, header, {8192, true, false}})));
    ASSERT_TRUE(r->Write(BaseIndexMsg(next + 1000000, 0, 10)));
    ExpectDropped(*r);
    ExpectHonestDelivers(2);
  }
  {
    SCOPED_TRACE("silence");
    svc.slowPeerCheck = true;
    auto r = Join();
    // The honest source keeps streaming while the grace minute passes; the silent peer is
    // dropped by the per-second flow check, the honest one is not.
    for (int i = 0; i < 10; ++i) {
      srcThread.Run([this] { src->FeedSource(1); });
      relayThread.Run([] { return 0; });
    }
    ExpectHonestDelivers(0);
    PortTickAdvanceForTest(61000);
    ExpectDropped(*r);
    EXPECT_EQ(1u, RelayPeers());
    svc.slowPeerCheck = false;
    ExpectHonestDelivers(2);
  }
}

}  // namespace
}  // namespace livepeertest
