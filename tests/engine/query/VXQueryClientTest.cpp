// The query and registration client against the query double on loopback (run inside a
// private network namespace): UDP, the TCP and port-80 fallbacks, refused answers, cancelling.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "crypto/ZrIdea.h"
#include "doubles/query/QueryDouble.h"
#include "engine/query/VXQueryClient.h"
#include "engine/tracker/TrackerTestUtil.h"
#include "engine/wire/DynRandomHeader.h"
#include "port/PortTick.h"
#include "port/WireCursor.h"

namespace {

using vexo_double::CDoubleServer;
using vexo_double::CQueryDouble;

constexpr unsigned short kFallback = 8082;
const char* kHash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

class VXQueryClientTest : public ::testing::Test {
 protected:
  // Each test has its own 127.62.K.1 server address.
  void Start(int k, const std::function<void(CQueryDouble&)>& faults = nullptr) {
    ip = "127.62." + std::to_string(k) + ".1";
    vexo_double::QueryDoubleConfig cfg;
    cfg.ip = ip;
    cfg.ports = {VXQ_REGISTER_PORT, VXQ_QUERY_PORT};
    cfg.fallbackPort = kFallback;
    cfg.lists[0] = {"127.62.0.11", "127.62.0.12"};
    cfg.lists[2] = {"127.62.0.21", "127.62.0.22", "127.62.0.23"};
    server = std::make_unique<CQueryDouble>(cfg);
    ASSERT_TRUE(server->Start());
    if (faults) faults(*server);
    gBuildZrDynRandomHeader(header);
  }
  void TearDown() override {
    if (server) server->Stop();
  }
  std::unique_ptr<CVXQueryClient> Client(bool headerMode, const std::atomic<bool>* cancel = nullptr) {
    auto c = std::make_unique<CVXQueryClient>(headerMode ? 1 : 0, header, cancel);
    c->SetPollInterval(2);
    c->SetFallbackPort(kFallback);
    return c;
  }

  std::string ip;
  unsigned char header[10];
  std::unique_ptr<CQueryDouble> server;
};

TEST_F(VXQueryClientTest, RegistersOverUdpInEitherEnvelope) {
  Start(1);
  for (bool headerMode : {true, false}) {
    auto c = Client(headerMode);
    // One request each: a round long enough that a server slowed by a busy machine answers
    // before the client asks again (the short rounds are for the fallback tests).
    c->SetPollInterval(100);
    unsigned extIp = 0;
    unsigned short extPort = 0;
    const unsigned uid = c->RegisterNewUID(ip.c_str(), VXQ_REGISTER_PORT, "0123456789abcdef0123456789abcdef", 7, 9,
                                           "aa:bb|cc:dd", "IOS.iphone", nullptr, 'i', extIp, extPort);
    EXPECT_EQ(uid, headerMode ? 1000u : 1001u);
    EXPECT_EQ(extIp >> 24, 127u);
    EXPECT_NE(extPort, 0);
    EXPECT_FALSE(c->IsUseTcpConnect());
  }
  const auto recv = server->GetReceived();
  ASSERT_EQ(recv.size(), 2u);
  EXPECT_TRUE(recv[0].header);
  EXPECT_FALSE(recv[1].header);
  const auto& req = recv[0].request;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(req.data() + 20), 32), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(req[60], 'i');
  EXPECT_STREQ(reinterpret_cast<const char*>(req.data() + 62), "aa:bb|cc:dd");
  EXPECT_EQ(req.size(), static_cast<size_t>(VXQ_REGISTER_LEN + 12));  // no client text without a second text
}

TEST_F(VXQueryClientTest, TrackerListInTextAndBinaryForms) {
  Start(2);
  for (bool binary : {false, true}) {
    server->Configure([&](vexo_double::QueryDoubleConfig& c) { c.binaryLists = binary; });
    auto c = Client(true);
    uint8_t peer[20];
    TestPeerId(peer);
    VXQUpgradeInfo u;
    ASSERT_TRUE(c->GetUpgradeInfo(ip.c_str(), nullptr, VXQ_QUERY_PORT, 0, peer, 0, 0, 0, 0, u)) << binary;
    EXPECT_TRUE(u.hasLists);
    EXPECT_EQ(u.lists[0], "127.62.0.11|127.62.0.12");
    EXPECT_EQ(u.lists[1], "");
    EXPECT_EQ(u.lists[2], "127.62.0.21|127.62.0.22|127.62.0.23");
    EXPECT_EQ(u.externalIp >> 24, 127u);  // this client's address as the server saw it
    EXPECT_FALSE(c->IsUseTcpConnect());
  }
  const auto req = server->GetReceived()[0].request;
  EXPECT_EQ(GetBE32(req.data() + 52), 1u);
  EXPECT_EQ(0, std::memcmp(req.data() + 24, std::vector<uint8_t>{1, 2, 3, 4}.data(), 4));
}

TEST_F(VXQueryClientTest, DroppedUdpFallsBackToTcpThenToPort80) {
  Start(3, [](CQueryDouble& s) { s.m_bDropUdp.store(true); });
  server->SetFile(VXQ_CMD_FILE_NAME, kHash, {"vxfilm://h|n|5", {1, 2, 3}, "\xb5\xda"});
  for (bool refuseTcp : {false, true}) {
    server->SetTcpRefused(CQueryDouble::kTagMain, refuseTcp);
    for (bool headerMode : {true, false}) {
      auto c = Client(headerMode);
      std::string link, name;
      unsigned n1 = 0, n2 = 0, n3 = 0;
      ASSERT_EQ(c->TranslateFileName(ip.c_str(), VXQ_QUERY_PORT, 5, kHash, link, n1, n2, n3, name), 1);
      EXPECT_EQ(link, "vxfilm://h|n|5");
      EXPECT_EQ(n3, 3u);
      EXPECT_EQ(name, "\xb5\xda");
      EXPECT_TRUE(c->IsUseTcpConnect());
      EXPECT_EQ(c->IsUsePort80(), refuseTcp);
      const auto last = server->GetReceived().back();
      EXPECT_EQ(last.transport, refuseTcp ? CQueryDouble::kTcp80 : CQueryDouble::kTcp);
      EXPECT_EQ(last.header, headerMode);
      // On port 80 the preamble comes first, in the request's envelope.
      EXPECT_EQ(last.preamble, refuseTcp ? "GET /QUERY" : "");
    }
  }
}

TEST_F(VXQueryClientTest, RefusedAnswersAndEmptyAnswers) {
  Start(4);
  auto c = Client(true);
  std::string link = "x", name = "y";
  unsigned n1 = 9, n2 = 9, n3 = 9;
  // An unknown film: the answer is exactly 20 bytes, an empty link and the result 1.
  EXPECT_EQ(c->TranslateFileName(ip.c_str(), VXQ_QUERY_PORT, 5, kHash, link, n1, n2, n3, name), 1);
  EXPECT_EQ(link, "");
  // Hash texts that are missing or too long are not asked.
  EXPECT_EQ(c->TranslateFileName(ip.c_str(), VXQ_QUERY_PORT, 5, nullptr, link, n1, n2, n3, name), 0);
  EXPECT_EQ(c->TranslateNextFileUrl(ip.c_str(), VXQ_QUERY_PORT, 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ2345678", "n", link, n1,
                                    n2, n3, name),
            0);
  EXPECT_EQ(server->Count(VXQ_CMD_NEXT_FILE), 0);
  // A garbled answer (wrong CRC) is not taken: over UDP the wait goes on, then TCP brings the
  // same garbled answer, whose length is the result, the outputs untouched.
  server->SetFile(VXQ_CMD_BACK_FILE, kHash, {"vxfilm://b", {1, 1, 1}, "b"});
  server->m_bGarble.store(true);
  link = "keep";
  const int r = c->TranslateBackFileUrl(ip.c_str(), VXQ_QUERY_PORT, 5, kHash, "cur", link, n1, n2, n3, name);
  EXPECT_GT(r, 20);
  EXPECT_EQ(link, "keep");
  EXPECT_EQ(server->Count(VXQ_CMD_BACK_FILE, CQueryDouble::kUdp), 5);  // five UDP rounds
  EXPECT_EQ(server->Count(VXQ_CMD_BACK_FILE, CQueryDouble::kTcp), 1);
  // An unresolvable host: -1 at once.
  EXPECT_EQ(c->TranslateFileName("no-such-host.invalid", VXQ_QUERY_PORT, 5, kHash, link, n1, n2, n3, name), -1);
}

TEST_F(VXQueryClientTest, CancelFlagEndsTheWaitWithZero) {
  Start(5, [](CQueryDouble& s) { s.m_bSilent.store(true); });
  std::atomic<bool> cancel{false};
  auto c = Client(true, &cancel);
  c->SetPollInterval(100);  // the real step: cancelling must end it within one
  std::thread t([&] {
    Sleep(150);
    cancel.store(true);
  });
  const uint64_t start = GetTickCount64();
  uint8_t peer[20] = {};
  VXQUpgradeInfo u;
  EXPECT_FALSE(c->GetUpgradeInfo(ip.c_str(), nullptr, VXQ_QUERY_PORT, 0, peer, 0, 0, 0, 0, u));
  const uint64_t took = GetTickCount64() - start;
  t.join();
  EXPECT_LT(took, 150u + 250u);
  std::string a;
  int n1, n2, n3;
  EXPECT_EQ(c->GetAllInOnePopUrl(ip.c_str(), VXQ_QUERY_PORT, peer, 0, 0, 1, true, false, a, n1, n2, n3), 0);
}

TEST_F(VXQueryClientTest, AnswersFromAnotherAddressAreIgnored) {
  Start(6, [](CQueryDouble& s) { s.m_bSilent.store(true); });
  server->SetPopUrl("http://pop/", 1, 2, 3);
  auto c = Client(false);
  c->SetLocalIPPort(vexo_double::ParseIp("127.62.6.2"), 23456);
  // A forger that sees the request (its nonce) answers from another address at once.
  std::atomic<bool> stop{false};
  std::thread forger([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from = vexo_double::MakeAddr(vexo_double::ParseIp("127.62.6.3"), 0);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    bool sent = false;
    while (!stop.load()) {
      const auto recv = server->GetReceived();
      if (!recv.empty() && !sent) {
        static const char kUrl[] = "http://forged/";
        std::vector<uint8_t> a(VXQ_HEAD_LEN + 12 + sizeof kUrl, 0);
        std::memcpy(a.data() + VXQ_HEAD_LEN + 12, kUrl, sizeof kUrl);
        VXQSeal(a.data(), static_cast<int>(a.size()), VXQ_ANS_POP_URL, recv[0].nonce);
        const auto pkt = vexo_double::SealReply(a, false);
        const sockaddr_in to = vexo_double::MakeAddr(vexo_double::ParseIp("127.62.6.2"), 23456);
        sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        sent = true;
        server->m_bSilent.store(false);  // the real server answers the next round
      }
      Sleep(1);
    }
    close(fd);
  });
  uint8_t peer[20] = {};
  std::string address;
  int n1 = 0, n2 = 0, n3 = 0;
  EXPECT_EQ(c->GetAllInOnePopUrl(ip.c_str(), VXQ_QUERY_PORT, peer, 7, 9, 4, true, true, address, n1, n2, n3), 1);
  stop.store(true);
  forger.join();
  EXPECT_EQ(address, "http://pop/");
  EXPECT_EQ(n3, 3);
  const auto req = server->GetReceived()[0].request;
  EXPECT_EQ(GetBE32(req.data() + 48), 4u);
  EXPECT_EQ(GetBE32(req.data() + 52), 3u);
}

}  // namespace

namespace {

// The answer ends the wait as it arrives: with a minute as the poll period, only a wake on the
// readable socket answers in time.
TEST_F(VXQueryClientTest, AnswerWakesTheWait) {
  Start(9);
  auto c = Client(true);
  c->SetPollInterval(60000);
  unsigned extIp = 0;
  unsigned short extPort = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const unsigned uid = c->RegisterNewUID(ip.c_str(), VXQ_REGISTER_PORT, "0123456789abcdef0123456789abcdef", 7, 9,
                                         "aa:bb|cc:dd", "IOS.iphone", nullptr, 'i', extIp, extPort);
  EXPECT_NE(uid, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

}  // namespace
