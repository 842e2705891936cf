// The per-film sink: initial state, header test, the destroy notification, the number
// registry, and session calls that cannot outlive the session's detachment.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MediaTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/FileSessionSinkRegistry.h"
#include "media/MediaNotifications.h"

namespace {

using mediatest::FakeFileSession;
using mediatest::NotificationLog;

// All 32 characters of the Base32 alphabet, A to Z and 2 to 7, once each, so it has the form of a
// real film hash.
const char* const kHash = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Holds one reference to a new sink and a fake session of 10000 bytes. The session knows the sink
// from the start, but the sink has no session until a test calls AttachSession.
class FileSessionSinkTest : public mediatest::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    m_sink = new CFileSessionSink();
    m_session = std::make_unique<FakeFileSession>(testsupport::RandomBytes(10000, 1), m_sink);
  }
  void TearDown() override {
    // The session was given m_sink, so its thread has to end before the fixture's reference goes.
    m_session->JoinDestroyThread();
    if (m_sink) m_sink->Release();
    MediaTest::TearDown();
  }
  CFileSessionSink* m_sink = nullptr;
  std::unique_ptr<FakeFileSession> m_session;
};

TEST_F(FileSessionSinkTest, NewSinkState) {
  EXPECT_EQ(m_sink->GetTaskStatus(), -1);
  EXPECT_EQ(m_sink->GetLocalFileName(), "");
  EXPECT_EQ(m_sink->GetHashName(), "");
  EXPECT_EQ(m_sink->m_pFileSession.load(), nullptr);
  EXPECT_EQ(m_sink->GetCurFileSize(), 0);
  EXPECT_EQ(m_sink->GetReadPos(), 0);
  EXPECT_EQ(m_sink->GetCurFileComplete(), 0);
  EXPECT_EQ(m_sink->GetStopCurReadTask(), 0);
  EXPECT_EQ(m_sink->GetPlayerType(), 0);
  EXPECT_EQ(m_sink->GetCurTaskHaveDelete(), 0);
  EXPECT_EQ(m_sink->GetDeleteCacheFileAfterStopPlay(), 0);
  // The one reference is the creator's own, which TearDown gives back.
  EXPECT_EQ(m_sink->GetRefCount(), 1);
  EXPECT_FALSE(m_sink->IsHeaderBufferingComplete());
  EXPECT_FALSE(m_sink->IsDestroyReported());
}

TEST_F(FileSessionSinkTest, HeaderCompleteOnlyAtAHundredPercent) {
  m_sink->AttachSession(m_session.get());
  m_session->m_nHeaderPercent = 99;
  EXPECT_FALSE(m_sink->IsHeaderBufferingComplete());
  m_session->m_nHeaderPercent = 100;
  EXPECT_TRUE(m_sink->IsHeaderBufferingComplete());
  // The percentage is still 100 here, so the session's own flag must hold as well as the
  // percentage.
  m_session->m_bHeaderComplete = false;
  EXPECT_FALSE(m_sink->IsHeaderBufferingComplete());
}

TEST_F(FileSessionSinkTest, OnDestroyPostsOnceWhileTheSessionIsSet) {
  NotificationLog log;
  m_sink->SetHashName(kHash);
  // Without a session: nothing.
  std::thread([&] { m_sink->OnDestroy(); }).join();
  // Gives a wrongly posted notification time to arrive; without the pump a count of 0 would prove
  // nothing.
  Pump(0.05);
  EXPECT_EQ(log.Count(media::kOnFileDestroy), 0u);

  m_sink->AttachSession(m_session.get());
  // Called off the main thread, while the entry checked below must have been delivered on it. The
  // join ends only the call, so the delivery is still waited for.
  std::thread([&] { m_sink->OnDestroy(); }).join();
  ASSERT_TRUE(PumpUntil([&] { return log.Count(media::kOnFileDestroy) == 1; }));
  const auto entries = log.Entries();
  EXPECT_TRUE(entries.back().onMain);
  EXPECT_EQ(entries.back().userInfo[media::kHashNameKey].stringValue(), kHash);
  EXPECT_TRUE(m_sink->IsDestroyReported());

  // Detaching hands the session pointer back to the caller. The next OnDestroy finds no session,
  // so the count stays at 1.
  EXPECT_EQ(m_sink->DetachSession(), m_session.get());
  std::thread([&] { m_sink->OnDestroy(); }).join();
  Pump(0.05);
  EXPECT_EQ(log.Count(media::kOnFileDestroy), 1u);
}

TEST_F(FileSessionSinkTest, FileCompleteSticks) {
  std::thread([&] { m_sink->OnFileComplete(); }).join();
  EXPECT_EQ(m_sink->GetCurFileComplete(), 1);
  // A later status report, here the text for "paused", must not take the completion flag back.
  m_sink->OnStatusRpt("暂停");
  EXPECT_EQ(m_sink->GetCurFileComplete(), 1);
}

TEST_F(FileSessionSinkTest, RegistryHandsOutReferencesToLiveSinksOnly) {
  const long id = m_sink->GetSinkId();
  EXPECT_GT(id, 0);
  auto* other = new CFileSessionSink();
  EXPECT_NE(other->GetSinkId(), id);

  // Acquire adds a reference for the caller, so the count goes from 1 to 2 and the Release below
  // is required.
  CFileSessionSink* got = CFileSessionSinkRegistry::Acquire(id);
  ASSERT_EQ(got, m_sink);
  EXPECT_EQ(m_sink->GetRefCount(), 2);
  got->Release();
  EXPECT_EQ(CFileSessionSinkRegistry::Acquire(0), nullptr);
  EXPECT_EQ(CFileSessionSinkRegistry::Acquire(-id), nullptr);

  const long otherId = other->GetSinkId();
  other->Release();  // destroyed: its number names nothing any more
  EXPECT_EQ(CFileSessionSinkRegistry::Acquire(otherId), nullptr);

  // Unregistering only removes the number: the sink lives on and its count stays at 1.
  CFileSessionSinkRegistry::Unregister(id);
  EXPECT_EQ(CFileSessionSinkRegistry::Acquire(id), nullptr);
  EXPECT_EQ(m_sink->GetRefCount(), 1);
}

TEST_F(FileSessionSinkTest, RegistryLookupsRaceWithTheLastRelease) {
  // Readers look numbers up while their sinks go away; a look-up either gets a live sink with
  // a reference or nothing.
  for (int round = 0; round < 50; ++round) {
    auto* sink = new CFileSessionSink();
    // Read before the Release below, after which this pointer may name a destroyed sink.
    const long id = sink->GetSinkId();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        // Finding the sink and adding the reference must be one step. Were they apart, the last
        // Release could destroy the sink in between.
        if (CFileSessionSink* s = CFileSessionSinkRegistry::Acquire(id)) {
          EXPECT_EQ(s->GetSinkId(), id);
          s->Release();
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    sink->Release();
    // Set only after the Release, so the reader can also look up a number whose sink is gone.
    stop = true;
    reader.join();
  }
}

TEST_F(FileSessionSinkTest, DetachWaitsForSessionCallsInFlight) {
  m_sink->AttachSession(m_session.get());
  // Each read lasts about 20 ms, which makes it likely that the detach comes in the middle of one.
  m_session->m_nReadDelayMs = 20;
  std::atomic<int> reads{0};
  std::thread reader([&] {
    unsigned char buf[100];
    for (;;) {
      // While this object lives it holds off DetachSession. Once the sink is detached it tests
      // false, which is the loop's only way out.
      CFileSessionSink::CSessionUse use(m_sink);
      if (!use) break;
      use->SetFilePointer(0);
      use->ReadFile(buf, sizeof(buf));
      ++reads;
    }
  });
  while (reads < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  IFileSessionBase* s = m_sink->DetachSession();
  ASSERT_EQ(s, m_session.get());
  // Confirmed only after DetachSession has returned, when no use may be left. The fake records a
  // call that comes later in m_bUsedAfterConfirm.
  s->OnDestroyConfirmed();  // the engine frees the session from here on
  reader.join();
  EXPECT_FALSE(m_session->m_bUsedAfterConfirm);
  EXPECT_EQ(m_sink->m_pFileSession.load(), nullptr);
  EXPECT_FALSE(m_sink->IsHeaderBufferingComplete());
  // A detached sink takes no session again.
  m_sink->AttachSession(m_session.get());
  EXPECT_EQ(m_sink->m_pFileSession.load(), nullptr);
}

TEST_F(FileSessionSinkTest, StopFlagEndsWaitsAtOnce) {
  EXPECT_FALSE(m_sink->WaitForStop(1));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_sink->SetStopCurReadTask(1);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(m_sink->WaitForStop(60000));
  // Half of the full 60 second wait: wide enough for a slow machine, yet a wait that ran to its
  // end would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  stopper.join();
  // Clearing the flag makes waits run to their timeout again, so the stop does not stick.
  m_sink->SetStopCurReadTask(0);
  EXPECT_FALSE(m_sink->WaitForStop(1));
}

}  // namespace
