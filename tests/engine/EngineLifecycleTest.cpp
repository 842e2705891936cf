// Starts the whole engine core on loopback addresses (run inside a private network
// namespace) with recording doubles in place of its tracker session, transport, query service
// and film sessions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "EngineDoubles.h"
#include "EngineSinkDouble.h"
#include "EngineTestUtil.h"
#include "crypto/ZrIdea.h"
#include "engine/IFileSessionSink.h"
#include "engine/core/EngineContext.h"
#include "engine/core/GlobalFlow.h"
#include "engine/core/STLIniFile.h"
#include "engine/core/ThreadPayload.h"
#include "engine/peer/PeerAdmission.h"
#include "engine/peer/Person.h"
#include "engine/runtime/FileSessionTable.h"
#include "engine/runtime/TransmitLayerApp.h"
#include "engine/runtime/UdpRecvThread.h"
#include "engine/runtime/WorkThread.h"
#include "engine/session/FileSession.h"
#include "engine/session/FileSessionFactory.h"
#include "engine/session/FilmRouting.h"
#include "engine/tracker/EngineTrackerHost.h"
#include "engine/wire/DynRandomHeader.h"
#include "port/PortTick.h"

namespace {

constexpr uint32_t kEngineIp = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kPeerIp = 0x7F000003;    // 127.0.0.3

bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

sockaddr_in Addr(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

// A UDP socket of the test, bound to 127.0.0.3.
class PeerSocket {
 public:
  PeerSocket() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Addr(kPeerIp, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~PeerSocket() { close(fd); }
  void SendTo(const std::vector<unsigned char>& d, uint16_t port) {
    sockaddr_in a = Addr(kEngineIp, port);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // One send of equal-sized datagrams (the last may be shorter) that the kernel keeps together
  // as one segmented datagram up to a receiver that reads them coalesced.
  bool SendSegmented(const std::vector<std::vector<unsigned char>>& d, uint16_t port) {
    std::vector<unsigned char> all;
    for (const auto& x : d) all.insert(all.end(), x.begin(), x.end());
    sockaddr_in a = Addr(kEngineIp, port);
    iovec iov{all.data(), all.size()};
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr h{};
    h.msg_name = &a;
    h.msg_namelen = sizeof(a);
    h.msg_iov = &iov;
    h.msg_iovlen = 1;
    h.msg_control = ctrl;
    h.msg_controllen = sizeof(ctrl);
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t seg = static_cast<uint16_t>(d.front().size());
    std::memcpy(CMSG_DATA(c), &seg, sizeof(seg));
    return sendmsg(fd, &h, 0) == static_cast<ssize_t>(all.size());
  }
  std::vector<unsigned char> Receive(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    std::vector<unsigned char> buf(2048);
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  int fd;
};

std::vector<unsigned char> TransportDatagram(uint16_t control, size_t bodyLen, unsigned char fill) {
  std::vector<unsigned char> d(12 + bodyLen, fill);
  for (int i = 2; i < 10; ++i) d[i] = static_cast<unsigned char>(i * 13);
  d[10] = static_cast<unsigned char>(control);
  d[11] = static_cast<unsigned char>(control >> 8);
  uint16_t sum = 0;
  for (int off = 2; off < 12; off += 2) sum = static_cast<uint16_t>(sum + (d[off] | d[off + 1] << 8));
  sum = static_cast<uint16_t>(~sum);
  d[0] = static_cast<unsigned char>(sum);
  d[1] = static_cast<unsigned char>(sum >> 8);
  return d;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFakeTrackerSession::Reset();
    ENGINE_SERVICES s;
    s.pfnCreateTrackerSession = &CFakeTrackerSession::Create;
    s.pQuery = &query;
    s.pTransport = &transport;
    s.pFileSessions = &films;
    GetEngineContext().SetServices(s);
    TransmitLayerInit(&sink);
    GetEngineContext().App().SetServerAddrs("127.0.0.5:1865", "127.0.0.5", "127.0.0.6", "127.0.0.7");
  }
  void TearDown() override {
    GetEngineContext().App().ExitInstance();
    GetEngineContext().SetServices(ENGINE_SERVICES{});
    TransmitLayerInit(nullptr);
    PortTickResetOffsetForTest();
  }
  void WriteProfile(const std::string& extra) {
    WriteText(dir.file("profile.cfg"), "[net]\nbindip=127.0.0.2\n" + extra);
  }
  // The engine with the real film sessions in place of the recording fakes.
  bool StartWithRealFilms() {
    ENGINE_SERVICES s = GetEngineContext().Services();
    s.pFileSessions = DefaultEngine().FileSessionFactory();
    GetEngineContext().SetServices(s);
    WriteProfile("");
    return Start();
  }
  bool Start() {
    if (!GetEngineContext().App().InitInstance(dir.path().c_str(), 0)) return false;
    return WaitFor([] {
      CWorkThread* w = GetEngineContext().m_pWorkThread.load();
      return w && w->GetTurnCount() > 2 && GetEngineContext().m_pUdpRecvThread.load();
    });
  }

  TempDir dir;
  CTestTransmitSink sink;
  CFakeQuery query;
  CFakeTransport transport;
  CFakeFilmFactory films;
};

TEST_F(EngineTest, RefusesWithoutQueryServerOrFolder) {
  GetEngineContext().App().SetServerAddrs("", "r", "s", "t");
  EXPECT_EQ(GetEngineContext().App().InitInstance(dir.path().c_str(), 0), 0);
  EXPECT_EQ(GetEngineContext().m_pWorkThread.load(), nullptr);
  GetEngineContext().App().SetServerAddrs(":1865", "r", "s", "t");  // a port alone names no server
  EXPECT_EQ(GetEngineContext().App().InitInstance(dir.path().c_str(), 0), 0);
  GetEngineContext().App().SetServerAddrs("127.0.0.5", "r", "s", "t");
  EXPECT_EQ(GetEngineContext().App().InitInstance(nullptr, 0), 0);
  EXPECT_EQ(GetEngineContext().App().InitInstance("", 0), 0);
  EXPECT_EQ(GetEngineContext().m_pWorkThread.load(), nullptr);
  // Before a start the asynchronous queries do nothing and answer 1.
  EXPECT_EQ(GetEngineContext().App().AsyncTranslateFileName(1, "H"), 1);
  EXPECT_EQ(GetEngineContext().App().GetAllInOnePopUrl(1, false, false), 0);
}

TEST_F(EngineTest, UnusableBindAddressRefusesToStart) {
  // A name that does not resolve, and an address that is none of this machine's.
  for (const char* bindip : {"no-such-host.invalid", "10.254.254.254"}) {
    SCOPED_TRACE(bindip);
    WriteText(dir.file("profile.cfg"), std::string("[net]\nbindip=") + bindip + "\n");
    EXPECT_EQ(GetEngineContext().App().InitInstance(dir.path().c_str(), 0), 0);
    EXPECT_EQ(GetEngineContext().m_pWorkThread.load(), nullptr);
  }
}

TEST_F(EngineTest, ListenersShareOnePortOnTheBindAddress) {
  WriteProfile("bindport=23456\n");
  ASSERT_TRUE(Start());
  EXPECT_EQ(GetEngineContext().m_wLocalPort.load(), 23456);
  EXPECT_EQ(GetEngineContext().m_dwLocalIP.load(), kEngineIp);
  EXPECT_EQ(transport.nAttached.load(), GetEngineContext().m_pWorkThread.load()->GetUdpSocket());
  EXPECT_EQ(transport.nLoads.load(), 1);

  // TCP: a connection to the bind address is accepted.
  int t = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Addr(kEngineIp, 23456);
  EXPECT_EQ(connect(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  close(t);
  // Nothing listens on any other address of the machine.
  t = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in other = Addr(0x7F000001, 23456);
  EXPECT_NE(connect(t, reinterpret_cast<sockaddr*>(&other), sizeof(other)), 0);
  close(t);
  // UDP: the port is taken on the bind address.
  int u = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_NE(bind(u, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  close(u);

  // The first turn asked for the tracker list and logged on.
  EXPECT_GE(query.nTrackerQueries.load(), 1);
  EXPECT_TRUE(WaitFor([] { return CFakeTrackerSession::s_nTicks.load() > 0; }));
  EXPECT_EQ(CFakeTrackerSession::s_nLogins.load(), 1);
  EXPECT_EQ(GetEngineContext().m_dwExternalIP.load(), 0x01020304u);
  EXPECT_TRUE(GetEngineContext().m_pWorkThread.load()->IsHaveTrackerList());

  GetEngineContext().App().ExitInstance();
  EXPECT_EQ(GetEngineContext().m_pWorkThread.load(), nullptr);
  EXPECT_EQ(GetEngineContext().m_pUdpRecvThread.load(), nullptr);
  EXPECT_EQ(CFakeTrackerSession::s_nLogouts.load(), 1);
  EXPECT_EQ(transport.nDestroys.load(), 1);
  // Both listeners are closed: the port can be bound again.
  u = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(bind(u, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  close(u);
  t = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(t, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  close(t);
}

TEST_F(EngineTest, TakenBindPortLeadsToARandomPortOnTheSameAddress) {
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Addr(kEngineIp, 23457);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  WriteProfile("bindport=23457\n");
  ASSERT_TRUE(Start());
  const uint16_t port = GetEngineContext().m_wLocalPort.load();
  EXPECT_NE(port, 23457);
  EXPECT_GE(port, 4000);
  EXPECT_LE(port, 40000);
  EXPECT_EQ(GetEngineContext().m_dwLocalIP.load(), kEngineIp);
  close(blocker);
}

TEST_F(EngineTest, RegistersAUserIdWhenThereIsNone) {
  WriteProfile("");
  ASSERT_TRUE(Start());
  EXPECT_EQ(query.nRegistrations.load(), 1);
  int op = -1, sub = -1;
  EXPECT_EQ(GetEngineContext().App().GetUID(op, sub), 4242);
  char id[20];
  GetEngineContext().GetPeerID(id);
  EXPECT_EQ(static_cast<unsigned char>(id[3]), 4242 & 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(id[4]), 4242 >> 8);
  EXPECT_EQ(id[2], 'i');  // the application's client text
  GetEngineContext().App().ExitInstance();
  CSTLIniFile prof;
  ASSERT_EQ(prof.do_open(dir.file("profile.cfg").c_str()), 1);
  EXPECT_EQ(prof.readInt("SYSTEM", "uid", 0), 4242);
  EXPECT_GT(prof.readInt64("SYSTEM", "inst", 0), 0);
  EXPECT_EQ(prof.read("net", "bindip"), "127.0.0.2");
}

// Idle (no links, nothing handed over, no timer of a service due), the work thread sleeps until
// its next timer instead of turning every 10 ms, and its timers keep their periods on the clock.
TEST_F(EngineTest, IdleWorkThreadSleepsUntilItsTimersAreDue) {
  struct CIdleTransport : CFakeTransport {
    uint64_t GetNextDueTick(uint64_t) override { return UINT64_MAX; }
  } idle;
  ENGINE_SERVICES s = GetEngineContext().Services();
  s.pTransport = &idle;
  s.pfnCreateTrackerSession = nullptr;
  GetEngineContext().SetServices(s);
  WriteProfile("");
  ASSERT_TRUE(Start());
  CWorkThread* w = GetEngineContext().m_pWorkThread.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(CWorkThread::kStartUpShortTurnsMs + 300));
  const uint64_t turns = w->GetTurnCount();
  const int flows = w->GetFlowRenewCount();
  const uint64_t t0 = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * CWorkThread::kFlowRenewMs + 300));
  const uint64_t elapsed = GetTickCount64() - t0;
  // A turn per flow renewal and no more: nothing else is due (a turn at every second of the
  // engine clock would make at least six here; 10 ms turns: over 400).
  EXPECT_LE(w->GetTurnCount() - turns, elapsed / CWorkThread::kFlowRenewMs + 2);
  EXPECT_GE(w->GetFlowRenewCount() - flows, 2) << "the flow figures were not renewed every two seconds";
  GetEngineContext().App().ExitInstance();
}

TEST_F(EngineTest, FlowFiguresRenewEveryTwoSeconds) {
  WriteProfile("");
  ASSERT_TRUE(Start());
  CWorkThread* w = GetEngineContext().m_pWorkThread.load();
  const int before = w->GetFlowRenewCount();
  GetEngineContext().Flow().m_nInBytesStat += 6 << 20;
  GetEngineContext().Flow().m_lMaxLimInBytes = 0;
  GetEngineContext().Flow().NoteMinUdxRtt(40, 1);  // a live channel's stream saw a 40 ms round trip
  PortTickAdvanceForTest(2000);
  ASSERT_TRUE(WaitFor([&] { return w->GetFlowRenewCount() > before; }));
  EXPECT_EQ(GetEngineContext().Flow().m_lMaxLimInBytes.load(), kUnlimitedBudget);
  EXPECT_EQ(GetEngineContext().Flow().m_nCurUdxRTT.load(), 40) << "the renewal did not read the live threads' round trip";
  EXPECT_EQ(GetEngineContext().Flow().m_nInBytesStat.load(), 0);
  EXPECT_EQ(GetEngineContext().Flow().m_nAvgBpsIn.load(), 1024);  // 3 MiB/s in one of three slots: 1 MiB/s on average
}

TEST_F(EngineTest, TrackerListRenewedAfter7200sAndRetriedAfter120s) {
  WriteProfile("");
  query.bSucceed = false;
  ASSERT_TRUE(Start());
  EXPECT_EQ(query.nTrackerQueries.load(), 1);
  PortTickAdvanceForTest(100 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(query.nTrackerQueries.load(), 1);
  query.bSucceed = true;
  PortTickAdvanceForTest(21 * 1000);
  ASSERT_TRUE(WaitFor([&] { return query.nTrackerQueries.load() == 2; }));
  ASSERT_TRUE(WaitFor([] { return CFakeTrackerSession::s_nLogins.load() == 1; }));
  PortTickAdvanceForTest(7000 * 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(query.nTrackerQueries.load(), 2);
  PortTickAdvanceForTest(201 * 1000);
  EXPECT_TRUE(WaitFor([&] { return query.nTrackerQueries.load() == 3; }));
}

TEST_F(EngineTest, TrackerChoiceByPeerIdAndHash) {
  WriteProfile("");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitFor([] { return CFakeTrackerSession::s_nLogins.load() == 1; }));
  CWorkThread* w = GetEngineContext().m_pWorkThread.load();
  char peer[20] = {0};
  peer[0] = 3;
  peer[4] = 4;  // five little-endian words adding up to 7
  std::string out;
  ASSERT_EQ(w->GetLogonTrackerAddr(peer, out, 0), 1);
  EXPECT_EQ(out, "10.0.0.2");
  char hash[20] = {5};
  ASSERT_EQ(w->GetAnnounceTrackerAddr(hash, out, 0), 1);
  EXPECT_EQ(out, "10.0.0.3");
}

// Whether fd is a UDP socket bound to port.
bool IsUdpSocketOnPort(int fd, uint16_t port) {
  int type = 0;
  socklen_t tl = sizeof(type);
  sockaddr_in a{};
  socklen_t al = sizeof(a);
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al) == 0 && ntohs(a.sin_port) == port;
}

// The listeners are re-made after the socket reported ENOTCONN. Meanwhile other threads keep
// sending: the transport through the descriptor it was handed, film and live threads through
// the tracker host. The transport's descriptor is an open UDP socket on the engine's port at
// every moment, the senders never reach a receive thread that has gone, and after each turn
// datagrams reach the engine again.
TEST_F(EngineTest, ListenersAreRemadeWhileOthersSend) {
  constexpr uint16_t kPort = 23459;
  WriteProfile("bindport=23459\n");
  ASSERT_TRUE(Start());
  const int fd = transport.nAttached.load();
  ASSERT_TRUE(IsUdpSocketOnPort(fd, kPort));
  PeerSocket peer;
  sockaddr_in peerAddr{};
  socklen_t pl = sizeof(peerAddr);
  ASSERT_EQ(getsockname(peer.fd, reinterpret_cast<sockaddr*>(&peerAddr), &pl), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> gaps{0}, looks{0}, sent{0};
  std::thread watcher([&] {
    while (!stop.load()) {
      if (!IsUdpSocketOnPort(fd, kPort)) ++gaps;
      ++looks;
    }
  });
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&] {
      CEngineTrackerHost host(GetEngineContext());
      const unsigned char d[16] = {1, 2, 3};
      while (!stop.load())
        if (host.SendUdp(d, sizeof(d), peerAddr) > 0) ++sent;
    });
  }
  constexpr int kTurns = 25;
  for (int i = 0; i < kTurns && !HasFatalFailure(); ++i) {
    const int before = transport.nAttachCalls.load();
    PortTickAdvanceForTest(CWorkThread::kRelistenMinSec * 1000 + 1000);
    GetEngineContext().m_pWorkThread.load()->PostThreadMsg(WORK_MSG_UDP_NOTCONN, 0, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return transport.nAttachCalls.load() > before && GetEngineContext().m_pUdpRecvThread.load(); }));
  }
  stop.store(true);
  watcher.join();
  for (auto& t : senders) t.join();
  EXPECT_EQ(gaps.load(), 0) << "of " << looks.load() << " looks";
  EXPECT_GT(sent.load(), 0);
  EXPECT_TRUE(IsUdpSocketOnPort(transport.nAttached.load(), kPort));
  EXPECT_EQ(GetEngineContext().m_wLocalPort.load(), kPort);
  // The new socket is the one read.
  peer.SendTo(TransportDatagram(7 << 1, 20, 0x55), kPort);
  EXPECT_TRUE(WaitFor([&] { return transport.Count() >= 1; }));
}

// The bind address goes away while the engine runs (an interface taken down): the listeners are
// re-made on every address and the work thread goes on with its turns. It runs in a network
// namespace of its own, made by a thread of the test, where 192.0.2.77 sits on the loopback
// interface until the test removes it; the engine's threads are made by that thread, so they
// live there too.
TEST_F(EngineTest, ListenersMoveToEveryAddressWhenTheBindAddressGoes) {
  bool skipped = false;
  std::thread inNamespace([&] {
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up && ip addr add 192.0.2.77/32 dev lo") != 0) {
      skipped = true;
      return;
    }
    constexpr uint32_t kGoneIp = 0xC000024D;  // 192.0.2.77
    WriteText(dir.file("profile.cfg"), "[net]\nbindip=192.0.2.77\nbindport=23461\n");
    ASSERT_TRUE(Start());
    ASSERT_EQ(GetEngineContext().m_dwLocalIP.load(), kGoneIp);
    CWorkThread* w = GetEngineContext().m_pWorkThread.load();
    ASSERT_EQ(std::system("ip addr del 192.0.2.77/32 dev lo"), 0);
    const int attaches = transport.nAttachCalls.load();
    PortTickAdvanceForTest(CWorkThread::kRelistenMinSec * 1000 + 1000);
    w->PostThreadMsg(WORK_MSG_UDP_NOTCONN, 0, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return transport.nAttachCalls.load() > attaches; })) << "the listeners were not re-made";
    EXPECT_EQ(GetEngineContext().m_dwBindIP.load(), 0u);
    const uint16_t port = GetEngineContext().m_wLocalPort.load();
    EXPECT_GE(port, 4000);
    EXPECT_LE(port, 40000);
    // The work thread turns on: its tracker ticks and flow renewals go on.
    const int ticks = CFakeTrackerSession::s_nTicks.load(), flows = w->GetFlowRenewCount();
    EXPECT_TRUE(
        WaitFor([&] { return CFakeTrackerSession::s_nTicks.load() > ticks && w->GetFlowRenewCount() > flows; }));
    // Datagrams and links reach the engine on any address: a probe comes back, a TCP connect is
    // taken.
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    auto probe = TransportDatagram(0xFFFF, 10, 0x44);
    probe[12] = 1;
    sockaddr_in to = Addr(0x7F000001, port);
    sendto(u, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd pf{u, POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 2000), 1) << "no echo of the probe";
    close(u);
    const int t = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(t, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    close(t);
    GetEngineContext().App().ExitInstance();
  });
  inNamespace.join();
  if (skipped) GTEST_SKIP() << "no network namespace of its own here (needs root)";
}

// A sender's reference keeps the receive thread, and the socket it sends through, after the
// engine has stopped it.
TEST_F(EngineTest, ASenderKeepsTheReceiveThreadUntilItLetsGo) {
  WriteProfile("bindport=23460\n");
  ASSERT_TRUE(Start());
  CUdpRecvThread* t = CUdpRecvThread::Acquire(GetEngineContext());
  ASSERT_NE(t, nullptr);
  GetEngineContext().App().ExitInstance();
  EXPECT_EQ(GetEngineContext().m_pUdpRecvThread.load(), nullptr);
  EXPECT_EQ(CUdpRecvThread::Acquire(GetEngineContext()), nullptr);
  PeerSocket peer;
  sockaddr_in to{};
  socklen_t len = sizeof(to);
  ASSERT_EQ(getsockname(peer.fd, reinterpret_cast<sockaddr*>(&to), &len), 0);
  const unsigned char d[4] = {9, 8, 7, 6};
  EXPECT_EQ(t->SendUdpPacket(d, sizeof(d), &to), 4);
  EXPECT_EQ(peer.Receive(2000), std::vector<unsigned char>(d, d + 4));
  t->Release();
}

TEST_F(EngineTest, UdpReceiveThreadSortsDatagrams) {
  WriteProfile("bindport=23458\n");
  ASSERT_TRUE(Start());
  PeerSocket peer;

  // A probe comes back with byte 12 = 2 and the rest unchanged.
  auto probe = TransportDatagram(0xFFFF, 10, 0x33);
  probe[12] = 1;
  peer.SendTo(probe, 23458);
  auto echo = peer.Receive(2000);
  auto expect = probe;
  expect[12] = 2;
  EXPECT_EQ(echo, expect);

  // A control packet reaches the tracker session deciphered, without its header.
  std::vector<unsigned char> body = {0, 0, 4, 0x17, 0x27, 0x10, 0x19, 0x80, 0, 0, 0, 255, 0, 0, 0, 1};
  std::vector<unsigned char> ctrl(10);
  gBuildZrDynRandomHeader(ctrl.data());
  CZrIdea idea;
  idea.SetKeyByData(ctrl.data(), 10);
  auto enc = body;
  idea.Idea_Encrypto(enc.data(), static_cast<int>(enc.size()));
  ctrl.insert(ctrl.end(), enc.begin(), enc.end());
  peer.SendTo(ctrl, 23458);

  // Transport datagrams reach the transport; an 11-byte one reaches nobody.
  for (int i = 0; i < 25; ++i) peer.SendTo(TransportDatagram(7 << 1, 20, static_cast<unsigned char>(i)), 23458);
  peer.SendTo(std::vector<unsigned char>(11, 0), 23458);

  ASSERT_TRUE(WaitFor([&] { return transport.Count() == 25; }));
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard<std::mutex> g(CFakeTrackerSession::s_lock);
    return CFakeTrackerSession::s_packets.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> g(CFakeTrackerSession::s_lock);
    EXPECT_EQ(CFakeTrackerSession::s_packets[0], body);
  }
  // The session is told of the batch's end after it was handed the packet, once the socket has
  // nothing more to read: that comes later than the packet itself.
  EXPECT_TRUE(WaitFor([] { return CFakeTrackerSession::s_nEnds.load() >= 1; }));
  std::lock_guard<std::mutex> g(transport.lock);
  EXPECT_EQ(transport.datagrams[24][12], 24);
}

// A peer that sends its datagrams segmented (as the transport does) is read coalesced where the
// kernel allows it: every datagram still reaches the transport whole, alone and in order, and a
// short tail still reaches nobody.
TEST_F(EngineTest, SegmentedDatagramsReachTheTransportOneByOne) {
  WriteProfile("bindport=23459\n");
  ASSERT_TRUE(Start());
  PeerSocket peer;
  std::vector<std::vector<unsigned char>> expect;
  std::vector<std::vector<unsigned char>> run;
  for (int i = 0; i < 30; ++i) run.push_back(TransportDatagram(7 << 1, 1200, static_cast<unsigned char>(i)));
  run.push_back(TransportDatagram(7 << 1, 500, 30));
  expect.insert(expect.end(), run.begin(), run.end());
  ASSERT_TRUE(peer.SendSegmented(run, 23459));
  run.clear();
  for (int i = 0; i < 4; ++i) run.push_back(TransportDatagram(4 << 1, 100, static_cast<unsigned char>(40 + i)));
  expect.insert(expect.end(), run.begin(), run.end());
  run.push_back(std::vector<unsigned char>(11, 0));
  ASSERT_TRUE(peer.SendSegmented(run, 23459));

  ASSERT_TRUE(WaitFor([&] { return transport.Count() >= expect.size(); }));
  std::lock_guard<std::mutex> g(transport.lock);
  EXPECT_EQ(transport.datagrams, expect);
}

TEST_F(EngineTest, FilmsArePlacedOnPoolThreadsAndEndWithTheEngine) {
  WriteProfile("");
  ASSERT_TRUE(Start());
  GetEngineContext().App().SetMaxFileSessionThreadNum(20);  // ignored
  GetEngineContext().App().SetMaxFileSessionThreadNum(0);   // ignored
  EXPECT_EQ(GetEngineContext().Films().GetMaxThreads(), 5);
  const char* hashes[] = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC",
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE",
                          "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAF", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAG"};
  for (const char* h : hashes) ASSERT_NE(GetEngineContext().App().DownloadFile("/tmp/film", h, 1000, nullptr, false, false), nullptr);
  EXPECT_EQ(GetEngineContext().App().DownloadFile("/tmp/film", hashes[0], 1000, nullptr, false, false), nullptr);  // running
  EXPECT_EQ(GetEngineContext().App().DownloadFile("/tmp/film", "not a hash", 1000, nullptr, false, false), nullptr);
  EXPECT_EQ(GetEngineContext().Films().GetFileSessionMgrThreadCount(), 5u);
  {
    std::lock_guard<std::mutex> g(films.lock);
    ASSERT_EQ(films.films.size(), 6u);
    EXPECT_EQ(films.films[5]->Thread(), films.films[0]->Thread());
    for (int i = 1; i < 5; ++i) EXPECT_NE(films.films[i]->Thread(), films.films[0]->Thread());
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(films.lock);
    for (auto* f : films.films) {
      if (f->nInits.load() != 1 || f->nTicks.load() == 0) return false;
    }
    return true;
  }));
  EXPECT_NE(GetEngineContext().Films().FindFileSession(hashes[3]), nullptr);
  // A film downloading at 80 ms lowers the RTT the flow renewal sees.
  PortTickAdvanceForTest(2000);
  EXPECT_TRUE(WaitFor([] { return GetEngineContext().Flow().m_nCurUdxRTT.load() == 80; }));

  GetEngineContext().App().ExitInstance();
  EXPECT_EQ(GetEngineContext().Films().GetFileSessionMgrThreadCount(), 0u);
  EXPECT_EQ(CFakeFilm::s_nAlive.load(), 0);
  EXPECT_EQ(GetEngineContext().Films().FindFileSession(hashes[3]), nullptr);
}

TEST_F(EngineTest, QueriesAnswerThroughTheApplicationSink) {
  WriteProfile("");
  ASSERT_TRUE(Start());
  EXPECT_EQ(GetEngineContext().App().AsyncTranslateFileName(0x1FFFFFFFFull, "HASH1"), 0);
  EXPECT_EQ(GetEngineContext().App().AsyncTranslateNextFileUrl(5, "HASH2", "n"), 0);
  EXPECT_EQ(GetEngineContext().App().AsyncTranslateBackFileUrl(5, "HASH3", "n"), 0);
  EXPECT_EQ(GetEngineContext().App().GetAllInOnePopUrl(2, true, false), 1);
  ASSERT_TRUE(WaitFor([&] { return sink.Events().size() == 3; }));
  const auto ev = sink.Events();
  EXPECT_EQ(ev[0], "name HASH1 vxfilm://x name");
  EXPECT_EQ(ev[1], "next HASH2 vxfilm://next");
  EXPECT_EQ(ev[2], "pop http://pop");
}

// A query that never gets its answer (a server that is silent) ends as soon as the engine
// stops: the stop is not held for the query's whole wait. Each case is one blocking query of
// the work thread: the registration at start-up (no user id yet) and an application's question.
TEST_F(EngineTest, StopEndsAQueryThatWaitsForItsAnswer) {
  // Waits for the cancellation (as the query client does), 10 s at most.
  struct CSilentQuery : CFakeQuery {
    std::atomic<int> nWaiting{0};
    bool WaitOut(const std::atomic<bool>* pCancel) {
      ++nWaiting;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!(pCancel && pCancel->load()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return false;
    }
    uint32_t RegisterNewUID(const std::atomic<bool>* pCancel, const char*, const char*, uint32_t& ip) override {
      ip = 0;
      return WaitOut(pCancel) ? 1 : 0;
    }
    int TranslateFileName(const std::atomic<bool>* pCancel, uint64_t, const char*, QUERY_FILE_RESULT&) override {
      return WaitOut(pCancel) ? 1 : 0;
    }
  };
  struct Case {
    const char* what;
    const char* profile;  // a user id in the profile spares the registration
    bool ask;             // an application's question once the engine runs
  };
  const Case cases[] = {{"registration", "", false}, {"file name question", "[SYSTEM]\nuid=4243\n", true}};
  // Outlives the test: a failed assertion leaves the engine to TearDown, still holding it.
  static CSilentQuery silent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    silent.nWaiting.store(0);
    ENGINE_SERVICES s = GetEngineContext().Services();
    s.pQuery = &silent;
    GetEngineContext().SetServices(s);
    WriteProfile(c.profile);
    ASSERT_EQ(GetEngineContext().App().InitInstance(dir.path().c_str(), 0), 1);
    if (c.ask) {
      EXPECT_EQ(GetEngineContext().App().AsyncTranslateFileName(5, "HASH1"), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return silent.nWaiting.load() == 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    GetEngineContext().App().ExitInstance();
    // Far below the 10 s a silent server would hold it, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(GetEngineContext().m_pWorkThread.load(), nullptr);
    s.pQuery = &query;
    GetEngineContext().SetServices(s);
  }
}

}  // namespace

namespace {

TEST_F(EngineTest, EmptyPoolThreadEndsOnlyWhileAnotherIsIdle) {
  WriteProfile("");
  ASSERT_TRUE(Start());
  ASSERT_NE(GetEngineContext().App().DownloadFile("/tmp/a", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", 1, nullptr, false, false), nullptr);
  ASSERT_NE(GetEngineContext().App().DownloadFile("/tmp/b", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC", 1, nullptr, false, false), nullptr);
  ASSERT_EQ(GetEngineContext().Films().GetFileSessionMgrThreadCount(), 2u);
  CFakeFilm* a;
  CFakeFilm* b;
  {
    std::lock_guard<std::mutex> g(films.lock);
    a = films.films[0];
    b = films.films[1];
  }
  ASSERT_NE(a->Thread(), b->Thread());
  ASSERT_TRUE(WaitFor([&] { return a->nInits.load() == 1 && b->nInits.load() == 1; }));
  auto destroy = [](CFakeFilm* f) {
    IEngineFileSession* s = f;
    GetEngineContext().Films().RemoveFileSession(s);
    f->Thread()->PostThreadMsg(FSM_MSG_DESTROY_SESSION, reinterpret_cast<intptr_t>(s), 0, 0);
  };
  destroy(a);  // its thread is the only idle one: it stays
  ASSERT_TRUE(WaitFor([] { return CFakeFilm::s_nAlive.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(GetEngineContext().Films().GetFileSessionMgrThreadCount(), 2u);
  destroy(b);  // now another thread is idle: this one ends
  ASSERT_TRUE(WaitFor([] { return CFakeFilm::s_nAlive.load() == 0; }));
  EXPECT_TRUE(WaitFor([] { return GetEngineContext().Films().GetFileSessionMgrThreadCount() == 1u; }));
  // A new film goes to the idle thread that stayed.
  ASSERT_NE(GetEngineContext().App().DownloadFile("/tmp/c", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD", 1, nullptr, false, false), nullptr);
  EXPECT_EQ(GetEngineContext().Films().GetFileSessionMgrThreadCount(), 1u);
  CFileSessionMgrThread* remaining = GetEngineContext().Films().GetFileSessionMgrThreads()[0];
  std::lock_guard<std::mutex> g(films.lock);
  EXPECT_EQ(films.films[2]->Thread(), remaining);
}

}  // namespace

namespace {

// A reference-counted object whose references the test can see.
struct CountedObject {
  std::atomic<int> refs{0};
  void AddRef() { ++refs; }
  void Release() { --refs; }
};

// True once the read end of the pipe whose write end this is has been closed.
bool ReadEndClosed(int writeFd) {
  pollfd p{writeFd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// One message of each kind of owned payload, addressed to the film: an accepted link (its
// descriptor), a tracker reply, a negotiation record and a referenced peer.
void PostOwnedMessages(CFakeFilm* f, int acceptedFd, CountedObject& counted) {
  CPortThread* t = f->Thread();
  auto conn = std::make_unique<ACCEPT_CONN_INFO>();
  conn->fd = acceptedFd;
  PostOwnedFilmMsg(t, f, FSM_MSG_ACCEPT_CONN, std::move(conn), 0);
  const std::vector<uint8_t> reply(300, 7);
  PostOwnedFilmMsg(t, f, FSM_MSG_TRACKER_TCP_REPLY, std::make_unique<TRACKER_REPLY_PAYLOAD>(reply.data(), 300), 0);
  PostOwnedFilmMsg(t, f, FSM_MSG_DOWNLOAD_REQ, std::make_unique<TThreadPayload<DOWNLOAD_REQ_INFO>>(DOWNLOAD_REQ_INFO{}),
                   0);
  counted.AddRef();
  PostOwnedFilmMsg(t, f, FSM_MSG_TCP_SYN_CONNECT, std::make_unique<TRefPayload<CountedObject>>(&counted), 1);
}

// A running engine with one fake film on its pool thread.
class PayloadTest : public EngineTest {
 protected:
  void StartWithFilm() {
    WriteProfile("");
    ASSERT_TRUE(Start());
    ASSERT_NE(GetEngineContext().App().DownloadFile("/tmp/film", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE", 1, nullptr, false, false), nullptr);
    {
      std::lock_guard<std::mutex> g(films.lock);
      f = films.films.back();
    }
    ASSERT_TRUE(WaitFor([&] { return f->nInits.load() == 1; }));
    ASSERT_EQ(pipe(fds), 0);
  }
  void TearDown() override {
    if (fds[1] >= 0) close(fds[1]);
    EngineTest::TearDown();
  }
  CFakeFilm* f = nullptr;
  int fds[2] = {-1, -1};
  CountedObject counted;
};

TEST_F(PayloadTest, MessagesToAFilmThatHasGoneFreeTheirPayloads) {
  StartWithFilm();
  // The film leaves its thread (the engine's destruction) while the test still holds it.
  f->AddRef();
  GetEngineContext().Films().RemoveFileSession(f);
  f->Thread()->PostThreadMsg(FSM_MSG_DESTROY_SESSION, reinterpret_cast<intptr_t>(static_cast<IEngineFileSession*>(f)),
                             0, 0);
  ASSERT_TRUE(WaitFor([&] { return f->nDeinits.load() == 1; }));
  const int handledBefore = CFakeFilm::s_nMessages.load();
  PostOwnedMessages(f, fds[0], counted);
  f->Release();
  // Each message held the film; once the last is dropped the film goes too.
  ASSERT_TRUE(WaitFor([] { return CFakeFilm::s_nAlive.load() == 0; }));
  EXPECT_EQ(CFakeFilm::s_nMessages.load(), handledBefore) << "a film that has gone heard a message";
  EXPECT_TRUE(ReadEndClosed(fds[1])) << "the accepted link's descriptor was not closed";
  EXPECT_EQ(counted.refs.load(), 0) << "the peer's reference was not given back";
  // The tracker reply and the negotiation record: the leak check at exit finds them freed.
}

TEST_F(PayloadTest, MessagesLeftWhenAPoolThreadEndsFreeTheirPayloads) {
  StartWithFilm();
  // The thread is told to end before the messages arrive: they are still queued at its end. Its
  // queue is held meanwhile, or a thread woken by the quit could end before the later posts.
  CPortThread* t = f->Thread();
  t->ThreadLock();
  t->PostThreadMsg(CPortThread::kMsgQuit, 0, 0, 0);
  PostOwnedMessages(f, fds[0], counted);
  t->ThreadUnLock();
  ASSERT_TRUE(WaitFor([] { return CFakeFilm::s_nAlive.load() == 0; }));
  EXPECT_TRUE(ReadEndClosed(fds[1]));
  EXPECT_EQ(counted.refs.load(), 0);
}

}  // namespace

namespace {

// Records the destroy handshake's first step.
class CClosingFilmSink final : public IFileSessionSink {
 public:
  void OnStatusRpt(const char*) override {}
  void OnFileComplete() override {}
  void OnDestroy() override { destroyed = true; }
  std::atomic<bool> destroyed{false};
};

// Tracker replies and lookups reach a real film from the work thread's side while the
// application closes it: each post holds the film, a film that has left the table is not
// found, and what was posted to it is freed with it (the sanitizers and the leak check see the
// rest).
TEST_F(EngineTest, PostsToAFilmWhileItClosesAreSafe) {
  ASSERT_TRUE(StartWithRealFilms());
  const char* kHash = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAG";
  CClosingFilmSink filmSink;
  IFileSessionBase* film =
      GetEngineContext().App().DownloadFile(dir.file("film.mp4").c_str(), kHash, 3 * 262144, &filmSink, false, false);
  ASSERT_NE(film, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    IEngineFileSession* f = GetEngineContext().Films().FindAndAddRef(kHash);
    const bool running = f && f->IsDownloading();
    if (f) f->Release();
    return running;
  }));

  std::atomic<bool> stop{false};
  std::atomic<bool> gone{false};  // set once the film has left the table
  std::atomic<int> delivered{0};
  std::atomic<int> foundAfterGone{0};
  std::thread poster([&] {
    std::vector<uint8_t> reply(28 + 34, 0);  // an announce reply naming one peer of UID 0
    while (!stop.load()) {
      DefaultEngine().FilmRouting()->DeliverFilmTcpReply(kHash, reply.data(), static_cast<int>(reply.size()));
      // Only a look that began after the film left may not find it (one in flight may).
      const bool after = gone.load();
      IPeerSetDirectory::FILM_VIEW seen;
      if (DefaultEngine().FilmRouting()->WithFilm(
              kHash,
              [](IPeerSetDirectory::FILM_VIEW& v, void* p) { *static_cast<IPeerSetDirectory::FILM_VIEW*>(p) = v; },
              &seen)) {
        ++delivered;
        if (after) ++foundAfterGone;
      }
    }
  });
  ASSERT_TRUE(WaitFor([&] { return delivered.load() > 20; }));
  ASSERT_EQ(film->DestroyRequest(true), 1);
  ASSERT_TRUE(WaitFor([&] { return filmSink.destroyed.load(); }));
  film->OnDestroyConfirmed();
  ASSERT_TRUE(WaitFor([&] { return GetEngineContext().Films().FindFileSession(kHash) == nullptr; }));
  gone = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  stop = true;
  poster.join();
  EXPECT_EQ(foundAfterGone.load(), 0) << "a film that left the table was still found";
}

}  // namespace

namespace {

// The 32-character hash text of film n (distinct for n below 32^3).
std::string FilmHashText(int n) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string h(32, 'A');
  h[29] = kDigits[(n / 1024) % 32];
  h[30] = kDigits[(n / 32) % 32];
  h[31] = kDigits[n % 32 == 0 ? 1 : n % 32];
  return h;
}

// Films handed over while the engine ends, or after it ended, start no film-session thread:
// the exit returns, and no thread or film is left behind it.
TEST_F(EngineTest, NoFilmThreadOutlivesTheEngine) {
  WriteProfile("");
  ASSERT_TRUE(Start());
  ASSERT_NE(GetEngineContext().App().DownloadFile("/tmp/film", FilmHashText(1).c_str(), 1000, nullptr, false, false), nullptr);
  std::atomic<bool> stop{false};
  std::thread late([&] {
    for (int n = 2; !stop.load() && n < 30000; ++n)
      GetEngineContext().App().DownloadFile("/tmp/film", FilmHashText(n).c_str(), 1000, nullptr, false, false);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  GetEngineContext().App().ExitInstance();
  stop = true;
  late.join();
  EXPECT_EQ(GetEngineContext().App().DownloadFile("/tmp/film", FilmHashText(40000).c_str(), 1000, nullptr, false, false), nullptr);
  EXPECT_EQ(GetEngineContext().Films().GetFileSessionMgrThreadCount(), 0u);
  EXPECT_TRUE(GetEngineContext().Films().WaitForNoThreads(0)) << "a film-session thread outlived the engine";
  EXPECT_EQ(CFakeFilm::s_nAlive.load(), 0);
}

}  // namespace

namespace {

// A peer's delayed drop (message 1648, holding a reference on the peer) that reaches a film
// after the film left its thread gives the peer back; so does one left queued when the thread
// ends.
TEST_F(EngineTest, QueuedPeerDropsGiveThePeerBack) {
  ASSERT_TRUE(StartWithRealFilms());
  for (const bool threadEnds : {false, true}) {
    SCOPED_TRACE(threadEnds ? "left at the thread's end" : "film gone");
    const std::string hash = FilmHashText(threadEnds ? 7 : 8);
    CClosingFilmSink filmSink;
    IFileSessionBase* base =
        GetEngineContext().App().DownloadFile(dir.file(hash + ".mp4").c_str(), hash.c_str(), 262144, &filmSink, false, false);
    ASSERT_NE(base, nullptr);
    IEngineFileSession* film = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      film = GetEngineContext().Films().FindAndAddRef(hash.c_str());
      // Running: its files are open and its geometry is set.
      auto* f = dynamic_cast<CFileSession*>(film);
      if (f && f->GetState() == CFileSession::kStateRunning) return true;
      if (film) film->Release();
      film = nullptr;
      return false;
    }));
    auto* session = dynamic_cast<CFileSession*>(film);
    ASSERT_NE(session, nullptr);
    CPortThread* thread = session->GetFileSessionMgrThread();
    auto* peer = new CPerson(GetEngineContext(), session->GetPeerSet(), nullptr, nullptr);  // the test's reference
    if (threadEnds) {
      thread->PostThreadMsg(CPortThread::kMsgQuit, 0, 0, 0);
    } else {
      ASSERT_EQ(base->DestroyRequest(false), 1);
      ASSERT_TRUE(WaitFor([&] { return filmSink.destroyed.load(); }));
      base->OnDestroyConfirmed();
      ASSERT_TRUE(WaitFor([&] { return GetEngineContext().Films().FindFileSession(hash.c_str()) == nullptr; }));
    }
    peer->AddRef();  // the message's, as a delayed drop takes it
    PostFilmMsg(thread, film, FSM_MSG_DESTROY_PERSON, reinterpret_cast<intptr_t>(peer), 0);
    film->Release();
    EXPECT_TRUE(WaitFor([&] {
      const int held = peer->AddRef();  // the probe and the test's: the message's went
      peer->Release();
      return held == 2;
    })) << "the peer's reference in the message was not given back";
    peer->Release();
  }
}

}  // namespace
