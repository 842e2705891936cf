// Protocol engines used the way the transport's threads use them, over real loopback UDP through
// the seeded relay: per end a socket thread (datagrams in, sending passes, 26 ms timer), a data
// thread (deliveries and acknowledgements), a connect thread (200 ms requests) and application
// threads sending data and messages. Run under ThreadSanitizer by the threads label.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "relay/UdpRelay.h"
#include "support/UdxEndpoint.h"
#include "support/Wait.h"
#include "udx/UdxGlobals.h"
#include "udx/sim/UdxSimPeer.h"

using namespace std::chrono_literals;
using testsupport::UdxLoopbackEnd;
using testsupport::WaitUntil;

TEST(ThreadedLink, DataAndMessagesBothWaysThroughTheRelay) {
  GlobalAddRef();
  {
    UdxLoopbackEnd a("127.0.0.1"), b("127.0.0.4");
    RelayConfig cfg;
    cfg.listen.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &cfg.listen.sin_addr);
    cfg.target = b.Addr();
    cfg.seed = 17;
    cfg.toTarget.delayMs = cfg.toClient.delayMs = 3;
    cfg.toTarget.lossRate = cfg.toClient.lossRate = 0.03;
    cfg.toTarget.reorderRate = 0.02;
    cfg.toTarget.reorderDelayMs = 4;
    CUdpRelay relay(cfg);
    ASSERT_TRUE(relay.Start());
    const sockaddr_in via = relay.ListenAddr();
    a.recvSeed = 21;
    b.recvSeed = 22;
    b.Start(nullptr);
    a.Start(&via);
    ASSERT_TRUE(WaitUntil([&] { return a.sock.IsConnected() && b.sock.IsConnected(); }, 5000ms));

    const uint64_t total = 1u << 20;
    auto sender = [](UdxLoopbackEnd& from, uint64_t seed, uint64_t bytes) {
      uint8_t chunk[UDX_MAX_DATALEN * 2];
      uint64_t off = 0;
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (off < bytes && std::chrono::steady_clock::now() < end) {
        if (from.sock.IsFullBuffs()) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        const int len = static_cast<int>(std::min<uint64_t>(sizeof(chunk), bytes - off));
        for (int i = 0; i < len; ++i) chunk[i] = UdxSimPatternByte(seed, off + static_cast<uint64_t>(i));
        if (!from.sock.SendBuff(chunk, len, UDX_DATA)) break;
        off += static_cast<uint64_t>(len);
      }
      uint8_t msg[32] = {1};
      for (int i = 0; i < 20; ++i) from.sock.SendBuff(msg, 32, UDX_MSG);
    };
    std::thread ta([&] { sender(a, 22, total); });
    std::thread tb([&] { sender(b, 21, total / 2); });
    ta.join();
    tb.join();
    EXPECT_TRUE(WaitUntil([&] { return b.recvBytes == total && a.recvBytes == total / 2; }, 30000ms))
        << a.recvBytes << " " << b.recvBytes;
    EXPECT_TRUE(WaitUntil([&] { return a.messages == 20 && b.messages == 20; }, 10000ms));
    EXPECT_FALSE(a.corrupt || b.corrupt);
    EXPECT_EQ(a.broken + b.broken, 0);
    // Closing from the application's thread ends the peer's side.
    a.sock.Close();
    EXPECT_TRUE(WaitUntil([&] { return b.broken == 1; }, 3000ms));
    a.Stop();
    b.Stop();
    relay.Stop();
  }
  GlobalRelease();
}
