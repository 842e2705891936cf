// The engine's live services: answers from the engine's context and switches, peer ids both
// ways, the TCP connect throttle shared by films and live channels, the negotiation record a
// live channel gets, and the lowest stream round trip that live threads report.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/EngineLiveServices.h"
#include "engine/ILiveEngineServices.h"
#include "engine/LiveManagerDouble.h"
#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/NegotiationMsg.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/Person.h"

namespace {

// Runs its tests against the one process-wide engine context, with the engine's own live services
// installed. SetUp saves the switches that the tests change, and TearDown puts them back, so a
// test may set them freely.
class LiveServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Connect places, waiting connects and the lowest round trip live in the shared context. Tests
    // that count up to ten places in flight need to start from zero.
    GetEngineContext().Admission().ResetForTest();
    GetEngineContext().Flow().Reset();
    // Must come before the test body: svc() returns whatever the context holds at that moment, and
    // the null services grant connects without a throttle.
    SetLiveEngineServices(DefaultEngine().OwnLiveServices());
    CEngineContext& c = GetEngineContext();
    // The values are matched to SAVED_CONTEXT by position. The link count and the announce
    // interval have the same type, so swapping them would still compile and would restore the
    // wrong values.
    m_saved = {c.m_dwBindIP.load(), c.m_nUdxLinks.load(), c.m_bTcpFirst.load(), c.m_nAnnounceInterval.load(),
               c.m_custom};
  }
  void TearDown() override {
    // Withdrawing destroys grants that still wait without running them. This matters because such
    // grants often hold references to locals of a test body that has already returned. One test
    // withdraws by itself, so this may be the second call.
    DefaultEngine().WithdrawLiveServices();
    GetEngineContext().Admission().ResetForTest();
    GetEngineContext().Flow().Reset();
    // The context is the process's one: other tests find it as it was.
    CEngineContext& c = GetEngineContext();
    c.m_dwBindIP = m_saved.bindIp;
    c.m_nUdxLinks = m_saved.udxLinks;
    c.m_bTcpFirst = m_saved.tcpFirst;
    c.m_nAnnounceInterval = m_saved.announceInterval;
    c.m_custom = m_saved.custom;
  }
  // Asks the context on each call and keeps no pointer, so after a withdrawal it yields the
  // services that took over.
  ILiveEngineServices* svc() { return GetEngineContext().LiveServices(); }

 private:
  // The field order is the order of the initializer list in SetUp; change both together.
  struct SAVED_CONTEXT {
    uint32_t bindIp;
    int32_t udxLinks;
    bool tcpFirst;
    int32_t announceInterval;
    ENGINE_CUSTOM_OPTIONS custom;
  } m_saved{};
};

TEST_F(LiveServicesTest, AnswersFromTheEngineContext) {
  CEngineContext& c = GetEngineContext();
  c.m_dwBindIP = 0;
  EXPECT_FALSE(svc()->IsServerMode());
  c.m_dwBindIP = 0x7F000005;
  EXPECT_TRUE(svc()->IsServerMode()) << "a bind address means server mode";
  c.m_nAnnounceInterval = 321;
  EXPECT_EQ(svc()->GetAnnounceIntervalSeconds(), 321);
  c.m_bTcpFirst = true;
  EXPECT_TRUE(svc()->IsTcpFirstOn());
  c.m_custom.bSlowPeerCheck = true;
  c.m_custom.bConnectResServersAtOnce = false;
  EXPECT_TRUE(svc()->IsSlowPeerCheckOn());
  EXPECT_FALSE(svc()->IsConnectResServersAtOnceOn());

  // The program's reliable-UDP choice decides use and encryption.
  struct Case {
    int links;
    bool use, enc;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const Case& k : cases) {
    c.m_nUdxLinks = k.links;
    EXPECT_EQ(svc()->IsUdxUseOn(), k.use) << k.links;
    EXPECT_EQ(svc()->IsUdxEncryptOn(), k.enc) << k.links;
  }
  // The expected window and control method are read from the current strategy rather than written
  // as numbers, so changing the defaults does not break this test.
  const STRATEGY_INFO st = c.GetStrategy();
  EXPECT_EQ(svc()->GetUdxSendWindow(), st.nDefSndWnd);
  EXPECT_EQ(svc()->GetUdxControlMethod(), st.nDefCongMethod);
  EXPECT_TRUE(svc()->IsHaveTrackerList()) << "without a work thread there is no list to wait for";

  // Without a transport or a tracker session nothing is sent, and nothing crashes.
  EXPECT_EQ(svc()->CreateUdxConnect(nullptr, true), nullptr);
  const uint8_t id[20] = {'v', 'f'};
  // The result is 1 although nothing goes out, so a caller cannot read 1 as proof that a request
  // was sent.
  EXPECT_EQ(svc()->DownloadFileReq(id, 7, 3, 1, 2, "X,1,2,3,4,5,0,0", "udx"), 1) << "not online";
  const bool flags[6] = {true, true, false, false, false, false};
  EXPECT_EQ(svc()->SendAnnounce2Tracker(id, 0, 0, 0, 2, -1, flags), 1);
  std::vector<IUdxPacket*> none;
  svc()->AddUdxPacketPool(none);
  EXPECT_TRUE(none.empty());
}

// Replaces the port of the negotiation manager with a recording one, makes four calls of which
// three should send, then checks address, kind and body of each message in call order.
TEST_F(LiveServicesTest, NegotiationAnswersAndRetriesGoToTheRequester) {
  CRecordingPort port;
  GetEngineContext().Negotiation().SetPortForTest(&port);
  LIVE_DOWNLOAD_REQ to;
  to.nUID = 77;
  to.nNatType = 3;
  to.dwExternalIP = 0x0A000001;
  to.wExternalPort = 7000;
  // With no terminator in the field, code that treats it as a plain C string would read on into
  // the members behind it. The checks below expect the text cut to the field size less one.
  std::memset(to.szHashText, 'Q', sizeof(to.szHashText));  // not ended within its field
  for (int i = 0; i < 20; ++i) to.infoHash[i] = static_cast<uint8_t>(i + 1);
  const bool bits[8] = {false, false, false, false, false, true, false, true};
  svc()->MakePeerId(77, 1, bits, to.peerId);

  EXPECT_EQ(svc()->DownloadFileRsp(to, 9), 1);
  const std::vector<uint8_t> list = {0, 0, 0, 1, 9, 9, 9};
  EXPECT_EQ(svc()->DownloadFileRsp2(to, 4, list.data(), static_cast<int>(list.size())), 1);
  // The refused call must also send nothing, which is why three messages and not four are expected
  // below.
  EXPECT_EQ(svc()->DownloadFileRsp2(to, 4, nullptr, 5), 0) << "a list length without a list";
  EXPECT_EQ(svc()->RetryConnect(to.peerId, 77, 3, 0x0A000001, 7000, "ABCD", "udx"), 1);
  const std::vector<CRecordingPort::Sent> sent = port.Take();
  // The port is a local of this test, so the manager must let go of it before the function ends.
  // This stands ahead of the first ASSERT, which could return early.
  GetEngineContext().Negotiation().SetPortForTest(nullptr);
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.uid, 77u);
    EXPECT_EQ(m.nat, 3);
    EXPECT_EQ(m.ip, 0x0A000001u);
    EXPECT_EQ(m.port, 7000);
  }
  EXPECT_EQ(sent[0].kind, NEG_MSG_DOWNLOAD_RSP);
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // check. The 9 is the second argument of DownloadFileRsp.
  EXPECT_EQ(sent[0].Text().rfind("9,0,", 0), 0u) << sent[0].Text();
  // Together with the next check this pins the length: a run of size minus one must be there, and
  // a run one longer must not.
  EXPECT_NE(sent[0].Text().find(std::string(sizeof(to.szHashText) - 1, 'Q')), std::string::npos);
  EXPECT_EQ(sent[0].Text().find(std::string(sizeof(to.szHashText), 'Q')), std::string::npos)
      << "the hash text ran past its field";
  EXPECT_EQ(sent[1].kind, NEG_MSG_DOWNLOAD_RSP2);
  // Guards the two reads below: at least 27 bytes (7 of list and 20 more) leave room for the
  // leading number and for stepping back from the end by the list's length.
  ASSERT_GE(sent[1].body.size(), list.size() + 20);
  // The number is read in network byte order from the front and the list is compared at the tail.
  // What lies between them is not checked here.
  EXPECT_EQ(GetBE32(sent[1].body.data()), 4u);
  EXPECT_TRUE(std::equal(list.begin(), list.end(), sent[1].body.end() - static_cast<long>(list.size())));
  EXPECT_EQ(sent[2].kind, NEG_MSG_RETRY_CONNECT);
  EXPECT_EQ(sent[2].Text().rfind("ABCD,", 0), 0u) << sent[2].Text();
  EXPECT_NE(sent[2].Text().find(",udx"), std::string::npos);
}

TEST_F(LiveServicesTest, PeerIdsRoundTripAndForeignIdsAreRefused) {
  // No row sets bit 4 without bit 7, because that pair would not come back unchanged; it has its
  // own check below.
  const bool table[][8] = {{false, false, false, false, false, false, false, false},
                           {true, true, false, true, false, true, true, true},
                           {false, false, true, false, true, false, false, true},
                           {true, false, false, false, false, false, true, false}};
  for (const auto& bits : table) {
    uint8_t id[20];
    svc()->MakePeerId(123456, 0x01020300, bits, id);
    uint32_t uid = 0, version = 0;
    bool got[8] = {};
    ASSERT_TRUE(svc()->CheckPeerId(id, uid, version, got));
    EXPECT_EQ(uid, 123456u);
    EXPECT_EQ(version, 0x01020300u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], bits[i]) << "bit " << i;
  }
  // Encryption support (bit 4) travels only with reliable-UDP support (bit 7).
  const bool encOnly[8] = {false, false, false, false, true, false, false, false};
  uint8_t id[20];
  svc()->MakePeerId(5, 1, encOnly, id);
  uint32_t uid = 0, version = 0;
  bool got[8] = {};
  ASSERT_TRUE(svc()->CheckPeerId(id, uid, version, got));
  EXPECT_FALSE(got[4]);

  uint8_t foreign[20] = {'-', 'X', 'Y'};
  // Marker values unlike those decoded above, so that a write by the refused call would show.
  uid = 99;
  version = 98;
  EXPECT_FALSE(svc()->CheckPeerId(foreign, uid, version, got));
  EXPECT_EQ(uid, 99u) << "nothing written for another client's id";
  EXPECT_EQ(version, 98u);
}

// Adds through the live services and reads back through the admission object, which shows that
// both work on the same records.
TEST_F(LiveServicesTest, ResourceServersAndNatRulesAreTheEngines) {
  const bool bits[8] = {false, false, false, false, false, false, true, true};
  uint8_t id[20];
  svc()->MakePeerId(4242, 1, bits, id);
  EXPECT_FALSE(svc()->IsResServerUID(4242));
  svc()->AddResServer(id, 4242, 1, 0x0A000001, 0x0A000001, 7000, 7000, bits, 1);
  EXPECT_TRUE(svc()->IsResServerUID(4242));
  RES_PEER_INFO rec;
  ASSERT_TRUE(GetEngineContext().Admission().GetResServerInfo(4242, rec));
  EXPECT_EQ(rec.dwExternalIP, 0x0A000001u);
  EXPECT_TRUE(rec.bBits[6]);
  svc()->AddResServer(id, 0, 1, 1, 1, 1, 1, bits, 1);
  EXPECT_FALSE(svc()->IsResServerUID(0)) << "user id 0 names nobody";

  // Compares all 121 pairs from 0 to 10 with the engine's own rule, so the test holds no second
  // copy of the NAT table that could drift.
  for (int a = 0; a <= 10; ++a)
    for (int b = 0; b <= 10; ++b) {
      EXPECT_EQ(svc()->IsCanMakeTCPConnPeerNAT(a, b), CPeerAdmission::IsCanMakeTCPConnPeerNAT(a, b));
      EXPECT_EQ(svc()->IsCanMakeUDPConnPeerNAT(a, b), CPeerAdmission::IsCanMakeUDPConnPeerNAT(a, b));
    }
}

// Fills the ten places with six film and four live connects, queues live, film, live, then frees
// places one by one to show a single queue. Film peers get their grant as a message on their
// thread, live keys as a direct call.
TEST_F(LiveServicesTest, FilmsAndLiveChannelsShareTenConnectPlacesInArrivalOrder) {
  CFakePeerSession session(4);
  CGrantThread thread;
  // Declared after the session and the thread it points to, so it is destroyed before them.
  CPeerSet set(GetEngineContext(), &session, &thread, nullptr, nullptr);
  std::vector<CPerson*> peers;
  for (int i = 0; i < 7; ++i) peers.push_back(new CPerson(GetEngineContext(), &set, nullptr, nullptr));
  // Only the addresses serve as keys; the values are never set or read.
  int keys[8];
  int liveGrants[8] = {};
  // The index is copied into the returned grant, as the parameter is gone by the time the grant
  // runs. The counters are held by reference and must outlive the waiting grants.
  auto grant = [&](int i) { return [&liveGrants, i] { ++liveGrants[i]; }; };

  for (int i = 0; i < 6; ++i) ASSERT_TRUE(GetEngineContext().Admission().IsCanMakeTcpConnection(&set, peers[i], 1));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(svc()->IsCanMakeTcpConnection(&keys[i], grant(i)));
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 10);
  EXPECT_FALSE(svc()->IsCanMakeTcpConnection(&keys[4], grant(4))) << "the eleventh connect waits";
  EXPECT_FALSE(GetEngineContext().Admission().IsCanMakeTcpConnection(&set, peers[6], 1));
  // The queue is now key 4, film peer 6, key 5.
  EXPECT_FALSE(svc()->IsCanMakeTcpConnection(&keys[5], grant(5)));

  // A film's place frees: the first waiter (live) is granted on this thread, at once.
  GetEngineContext().Admission().TcpConnectionFinish(&set, peers[0]);
  EXPECT_EQ(liveGrants[4], 1);
  EXPECT_EQ(liveGrants[5], 0);
  // The empty call is used as a barrier: once it returns, messages posted earlier to the thread
  // should be handled, so the counter can be compared. Zero shows the film peer was not granted
  // ahead of its turn.
  thread.Call([] {});
  EXPECT_EQ(thread.m_nGrants.load(), 0);
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 10);

  // A live place frees: the waiting film peer comes next, by message 2084.
  svc()->TcpConnectionFinish(&keys[0]);
  thread.Call([] {});
  EXPECT_EQ(thread.m_nGrants.load(), 1);
  EXPECT_EQ(liveGrants[5], 0);

  // A granted key asking again keeps its one place.
  EXPECT_TRUE(svc()->IsCanMakeTcpConnection(&keys[4], grant(4)));
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 10);

  // A waiting key that leaves is never granted, even when places free up.
  svc()->TcpConnectionFinish(&keys[5]);
  svc()->TcpConnectionFinish(&keys[1]);
  EXPECT_EQ(liveGrants[5], 0);
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 9);
  // A place is free, so the answer is true and the grant is not called. The callback is for those
  // who had to wait, hence the zero for key 6 in the loop below.
  EXPECT_TRUE(svc()->IsCanMakeTcpConnection(&keys[6], grant(6)));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(liveGrants[i], i == 4 ? 1 : 0) << i;

  // Waiting connects of this set are dropped before its peers are released, so that no later grant
  // can name a peer that is gone.
  GetEngineContext().Admission().DropPendingTcpConnects(&set);
  for (CPerson* p : peers) p->Release();
  thread.Call([] {});
}

// A live grant is run by whichever thread calls TcpConnectionFinish, not by the thread that asked,
// so a grant must be fit to run on a foreign thread.
TEST_F(LiveServicesTest, GrantRunsOnTheThreadThatFreesThePlace) {
  int keys[11];
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(svc()->IsCanMakeTcpConnection(&keys[i], [] {}));
  std::thread::id ranOn;
  ASSERT_FALSE(svc()->IsCanMakeTcpConnection(&keys[10], [&ranOn] { ranOn = std::this_thread::get_id(); }));
  std::thread::id freer;
  std::thread t([&] {
    freer = std::this_thread::get_id();
    svc()->TcpConnectionFinish(&keys[3]);
  });
  t.join();
  // Had the grant not run, ranOn would still be the default id, which matches no running thread.
  // The join makes both ids safe to read here.
  EXPECT_EQ(ranOn, freer);
  // Key 3 was finished already, so this also shows that finishing a key without a place takes
  // nothing off the count: ten holders are left and the result is exactly 0.
  for (int i = 0; i < 11; ++i) svc()->TcpConnectionFinish(&keys[i]);
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 0);
}

TEST_F(LiveServicesTest, EngineStopDestroysWaitingGrantsWithoutRunningThem) {
  int keys[12];
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(svc()->IsCanMakeTcpConnection(&keys[i], [] {}));
  // Used only for its reference count: one for this variable and one for each of the two waiting
  // grants makes 3.
  auto held = std::make_shared<int>(0);
  int ran = 0;
  ASSERT_FALSE(svc()->IsCanMakeTcpConnection(&keys[10], [held, &ran] { ++ran; }));
  ASSERT_FALSE(svc()->IsCanMakeTcpConnection(&keys[11], [held, &ran] { ++ran; }));
  EXPECT_EQ(held.use_count(), 3);
  DefaultEngine().WithdrawLiveServices();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(held.use_count(), 1) << "the waiting grants were not destroyed";
  // Withdrawal clears the ten granted places as well as the queue.
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 0);
  EXPECT_NE(GetEngineContext().LiveServices(), DefaultEngine().OwnLiveServices());
  EXPECT_TRUE(GetEngineContext().LiveServices()->IsCanMakeTcpConnection(&keys[0], [] {})) << "the null services grant";
}

// A grant that frees its own place again (a connect that fails at once) leaves the throttle
// consistent and does not deadlock.
TEST_F(LiveServicesTest, GrantMayCallBackIntoTheThrottle) {
  int keys[12];
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(svc()->IsCanMakeTcpConnection(&keys[i], [] {}));
  int ran11 = 0;
  // The grant calls the throttle from inside the throttle's own call, which works only if no lock
  // that the inner call needs is held while grants run.
  ASSERT_FALSE(svc()->IsCanMakeTcpConnection(&keys[10], [&] { svc()->TcpConnectionFinish(&keys[10]); }));
  ASSERT_FALSE(svc()->IsCanMakeTcpConnection(&keys[11], [&] { ++ran11; }));
  // Traced: key 0 leaves (9), key 10 is granted (10), its grant gives the place back (9), key 11
  // is granted (10). Keys 1 to 9 and 11 hold the places at the end.
  svc()->TcpConnectionFinish(&keys[0]);
  EXPECT_EQ(ran11, 1) << "the place the first grant gave back went to the next waiter";
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 10);
}

// A live manager that answers accepted live connections as told and keeps what it was given.
class CAcceptingLiveManager final : public CLiveManagerDouble {
 public:
  bool OnAcceptLiveConn(int nSocket, const char* pData, int nLength, IZrUdxConnect* pStream, bool) override {
    m_nSocket = nSocket;
    // The bytes are copied, so the test can compare them after the call whatever becomes of the
    // caller's buffer.
    m_data.assign(pData, pData + nLength);
    m_pStream = pStream;
    // The answer settles who owns the socket: on true it belongs to the live layer, on false the
    // admission code closes it.
    return m_bTake;
  }
  bool m_bTake = false;
  int m_nSocket = -1;
  std::vector<char> m_data;
  IZrUdxConnect* m_pStream = nullptr;
};

std::vector<uint8_t> LiveHandshakeBytes() {
  // Filler for the whole length; the leading eight bytes are overwritten below.
  std::vector<uint8_t> hs(80, 0x21);
  const uint8_t magic[8] = {0x84, 0xF9, 0x73, 0xA9, 0x58, 0xD2, 0, 0};
  std::memcpy(hs.data(), magic, 8);
  return hs;
}

// True when the other end of a stream pair already sees the end of the stream (its peer closed).
bool PeerClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return false;  // closed before the call returned, or not at all
  char c;
  // On a stream socket 0 means end of stream. Waiting data would give 1 and an error -1, and
  // neither counts as closed.
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(LiveHandOff, AcceptedTcpLinkWithALiveHandshakeGoesToTheLiveLayerAndIsClosedWhenRefused) {
  CAcceptingLiveManager live;
  SetLiveManager(&live);
  const std::vector<uint8_t> hs = LiveHandshakeBytes();
  for (const bool take : {false, true}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    live.m_bTake = take;
    // Cleared for each pass, since the second socket pair may get the same descriptor numbers and
    // an old value would then pass the check.
    live.m_nSocket = -1;
    EXPECT_EQ(GetEngineContext().Admission().OnAcceptTcpConn(sv[0], hs.data(), static_cast<int>(hs.size())), take);
    EXPECT_EQ(live.m_nSocket, sv[0]);
    EXPECT_EQ(live.m_data, std::vector<char>(hs.begin(), hs.end()));
    EXPECT_EQ(live.m_pStream, nullptr);
    if (take) {
      EXPECT_FALSE(PeerClosed(sv[1])) << "a link the live layer took was closed";
      // The live manager here only notes the descriptor, so the test closes it. After a refusal it
      // is already closed, and closing it again could hit a descriptor that was reused.
      close(sv[0]);
    } else {
      EXPECT_TRUE(PeerClosed(sv[1])) << "a refused live link was left open";
    }
    close(sv[1]);
  }
  // The manager is a local, so the global pointer is cleared before it goes out of scope.
  SetLiveManager(nullptr);
}

// What a live channel's grant may hold: a reference whose end finishes another connect (a
// peer that goes gives its place back).
class CFinishOnDestroy {
 public:
  CFinishOnDestroy(ILiveEngineServices* svc, const void* key) : m_svc(svc), m_key(key) {}
  // Not copyable, because the destructor of each copy would finish the key once more.
  CFinishOnDestroy(const CFinishOnDestroy&) = delete;
  CFinishOnDestroy& operator=(const CFinishOnDestroy&) = delete;
  ~CFinishOnDestroy() { m_svc->TcpConnectionFinish(m_key); }

 private:
  ILiveEngineServices* m_svc;
  const void* m_key;
};

// Asking again while waiting swaps the stored grant. Destroying the old one may call back into the
// throttle, so it must happen after the throttle's lock is released, or the call would deadlock.
TEST_F(LiveServicesTest, ReplacedGrantIsDestroyedOutsideTheThrottle) {
  int keys[11];
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(svc()->IsCanMakeTcpConnection(&keys[i], [] {}));
  auto first = std::make_shared<CFinishOnDestroy>(svc(), &keys[0]);
  ASSERT_FALSE(svc()->IsCanMakeTcpConnection(&keys[10], [first] {}));
  // Leaves the stored grant as the last owner, so that replacing it runs the destructor.
  first.reset();
  // Asked again: the new grant replaces the old one, whose end frees key 0's place, which the
  // new grant then takes.
  int ran = 0;
  // The answer is false although the grant has already run. All ten places were taken when the key
  // asked; then the old grant's end frees key 0 (9) and key 10 takes the place (10) before the
  // call returns. A caller must be ready for its grant before it sees the answer.
  EXPECT_FALSE(svc()->IsCanMakeTcpConnection(&keys[10], [&ran] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 10);
  for (int i = 0; i < 11; ++i) svc()->TcpConnectionFinish(&keys[i]);
  EXPECT_EQ(GetEngineContext().Admission().GetTcpConnectsInFlight(), 0);
}

TEST(LiveDownloadReq, NegotiationRecordBecomesTheLiveRecord) {
  DOWNLOAD_REQ_INFO in;
  in.nUID = 0xA1B2C3D4;
  in.bChannel = true;
  in.nNatType = 7;
  in.dwExternalIP = 0x0A000001;
  in.dwLocalIP = 0xC0A80001;
  in.wExternalPort = 7001;
  in.wLocalPort = 7002;
  std::memset(in.szHashText, 'Q', sizeof(in.szHashText));  // no terminator: the copy ends it
  for (int i = 0; i < 20; ++i) {
    in.infoHash[i] = static_cast<uint8_t>(i + 1);
    // Runs from 200 down to 181 while the info hash runs from 1 to 20, so the two arrays share no
    // value and a mix-up would show.
    in.peerId[i] = static_cast<uint8_t>(200 - i);
  }
  std::memcpy(in.szClientCode, "vfX", 3);
  std::memset(in.szTransport, 'u', sizeof(in.szTransport));

  struct Flags {
    bool udp, last;
  } table[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // All four combinations are tried, so crossed or inverted flags would fail in at least one row.
  for (const Flags& f : table) {
    in.bUdpPossible = f.udp;
    in.bLastFlag = f.last;
    LIVE_DOWNLOAD_REQ out;
    // Starts with another user id, to show that the conversion overwrites what the record held.
    out.nUID = 1;
    CPeerAdmission::MakeLiveDownloadReq(in, out);
    EXPECT_EQ(out.nUID, in.nUID);
    EXPECT_EQ(out.nNatType, 7u);
    EXPECT_EQ(out.dwExternalIP, in.dwExternalIP);
    EXPECT_EQ(out.dwLocalIP, in.dwLocalIP);
    EXPECT_EQ(out.wExternalPort, 7001);
    EXPECT_EQ(out.wLocalPort, 7002);
    EXPECT_EQ(std::strlen(out.szHashText), sizeof(out.szHashText) - 1);
    EXPECT_EQ(0, std::memcmp(out.infoHash, in.infoHash, 20));
    EXPECT_EQ(0, std::memcmp(out.peerId, in.peerId, 20));
    // Three bytes went in and two come out: the live record keeps just the first two characters of
    // the client code.
    EXPECT_STREQ(out.szClientCode, "vf");
    EXPECT_EQ(std::strlen(out.szTransport), sizeof(out.szTransport) - 1);
    EXPECT_EQ(out.bReconnectAllowed, f.udp);
    EXPECT_EQ(out.bNegotiationBarred, f.last);
  }
}

// Samples may only lower the stored minimum, and taking it clears it for the next period. The flow
// object is shared by the process, so the test resets it at both ends.
TEST(LiveRtt, LiveThreadsLowerTheMinimumAndTheRenewalTakesIt) {
  GetEngineContext().Flow().Reset();
  EXPECT_EQ(GetEngineContext().Flow().TakeMinUdxRtt(), kNoUdxRtt);
  ILiveEngineServices* s = DefaultEngine().OwnLiveServices();
  s->NoteUdxRtt(300, 10);
  s->NoteUdxRtt(0, 11);    // no measurement
  s->NoteUdxRtt(-5, 12);   // nonsense
  s->NoteUdxRtt(400, 13);  // higher: kept out
  EXPECT_EQ(GetEngineContext().Flow().m_nMinUdxRTT.load(), 300);
  // The tick stays with the sample that set the minimum; the later, rejected ones at 11 to 13 do
  // not move it.
  EXPECT_EQ(GetEngineContext().Flow().m_dwUdxRTTUpdateTick.load(), 10u);
  // Several live threads at once: the lowest wins.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s, t] {
      // Thread t counts down from 250 to 40 + t, so only thread 0 reaches 40. The tick is always
      // 1000 more than the round trip, which lets the check below see whether value and tick come
      // from the same sample: 40 goes with 1040.
      for (int i = 250; i >= 40 + t; --i) s->NoteUdxRtt(i, static_cast<uint32_t>(1000 + i));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(GetEngineContext().Flow().m_nMinUdxRTT.load(), 40);
  EXPECT_EQ(GetEngineContext().Flow().m_dwUdxRTTUpdateTick.load(), 1040u);
  EXPECT_EQ(GetEngineContext().Flow().TakeMinUdxRtt(), 40);
  EXPECT_EQ(GetEngineContext().Flow().TakeMinUdxRtt(), kNoUdxRtt) << "each renewal period starts afresh";
  GetEngineContext().Flow().Reset();
}

}  // namespace
