// The live manager: starting and making channels (naming, modes, threads, the application's
// refusal), the flow figures, a live thread's idle end and the manager's shutdown.
#include <chrono>

#include "LiveChannelTestSupport.h"
#include "live/rtmp/RtmpClient.h"

namespace {

using namespace chantest;

AppSinkDouble* g_app = nullptr;
ITransmitLayerSink* TestApp() { return g_app; }

class LiveManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLiveEngineServices(&engine);
    g_app = &app;
    mgr.SetTransmitLayerSinkGetter(&TestApp);
  }
  void TearDown() override {
    work.reset();
    mgr.deinit();
    EXPECT_EQ(mgr.GetLiveThreadCount(), 0u);
    g_app = nullptr;
    SetLiveEngineServices(nullptr);
    PortTickResetOffsetForTest();
  }
  // Server mode comes from the engine's start-up, on its work thread.
  void ServerMode() { work = std::make_unique<WorkThread>(&mgr, true); }
  CLiveSession* StartOne(const char* path, uint8_t hashByte, SinkDouble* sink) {
    auto* s = static_cast<CLiveSession*>(mgr.StartLiveSession(path, HashText(hashByte).c_str(), 0, sink));
    if (s && sink) sink->session = s;
    if (s) RunOn(s->GetThread(), [] {});  // its start went first
    return s;
  }

  EngineDouble engine;
  TestLiveManager mgr;
  AppSinkDouble app;
  std::unique_ptr<WorkThread> work;
};

TEST_F(LiveManagerTest, ClientModeNamesChannelsDropsTheUrlAndSharesOneThread) {
  SinkDouble a, b;
  CLiveSession* first = StartOne("rtmp://src.example/live/news", 1, &a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), "news");
  EXPECT_FALSE(first->IsSourceChannel()) << "client mode keeps no source URL";
  EXPECT_EQ(first->GetOwnRole(), kLiveRoleClient);
  EXPECT_TRUE(first->IsActive());
  CLiveThread* const shared = first->GetThread();
  EXPECT_EQ(mgr.StartLiveSession("rtmp://x/y/z", HashText(1).c_str(), 0, &b), nullptr) << "one channel per hash";

  CLiveSession* second = StartOne("plainname", 2, &b);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetName(), "") << "no slash: no name";
  EXPECT_EQ(second->GetThread(), shared);
  EXPECT_EQ(mgr.threadsMade.load(), 1);
  // The first channel had no player: it gave way to the second on its thread.
  ASSERT_TRUE(a.WaitDestroyed(5000));
  RunOn(second->GetThread(), [] {});
  EXPECT_EQ(mgr.FindLiveSession(HashText(1).c_str()), nullptr);
  EXPECT_EQ(mgr.FindLiveSession(HashText(2).c_str()), second);
  EXPECT_EQ(mgr.FindLiveSession(nullptr), second) << "null: any channel";
  EXPECT_EQ(b.Destroyed(), 0);
}

TEST_F(LiveManagerTest, ServerModeKeepsSourcesAndGivesEachChannelAThread) {
  ServerMode();
  SinkDouble a, b;
  CLiveSession* source = StartOne("rtmp://127.0.0.1:1/live/feed", 1, &a);
  CLiveSession* relay = StartOne(nullptr, 2, &b);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(relay, nullptr);
  EXPECT_TRUE(source->IsSourceChannel());
  EXPECT_EQ(source->GetOwnRole(), kLiveRoleSource);
  EXPECT_FALSE(relay->IsSourceChannel());
  EXPECT_EQ(relay->GetOwnRole(), kLiveRoleRelay);
  EXPECT_NE(source->GetThread(), relay->GetThread());
  EXPECT_EQ(mgr.threadsMade.load(), 2);
  // The first source connect was refused and its client released.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (RunOn(source->GetThread(), [&] { return source->GetRtmpClient() != nullptr; }) &&
         std::chrono::steady_clock::now() < end) {
  }
  // A new source URL is taken 3 s later (a server that never answers keeps the client); a
  // relay has no source to change.
  SilentListener quiet(0x7F000001);
  const std::string other = "rtmp://127.0.0.1:" + std::to_string(quiet.port()) + "/live/other";
  source->ChangeSourceURL(other.c_str());
  relay->ChangeSourceURL(other.c_str());
  PortTickAdvanceForTest(3100);
  RunOn(source->GetThread(), [] {});  // the next closure runs after a whole turn
  EXPECT_TRUE(RunOn(source->GetThread(),
                    [&] { return source->GetRtmpClient() && source->GetRtmpClient()->GetStreamName() == "other"; }));
  EXPECT_TRUE(RunOn(relay->GetThread(), [&] { return relay->GetRtmpClient() == nullptr; }));
  // No player for long: server-mode channels stay.
  PortTickAdvanceForTest(200000);
  RunOn(source->GetThread(), [] {});
  RunOn(source->GetThread(), [] {});
  EXPECT_EQ(a.Destroyed(), 0);
  EXPECT_EQ(b.Destroyed(), 0);
  EXPECT_GT(work->port(), 0);
  EXPECT_EQ(mgr.GetListenPort(), work->port());

  // Shutdown: both threads get 2424 and the wait ends as soon as both are gone.
  const auto t0 = std::chrono::steady_clock::now();
  work.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(mgr.GetLiveThreadCount(), 0u);
  EXPECT_EQ(mgr.GetLiveSessionCount(), 0u);
  EXPECT_EQ(mgr.StartLiveSession("x", HashText(3).c_str(), 0, &a), nullptr) << "quitting";
}

TEST_F(LiveManagerTest, ASourceThatClosesIsRetriedAfter20Seconds) {
  ServerMode();
  // A port with nothing behind it first; a server that never answers is there for the retry.
  uint16_t port = 0;
  {
    SilentListener probe(0x7F000001);
    port = probe.port();
  }
  SinkDouble a;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/feed";
  CLiveSession* s = StartOne(url.c_str(), 1, &a);
  ASSERT_NE(s, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (RunOn(s->GetThread(), [&] { return s->GetRtmpClient() != nullptr; }) &&
         std::chrono::steady_clock::now() < end) {
  }
  ASSERT_EQ(RunOn(s->GetThread(), [&] { return s->GetRtmpClient(); }), nullptr) << "the refused client is released";
  SilentListener server(0x7F000001, port);
  ASSERT_EQ(server.port(), port);
  PortTickAdvanceForTest(19000);
  RunOn(s->GetThread(), [] {});
  EXPECT_EQ(RunOn(s->GetThread(), [&] { return s->GetRtmpClient(); }), nullptr);
  PortTickAdvanceForTest(1500);
  RunOn(s->GetThread(), [] {});
  EXPECT_TRUE(RunOn(s->GetThread(), [&] { return s->GetRtmpClient() && s->GetRtmpClient()->GetState() > 0; }));
}

TEST_F(LiveManagerTest, CreateLiveSessionAsksTheApplication) {
  ILiveChannelRegistry& registry = mgr;
  // Refused by the application: nothing registered, nothing started.
  EXPECT_EQ(registry.CreateLiveSession("cam1"), nullptr);
  EXPECT_EQ(app.asked.load(), 1);
  EXPECT_EQ(mgr.GetLiveSessionCount(), 0u);
  EXPECT_EQ(mgr.threadsMade.load(), 0);
  g_app = nullptr;
  EXPECT_EQ(registry.CreateLiveSession("cam1"), nullptr) << "no application";
  g_app = &app;

  SinkDouble sink;
  app.sink = &sink;
  ILivePlayerChannel* made = registry.CreateLiveSession("cam1");
  ASSERT_NE(made, nullptr);
  auto* s = static_cast<CLiveSession*>(made);
  EXPECT_EQ(s->GetName(), "cam1");
  EXPECT_TRUE(s->IsMyHashStringID("cam1"));
  EXPECT_EQ(s->GetSink(), &sink);
  EXPECT_EQ(registry.CreateLiveSession("cam1"), nullptr) << "exists";
  ILivePlayerChannel* found = registry.FindLiveSession("cam1");
  EXPECT_EQ(found, made);
  EXPECT_EQ(registry.FindLiveSession("cam2"), nullptr);
  EXPECT_TRUE(RunOn(s->GetThread(), [s] { return s->IsActive(); }));
  found->Release();
  made->Release();
}

TEST_F(LiveManagerTest, FlowFiguresOnlyFromActiveChannels) {
  int rtt = 5000, n1 = 7, n2 = 8, n3 = 9;
  EXPECT_FALSE(mgr.GetLiveSessionMinRTTAndConn(rtt, n1, n2, n3));
  EXPECT_EQ(rtt, 5000);
  EXPECT_EQ(n1 + n2 + n3, 24) << "outputs untouched";
  SinkDouble a;
  ASSERT_NE(StartOne("a/b", 1, &a), nullptr);
  EXPECT_TRUE(mgr.GetLiveSessionMinRTTAndConn(rtt, n1, n2, n3));
  EXPECT_EQ(rtt, CLiveSession::kStartRtt);
  EXPECT_EQ(n1 + n2 + n3, 24) << "no peers: nothing added";
}

TEST_F(LiveManagerTest, AThreadEndsTwentySecondsAfterItsLastChannelLeft) {
  SinkDouble a;
  CLiveSession* s = StartOne("a/b", 1, &a);
  ASSERT_NE(s, nullptr);
  CLiveThread* t = s->GetThread();
  EXPECT_EQ(s->DestroyRequest(false), 1);
  ASSERT_TRUE(a.WaitDestroyed(5000));
  RunOn(t, [] {});
  EXPECT_EQ(t->GetSessionCount(), 0);
  PortTickAdvanceForTest(15000);
  RunOn(t, [] {});
  EXPECT_EQ(mgr.GetLiveThreadCount(), 1u) << "not yet";
  PortTickAdvanceForTest(6000);
  EXPECT_TRUE(mgr.WaitForLiveThreads(0, 5000));

  // A new channel gets a new thread.
  SinkDouble b;
  CLiveSession* again = StartOne("a/c", 2, &b);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->IsActive());
  EXPECT_EQ(mgr.threadsMade.load(), 2);
}

}  // namespace
