// Two live peers, a source channel's and a relay channel's, each on a live thread of its own,
// over TCP on loopback and over reliable-UDP streams: handshake, DataID, availability lists,
// Haves, requests and pieces until the source's blocks are filed whole in the relay's store.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "live/LiveThreadMsg.h"
#include "live/peer/LiveSocket.h"
#include "live/peer/PeerTestSupport.h"
#include "support/UdxEndpoint.h"
#include "support/Wait.h"
#include "udx/IZrUdxMgr.h"

namespace livepeertest {
namespace {

class PeerTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.natType = 1;
    src = std::make_unique<PeerChannelDouble>(&srcThread, true);
    relay = std::make_unique<PeerChannelDouble>(&relayThread, false);
    srcThread.Run([this] { src->FeedSource(6); });
  }
  void TearDown() override {
    relay.reset();
    src.reset();
    relayThread.Stop();
    srcThread.Stop();
  }

  // Every data block of the source, byte for byte, in the relay's store; the metadata and
  // header too.
  void ExpectSameBlocks() {
    const std::vector<uint64_t> ids = srcThread.Run([this] { return src->CompleteDataBlocks(); });
    ASSERT_FALSE(ids.empty());
    ASSERT_TRUE(WaitHoldsBlocks(relayThread, *relay, ids))
        << "relay holds " << relayThread.Run([this] { return relay->store.GetCompleteCount(); }) << " blocks";
    for (uint64_t id : ids) {
      const Bytes a = srcThread.Run([&] {
        const CLiveBlock* b = src->store.FindCompleteBlock(id);
        return b ? Bytes(b->Data(), b->Data() + b->Length()) : Bytes();
      });
      const Bytes b = relayThread.Run([&] {
        const CLiveBlock* blk = relay->store.FindCompleteBlock(id);
        return blk ? Bytes(blk->Data(), blk->Data() + blk->Length()) : Bytes();
      });
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(a, b) << "block " << id;
    }
    const Bytes hs = srcThread.Run([this] {
      const uint8_t* p = nullptr;
      uint32_t n = 0;
      src->store.ReadHeaderData(p, n);
      return Bytes(p, p + n);
    });
    const Bytes hr = relayThread.Run([this] {
      const uint8_t* p = nullptr;
      uint32_t n = 0;
      relay->store.ReadHeaderData(p, n);
      return Bytes(p, p + n);
    });
    EXPECT_EQ(hs, hr);
  }

  ServicesDouble svc;
  LiveTestThread srcThread, relayThread;
  std::unique_ptr<PeerChannelDouble> src, relay;
};

TEST_F(PeerTransfer, BlocksMoveOverTcp) {
  CLivePeer* out = ConnectOverTcp(relayThread, *relay, srcThread, *src);
  ASSERT_NE(out, nullptr);
  CLivePeer* in = srcThread.Run([&] { return src->peers.at(0); });
  ExpectSameBlocks();
  // Both sides speak over TCP, connected, the source's role believed on the relay's side
  // (the tracker listed it); the accepted relay announces itself as a client.
  EXPECT_TRUE(relayThread.Run([&] {
    return relay->peers.size() == 1 && relay->peers[0] == out && out->GetState() == kLivePeerConnected &&
           out->IsTcpConnect() && out->GetRole() == kLiveRoleSource &&
           out->GetPeerDataID() == src->dataID;
  }));
  EXPECT_TRUE(srcThread.Run([&] { return in->GetRole() == kLiveRoleClient && in->GetBytesSent() > 0; }));
  EXPECT_GE(svc.throttleFinished.load(), 1) << "the connect left the throttle";

  // New blocks on the source travel as Haves and are fetched too.
  srcThread.Run([this] { src->FeedSource(3); });
  ExpectSameBlocks();
  EXPECT_GT(svc.outStat.load(), 0);
  EXPECT_GT(svc.inStat.load(), 0);
}

// An accepted stream waits in this sink until the source's live thread adopts it; what comes
// meanwhile is kept and handed over with it.
class AcceptHolder : public IZrUdxMgrSink, public IZrUdxConnectSink {
 public:
  AcceptHolder(LiveTestThread* t, PeerChannelDouble* ch) : m_thread(t), m_channel(ch) {}
  IZrUdxConnectSink* OnAcceptConnect(IZrUdxConnect* c, bool, sockaddr*, char*, int& len) override {
    len = 0;
    std::lock_guard<std::mutex> g(m);
    stream = c;
    auto* fn = new std::function<void()>([this] { Adopt(); });
    m_thread->PostThreadMsg(LiveTestThread::kMsgRunClosure, reinterpret_cast<intptr_t>(fn), 0, 0);
    return this;
  }
  int OnUdxConnect(int, IUdxPacket* p) override { return p ? OnUdxReceive(p) : 0; }
  int OnUdxReceive(IUdxPacket* p) override {
    std::lock_guard<std::mutex> g(m);
    if (socket) return socket->OnUdxReceive(p);
    early.insert(early.end(), p->GetPacketPoint(), p->GetPacketPoint() + p->GetPacketLen());
    return 0;
  }
  int OnUdxReceiveMsg(IUdxPacket* p) override { return OnUdxReceive(p); }
  void OnUdxSend(int room) override {
    std::lock_guard<std::mutex> g(m);
    if (socket) socket->OnUdxSend(room);
  }
  void OnUdxClose(int e) override {
    std::lock_guard<std::mutex> g(m);
    if (socket) socket->OnUdxClose(e);
  }
  void Adopt() {
    std::lock_guard<std::mutex> g(m);
    peer = m_channel->NewPeer();
    peer->AttachInitData(early.data(), static_cast<int>(early.size()));
    peer->AttachUdxConn(stream);
    socket = peer->GetSocket();
  }
  std::mutex m;
  IZrUdxConnect* stream = nullptr;
  CLivePeer* peer = nullptr;
  CLiveSocket* socket = nullptr;
  Bytes early;

 private:
  LiveTestThread* m_thread;
  PeerChannelDouble* m_channel;
};

TEST_F(PeerTransfer, BlocksMoveOverReliableUdp) {
  AcceptHolder holder(&srcThread, src.get());
  const int srcFd = testsupport::BindUdp("127.0.0.2");
  const int relayFd = testsupport::BindUdp("127.0.0.3");
  ASSERT_GE(srcFd, 0);
  ASSERT_GE(relayFd, 0);
  IZrUdxMgr* srcMgr = CreateUdxObject(&holder);
  IZrUdxMgr* relayMgr = CreateUdxObject(nullptr);
  ASSERT_TRUE(srcMgr->Attach(srcFd, true));
  ASSERT_TRUE(relayMgr->Attach(relayFd, true));
  svc.udxMgr = relayMgr;
  svc.udxOn = true;
  const uint16_t srcPort = ntohs(testsupport::LocalAddr(srcFd).sin_port);
  uint8_t srcId[20];
  MakeTestPeerId(1000, 7, 0x80, srcId);
  CLivePeer* out = relayThread.Run([&] {
    CLivePeer* p = relay->NewPeer();
    p->SetPeerId(srcId);
    p->SetIpPortInfo(1, 0x7F000002, srcPort, 0, 0);
    EXPECT_EQ(1, p->MakeConnection2Peer(nullptr, true));
    return p;
  });
  ASSERT_NE(out, nullptr);
  ExpectSameBlocks();
  EXPECT_TRUE(relayThread.Run([&] {
    return relay->peers.size() == 1 && relay->peers[0] == out && out->GetState() == kLivePeerConnected &&
           !out->IsTcpConnect();
  }));
  // Stream events arrived as messages, one data message per batch of packets.
  EXPECT_GT(relay->posts[kLiveMsgUdxData - kLiveMsgUdxConnect].load(), 0);
  EXPECT_EQ(1, relay->posts[0].load());  // one connect result
  srcThread.Run([this] { src->FeedSource(2); });
  ExpectSameBlocks();

  relayThread.Run([this] { relay->DropAll(); });
  srcThread.Run([&] {
    std::lock_guard<std::mutex> g(holder.m);
    holder.socket = nullptr;
    src->DropAll();
  });
  relayMgr->Destroy(true);
  srcMgr->Destroy(true);
  svc.udxMgr = nullptr;
}

}  // namespace
}  // namespace livepeertest
