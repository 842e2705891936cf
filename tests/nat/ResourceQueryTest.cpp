// The reservation exchange against a scripted server on loopback: what it sends, what it
// ignores, its resends when the server is silent, and how a busy server is left by the stop flag.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "crypto/BuiltinKeys.h"
#include "nat/CryptOp.h"
#include "nat/FastClock.h"
#include "nat/NatWake.h"
#include "nat/ResourceQuery.h"
#include "nat/Udp.h"
#include "port/PortTick.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLoopback = 0x7F000001;

// A UDP socket on 127.0.0.1 that plays the server's part step by step.
class CScriptedServer {
 public:
  CScriptedServer() {
    m_fd = CUdp::openPort(0, kLoopback);
    m_fdOther = CUdp::openPort(0, kLoopback);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_wPort = ntohs(a.sin_port);
  }
  ~CScriptedServer() {
    CUdp::closePort(m_fd);
    CUdp::closePort(m_fdOther);
  }
  uint16_t Port() const { return m_wPort; }

  // The next datagram within realMs, or an empty one.
  Bytes Recv(int realMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, realMs) <= 0) return {};
    uint8_t buf[256];
    int n = sizeof buf;
    uint32_t ip = 0;
    if (!CUdp::getMessage(m_fd, buf, n, ip, m_wClientPort)) return {};
    return Bytes(buf, buf + n);
  }
  void SendRaw(const Bytes& b, bool fromOther = false) {
    CUdp::sendMessage(fromOther ? m_fdOther : m_fd, b.data(), static_cast<int>(b.size()), kLoopback, m_wClientPort);
  }
  void Send(const std::string& text, bool fromOther = false) { SendRaw(Encipher(text), fromOther); }

  static Bytes Encipher(const std::string& text) {
    Bytes out(text.size() + 1);
    CCryptOp().Encript(out.data(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                       vexo_keys::kResCommKey, 5);
    return out;
  }
  static std::string Decipher(Bytes wire, const uint8_t* key = vexo_keys::kResCommKey, int keyLen = 5) {
    Bytes out(wire.size() + 1);
    const int n = CCryptOp().Decript(out.data(), wire.data(), static_cast<int>(wire.size()), key, keyLen);
    return n > 0 ? std::string(out.begin(), out.begin() + n) : std::string();
  }

 private:
  int m_fd = -1;
  int m_fdOther = -1;
  uint16_t m_wPort = 0;
  uint16_t m_wClientPort = 0;
};

// The client on a thread of its own, with its stop flag and wake descriptor.
class CClientRun {
 public:
  explicit CClientRun(uint16_t serverPort) : m_query(kLoopback, serverPort, 1234, 0x0A000005) {}
  ~CClientRun() { Stop(); }
  void Start() {
    m_thread = std::thread([this] { m_nResult.store(m_query.subroutine(&m_bStop, m_wake.Fd())); });
  }
  // Sets the stop flag and returns the real milliseconds until the exchange returned.
  long Stop() {
    const auto t0 = std::chrono::steady_clock::now();
    m_bStop.store(true);
    m_wake.Signal();
    if (m_thread.joinable()) m_thread.join();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  // Waits (real time) for the exchange to return by itself.
  bool WaitDone(int realMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (m_nResult.load() < 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_nResult.load() >= 0;
  }
  int Result() const { return m_nResult.load(); }
  CResourceQuery& Query() { return m_query; }

 private:
  CResourceQuery m_query;
  std::atomic<bool> m_bStop{false};
  CNatWake m_wake;
  std::atomic<int> m_nResult{-1};
  std::thread m_thread;
};

std::string ExpectedRequest(int kind, int proofLen) {
  uint32_t ip = CUdp::hostNameIPv4();
  if (!ip) ip = 0x0A000005;
  char text[40];
  CResourceQuery::BuildRequestText(text, kind, ip, 1234, proofLen);
  return text;
}

class ResourceQueryTest : public ::testing::Test {
 protected:
  CFastClock m_clock{20};
  CScriptedServer m_server;
};

TEST_F(ResourceQueryTest, ExchangeToReadyIgnoringWhatDoesNotFit) {
  CClientRun client(m_server.Port());
  client.Start();
  Bytes req = m_server.Recv(5000);
  ASSERT_EQ(req.size(), 34u);
  EXPECT_EQ(CScriptedServer::Decipher(req), ExpectedRequest(1, 0));

  m_server.Send("READY");                                   // not while the challenge is awaited
  m_server.Send("IDENTITY09ABCDEFGHI02ABIDENTITY");         // key too long
  m_server.Send("IDENTITY01K0B0123456789AIDENTITY");        // data too long
  m_server.Send("IDENTITY04K3Y908FOREIGN1IDENTITY", true);  // from another port
  // 50 bytes on the wire: no room left for the terminator in the 50-byte buffer.
  m_server.Send("IDENTITY04K3Y908BIGDATA1IDENTITY" + std::string(17, 'X'));
  m_server.SendRaw({0x01, 0x02, 0x03});  // does not decipher
  m_server.Send("IDENTITY04K3Y908DATA5X7QIDENTITY");

  Bytes id = m_server.Recv(5000);
  ASSERT_EQ(id.size(), 34u + 9u);
  EXPECT_EQ(CScriptedServer::Decipher(Bytes(id.begin(), id.begin() + 34)), ExpectedRequest(2, 9));
  const uint8_t key[] = {'K', '3', 'Y', '9'};
  EXPECT_EQ(CScriptedServer::Decipher(Bytes(id.begin() + 34, id.end()), key, 4), "DATA5X7Q");
  EXPECT_FALSE(client.WaitDone(50)) << "a foreign or early message was taken";

  m_server.Send("BUSYNOW0000EA6BUSYNOW");  // 21 characters: not a busy text
  m_server.Send("READY");
  ASSERT_TRUE(client.WaitDone(5000));
  EXPECT_EQ(client.Result(), 1);
  EXPECT_EQ(client.Query().GetState(), CResourceQuery::kStateReady);
}

TEST_F(ResourceQueryTest, BusyServerHoldsTheExchangeUntilStopped) {
  CClientRun client(m_server.Port());
  client.Start();
  ASSERT_EQ(m_server.Recv(5000).size(), 34u);
  m_server.Send("IDENTITY01Z00IDENTITY");
  ASSERT_EQ(m_server.Recv(5000).size(), 35u);
  m_server.Send("BUSYNOW0000EA60BUSYNOW");
  // Busy: nothing more is sent, whatever time passes (40 s of ticks), and nothing ends it...
  EXPECT_TRUE(m_server.Recv(2000).empty());
  EXPECT_FALSE(client.WaitDone(10));
  // ...but the stop flag, at once.
  EXPECT_LT(client.Stop(), 1000);
  EXPECT_EQ(client.Result(), 0);
  EXPECT_EQ(client.Query().GetState(), CResourceQuery::kStateBusy);
  EXPECT_EQ(client.Query().GetBusyTime(), 60000u);
}

// The clock is held and moved in steps of 100 ms, each taken by the exchange before the next
// (a fast clock on a loaded machine would count every late turn of either thread 20 times over):
// the request goes at 0.1 s, then again after 11 advances of 3 s each time.
TEST_F(ResourceQueryTest, SilentServerGetsTheRequestAgainEvery33Seconds) {
  CClientRun client(m_server.Port());
  const uint64_t start = m_clock.Hold();
  client.Start();
  ASSERT_TRUE(CFastClock::WaitForReads(4, 5000)) << "the exchange did not start";
  std::vector<uint64_t> at;
  for (uint64_t t = 0; t < 80000; t += 100) {
    ASSERT_TRUE(m_clock.Step(100, 4, 5000)) << "the exchange stopped reading the clock at " << m_clock.Held() - start;
    for (Bytes got = m_server.Recv(0); !got.empty(); got = m_server.Recv(0)) {
      EXPECT_EQ(CScriptedServer::Decipher(got), ExpectedRequest(1, 0));
      at.push_back(m_clock.Held() - start);
    }
  }
  EXPECT_LT(client.Stop(), 1000);
  EXPECT_EQ(at, (std::vector<uint64_t>{100, 33100, 66100}));
  EXPECT_EQ(client.Result(), 0);
}

TEST_F(ResourceQueryTest, StoppedBeforeStartSendsNothing) {
  CResourceQuery q(kLoopback, m_server.Port(), 1, 1);
  std::atomic<bool> stop{true};
  EXPECT_EQ(q.subroutine(&stop, -1), 0);
  EXPECT_TRUE(m_server.Recv(100).empty());
}

TEST(ResourceQueryCurrent, OneCurrentObjectTakesTheNewTarget) {
  IResClnSink* a = nullptr;
  IResClnSink* b = nullptr;
  EXPECT_EQ(startresourcerequest(&a, 0, 5151, 1, 1), 0);
  EXPECT_EQ(startresourcerequest(&a, kLoopback, 0, 1, 1), 0);
  ASSERT_EQ(startresourcerequest(&a, kLoopback, 5151, 1, 1), 1);
  ASSERT_EQ(startresourcerequest(&b, kLoopback, 5152, 2, 1), 1);
  EXPECT_EQ(a, b);
  stopresourcerequest();
  stopresourcerequest();
}

}  // namespace
