// Connection set-up of a live peer: which road an attempt takes (reliable UDP, TCP, the
// tracker's negotiation relay, a request to connect back) for the NAT types and switches, the
// TCP connect throttle's later grant, alternative ports, and what a failed connect leads to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "live/peer/LiveSocket.h"
#include "live/peer/PeerTestSupport.h"
#include "support/Wait.h"

namespace livepeertest {
namespace {

using std::chrono::milliseconds;

// Drives a relay channel double through connection attempts and watches what comes out on two
// sides: the calls recorded by the services double and the connections reaching a loopback
// listener. A test sets the switches in svc, lists a peer, starts an attempt and then checks the
// result, the peer's state and the recorded call or the accepted socket. Peers live on the
// channel's thread, so the helpers reach them through thread.Run. The switches must be set before
// the attempt starts, because the road is chosen from them.
class PeerConnect : public ::testing::Test {
 protected:
  void SetUp() override { chan = std::make_unique<PeerChannelDouble>(&thread, false); }
  void TearDown() override {
    // The channel was built on the address of the thread, so it is taken down while that thread
    // still runs.
    chan.reset();
    thread.Stop();
  }
  // A peer of the tracker's list with its NAT type and capability bits.
  CLivePeer* Listed(int nat, uint8_t bits, uint32_t extIP = 0x0B0C0D0E, uint16_t extPort = 6000) {
    // The returned pointer belongs to the channel's peer list: use it inside thread.Run and not
    // after the peer was dropped. Addresses are plain numbers with the first octet on top, so
    // 0x7F000001 is 127.0.0.1.
    return thread.Run([&] {
      CLivePeer* p = chan->NewPeer();
      uint8_t id[20];
      MakeTestPeerId(4242, 3, bits, id);
      p->SetPeerId(id);
      p->SetIpPortInfo(nat, extIP, extPort, 0x0A000002, 6001);
      return p;
    });
  }
  // A null transport leaves the choice to the peer, "tcp" rules reliable UDP out. A result of 0 is
  // no failure: it also comes with a TCP negotiation under way or a connect held by the throttle.
  int Make(CLivePeer* p, const char* transport) {
    return thread.Run([&] { return p->MakeConnection2Peer(transport, true); });
  }
  uint8_t State(CLivePeer* p) {
    return thread.Run([&] { return p->GetState(); });
  }
  bool Dropped() {
    // An empty list passes at once, so this means something only after a peer was listed.
    return testsupport::WaitUntil([&] { return thread.Run([&] { return chan->peers.empty(); }); }, milliseconds(5000));
  }
  ServicesDouble svc;
  LiveTestThread thread;
  std::unique_ptr<PeerChannelDouble> chan;
};

TEST_F(PeerConnect, RoadsThroughNats) {
  struct Row {
    const char* name;
    int ownNat;
    bool udxOn;
    int peerNat;
    uint8_t bits;
    const char* transport;
    int result;
    uint8_t state;
    const char* call;  // "req", "retry" or "" (nothing through the tracker)
    const char* callTransport;
  };
  // The first row is the base and the others change what blocks udx: the switch, the peer's 0x80
  // bit, NAT type 4 or the asked transport. With own and peer NAT both 3 the negotiation is for
  // udp instead of tcp.
  const Row rows[] = {
      {"udx peer behind a NAT: negotiation for udx", 1, true, 3, 0x80, nullptr, 1, kLivePeerNegotiating, "req", "udx"},
      {"udx switch off: negotiation for tcp", 1, false, 3, 0x80, nullptr, 0, kLivePeerNegotiating, "req", "tcp"},
      {"peer without udx: negotiation for tcp", 1, true, 3, 0x00, nullptr, 0, kLivePeerNegotiating, "req", "tcp"},
      {"neither side open: negotiation for udp", 3, false, 3, 0x00, nullptr, 0, kLivePeerNegotiating, "req", "udp"},
      {"symmetric NAT: no udx, negotiation for tcp", 1, true, 4, 0x80, nullptr, 0, kLivePeerNegotiating, "req",
       "tcp"},
      {"tcp asked: no udx road", 1, true, 3, 0x80, "tcp", 0, kLivePeerNegotiating, "req", "tcp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    chan = std::make_unique<PeerChannelDouble>(&thread, false);
    svc.natType = row.ownNat;
    svc.udxOn = row.udxOn;
    // The call log in svc outlives the row's channel, so each row counts from where the last one
    // ended.
    const size_t before = svc.Calls().size();
    CLivePeer* p = Listed(row.peerNat, row.bits);
    EXPECT_EQ(row.result, Make(p, row.transport));
    EXPECT_EQ(row.state, State(p));
    const auto calls = svc.Calls();
    ASSERT_EQ(before + 1, calls.size());
    EXPECT_EQ(row.call, calls.back().what);
    EXPECT_EQ(row.callTransport, calls.back().transport);
    EXPECT_EQ(4242u, calls.back().uid);
    if (calls.back().what == "req") {
      // For peer NAT type 3 the text after the hash is ",3,185339150,6000,167772162,6001,0,0": the
      // external address and port, then the local ones, with addresses as decimal numbers.
      EXPECT_EQ(std::string(chan->GetHashText()) + "," + std::to_string(row.peerNat) + "," +
                    std::to_string(static_cast<int>(0x0B0C0D0E)) + ",6000," + std::to_string(0x0A000002) + ",6001,0,0",
                calls.back().text);
    }
  }
}

TEST_F(PeerConnect, SecondAttemptAsksTheTrackerToHaveThePeerConnectBack) {
  svc.udxOn = true;
  CLivePeer* p = Listed(3, 0x80);
  EXPECT_EQ(1, Make(p, nullptr));
  // The first attempt left the peer negotiating; back at idle it can try again, and having
  // negotiated once it now takes the reconnect road.
  thread.Run([&] { p->SetState(kLivePeerIdle); });
  EXPECT_EQ(1, Make(p, nullptr));
  EXPECT_EQ(kLivePeerReconnectAsked, State(p));
  const auto calls = svc.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("retry", calls[1].what);
  EXPECT_EQ("udx", calls[1].transport);
  // By TCP: a reconnect is asked once, and only when the request allowed it.
  svc.udxOn = false;
  CLivePeer* q = Listed(3, 0x00);
  // With negotiation ruled out, the very first attempt of q is already the reconnect request.
  thread.Run([&] {
    q->SetMayNegotiate(false);
    q->SetReconnectAllowed(true);
  });
  EXPECT_EQ(0, Make(q, nullptr));
  EXPECT_EQ(kLivePeerReconnectAsked, State(q));
  thread.Run([&] { q->SetState(kLivePeerIdle); });
  EXPECT_EQ(0, Make(q, nullptr));
  // Two calls came from p and one from q; the last attempt added none.
  EXPECT_EQ(3u, svc.Calls().size()) << "no second reconnect request";
}

TEST_F(PeerConnect, ThrottledConnectStartsWhenGranted) {
  uint16_t port = 0;
  const int lfd = Listen("127.0.0.1", port);
  ASSERT_GE(lfd, 0);
  svc.throttleHolds = true;
  CLivePeer* p = Listed(1, 0x00, 0x7F000001, port);
  EXPECT_EQ(0, Make(p, "tcp"));
  EXPECT_EQ(kLivePeerConnecting, State(p));
  pollfd pf{lfd, POLLIN, 0};
  // A listening socket polls readable once a connection waits, so 0 after 200 ms means none was
  // started, although the state already says connecting.
  EXPECT_EQ(0, poll(&pf, 1, 200)) << "no connect before the grant";
  svc.GrantWaiting();  // message 2084 through the channel
  ASSERT_EQ(1, poll(&pf, 1, 5000));
  ScriptedRemote r(accept(lfd, nullptr, nullptr));
  close(lfd);
  Bytes hs;
  // The handshake is read before the state is checked: its arrival proves that the connect went
  // through.
  ASSERT_TRUE(r.ReadHandshake(hs));
  EXPECT_EQ(kLivePeerConnected, State(p));
  EXPECT_GE(svc.throttleFinished.load(), 1);
}

TEST_F(PeerConnect, AlternativePortIsPreferred) {
  // Port 443 of 127.0.0.1 (the test's own network namespace) answers; the announced port
  // does not matter.
  const uint16_t announced = 9;  // nothing listens there
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(443);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  // Lets the bind succeed while connections of an earlier run still linger on the port.
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0) {
    close(lfd);
    // Binding a port below 1024 can need privileges, and another listener may hold it, so this is
    // a skip and not a failure.
    GTEST_SKIP() << "port 443 cannot be bound here";
  }
  CLivePeer* p = Listed(1, 0x02, 0x7F000001, announced);
  EXPECT_EQ(1, Make(p, "tcp"));
  pollfd pf{lfd, POLLIN, 0};
  // A connection here can only have been made to 443, since the listed port is 9.
  ASSERT_EQ(1, poll(&pf, 1, 5000));
  ScriptedRemote r(accept(lfd, nullptr, nullptr));
  close(lfd);
  Bytes hs;
  EXPECT_TRUE(r.ReadHandshake(hs));
}

TEST_F(PeerConnect, RefusedAlternativePortFallsBackToTheAnnouncedOne) {
  uint16_t port = 0;
  const int lfd = Listen("127.0.0.1", port);
  ASSERT_GE(lfd, 0);
  // Port 110 refuses (nothing listens in the test's network namespace).
  CLivePeer* p = Listed(1, 0x04, 0x7F000001, port);
  EXPECT_EQ(1, Make(p, "tcp"));
  pollfd pf{lfd, POLLIN, 0};
  // The listener is on the announced port, so what arrives is the attempt after port 110 refused.
  ASSERT_EQ(1, poll(&pf, 1, 5000));
  ScriptedRemote r(accept(lfd, nullptr, nullptr));
  close(lfd);
  Bytes hs;
  EXPECT_TRUE(r.ReadHandshake(hs));
  EXPECT_EQ(kLivePeerConnected, State(p));
}

TEST_F(PeerConnect, FailedConnects) {
  // A port nobody listens on.
  uint16_t dead = 0;
  const int lfd = Listen("127.0.0.1", dead);
  ASSERT_GE(lfd, 0);
  // Closing the listener leaves a port number that was just free, so connects to it are refused
  // quickly instead of timing out.
  close(lfd);
  {
    SCOPED_TRACE("own NAT closed: a failed TCP connect ends the peer");
    svc.natType = 3;
    CLivePeer* p = Listed(1, 0x00, 0x7F000001, dead);
    EXPECT_EQ(1, Make(p, "tcp"));
    EXPECT_TRUE(Dropped());
  }
  {
    SCOPED_TRACE("an open peer that never answers is retried a few times, then dropped");
    chan = std::make_unique<PeerChannelDouble>(&thread, false);
    svc.natType = 1;
    CLivePeer* p = Listed(1, 0x00, 0x7F000001, dead);
    EXPECT_EQ(1, Make(p, "tcp"));
    EXPECT_TRUE(Dropped());
    // The fresh channel counts from zero, so 1 shows that the retries reused one peer object.
    EXPECT_EQ(1, thread.Run([&] { return chan->destroyed; }));
  }
  {
    SCOPED_TRACE("a closed peer: negotiation after the failed attempt");
    chan = std::make_unique<PeerChannelDouble>(&thread, false);
    svc.natType = 1;
    CLivePeer* p = Listed(3, 0x00, 0x7F000001, dead);
    thread.Run([&] { p->SetIpPortInfo(3, 0x7F000001, dead, 0x7F000001, dead); });
    // Same external address as ours: a connect to its local address first.
    svc.externalIP = 0x7F000001;
    const size_t before = svc.Calls().size();
    EXPECT_EQ(1, Make(p, "tcp"));
    // The request follows only once the direct attempt has failed on the live thread, so it is
    // waited for.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return svc.Calls().size() == before + 1; }, milliseconds(5000)));
    EXPECT_EQ("req", svc.Calls().back().what);
    EXPECT_EQ("tcp", svc.Calls().back().transport);
    EXPECT_EQ(kLivePeerNegotiating, State(p));
    svc.externalIP = 0;
  }
}

}  // namespace
}  // namespace livepeertest
