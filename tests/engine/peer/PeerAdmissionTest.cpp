// Peer admission: NAT rules, per-user channels, the TCP connect throttle, seed-server records,
// text peer lists, and what negotiation takes from a sender about itself and about others.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/core/EngineContext.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/Person.h"

namespace {

// The tests share the one admission object of the global engine context, so channels, connect
// slots and seed records left by one test would change the counts seen by the next; that is why it
// is reset both before and after each. The directory is cleared too, because it points at an
// object local to a test.
class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override { GetEngineContext().Admission().ResetForTest(); }
  void TearDown() override {
    GetEngineContext().Admission().ResetForTest();
    GetEngineContext().Admission().SetDirectory(nullptr);
  }
};

TEST_F(AdmissionTest, NatRules) {
  // The order of a pair matters: {1, 10} may use UDP while {10, 1} may not, so a and b cannot be
  // swapped.
  struct Case {
    int a, b;
    bool udp;
  } cases[] = {{8, 9, false}, {9, 8, false}, {8, 8, true},  {10, 1, false}, {1, 10, true}, {4, 1, false},
               {1, 5, false}, {3, 9, false}, {9, 9, false}, {7, 9, true},   {0, 1, false}};
  for (const Case& c : cases) EXPECT_EQ(CPeerAdmission::IsCanMakeUDPConnPeerNAT(c.a, c.b), c.udp) << c.a << "," << c.b;
  EXPECT_TRUE(CPeerAdmission::IsCanMakeTCPConnPeerNAT(7, 2));
  EXPECT_FALSE(CPeerAdmission::IsCanMakeTCPConnPeerNAT(7, 8));
  EXPECT_FALSE(GetEngineContext().Admission().IsBehindSameFirewall(0));
}

TEST_F(AdmissionTest, SingleUserLimitCountsAllFourChannelTypes) {
  // Type 1 is opened twice, so user 9 holds 2 + 1 + 1 + 1 = 5 channels, which reaches the limit;
  // closing one leaves 4, which is below it.
  const int types[] = {1, 1, 2, 3, 4};
  for (int t : types) GetEngineContext().Admission().AddChannel(9, t);
  EXPECT_TRUE(GetEngineContext().Admission().IsSingleUserLimit(9)) << "2, 1, 1, 1";
  GetEngineContext().Admission().DelChannel(9, 1);
  EXPECT_FALSE(GetEngineContext().Admission().IsSingleUserLimit(9)) << "1, 1, 1, 1";
  GetEngineContext().Admission().AddChannel(9, 7);  // ignored
  // No other user has channels after the reset, so the sum would be 5 if type 7 had been booked
  // under one of the four types.
  int t1, t2, t3, t4;
  GetEngineContext().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
  EXPECT_EQ(t1 + t2 + t3 + t4, 4);
}

TEST_F(AdmissionTest, SeedServerUpdateKeepsIdentityFields) {
  RES_PEER_INFO a;
  a.nUID = 5;
  a.nVersion = 77;
  a.bBits[5] = true;
  a.dwExternalIP = 1;
  GetEngineContext().Admission().AddResServer(a);
  // Same user id, so this record updates the first: the address goes from 1 to 2, while the
  // version stays 77 and bit 5, which b never sets, stays on.
  RES_PEER_INFO b;
  b.nUID = 5;
  b.nVersion = 99;
  b.dwExternalIP = 2;
  GetEngineContext().Admission().AddResServer(b);
  RES_PEER_INFO got;
  ASSERT_TRUE(GetEngineContext().Admission().GetResServerInfo(5, got));
  EXPECT_EQ(got.dwExternalIP, 2u);
  EXPECT_EQ(got.nVersion, 77u);
  EXPECT_TRUE(got.bBits[5]);
  EXPECT_FALSE(GetEngineContext().Admission().IsResServerUID(6));
}

TEST_F(AdmissionTest, TextPeerListOf51EntriesGives50AndSkipsMalformedOnes) {
  std::string text = "1:2:3:4:5";  // too few fields
  // The text now holds 52 entries, 51 of them well formed. Getting 50, with id 100 first, shows
  // that the malformed one takes no place under the cap.
  for (int i = 0; i < 51; ++i) text += "&" + std::to_string(100 + i) + ":-1:16777343:8000:8001:1:v:0";
  const std::vector<PEER_ADDR_INFO> v = CPeerAdmission::ParsePeerListText(text.c_str());
  ASSERT_EQ(v.size(), 50u);
  EXPECT_EQ(v[0].nUID, 100u);
  EXPECT_EQ(v[0].dwExternalIP, 0xFFFFFFFFu) << "a signed number gives the same 32-bit address";
  EXPECT_EQ(v[0].cFamily, 'v');
}

TEST_F(AdmissionTest, EleventhTcpConnectWaitsForASlotAndGetsExactlyOne) {
  CFakePeerSession session(4);
  CGrantThread thread;
  {
    CPeerSet set(GetEngineContext(), &session, &thread, nullptr, nullptr);
    std::vector<CPerson*> peers;
    for (int i = 0; i < 12; ++i) peers.push_back(new CPerson(GetEngineContext(), &set, nullptr, nullptr));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(GetEngineContext().Admission().IsCanMakeTcpConnection(&set, peers[i], 1));
    EXPECT_FALSE(GetEngineContext().Admission().IsCanMakeTcpConnection(&set, peers[10], 1));
    EXPECT_FALSE(GetEngineContext().Admission().IsCanMakeTcpConnection(&set, peers[11], 1));
    // One finished connect takes the count from 10 to 9; the freed slot goes to one of the two
    // waiting peers, which makes it 10 again.
    GetEngineContext().Admission().TcpConnectionFinish(&set, peers[0]);
    // Grants are counted on the other thread, so reading the counter without this wait would race
    // with it.
    thread.Call([] {});  // the grant's message has been handled
    EXPECT_EQ(thread.m_nGrants.load(), 1);
    EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 10);
    // This clears the slots in use as well as the peer still waiting, and runs before the peers
    // those entries were made for are released.
    GetEngineContext().Admission().DropPendingTcpConnects(&set);
    EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 0);
    for (CPerson* p : peers) p->Release();
  }
}

// A peer connecting out whose link arrives inbound instead gives its connect slot back.
TEST_F(AdmissionTest, InboundLinkOverAConnectInProgressFreesItsSlot) {
  CFakePeerSession session(4);
  CGrantThread thread;
  {
    CPeerSet set(GetEngineContext(), &session, &thread, nullptr, nullptr);
    auto* p = new CPerson(GetEngineContext(), &set, nullptr, nullptr);
    ASSERT_TRUE(GetEngineContext().Admission().IsCanMakeTcpConnection(&set, p, 1));
    // Set by hand, since the test opens no outgoing socket.
    p->SetState(CPerson::kStateConnecting);
    ASSERT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 1);
    SocketPair sp;
    ASSERT_EQ(p->AttachMainSocket(sp.fd[0]), 1);
    EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 0);
    p->ApartConnection();
    p->Release();
    GetEngineContext().Admission().DropPendingTcpConnects(&set);
    thread.Call([] {});  // the thread runs before it is torn down
  }
}

// Knows a single film; another hash returns false without calling fn. The view lives on the stack
// of WithFilm, so fn must not keep a reference to it.
class CFilmDirectory : public IPeerSetDirectory {
 public:
  bool WithFilm(const std::string& hash, void (*fn)(FILM_VIEW&, void*), void* ctx) override {
    if (hash != m_hash) return false;
    FILM_VIEW v;
    v.pPeerSet = m_pSet;
    v.nState = 6;
    v.bHasSink = true;
    fn(v, ctx);
    return true;
  }
  std::string m_hash;
  CPeerSet* m_pSet = nullptr;
};

TEST_F(AdmissionTest, NegotiationTakesASenderForItselfAndThirdPartiesOnlyWhereListed) {
  CFakePeerSession session(4);
  CGrantThread thread;
  CPeerSet set(GetEngineContext(), &session, &thread, nullptr, nullptr);
  CFilmDirectory dir;
  dir.m_hash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  dir.m_pSet = &set;
  GetEngineContext().Admission().SetDirectory(&dir);

  // The requester and the retry sender give their own addresses: taken as given.
  DOWNLOAD_REQ_INFO req;
  std::strcpy(req.szHashText, dir.m_hash.c_str());
  req.nUID = 77;
  req.dwExternalIP = 0x0A000001;
  req.wExternalPort = 7000;
  EXPECT_TRUE(GetEngineContext().Admission().OnDownloadFileReq(req));
  RETRY_CONN_NOTIFY_INFO retry;
  retry.nUID = 77;
  retry.dwExternalIP = 0x0A000001;
  EXPECT_TRUE(GetEngineContext().Admission().OnRetryConnect(dir.m_hash.c_str(), retry));

  // A peer list in an answer from user 5: neither entry is user 5 or listed; nothing posted.
  const std::string list = "77:167772161:0:7000:0:1:v:0&78:167772162:0:7000:0:1:v:0";
  EXPECT_TRUE(GetEngineContext().Admission().OnDownloadFileRsp(dir.m_hash.c_str(), 5, 0, list.c_str()));
  thread.Call([] {});
  // The count comes from the download request alone; the retry and the answer add nothing to it.
  EXPECT_EQ(thread.m_nRequests.load(), 1) << "one request reached the film";
  GetEngineContext().Admission().SetDirectory(nullptr);
}

}  // namespace
