// Connection negotiation through the tracker: the relayed message formats, the manager's
// duplicate filter and TCP queue, how a peer chooses to connect and what it does after a failed
// connect, and the answer codes a film gives to download requests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ILiveEngineServices.h"
#include "engine/LiveManagerDouble.h"
#include "engine/core/EngineContext.h"
#include "engine/core/PeerId.h"
#include "engine/peer/NegotiationMgrEx.h"
#include "engine/peer/NegotiationMsg.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/PeerHandshake.h"
#include "engine/peer/PeerSet.h"
#include "engine/peer/PeerTestUtil.h"
#include "engine/peer/Person.h"
#include "engine/tracker/TrackerPacket.h"
#include "port/PortLoopThread.h"
#include "port/PortTick.h"

namespace {

// These 32 characters sit in the base32 alphabet of A to Z and 2 to 7, so the text stands for 32 x
// 5 = 160 bits, a 20-byte hash. It holds no comma and so stays one field in the comma-separated
// bodies. CFilmDirectory answers for this text and refuses other hashes.
constexpr char kHash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The pointer goes into the string's own buffer, so the string must outlive its use and stay
// unchanged. c_str() guarantees the zero byte that Len counts.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.c_str()); }
// Counts the terminating zero as part of the body. Tests that want a body without it pass size()
// directly.
int Len(const std::string& s) { return static_cast<int>(s.size() + 1); }

// A peer id of our own family: uid, and the capability byte given.
std::vector<uint8_t> PeerIdOf(uint32_t uid, uint8_t caps) {
  std::vector<uint8_t> id(20, 0);
  id[0] = 'v';
  id[1] = 'f';
  id[2] = '-';
  // The uid takes bytes 3 to 6, low byte first: 501 is 0x01F5 and is stored as F5 01 00 00.
  // Relayed messages carry the uid in this id and not in their text bodies.
  PutLE32(id.data() + 3, uid);
  PutLE32(id.data() + 7, 0x01000000);
  // Bits count from 0 here, so 0x0A sets bits 1 and 3, and 0x20 sets bit 5, which makes the film
  // answer in the binary form.
  id[15] = caps;
  return id;
}

// ---------------------------------------------------------------- formats

TEST(NegotiationMsgTest, RequestFieldsFrom13To17) {
  // The bodies have 13, 15, 16 and 17 fields, each longer one adding to the end. f14 is the field
  // at index 14 counted from 0, so the 13-field body leaves it at 0 and the 15-field body, ending
  // in "0,1", sets it to 1.
  struct Case {
    std::string body;
    bool vendor, transport;
    uint32_t f14;
  } cases[] = {
      {"0,0,8,167772161,7000,3232235777,7001," + std::string(kHash) + ",7,-1062731775,9000,0,0", false, false, 0},
      {"0,0,8,167772161,7000,3232235777,7001," + std::string(kHash) + ",7,-1062731775,9000,0,0,0,1", false, false, 1},
      {"0,0,8,167772161,7000,3232235777,7001," + std::string(kHash) + ",7,-1062731775,9000,0,0,0,1,vf", true, false, 1},
      {"0,0,8,167772161,7000,3232235777,7001," + std::string(kHash) + ",7,-1062731775,9000,0,0,0,1,vf,udx", true, true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    NEG_DOWNLOAD_REQ r;
    ASSERT_TRUE(NegReadDownloadFileReq(Bytes(c.body), Len(c.body), r));
    EXPECT_EQ(r.sender.nNatType, 8);
    EXPECT_EQ(r.sender.dwExternalIP, 167772161u);
    EXPECT_EQ(r.sender.wExternalPort, 7000);
    EXPECT_EQ(r.sender.dwLocalIP, 3232235777u);
    EXPECT_EQ(r.strHash, kHash);
    EXPECT_EQ(r.receiver.nNatType, 7);
    // -1062731775 + 4294967296 = 3232235521, which is 0xC0A80001 or 192.168.0.1. The reader
    // therefore has to accept a negative number and keep its 32-bit pattern.
    EXPECT_EQ(r.receiver.dwExternalIP, 3232235521u) << "a signed print names the same address";
    EXPECT_EQ(r.nField14, c.f14);
    EXPECT_EQ(r.bHasVendor, c.vendor);
    EXPECT_EQ(r.bHasTransport, c.transport);
    EXPECT_EQ(r.strVendor, c.vendor ? "vf" : "");
    EXPECT_EQ(r.strTransport, c.transport ? "udx" : "");
  }
}

TEST(NegotiationMsgTest, WritersAndReadersAgree) {
  NEG_ADDR_INFO me{2, 0xC0A80001u, 7100, 0x0A000005u, 7101};
  NEG_ADDR_INFO peer{7, 0x7F000003u, 7200, 0, 0};
  // The request is built in two steps: the payload writer puts down the hash and the receiver's
  // address, and the request writer sets our own address in front and the vendor and transport
  // behind. With both of those given, the reader counts the full 17 fields.
  const std::string req = NegWriteDownloadFileReq(me, NegWriteRequestPayload(kHash, peer).c_str(), "vf", "tcp");
  NEG_DOWNLOAD_REQ r;
  ASSERT_TRUE(NegReadDownloadFileReq(Bytes(req), Len(req), r));
  EXPECT_EQ(r.nFields, 17);
  EXPECT_EQ(r.sender.dwExternalIP, me.dwExternalIP);
  EXPECT_EQ(r.sender.wLocalPort, 7101);
  EXPECT_EQ(r.receiver.dwExternalIP, peer.dwExternalIP);
  EXPECT_EQ(r.receiver.wExternalPort, 7200);
  EXPECT_EQ(r.strTransport, "tcp");

  // A response: field 8 is the vendor code when short, the peer list when long.
  const std::string rsp = NegWriteDownloadFileRsp(4, me, kHash, "vf", "77:1:2:3:4:1:v:0");
  NEG_DOWNLOAD_RSP s;
  ASSERT_TRUE(NegReadDownloadFileRsp(Bytes(rsp), Len(rsp), s));
  EXPECT_EQ(s.nCode, 4u);
  EXPECT_EQ(s.strVendor, "vf");
  EXPECT_EQ(s.strPeerList, "77:1:2:3:4:1:v:0");
  // Nine fields, with the long list directly in field 8 instead of a vendor code. The struct s is
  // reused from the parse above, so the false vendor flag also shows that the earlier "vf" does
  // not leak into this result.
  const std::string rspListOnly = "1,0,2,1,2,3,4," + std::string(kHash) + ",77:1:2:3:4:1:v:0";
  ASSERT_TRUE(NegReadDownloadFileRsp(Bytes(rspListOnly), Len(rspListOnly), s));
  EXPECT_FALSE(s.bHasVendor);
  EXPECT_EQ(s.strPeerList, "77:1:2:3:4:1:v:0");

  // A retry connect starts with the hash and carries one address, the sender's, whereas a download
  // request carries both ends.
  const std::string retry = NegWriteRetryConnect(kHash, me, 0, "vf", "udx");
  NEG_RETRY_CONNECT t;
  ASSERT_TRUE(NegReadRetryConnect(Bytes(retry), Len(retry), t));
  EXPECT_EQ(t.strHash, kHash);
  EXPECT_EQ(t.sender.nNatType, 2);
  EXPECT_EQ(t.sender.dwExternalIP, me.dwExternalIP);
  EXPECT_EQ(t.strTransport, "udx");

  const uint8_t hash[20] = {1, 2, 3};
  // A list begins with a 4-byte count, high byte first, here 1, followed by 36 bytes for each
  // entry. The single entry is left as zeros, since the writer takes the list as raw bytes.
  const uint8_t list[4 + 36] = {0, 0, 0, 1};
  const std::vector<uint8_t> bin = NegWriteDownloadFileRsp2(5, me, hash, list, sizeof list);
  ASSERT_EQ(bin.size(), 42u + sizeof list);
  NEG_DOWNLOAD_RSP2 u;
  ASSERT_TRUE(NegReadDownloadFileRsp2(bin.data(), static_cast<int>(bin.size()), u));
  EXPECT_EQ(u.nCode, 5u);
  EXPECT_EQ(u.responder.dwExternalIP, me.dwExternalIP);
  EXPECT_EQ(u.responder.wLocalPort, 7101);
  EXPECT_EQ(std::memcmp(u.infoHash, hash, 20), 0);
  EXPECT_EQ(u.nListLen, static_cast<int>(sizeof list));
}

// Kind 5 byte for byte: code, two zero bytes, NAT type, external IP and port, local IP and
// port, info hash, then the list as given; each field cut off by one byte is refused.
TEST(NegotiationMsgTest, BinaryResponseBytesAndItsFixedPart) {
  const NEG_ADDR_INFO me{2, 0xC0A80001u, 7100, 0x0A000005u, 7101};
  uint8_t hash[20];
  for (int i = 0; i < 20; ++i) hash[i] = static_cast<uint8_t>(0xA0 + i);
  const uint8_t list[3] = {7, 8, 9};
  // The code has four different bytes so that a wrong byte order would show. Numbers go high byte
  // first: 7100 is 0x1BBC and appears as 1B BC, and NAT type 2 takes four bytes, 00 00 00 02.
  const std::vector<uint8_t> bin = NegWriteDownloadFileRsp2(0x01020304, me, hash, list, sizeof list);
  const std::vector<uint8_t> expect = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0, 0xA8,
                                       0x00, 0x01, 0x1B, 0xBC, 0x0A, 0x00, 0x00, 0x05, 0x1B, 0xBD, 0xA0, 0xA1,
                                       0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD,
                                       0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 7,    8,    9};
  EXPECT_EQ(bin, expect);
  // No hash given: zeros in its place; a bad list length: no list.
  const std::vector<uint8_t> bare = NegWriteDownloadFileRsp2(1, me, nullptr, list, -1);
  ASSERT_EQ(bare.size(), static_cast<size_t>(kNegRsp2FixedLen));
  // The hash starts at offset 22, after code 4, zeros 2, NAT type 4, external IP 4 and port 2,
  // local IP 4 and port 2. With its 20 bytes the fixed part comes to 42.
  EXPECT_TRUE(std::all_of(bare.begin() + 22, bare.end(), [](uint8_t b) { return b == 0; }));

  for (int len = 0; len <= kNegRsp2FixedLen; ++len) {
    // The copy is exactly len bytes long, so a reader that looks past the given length leaves the
    // allocation instead of quietly finding the rest of bin. Length 0 still gets one byte of
    // storage, into which nothing is copied.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[len > 0 ? static_cast<size_t>(len) : 1]);
    std::memcpy(exact.get(), bin.data(), static_cast<size_t>(len));
    NEG_DOWNLOAD_RSP2 u;
    // A marker value that differs from the code in bin, so a reader that writes the struct before
    // it has checked the length is caught.
    u.nCode = 77;
    EXPECT_EQ(NegReadDownloadFileRsp2(exact.get(), len, u), len == kNegRsp2FixedLen) << len;
    if (len < kNegRsp2FixedLen) {
      EXPECT_EQ(u.nCode, 77u) << "a refused body leaves the answer as it was";
    } else {
      EXPECT_EQ(u.nCode, 0x01020304u);
      EXPECT_EQ(u.responder.nNatType, 2);
      EXPECT_EQ(u.responder.wExternalPort, 7100);
      EXPECT_EQ(u.responder.dwLocalIP, 0x0A000005u);
      EXPECT_EQ(u.infoHash[19], 0xB3);
      // Exactly 42 bytes is a valid answer without a list. Callers must expect a null list pointer
      // together with length 0.
      EXPECT_EQ(u.pList, nullptr);
      EXPECT_EQ(u.nListLen, 0);
    }
  }
}

// Each text body is one field below its minimum: 12 of 13 for a request, 7 of 8 for a response and
// 5 of 6 for a retry connect. The binary body is one byte short of its 42.
TEST(NegotiationMsgTest, ShortBodiesAreRefused) {
  const std::string twelve = "0,0,8,1,2,3,4," + std::string(kHash) + ",7,1,2,3";
  NEG_DOWNLOAD_REQ r;
  EXPECT_FALSE(NegReadDownloadFileReq(Bytes(twelve), Len(twelve), r));
  NEG_DOWNLOAD_RSP s;
  const std::string seven = "1,0,2,1,2,3,4";
  EXPECT_FALSE(NegReadDownloadFileRsp(Bytes(seven), Len(seven), s));
  NEG_RETRY_CONNECT t;
  const std::string five = std::string(kHash) + ",1,2,3,4";
  EXPECT_FALSE(NegReadRetryConnect(Bytes(five), Len(five), t));
  NEG_DOWNLOAD_RSP2 u;
  std::vector<uint8_t> bin(41, 0);
  EXPECT_FALSE(NegReadDownloadFileRsp2(bin.data(), 41, u));
  // Fields past the zero byte do not count; a body without one ends at its length.
  const std::string cut = "0,0,8,1,2,3,4," + std::string(kHash) + ",7,1,2,3";
  // The zero byte is added through a one-character string because a literal "\0" would be taken as
  // an empty C string. If the reader ran on past the zero it would count 14 fields and accept the
  // body, so the refusal shows that it stops there.
  std::string withZero = cut + std::string(1, '\0') + ",4,5";
  EXPECT_FALSE(NegReadDownloadFileReq(Bytes(withZero), static_cast<int>(withZero.size()), r));
  const std::string full = cut + ",4";
  // size() leaves out the terminator here, so the thirteenth field ends at the given length and
  // not at a zero byte.
  EXPECT_TRUE(NegReadDownloadFileReq(Bytes(full), static_cast<int>(full.size()), r));
}

TEST(NegotiationMsgTest, Hints) {
  NEG_ADDR_INFO me{2, 100, 7000, 5, 7001};
  // Our external address is 100:7000, and the sender's NAT type decides how much of it must match.
  // Type 9 fails even on a full match, 8 fails on a wrong port, 7 ignores the port but needs the
  // IP, and 6 passes with nothing matching.
  struct View {
    int senderNat;
    uint32_t ip;
    uint16_t port;
    bool holds;
  } views[] = {{9, 100, 7000, false}, {3, 100, 7000, true},  {8, 100, 7001, false},
               {7, 100, 1, true},     {7, 101, 7000, false}, {6, 0, 0, true}};
  for (const View& v : views)
    EXPECT_EQ(CNegotiationMgrEx::IsAddressViewValid(v.senderNat, v.ip, v.port, me), v.holds) << v.senderNat;
  // Both NAT types and field 14 must agree. The pair 8 and 8 passes with field 14 set and fails
  // with 0; a 9 on either side fails; 5 with 3 fails while 4 with 2 passes. The pairs listed in
  // both orders give the same answer each way.
  struct Udx {
    int ours, sender;
    uint32_t f14;
    bool ok;
  } udx[] = {{8, 8, 1, true},  {8, 8, 0, false}, {9, 8, 1, false}, {8, 9, 1, false},
             {5, 3, 1, false}, {4, 2, 1, true},  {3, 5, 1, false}, {2, 4, 1, true}};
  for (const Udx& u : udx)
    EXPECT_EQ(CNegotiationMgrEx::IsUdxPossible(u.ours, u.sender, u.f14), u.ok) << u.ours << " " << u.sender;
}

// ---------------------------------------------------------------- the manager

// A film thread that keeps the negotiated records it is handed.
class CFilmThread : public CPortLoopThread {
 public:
  // CreateThread is called in the constructor body, after the mutex and vectors are built, so a
  // thread that starts at once finds them ready.
  CFilmThread() : CPortLoopThread(5, false) { CreateThread(); }
  // The base class sees the message first, and a negative result goes back without recording
  // anything. Otherwise the record is copied out under m_mu, because this runs on the film thread
  // while the test reads the same lists from its own.
  int OnThreadMsg(tagPortThreadMsg& msg) override {
    const int r = CPortLoopThread::OnThreadMsg(msg);
    if (r < 0) return r;
    std::lock_guard<std::mutex> g(m_mu);
    if (msg.nMsgID == FSM_MSG_DOWNLOAD_REQ) {
      if (auto p = TakeOwnedMsg<TThreadPayload<DOWNLOAD_REQ_INFO>>(msg)) m_reqs.push_back(p->value);
    } else if (msg.nMsgID == FSM_MSG_RETRY_CONN) {
      if (auto p = TakeOwnedMsg<TThreadPayload<RETRY_CONN_NOTIFY_INFO>>(msg)) m_retries.push_back(p->value);
    } else if (msg.nMsgID == FSM_MSG_ZRS_PEER_LIST) {
      if (auto p = TakeOwnedMsg<TThreadPayload<std::vector<ZRS_PEER_ADDR_INFO>>>(msg)) m_lists += p->value.size();
    } else if (msg.nMsgID == FSM_MSG_PEER_INFO) {
      if (auto p = TakeOwnedMsg<TThreadPayload<std::vector<PEER_ADDR_INFO>>>(msg)) m_peerInfo += p->value.size();
    } else if (msg.nMsgID == FSM_MSG_DOWNLOAD_RSP) {
      ++m_rsps;
    } else if (msg.nMsgID == FSM_MSG_DESTROY_PERSON) {
      reinterpret_cast<CPerson*>(msg.wParam)->Release();  // the reference the drop took
    }
    // Runs after each branch. A response is merely counted above and its payload is not taken, so
    // this call is what disposes of it, as it does for kinds no branch knows.
    DropOwnedMsg(msg);
    return r;
  }
  // An empty call used as a barrier: it goes through the same thread as the posted messages, so
  // once it returns, the records of earlier messages can be checked. Tests drain before they take
  // m_mu; holding the lock across the drain would deadlock with OnThreadMsg.
  void Drain() {
    Call([] {});
  }
  std::mutex m_mu;
  std::vector<DOWNLOAD_REQ_INFO> m_reqs;
  std::vector<RETRY_CONN_NOTIFY_INFO> m_retries;
  // m_lists and m_peerInfo add up the entries inside the messages, while m_rsps counts messages.
  // Two messages with one and two entries raise the sum by 3.
  size_t m_lists = 0;
  size_t m_peerInfo = 0;
  int m_rsps = 0;
};

class CFilmDirectory : public IPeerSetDirectory {
 public:
  // The view is a local, so fn must not keep a pointer to it after returning. It is rebuilt from
  // the members on each call, which lets a test change the state or the pause flag between two
  // requests.
  bool WithFilm(const std::string& hash, void (*fn)(FILM_VIEW&, void*), void* ctx) override {
    if (hash != kHash) return false;
    FILM_VIEW v;
    v.pPeerSet = m_pSet;
    v.nState = m_nState;
    v.bPaused = m_bPaused;
    v.bHasSink = true;
    v.bCompleteAtOpen = m_bCompleteAtOpen;
    fn(v, ctx);
    return true;
  }
  CPeerSet* m_pSet = nullptr;
  // State 6 lets requests and retry connects through to the film thread. The retry test sets 1 and
  // expects a refusal.
  int m_nState = 6;
  bool m_bPaused = false;
  bool m_bCompleteAtOpen = false;
};

class NegotiationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Admission and negotiation belong to the shared engine context, so channels, vouched
    // addresses and filter entries from an earlier test would otherwise change the results here.
    GetEngineContext().Admission().ResetForTest();
    GetEngineContext().Negotiation().ResetForTest();
    // Outgoing messages land in this port instead of a tracker session, and tests collect them
    // with Take().
    GetEngineContext().Negotiation().SetPortForTest(&port);
    GetEngineContext().Admission().SetNegotiationSender(&GetEngineContext().Negotiation());
    CEngineContext& ctx = GetEngineContext();
    // Read before the stores below and before a test sets its own NAT type, so that TearDown puts
    // back the values found at the start.
    savedNat = ctx.m_nNatType.load();
    savedIp = ctx.m_dwExternalIP.load();
    ctx.m_dwExternalIP.store(0xC0A80001u);
    ctx.m_wExternalPort.store(7100);
  }
  void TearDown() override {
    // Peers are closed before the drain so that drop messages this posts are handled, and their
    // references released, while the thread still runs. The pointers to port, directory and sender
    // are cleared afterwards because the engine context outlives this fixture.
    set.CloseAll();
    thread.Drain();
    GetEngineContext().Negotiation().SetPortForTest(nullptr);
    GetEngineContext().Negotiation().ResetForTest();
    GetEngineContext().Admission().SetDirectory(nullptr);
    GetEngineContext().Admission().SetNegotiationSender(nullptr);
    GetEngineContext().Admission().ResetForTest();
    GetEngineContext().m_nNatType.store(savedNat);
    GetEngineContext().m_dwExternalIP.store(savedIp);
    PortTickResetOffsetForTest();
  }
  // A relayed message of kind from user uid, as the tracker session hands it over.
  static std::vector<uint8_t> Relayed(uint32_t kind, uint32_t tid, uint32_t uid, const uint8_t* body, int len,
                                      uint32_t action = ZRS_ACT_RELAY_MSG) {
    std::vector<uint8_t> m = RelayedAs(kind, tid, uid, body, len);
    // The action is the 32-bit number at byte 8. Patching it after the build keeps the rest of the
    // message identical, so a test can compare the same message under two actions.
    PutBE32(m.data() + 8, action);
    return m;
  }
  static std::vector<uint8_t> RelayedAs(uint32_t kind, uint32_t tid, uint32_t uid, const uint8_t* body, int len) {
    const uint32_t action = ZRS_ACT_RELAY_MSG;
    // Room for the 64-byte head, the body and 16 spare bytes. The builder returns the length it
    // really wrote, and the resize below cuts the buffer to that.
    std::vector<uint8_t> out(64 + len + 16);
    // The sender's id in the head is where the uid comes from: a request sent with uid 501 is
    // expected back with nUID 501 although its body does not mention it.
    const std::vector<uint8_t> sender = PeerIdOf(uid, 0x80);
    const std::vector<uint8_t> target = PeerIdOf(1, 0x80);
    const int n = ZrsBuildPeerMsg(action, tid, sender.data(), target.data(), kind, body, len, out.data(),
                                  static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
  }
  static sockaddr_in From(uint32_t ip) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(8080);
    return a;
  }
  // Called by the tests that go through admission, which looks films up by hash. Tests that drive
  // the peer set or a CPerson directly leave the directory unset.
  void UseFilm() {
    dir.m_pSet = &set;
    GetEngineContext().Admission().SetDirectory(&dir);
  }

  CRecordingPort port;
  CFilmThread thread;
  CFakePeerSession session{4};
  // The set holds pointers to session and thread, so it must stay declared after them: members are
  // destroyed in reverse order, and the set has to go first.
  CPeerSet set{GetEngineContext(), &session, &thread, nullptr, nullptr};
  CFilmDirectory dir;
  int savedNat = 0;
  uint32_t savedIp = 0;
};

TEST_F(NegotiationTest, RequestIsHandledOnceOverUdpAndEveryTimeOverTcp) {
  UseFilm();
  const std::string body = "0,0,2,2130706435,7200,2130706435,7200," + std::string(kHash) + ",2,0,0,0,0,0,1,vf,tcp";
  const std::vector<uint8_t> msg = Relayed(1, 42, 501, Bytes(body), Len(body));
  const sockaddr_in tracker = From(0x7F000001);
  GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), static_cast<int>(msg.size()), tracker, false);
  // The same bytes again, with transaction id 42 unchanged, so the duplicate filter drops them and
  // one record reaches the film.
  GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), static_cast<int>(msg.size()), tracker, false);
  thread.Drain();
  {
    std::lock_guard<std::mutex> g(thread.m_mu);
    ASSERT_EQ(thread.m_reqs.size(), 1u) << "the copy within 280 s is dropped";
    const DOWNLOAD_REQ_INFO& r = thread.m_reqs[0];
    EXPECT_EQ(r.nUID, 501u);
    EXPECT_EQ(r.dwExternalIP, 2130706435u);
    EXPECT_EQ(r.wExternalPort, 7200);
    EXPECT_STREQ(r.szTransport, "tcp");
    EXPECT_STREQ(r.szClientCode, "vf");
    EXPECT_TRUE(r.bUdpPossible);
  }
  // A message with action 255 is never filtered; after the keep time the same id passes.
  const std::vector<uint8_t> acked = Relayed(1, 42, 501, Bytes(body), Len(body), ZRS_ACT_ACK);
  GetEngineContext().Negotiation().OnTrackerRecv(acked.data(), static_cast<int>(acked.size()), tracker, false);
  // 300001 ms is beyond the 280 s for which an entry is kept, so the same message is handled again
  // and leaves one fresh entry in the filter.
  PortTickAdvanceForTest(300001);
  GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), static_cast<int>(msg.size()), tracker, false);
  EXPECT_EQ(GetEngineContext().Negotiation().GetDupFilterSizeForTest(), 1u) << "the old entry was purged";

  // Over TCP: a frame with its 8-byte head, queued and handled on the work thread's pass.
  std::vector<uint8_t> frame(8 + msg.size());
  // The first word of the frame head is the length of the whole frame, its own 8 bytes included.
  // Further down it is raised by one to make a frame that claims more than it has.
  PutBE32(frame.data(), static_cast<uint32_t>(frame.size()));
  PutBE32(frame.data() + 4, 1);
  std::memcpy(frame.data() + 8, msg.data(), msg.size());
  GetEngineContext().Negotiation().AddTcpPackets(frame.data(), static_cast<int>(frame.size()));
  GetEngineContext().Negotiation().AddTcpPackets(frame.data(), static_cast<int>(frame.size()));
  // A frame claiming more bytes than it has is not queued.
  PutBE32(frame.data(), static_cast<uint32_t>(frame.size() + 1));
  GetEngineContext().Negotiation().AddTcpPackets(frame.data(), static_cast<int>(frame.size()));
  GetEngineContext().Negotiation().CheckTcpPackets();
  GetEngineContext().Negotiation().CheckTcpPackets();
  thread.Drain();
  std::lock_guard<std::mutex> g(thread.m_mu);
  // One from the first UDP copy, one from the acknowledged message, one after the keep time and
  // two from the TCP frames make 5. The TCP frames count although the filter has just recorded the
  // same message over UDP.
  EXPECT_EQ(thread.m_reqs.size(), 5u);
}

TEST_F(NegotiationTest, RetryConnectWithoutTransportChoosesByNatTypes) {
  UseFilm();
  // Without a transport in the message the NAT types decide: 8 with 8 gives udp and 8 with 2 gives
  // tcp. The third sender has our own external address, 0xC0A80001 from SetUp, and gets tcp in
  // spite of 8 with 8. A transport named in the message is taken as it stands.
  struct Case {
    int ours, sender;
    uint32_t senderIp;
    const char* body_transport;
    const char* expect;
  } cases[] = {
      {8, 8, 0x7F000003, nullptr, "udp"},
      {8, 2, 0x7F000003, nullptr, "tcp"},
      {8, 8, 0xC0A80001, nullptr, "tcp"},  // behind our own firewall
      {8, 8, 0x7F000003, "udx", "udx"},
  };
  uint32_t tid = 1;
  for (const Case& c : cases) {
    GetEngineContext().m_nNatType.store(c.ours);
    // The address is printed as a signed number, so 0xC0A80001 goes out as -1062731775. This makes
    // the minimum of six fields; a named transport adds three more, "0", "vf" and the transport,
    // for nine.
    std::string body = std::string(kHash) + "," + std::to_string(c.sender) + "," +
                       std::to_string(static_cast<int32_t>(c.senderIp)) + ",7200,0,0";
    if (c.body_transport) body += std::string(",0,vf,") + c.body_transport;
    // Each message gets a new transaction id, so the duplicate filter does not take a later case
    // for a repeat of the one before.
    const std::vector<uint8_t> msg = Relayed(4, tid++, 601, Bytes(body), Len(body));
    GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), static_cast<int>(msg.size()), From(0x7F000001), false);
  }
  thread.Drain();
  std::lock_guard<std::mutex> g(thread.m_mu);
  ASSERT_EQ(thread.m_retries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_STREQ(thread.m_retries[i].szTransport, cases[i].expect) << i;
    EXPECT_EQ(thread.m_retries[i].nUID, 601u);
  }
  // A film that does not run takes no retry connect.
  dir.m_nState = 1;
  RETRY_CONN_NOTIFY_INFO info;
  info.nUID = 601;
  EXPECT_FALSE(GetEngineContext().Admission().OnRetryConnect(kHash, info));
}

TEST_F(NegotiationTest, UseRelayUnknownKindsAndBrokenMessagesChangeNothing) {
  UseFilm();
  const std::string body = "anything";
  uint32_t tid = 100;
  for (uint32_t kind : {3u, 6u, 0xFFFFFFFFu}) {
    const std::vector<uint8_t> msg = Relayed(kind, tid++, 701, Bytes(body), Len(body));
    // Kinds without a handler still return 1, so the return value alone does not tell whether
    // anything was done.
    EXPECT_EQ(GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), static_cast<int>(msg.size()), From(1), false), 1);
  }
  for (uint32_t kind : {1u, 2u, 4u, 5u}) {
    // "anything" is one field, or 9 bytes with its zero, too short for the three text forms and
    // for the 42-byte binary one. The second call passes 63 bytes, one less than the head.
    const std::vector<uint8_t> msg = Relayed(kind, tid++, 701, Bytes(body), Len(body));
    GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), static_cast<int>(msg.size()), From(1), false);
    // Cut inside its head.
    GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), 63, From(1), false);
  }
  // A request naming a hash that is not one.
  const std::string bad = "0,0,2,1,2,3,4,not-a-hash,2,0,0,0,0";
  const std::vector<uint8_t> msg = Relayed(1, tid++, 701, Bytes(bad), Len(bad));
  // This body has the full 13 fields, so the reader accepts it and the refusal has to come from
  // the hash.
  GetEngineContext().Negotiation().OnTrackerRecv(msg.data(), static_cast<int>(msg.size()), From(1), false);
  thread.Drain();
  std::lock_guard<std::mutex> g(thread.m_mu);
  EXPECT_TRUE(thread.m_reqs.empty());
  EXPECT_TRUE(thread.m_retries.empty());
  EXPECT_EQ(thread.m_rsps, 0);
  EXPECT_TRUE(port.Take().empty());
}

TEST_F(NegotiationTest, SendersFollowTheRelaySwitchAndTheSession) {
  const std::vector<uint8_t> id = PeerIdOf(801, 0x80);
  port.m_bRelay = false;
  EXPECT_EQ(GetEngineContext().Negotiation().DownloadFileReq(id.data(), 801, 7, 1, 2, "p", "tcp"), 1);
  EXPECT_TRUE(port.Take().empty()) << "relaying is off: reported sent, nothing sent";
  port.m_bSession = false;
  // The relay switch is still off from the step above, so the 0 shows that a missing session
  // counts before the switch, which by itself would report 1.
  EXPECT_EQ(GetEngineContext().Negotiation().RetryConnect(id.data(), 801, 7, 1, 2, 0, kHash, "udp"), 0);
  port.m_bSession = true;
  port.m_bRelay = true;
  GetEngineContext().m_nNatType.store(2);
  EXPECT_EQ(GetEngineContext().Negotiation().RetryConnect(id.data(), 801, 7, 1, 2, 0, kHash, "udp"), 1);
  const auto sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 4);
  EXPECT_EQ(sent[0].body.back(), 0) << "the zero byte goes with the text";
  NEG_RETRY_CONNECT r;
  ASSERT_TRUE(NegReadRetryConnect(sent[0].body.data(), static_cast<int>(sent[0].body.size()), r));
  EXPECT_EQ(r.sender.nNatType, 2);
  EXPECT_EQ(r.sender.dwExternalIP, 0xC0A80001u);
  EXPECT_EQ(r.strTransport, "udp");
}

// ---------------------------------------------------------------- a peer's choice

TEST_F(NegotiationTest, PeerBehindANatIsAskedThroughTheTrackerOnce) {
  GetEngineContext().m_nNatType.store(2);
  auto* p = new CPerson(GetEngineContext(), &set, nullptr, nullptr);
  const std::vector<uint8_t> id = PeerIdOf(901, 0x00);
  p->SetPeerId(id.data());
  p->SetIpPortInfo(7, 0x7F000003, 7300, 0x0A000003, 7301);
  // The NAT 7 peer is asked over the tracker instead of being dialled. The success value means the
  // request went out, not that a link exists, and the state moves to rendezvous sent.
  EXPECT_EQ(p->MakeConnection2Peer(nullptr, true), 1);
  EXPECT_EQ(p->GetState(), static_cast<uint32_t>(CPerson::kStateRendezvousSent));
  auto sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 1);
  EXPECT_EQ(sent[0].uid, 901u);
  EXPECT_EQ(sent[0].nat, 7);
  NEG_DOWNLOAD_REQ r;
  ASSERT_TRUE(NegReadDownloadFileReq(sent[0].body.data(), static_cast<int>(sent[0].body.size()), r));
  EXPECT_EQ(r.strTransport, "tcp");
  EXPECT_EQ(r.strHash, session.GetHashText());
  EXPECT_EQ(r.receiver.dwExternalIP, 0x7F000003u);
  // Back in state 0 without an answer: no second rendezvous request.
  p->SetState(CPerson::kStateIdle);
  EXPECT_EQ(p->MakeConnection2Peer(nullptr, true), 0);
  EXPECT_TRUE(port.Take().empty());
  // Once the peer asked for a connect back, one retry connect goes.
  p->SetState(CPerson::kStateIdle);
  p->SetRetryAsked(true);
  EXPECT_EQ(p->MakeConnection2Peer(nullptr, true), 1);
  EXPECT_EQ(p->GetState(), static_cast<uint32_t>(CPerson::kStateRetrySent));
  sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 4);
  p->ApartConnection();
  p->Release();
}

TEST_F(NegotiationTest, Nat1WithCapabilityBits1And3ConnectsOn443) {
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lfd, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = From(0x7F000097);  // 127.0.0.151
  a.sin_port = htons(443);
  // Ports below 1024 often need extra rights, and another program may hold 443, so a failed bind
  // or listen skips the test instead of failing it.
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 4) != 0) {
    close(lfd);
    GTEST_SKIP() << "port 443 cannot be bound here";
  }
  auto* p = new CPerson(GetEngineContext(), &set, nullptr, nullptr);
  const std::vector<uint8_t> id = PeerIdOf(902, 0x0A);  // bits 1 and 3
  p->SetPeerId(id.data());
  // The peer's record names port 7400, where this test has no listener. A connection arriving on
  // 443 therefore shows that the capability bits replaced the recorded port.
  p->SetIpPortInfo(1, 0x7F000097, 7400, 0, 0);
  EXPECT_EQ(p->MakeConnection2Peer("tcp", false), 1);
  pollfd pf{lfd, POLLIN, 0};
  // The wait is limited to 5 s, so a connect that went elsewhere fails the test instead of hanging
  // it in accept.
  ASSERT_EQ(poll(&pf, 1, 5000), 1) << "nothing connected to port 443";
  const int c = accept(lfd, nullptr, nullptr);
  EXPECT_GE(c, 0);
  if (c >= 0) close(c);
  close(lfd);
  EXPECT_TRUE(port.Take().empty()) << "a reachable peer is not asked through the tracker";
  p->ApartConnection();
  p->Release();
}

TEST_F(NegotiationTest, TcpFailureTowardNat7WhileWeAreNat2SendsATcpRequest) {
  GetEngineContext().m_nNatType.store(2);
  auto* p = new CPerson(GetEngineContext(), &set, nullptr, nullptr);
  const std::vector<uint8_t> id = PeerIdOf(903, 0x00);
  p->SetPeerId(id.data());
  p->SetIpPortInfo(7, 0x7F000003, 7500, 0, 0);
  p->SetState(CPerson::kStateConnecting);  // our TCP connect toward it is under way
  // The failure is delivered by hand, without a real connect, and the state set just before makes
  // the peer treat it as the end of its own attempt.
  p->OnConnect(p->GetConnection(), ECONNREFUSED);
  EXPECT_EQ(p->GetState(), static_cast<uint32_t>(CPerson::kStateRendezvousSent));
  const auto sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 1);
  NEG_DOWNLOAD_REQ r;
  ASSERT_TRUE(NegReadDownloadFileReq(sent[0].body.data(), static_cast<int>(sent[0].body.size()), r));
  EXPECT_EQ(r.strTransport, "tcp");
  EXPECT_EQ(r.receiver.nNatType, 7);
  EXPECT_EQ(r.receiver.wExternalPort, 7500);

  // The same failure while we are NAT 3 drops the peer.
  GetEngineContext().m_nNatType.store(3);
  auto* q = new CPerson(GetEngineContext(), &set, nullptr, nullptr);
  q->SetPeerId(PeerIdOf(904, 0).data());
  q->SetIpPortInfo(7, 0x7F000003, 7500, 0, 0);
  q->SetState(CPerson::kStateConnecting);
  q->OnConnect(q->GetConnection(), ECONNREFUSED);
  EXPECT_EQ(q->GetState(), static_cast<uint32_t>(CPerson::kStateDropPending));
  EXPECT_TRUE(port.Take().empty());
  p->ApartConnection();
  p->Release();
  // The drop took a reference of its own, which the film thread releases when it handles the
  // message. Draining first lets that happen before the test gives up its own reference to q.
  thread.Drain();
  q->Release();
}

// ---------------------------------------------------------------- answers

TEST_F(NegotiationTest, FilmAnswersRefusedRequestsWithTheirCodes) {
  GetEngineContext().m_nNatType.store(2);
  DOWNLOAD_REQ_INFO req;
  std::strcpy(req.szHashText, kHash);
  req.nUID = 1001;
  req.nNatType = 2;
  req.dwExternalIP = 0x7F000003;
  req.wExternalPort = 7600;
  std::memcpy(req.peerId, PeerIdOf(1001, 0x00).data(), 20);

  // Already one of our peers: 9, in the text form.
  {
    RES_PEER_INFO rec;
    rec.nUID = 1001;
    std::memcpy(rec.peerId, PeerIdOf(1001, 0).data(), 20);
    rec.dwExternalIP = 0x7F000009;
    rec.nNatType = 7;
    // The held peer has the same uid as the requester but another address and NAT type, so code 9
    // follows from who the peer is and not from where it is.
    ASSERT_NE(set.MakePersonFromRecord(rec), nullptr);
  }
  set.OnDownloadFileReq(req);
  auto sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 2);
  EXPECT_EQ(sent[0].Text().substr(0, 4), "9,0,");

  // A requester whose peer id has bit 5 gets the binary form with our other peers.
  std::memcpy(req.peerId, PeerIdOf(1001, 0x20).data(), 20);
  set.OnDownloadFileReq(req);
  sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 5);
  NEG_DOWNLOAD_RSP2 b;
  ASSERT_TRUE(NegReadDownloadFileRsp2(sent[0].body.data(), static_cast<int>(sent[0].body.size()), b));
  EXPECT_EQ(b.nCode, 9u);
  ASSERT_GE(b.nListLen, 4);
  EXPECT_EQ(GetBE32(b.pList), 0u) << "the requester itself is not listed to it";

  // A complete film and a user at the per-user limit: 3. A free user is admitted, its channel
  // counted, and given back when the peer goes.
  set.CloseAll();
  session.CompleteAll();
  // Five channels bring user 1001 to the per-user limit. They are of type 2, so they stay out of
  // the type 1 total checked further down.
  for (int i = 0; i < 5; ++i) GetEngineContext().Admission().AddChannel(1001, 2);
  set.OnDownloadFileReq(req);
  sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  // The peer id still has bit 5 from the step above, so the answer is binary and its first four
  // bytes are the code.
  EXPECT_EQ(GetBE32(sent[0].body.data()), 3u);
  req.nUID = 1002;
  req.nNatType = 8;  // answered by a connect back once it asks: nothing is sent now
  GetEngineContext().m_nNatType.store(8);
  std::memcpy(req.peerId, PeerIdOf(1002, 0x00).data(), 20);
  std::strcpy(req.szTransport, "udx");
  set.OnDownloadFileReq(req);
  ASSERT_EQ(set.GetPersonCount(), 1u);
  CPerson* admitted = set.Persons()[0];
  EXPECT_TRUE(port.Take().empty()) << "an admitted requester is connected, not answered";
  EXPECT_EQ(admitted->GetChannelType(), 1);
  int t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  GetEngineContext().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
  EXPECT_EQ(t1, 1);
  set.CloseAll();
  GetEngineContext().Admission().GetTotalUsedChannel(t1, t2, t3, t4);
  EXPECT_EQ(t1, 0) << "the channel went back with the peer";
}

TEST_F(NegotiationTest, PausedFilmAnswersWithItsPeerListAndSenderSpeaksForItself) {
  UseFilm();
  dir.m_bPaused = true;
  RES_PEER_INFO rec;
  rec.nUID = 1101;
  std::memcpy(rec.peerId, PeerIdOf(1101, 0).data(), 20);
  rec.dwExternalIP = 0x7F000011;
  rec.wExternalPort = 7700;
  rec.nNatType = 1;
  ASSERT_NE(set.MakePersonFromRecord(rec), nullptr);
  set.UpdateFlow();  // the answer list follows the flow pass

  DOWNLOAD_REQ_INFO req;
  std::strcpy(req.szHashText, kHash);
  req.nUID = 1102;
  req.nNatType = 8;
  req.dwExternalIP = 0x0A000001;  // an address no tracker listed: the sender's own
  std::memcpy(req.peerId, PeerIdOf(1102, 0x20).data(), 20);
  // A paused film returns false, yet the requester still gets an answer: code 5 with the film's
  // one known peer.
  EXPECT_FALSE(GetEngineContext().Admission().OnDownloadFileReq(req));
  auto sent = port.Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].kind, 5);
  NEG_DOWNLOAD_RSP2 b;
  ASSERT_TRUE(NegReadDownloadFileRsp2(sent[0].body.data(), static_cast<int>(sent[0].body.size()), b));
  EXPECT_EQ(b.nCode, 5u);
  ASSERT_EQ(b.nListLen, 4 + 36);
  EXPECT_EQ(GetBE32(b.pList), 1u);

  // Not paused: the request reaches the film although the tracker never listed the sender.
  dir.m_bPaused = false;
  EXPECT_TRUE(GetEngineContext().Admission().OnDownloadFileReq(req));
  // A list in an answer speaks of third parties: only entries the tracker listed are taken.
  const std::string list = "1102:167772161:0:7000:0:1:v:0&1200:167772162:0:7000:0:1:v:0";
  EXPECT_TRUE(GetEngineContext().Admission().OnDownloadFileRsp(kHash, 1102, 0, list.c_str()));
  GetEngineContext().Admission().VouchAddress(kHash, 1200, 167772162);
  // The same text gives a different result now. The first time, the entry for 1200 was left out
  // and the sender's own entry was taken; with the tracker's word for 1200 at that address, both
  // pass. That makes the 1 + 2 entries counted below.
  EXPECT_TRUE(GetEngineContext().Admission().OnDownloadFileRsp(kHash, 1102, 0, list.c_str()));
  thread.Drain();
  std::lock_guard<std::mutex> g(thread.m_mu);
  EXPECT_EQ(thread.m_reqs.size(), 1u);
  EXPECT_EQ(thread.m_rsps, 2);
  EXPECT_EQ(thread.m_peerInfo, 1u + 2u) << "the sender's own entry, then both";
}

// A film finished when it opened turns a fetcher away for its user limit (3) or for want of a
// channel (1); the answer still names the film's peers the fetcher can reach, never the fetcher.
TEST_F(NegotiationTest, AFinishedFilmThatTurnsAFetcherAwayNamesItsOtherPeers) {
  UseFilm();
  dir.m_bCompleteAtOpen = true;
  struct Held {
    uint32_t uid;
    uint32_t ip;
    int nat;
  } held[] = {
      {1401, 0x7F000021, 1},  // reachable
      {1402, 0x7F000022, 9},  // symmetric: a NAT 8 fetcher cannot reach it over UDP
      {1403, 0, 1},           // no known address
      {1404, 0x7F000024, 7},  // reachable
      {1405, 0x7F000025, 1},  // the fetcher itself, under another link
  };
  for (const Held& h : held) {
    RES_PEER_INFO rec;
    rec.nUID = h.uid;
    std::memcpy(rec.peerId, PeerIdOf(h.uid, 0).data(), 20);
    rec.dwExternalIP = h.ip;
    rec.wExternalPort = 7800;
    rec.nNatType = static_cast<uint16_t>(h.nat);
    ASSERT_NE(set.MakePersonFromRecord(rec), nullptr);
  }
  set.UpdateFlow();  // the answer list follows the flow pass

  DOWNLOAD_REQ_INFO req;
  std::strcpy(req.szHashText, kHash);
  req.nUID = 1405;
  req.nNatType = 8;
  req.dwExternalIP = 0x7F000025;
  std::memcpy(req.peerId, PeerIdOf(1405, 0x20).data(), 20);
  CPeerAdmission& adm = GetEngineContext().Admission();
  const int cnl = GetEngineContext().GetStrategy().nCnl;
  struct Case {
    const char* why;
    uint32_t code;
    // Lambdas without captures convert to plain function pointers, so the channel count must come
    // in as an argument.
    void (*fill)(CPeerAdmission&, int cnl);
  } cases[] = {
      {"the fetcher's user holds five channels", 3,
       [](CPeerAdmission& a, int) {
         for (int i = 0; i < 5; ++i) a.AddChannel(1405, 2);
       }},
      {"every channel of the engine is taken", 1,
       [](CPeerAdmission& a, int n) {
         // Each channel goes to a different user, 1500 and up, so no single user reaches the limit
         // and the fetcher holds none. The refusal can then come from the engine's total alone.
         for (int i = 0; i < n; ++i) a.AddChannel(1500 + static_cast<uint32_t>(i), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears the channels the previous case took, which would otherwise add to this one. The
    // sender and directory are set again because the request needs both to reach the film and
    // answer.
    adm.ResetForTest();
    adm.SetNegotiationSender(&GetEngineContext().Negotiation());
    adm.SetDirectory(&dir);
    c.fill(adm, cnl);
    EXPECT_FALSE(adm.OnDownloadFileReq(req));
    const auto sent = port.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 5);
    NEG_DOWNLOAD_RSP2 b;
    ASSERT_TRUE(NegReadDownloadFileRsp2(sent[0].body.data(), static_cast<int>(sent[0].body.size()), b));
    EXPECT_EQ(b.nCode, c.code);
    ASSERT_GE(b.nListLen, 4);
    const uint32_t n = GetBE32(b.pList);
    // The list must end exactly after its last entry: two peers give 4 + 2 x 36 = 76 bytes.
    ASSERT_EQ(b.nListLen, static_cast<int>(4 + 36 * n));
    std::vector<uint32_t> uids;
    for (uint32_t i = 0; i < n; ++i) {
      ZRS_PEER_ADDR_INFO r;
      ZrsGetPeerAddrInfo(b.pList + 4 + 36 * i, r);
      uids.push_back(PeerIdUid(r.peerId));
    }
    EXPECT_EQ(uids, (std::vector<uint32_t>{1401, 1404}));
  }

  // A fetcher that cannot read the list gets no answer on this path.
  std::memcpy(req.peerId, PeerIdOf(1405, 0x00).data(), 20);
  EXPECT_FALSE(adm.OnDownloadFileReq(req));
  // The channels of the last case are still taken, so this request is refused as well. The peer
  // set's own refusal falls back to the text form for such a peer id; this path sends nothing.
  EXPECT_TRUE(port.Take().empty());
  thread.Drain();
  std::lock_guard<std::mutex> g(thread.m_mu);
  EXPECT_TRUE(thread.m_reqs.empty()) << "a refused fetcher is not handed to the film";
}

// A binary answer's list from a user the tracker named for the film (a seed turning us away)
// is taken whole; from anyone else only the entries the tracker itself listed for the film.
TEST_F(NegotiationTest, ABinaryAnswerFromAListedHolderNamesPeersTheTrackerDidNot) {
  UseFilm();
  std::vector<uint8_t> list(4 + 2 * ZRS_PEER_ADDR_INFO_LEN);
  PutBE32(list.data(), 2);
  const uint32_t uids[] = {1301, 1302}, ips[] = {0x0A000031, 0x0A000032};
  for (int i = 0; i < 2; ++i) {
    ZRS_PEER_ADDR_INFO z;
    std::memcpy(z.peerId, PeerIdOf(uids[i], 0).data(), 20);
    z.externalIp = ips[i];
    z.externalPort = 7000;
    z.natType = 1;
    ZrsPutPeerAddrInfo(z, list.data() + 4 + ZRS_PEER_ADDR_INFO_LEN * i);
  }
  CPeerAdmission& adm = GetEngineContext().Admission();
  adm.VouchAddress(kHash, 1302, ips[1]);
  adm.VouchAddress("BBCDEFGHIJKLMNOPQRSTUVWXYZ234567", 1310, 0x0A000040);  // another film's holder
  adm.VouchAddress(kHash, 1320, 0x0A000050);                             // this film's holder
  // Sender 1300 is unknown and 1310 is listed for a different hash, so from each of them the one
  // vouched entry, 1302, is taken. Sender 1320 is listed for this film, so 1301 passes too.
  struct Case {
    uint32_t sender;
    size_t taken;
  } cases[] = {{1300, 1}, {1310, 1}, {1320, 2}};
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_TRUE(adm.OnDownloadFileRsp2(kHash, c.sender, 1, list.data(), static_cast<int>(list.size())));
    thread.Drain();
    std::lock_guard<std::mutex> g(thread.m_mu);
    // m_lists is a running total over the cases, so the count before this case is subtracted.
    EXPECT_EQ(thread.m_lists - before, c.taken);
    before = thread.m_lists;
  }
}

// A live manager with one channel, which keeps the requests posted to it.
class CLiveWithOneChannel final : public CLiveManagerDouble {
 public:
  // The returned pointer is a mere token that tells the caller a channel exists. No CLiveSession
  // stands behind it, so it must not be dereferenced; PostLiveSessionMessage ignores it.
  CLiveSession* FindLiveSession(const char* hash) override {
    return hash && std::string(hash) == kHash ? reinterpret_cast<CLiveSession*>(this) : nullptr;
  }
  bool PostLiveSessionMessage(CLiveSession*, unsigned id, long w, long) override {
    if (id != FSM_MSG_DOWNLOAD_REQ) return false;
    // The record travels as a number in w, and taking the message means owning it, so the
    // unique_ptr frees it here. Other ids return false before this point and leave w untouched.
    std::unique_ptr<LIVE_DOWNLOAD_REQ> rec(reinterpret_cast<LIVE_DOWNLOAD_REQ*>(w));
    m_uids.push_back(rec->nUID);
    return true;
  }
  std::vector<uint32_t> m_uids;
};

TEST_F(NegotiationTest, RequestForALiveChannelGoesToTheChannel) {
  UseFilm();
  CLiveWithOneChannel live;
  SetLiveManager(&live);
  DOWNLOAD_REQ_INFO req;
  std::strcpy(req.szHashText, kHash);
  req.nUID = 1301;
  // Both a channel and a film exist for this hash, and the channel wins. The film's thread gets
  // just the second request, made after the live manager is removed.
  EXPECT_TRUE(GetEngineContext().Admission().OnDownloadFileReq(req));
  SetLiveManager(nullptr);
  // Without a channel the film of that hash takes it.
  EXPECT_TRUE(GetEngineContext().Admission().OnDownloadFileReq(req));
  thread.Drain();
  EXPECT_EQ(live.m_uids, std::vector<uint32_t>{1301});
  std::lock_guard<std::mutex> g(thread.m_mu);
  EXPECT_EQ(thread.m_reqs.size(), 1u);
  EXPECT_TRUE(port.Take().empty());
}

}  // namespace
