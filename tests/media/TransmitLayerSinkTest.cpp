// The engine bridge over an engine double: one sink per film, task operations and their
// refusals, the destroy handshake through the offline downloader's observer, figures, the
// translation callbacks as main-thread notifications, and exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "engine/Engine.h"
#include "MediaTestSupport.h"
#include "SeedingPeer.h"
#include "engine/EngineAssembly.h"
#include "engine/EngineLiveServices.h"
#include "engine/ILiveEngineServices.h"
#include "engine/ITransmitLayerBase.h"
#include "engine/core/EngineContext.h"
#include "engine/query/EngineQueryService.h"
#include "engine/tracker/EngineTrackerHost.h"
#include "media/FileSessionSink.h"
#include "media/FileSessionSinkRegistry.h"
#include "media/MediaNotifications.h"
#include "media/TransmitLayerSink.h"
#include "media/VXFilmOffLineDownLoad.h"
#include "media/VxFilmFile.h"
#include "support/ByteFiles.h"
#include "ui/Bundle.h"

namespace {

using mediatest::FakeEngine;
using mediatest::NotificationLog;

// Drives the global bridge gTransmitLayerSinker against an engine double that logs downloads,
// deletions and queries, so a test can compare the bridge's answer with what the engine was asked.
// The fixture installs the double before a test and takes it away once ExitInstance has ended the
// sinks. A film's state is read from the sink the bridge returns and from the session the double
// keeps under the film's hash. The destroy handshake and the notifications from worker threads
// finish on the main thread, so tests must pump it. One test runs the real engine instead and is
// skipped unless loopback is the only network.
const std::string H = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Same shape as H: 32 characters from A-Z and 2-7. A film under this hash is unknown to the bridge
// until a test starts it.
const std::string H2 = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";

using MediaTestEngineExit = mediatest::MediaTest;

// The bridge is a global that outlives each test, while the engine double is a member of the
// fixture. The bridge must therefore have let go of the double before the fixture is destroyed.
class BridgeTest : public mediatest::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    CTransmitLayerSink::SetEngineForTest(&m_engine);
    m_path = m_home + "/Library/Caches/" + H + ".mkv";
  }
  // ExitInstance runs while the double is still installed, because it calls the engine's exit.
  // Only then is the pointer cleared, and the short pump lets work queued for the main thread run
  // before the base class cleans up.
  void TearDown() override {
    gTransmitLayerSinker.ExitInstance();
    CTransmitLayerSink::SetEngineForTest(nullptr);
    Pump(0.05);
    MediaTest::TearDown();
  }
  // Returns the bridge's sink, or null when the start is refused. The caller gets no reference of
  // its own and must not release the sink. All hashes started here share m_path.
  CFileSessionSink* Start(const std::string& hash = H) {
    return gTransmitLayerSinker.SetDownloadFileInfo("vxfilm://link", hash, m_path, 1048576, 1);
  }
  // The double owns the session. at() throws for a hash it has no session for, so call this only
  // after a successful start.
  mediatest::FakeFileSession* Session(const std::string& hash = H) { return m_engine.m_sessions.at(hash).get(); }
  // Runs the destroy handshake to its end on the main thread.
  bool WaitForSinkGone(const std::string& hash) {
    // Gives up after five seconds. The tests that call this keep a VXFilmOffLineDownLoad alive,
    // whose observer carries the handshake on.
    return PumpUntil([&] { return gTransmitLayerSinker.GetCurFileSessionSink(hash) == nullptr; }, 5);
  }
  FakeEngine m_engine;
  std::string m_path;
};

TEST_F(BridgeTest, OneSinkPerFilmAndTheSecondCallResumes) {
  CFileSessionSink* sink = Start();
  ASSERT_NE(sink, nullptr);
  // The double logs a download as path|hash|size.
  EXPECT_EQ(m_engine.m_downloads, std::vector<std::string>{m_path + "|" + H + "|1048576"});
  EXPECT_EQ(sink->GetTaskStatus(), 0);
  EXPECT_EQ(sink->GetCurFileSize(), 1048576);
  EXPECT_EQ(sink->GetLocalFileName(), m_path);
  EXPECT_EQ(sink->GetHashName(), H);
  EXPECT_EQ(sink->m_pFileSession.load(), Session());
  EXPECT_EQ(gTransmitLayerSinker.GetCurFileSessionSink(H), sink);

  // Paused first so that the resume in the second call shows: the status goes from 1 (paused) back
  // to 0 (running).
  gTransmitLayerSinker.PauseTask(H);
  EXPECT_EQ(sink->GetTaskStatus(), 1);
  EXPECT_EQ(gTransmitLayerSinker.SetDownloadFileInfo("other", H, "/elsewhere", 5, 0), sink);
  EXPECT_EQ(m_engine.m_downloads.size(), 1u);
  EXPECT_EQ(Session()->m_nResume, 1);
  EXPECT_EQ(sink->GetTaskStatus(), 0);
  EXPECT_EQ(sink->GetLocalFileName(), m_path);  // the first call's values stay
  EXPECT_EQ(gTransmitLayerSinker.GetSinkCount(), 1u);
}

TEST_F(BridgeTest, HashesThatAreNotHashTextsAreRefusedEverywhere) {
  // The hash becomes part of a cache file's path, so its form matters. The fourth value has the
  // right length of 32 but holds path characters, so checking the length alone would let it
  // through; the third is one character short and the last one too long.
  for (const std::string& bad : {std::string(), std::string("../../etc"), H.substr(1), "../" + H.substr(3), H + "/"}) {
    EXPECT_EQ(gTransmitLayerSinker.SetDownloadFileInfo("l", bad, m_path, 10, 0), nullptr) << bad;
    // -1 is kept for a malformed hash. A well-formed but unknown one is handed to the engine and
    // gives 1.
    EXPECT_EQ(gTransmitLayerSinker.DeleteTask(bad, true), -1) << bad;
    EXPECT_EQ(gTransmitLayerSinker.PauseTask(bad), 0);
    EXPECT_EQ(gTransmitLayerSinker.ResumeTask(bad), 0);
    EXPECT_EQ(gTransmitLayerSinker.GetCurFileSessionSink(bad), nullptr);
    // There is no result to compare; the call only has to return, and the checks after the loop
    // show that the engine was asked for nothing.
    gTransmitLayerSinker.OnFileDestroy(bad);
  }
  EXPECT_TRUE(m_engine.m_downloads.empty());
  EXPECT_TRUE(m_engine.m_deleted.empty());
}

TEST_F(BridgeTest, AFilmTheEngineRefusesLeavesNothingBehind) {
  m_engine.m_bRefuse = true;
  // The registry's count is static, so it is compared with its earlier value and not with zero.
  const size_t sinksBefore = CFileSessionSinkRegistry::Count();
  EXPECT_EQ(Start(), nullptr);
  EXPECT_EQ(gTransmitLayerSinker.GetCurFileSessionSink(H), nullptr);
  // A sink left behind would be found by the next call and resumed, although no session was ever
  // started for it.
  EXPECT_EQ(CFileSessionSinkRegistry::Count(), sinksBefore);
  // Nothing blocks a later try, which the engine now accepts.
  m_engine.m_bRefuse = false;
  EXPECT_NE(Start(), nullptr);
  // The refused attempt is in the double's log too, hence two.
  EXPECT_EQ(m_engine.m_downloads.size(), 2u);
  // Without a started engine there is nothing to ask.
  CTransmitLayerSink::SetEngineForTest(nullptr);
  // H2 and not H, because H has a sink by now and would not need a new start.
  EXPECT_EQ(Start(H2), nullptr);
  CTransmitLayerSink::SetEngineForTest(&m_engine);
}

TEST_F(BridgeTest, PauseAndResume) {
  EXPECT_EQ(gTransmitLayerSinker.PauseTask(H), 0);
  EXPECT_EQ(gTransmitLayerSinker.ResumeTask(H), 0);
  CFileSessionSink* sink = Start();
  // The bridge itself answers 0 for an unknown film, so a 1 can only have come from the session.
  Session()->m_nPauseResult = 1;
  EXPECT_EQ(gTransmitLayerSinker.PauseTask(H), 1);  // the session's answer
  EXPECT_EQ(sink->GetTaskStatus(), 1);
  EXPECT_EQ(gTransmitLayerSinker.ResumeTask(H), 1);
  EXPECT_EQ(sink->GetTaskStatus(), 0);
  EXPECT_EQ(Session()->m_nPause, 1);
  EXPECT_EQ(Session()->m_nResume, 1);

  // Once destruction was asked for, status 2 is final: pause and resume answer 0, leave the status
  // alone and do not reach the session, whose counts stay at 1.
  sink->SetTaskStatus(CFileSessionSink::kTaskDestroyAsked);
  EXPECT_EQ(gTransmitLayerSinker.PauseTask(H), 0);
  EXPECT_EQ(gTransmitLayerSinker.ResumeTask(H), 0);
  EXPECT_EQ(sink->GetTaskStatus(), 2);
  EXPECT_EQ(Session()->m_nPause, 1);
  EXPECT_EQ(Session()->m_nResume, 1);
}

TEST_F(BridgeTest, DeleteTaskForAFilmNeverStartedGoesToTheEngine) {
  // Without a sink there is nothing to wind down, so the handshake is skipped and the hash goes
  // straight to the engine.
  EXPECT_EQ(gTransmitLayerSinker.DeleteTask(H2, true), 1);
  EXPECT_EQ(m_engine.m_deleted, std::vector<std::string>{H2});
}

// Takes the same film through the handshake twice. DeleteTask marks the sink and asks the session
// to end; after the session has reported its end, the observer has the bridge confirm it and drop
// the sink. The first pass keeps the cache files, the second removes them, and the second start
// also shows that the first pass left nothing in the way.
TEST_F(BridgeTest, DestroyHandshakeThroughTheDownloaderObserver) {
  VXFilmOffLineDownLoad downloader;
  NotificationLog log;
  for (const bool deleteCache : {false, true}) {
    CFileSessionSink* sink = Start();
    ASSERT_NE(sink, nullptr);
    // The empty suffix is the film itself, the others are the files kept beside it. Ten bytes are
    // enough, as only their existence is checked.
    for (const char* suffix : {"", ".inpart", ".zrrec", ".zrrec.sav"})
      ASSERT_TRUE(testsupport::WriteFileBytes(m_path + suffix, testsupport::Bytes(10, 1)));
    // This mark on the sink decides what happens to the files. DeleteTask gets false in both
    // passes, so the session must not be told to delete anything.
    sink->SetDeleteCacheFileAfterStopPlay(deleteCache ? 1 : 0);
    // Fetched before the deletion and still read after the sink has gone; the double keeps the
    // session object.
    mediatest::FakeFileSession* session = Session();

    EXPECT_EQ(gTransmitLayerSinker.DeleteTask(H, false), 1);
    EXPECT_EQ(sink->GetTaskStatus(), 2);
    EXPECT_EQ(session->m_nDestroyRequest, 1);
    EXPECT_FALSE(session->m_bLastDeleteFiles);
    // Pending destruction: the film is not handed out again.
    EXPECT_EQ(Start(), nullptr);

    ASSERT_TRUE(WaitForSinkGone(H));
    EXPECT_EQ(session->m_nDestroyConfirmed, 1);
    for (const char* suffix : {"", ".inpart", ".zrrec", ".zrrec.sav"})
      EXPECT_EQ(testsupport::FileExists(m_path + suffix), !deleteCache) << suffix;
    // The log spans both passes, so one notification for each destruction makes one, then two.
    EXPECT_EQ(log.Count(media::kOnFileDestroy), deleteCache ? 2u : 1u);
    EXPECT_EQ(gTransmitLayerSinker.DeleteTask(H, false), 1);  // unknown again: handed to the engine
  }
}

// The player ends a film on the sink and session directly, without DeleteTask. The mark it sets
// must block a new start just as status 2 does, until the handshake is over; otherwise a caller
// would get a sink that is about to vanish.
TEST_F(BridgeTest, PlayerStopSetsTheHaveDeleteMark) {
  VXFilmOffLineDownLoad downloader;
  CFileSessionSink* sink = Start();
  // The player's own stop: stop the reads, ask the session, set the mark.
  sink->SetStopCurReadTask(1);
  sink->m_pFileSession.load()->DestroyRequest(false);
  sink->SetCurTaskHaveDelete(1);
  EXPECT_EQ(Start(), nullptr);
  ASSERT_TRUE(WaitForSinkGone(H));
  EXPECT_NE(Start(), nullptr);  // a new sink and session for the same film
  EXPECT_EQ(m_engine.m_downloads.size(), 2u);
}

// OnFileDestroy completes a destruction and does not begin one. Confirming a running film would
// let the engine free a session that still calls its sink, so the bridge has to leave it
// untouched.
TEST_F(BridgeTest, OnFileDestroyChangesNothingUnlessTheSessionReportedItsEnd) {
  gTransmitLayerSinker.OnFileDestroy(H2);  // unknown
  CFileSessionSink* sink = Start();
  gTransmitLayerSinker.OnFileDestroy(H);  // a running film: the session still calls the sink
  EXPECT_EQ(gTransmitLayerSinker.GetCurFileSessionSink(H), sink);
  EXPECT_EQ(Session()->m_nDestroyConfirmed, 0);
  ui::NotificationCenter::defaultCenter().post(media::kOnFileDestroy, nullptr,
                                               ui::Dictionary{{media::kHashNameKey, H}});
  EXPECT_EQ(gTransmitLayerSinker.GetCurFileSessionSink(H), sink);
}

TEST_F(BridgeTest, DownloadFigures) {
  // Each output starts at 9, so the zeros below prove that the bridge writes them even for an
  // unknown film.
  unsigned long long have = 9, up = 9;
  unsigned down = 9, upRate = 9, percent = 9;
  long long size = 9;
  signed char complete = 9;
  gTransmitLayerSinker.GetDownloadInfo(H, have, up, down, upRate, percent, size, complete);
  EXPECT_EQ(have + up + down + upRate + percent, 0u);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(complete, 0);

  CFileSessionSink* sink = Start();
  // Only the bytes held and the percentage are set here. The 7, 1234 and 56 expected below come
  // from the double.
  Session()->m_u64Have = 5000;
  Session()->m_nFlowPercent = 3;
  gTransmitLayerSinker.GetDownloadInfo(H, have, up, down, upRate, percent, size, complete);
  EXPECT_EQ(have, 5000u);
  EXPECT_EQ(up, 7u);
  EXPECT_EQ(down, 1234u);
  EXPECT_EQ(upRate, 56u);
  EXPECT_EQ(percent, 3u);
  EXPECT_EQ(size, 1048576);
  EXPECT_EQ(complete, 0);
  // Completion follows the sink's own event and not the byte count: with 5000 of 1048576 bytes
  // held the flag still turns to 1.
  sink->OnFileComplete();
  gTransmitLayerSinker.GetDownloadInfo(H, have, up, down, upRate, percent, size, complete);
  EXPECT_EQ(complete, 1);
}

// The current name gives one notification, the next and back answers give two each, so 1 + 2 + 2 =
// 5 arrive. Names come in as Chinese multibyte text and leave as UTF-8, and numbers leave as text.
TEST_F(BridgeTest, TranslationAnswersArriveOnMainInOrder) {
  NotificationLog log;
  std::thread work([&] {
    gTransmitLayerSinker.OnTranslateFileName(H.c_str(), "ignored", 12, 3, 2, "\xD6\xD0\xCE\xC4");
    gTransmitLayerSinker.OnTranslateNextFileUrl(H.c_str(), "vxfilm://next", 13, 40, 3, "\xB5\xDA\x33\xBC\xAF");
    gTransmitLayerSinker.OnTranslateBackFileUrl(H.c_str(), "vxfilm://back\xFF", 11, 40, 1, "\xD6");
  });
  // The worker ends while the main thread is blocked here, so the bridge must queue its
  // notifications and not wait for them to be delivered.
  work.join();
  ASSERT_TRUE(PumpUntil([&] { return log.Entries().size() == 5; }));
  const auto e = log.Entries();
  for (const auto& x : e) EXPECT_TRUE(x.onMain);
  EXPECT_EQ(e[0].name, media::kP2PVideoInfoNotify);
  EXPECT_EQ(e[0].userInfo["P2PVideoKey"].stringValue(), "nowKey");
  EXPECT_EQ(e[0].userInfo["nowVideoIDKey"].stringValue(), "12");
  EXPECT_EQ(e[0].userInfo["nowVideoSectionKey"].stringValue(), "3");
  EXPECT_EQ(e[0].userInfo["nowVideoSeqSectionKey"].stringValue(), "2");
  EXPECT_EQ(e[0].userInfo["now"].stringValue(), "\xE4\xB8\xAD\xE6\x96\x87");

  // Next and back answers are each preceded by a direction flag, 1 for next and 0 for back; the
  // details follow in a separate notification.
  EXPECT_EQ(e[1].name, media::kBeforeNextNotify);
  EXPECT_EQ(*e[1].userInfo["beforeNextKey"].integer(), 1);
  EXPECT_EQ(e[2].name, media::kP2PVideoInfoNotify);
  EXPECT_EQ(e[2].userInfo["P2PVideoKey"].stringValue(), "nextKey");
  EXPECT_EQ(e[2].userInfo["nextVideoURLKey"].stringValue(), "vxfilm://next");
  EXPECT_EQ(e[2].userInfo["nextVideoIDKey"].stringValue(), "13");
  EXPECT_EQ(e[2].userInfo["nextVideoTotalSectionKey"].stringValue(), "40");
  EXPECT_EQ(e[2].userInfo["nextVideoSeqSectionKey"].stringValue(), "3");
  // The literal is split because a hex escape takes in all hex digits that follow: without the
  // break, the 3 would become part of \xAC.
  EXPECT_EQ(e[2].userInfo["nextVideoNameKey"].stringValue(),
            "\xE7\xAC\xAC"
            "3\xE9\x9B\x86");

  EXPECT_EQ(e[3].name, media::kBeforeNextNotify);
  EXPECT_EQ(*e[3].userInfo["beforeNextKey"].integer(), 0);
  EXPECT_EQ(e[4].userInfo["P2PVideoKey"].stringValue(), "beforeKey");
  // Bytes that do not decode give empty texts.
  EXPECT_EQ(e[4].userInfo["beforeVideoURLKey"].stringValue(), "");
  EXPECT_EQ(e[4].userInfo["beforeVideoNameKey"].stringValue(), "");
  // Tells an empty text from a missing entry: the key is there and holds a string.
  EXPECT_TRUE(e[4].userInfo["beforeVideoNameKey"].isString());
  EXPECT_EQ(e[4].userInfo["beforeVideoIDKey"].stringValue(), "11");
  // Null texts from the engine are empty texts too.
  gTransmitLayerSinker.OnTranslateFileName(nullptr, nullptr, 1, 1, 1, nullptr);
  EXPECT_EQ(log.Entries().back().userInfo["now"].stringValue(), "");
}

// The two groups answer in opposite senses. A query gives 0 when passed on and -1 without an
// engine, while a token call gives 1 and 0, so callers cannot share one check.
TEST_F(BridgeTest, QueriesAndPushTokenAreForwarded) {
  EXPECT_EQ(gTransmitLayerSinker.AsyncTranslateFileName(77, H.c_str()), 0);
  EXPECT_EQ(gTransmitLayerSinker.AsyncTranslateNextFileUrl(77, H.c_str(), "a.mkv"), 0);
  EXPECT_EQ(gTransmitLayerSinker.AsyncTranslateBackFileUrl(77, H.c_str(), "a.mkv"), 0);
  EXPECT_EQ(m_engine.m_queries,
            (std::vector<std::string>{"name|77|" + H, "next|77|" + H + "|a.mkv", "back|77|" + H + "|a.mkv"}));
  EXPECT_EQ(gTransmitLayerSinker.iOSNotifySet("abcdef", false), 1);
  EXPECT_EQ(m_engine.m_strLastToken, "abcdef");
  EXPECT_EQ(gTransmitLayerSinker.iOSNotifyUnSet("abcdef", false), 1);
  EXPECT_EQ(m_engine.m_nUnSet, 1);

  CTransmitLayerSink::SetEngineForTest(nullptr);
  EXPECT_EQ(gTransmitLayerSinker.AsyncTranslateFileName(77, H.c_str()), -1);
  EXPECT_EQ(gTransmitLayerSinker.AsyncTranslateNextFileUrl(77, H.c_str(), "a"), -1);
  EXPECT_EQ(gTransmitLayerSinker.AsyncTranslateBackFileUrl(77, H.c_str(), "a"), -1);
  EXPECT_EQ(gTransmitLayerSinker.iOSNotifySet("x", false), 0);
  EXPECT_EQ(gTransmitLayerSinker.iOSNotifyUnSet("x", false), 0);
  CTransmitLayerSink::SetEngineForTest(&m_engine);
}

TEST_F(BridgeTest, EngineQuestionsGetTheApplicationsAnswers) {
  // Filled with 'x' so that a missing terminator would show. The 56 bytes hold at most 55
  // characters of the version and the closing zero.
  char platform[56], version[56];
  std::memset(platform, 'x', sizeof(platform));
  std::memset(version, 'x', sizeof(version));
  gTransmitLayerSinker.GetAppVersion(platform, version);
  EXPECT_STREQ(platform, "IOS.iphone");
  EXPECT_EQ(std::string(version), ui::Bundle::main().shortVersion().substr(0, 55));
  char host[8] = "", user[8] = "", pwd[8] = "", type[8] = "";
  unsigned short port = 9;
  // False means no proxy, and the port keeps its 9: the caller's values are not overwritten.
  EXPECT_FALSE(gTransmitLayerSinker.GetProxyInfo(host, user, port, pwd, type));
  EXPECT_EQ(port, 9);
  EXPECT_EQ(gTransmitLayerSinker.OnCreateLiveSession(H.c_str(), nullptr), nullptr);
  bool b[5] = {true, false, true, false, true};
  int n[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // As with the proxy, false leaves the caller's flags and numbers as they were; three of the
  // thirteen are sampled.
  EXPECT_FALSE(gTransmitLayerSinker.GetKeepAliveInfo(b[0], b[1], b[2], b[3], b[4], n[0], n[1], n[2], n[3], n[4], n[5],
                                                     n[6], n[7]));
  EXPECT_TRUE(b[0] && !b[1] && n[7] == 8);
  // The answer follows the last argument; the others are arbitrary.
  EXPECT_TRUE(gTransmitLayerSinker.OnPopSysMsg("t", "x", "u", 1, 2, 3, 4, 5, true));
  EXPECT_FALSE(gTransmitLayerSinker.OnPopSysMsg("t", "x", "u", 1, 2, 3, 4, 5, false));
  // The join puts the write on the other thread before the read on this one.
  std::thread([] { gTransmitLayerSinker.OnP2PSysReady(1); }).join();
  EXPECT_EQ(gTransmitLayerSinker.IsP2PSysReady(), 1);
}

TEST_F(BridgeTest, ExitEndsEverySinkButAnOpenInputKeepsItsOwn) {
  CFileSessionSink* a = Start();
  CFileSessionSink* b = Start(H2);
  ASSERT_TRUE(a && b);
  CVxFilmFile input;
  ASSERT_EQ(input.Open(MakeVxFilmUrl(m_path, a->GetSinkId()).c_str()), 0);
  // Exit may free b, so its number is taken beforehand and only the number is used afterwards.
  // Sink a can still be read because the input holds a reference to it.
  const long idB = b->GetSinkId();
  gTransmitLayerSinker.ExitInstance();
  EXPECT_EQ(m_engine.m_nExit, 1);
  EXPECT_EQ(gTransmitLayerSinker.GetSinkCount(), 0u);
  EXPECT_EQ(CFileSessionSinkRegistry::Acquire(idB), nullptr);
  // The open input still holds its sink, now without a session: reads end.
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(a->m_pFileSession.load(), nullptr);
  unsigned char buf[16];
  // Zero and not an error: to the reader, a film without a session has simply ended.
  EXPECT_EQ(input.Read(buf, sizeof(buf)), 0);
  // Gives up the last reference, so a must not be used from here on.
  input.Close();
}

// The real engine started and stopped through the bridge: it takes the stream-encryption
// switch; after exit it runs no more and keeps no pointer to the bridge or to its live services.
TEST_F(MediaTestEngineExit, ExitStopsTheEngineStartedThroughTheBridge) {
  if (!mediatest::SeedingPeer::OnlyLoopback()) GTEST_SKIP() << "needs a private network namespace with only loopback";
  const std::string docs = m_home + "/Documents", conf = docs + "/config";
  ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
  GetEngineContext().m_wTrackerFallbackPort.store(0);
  GetEngineContext().m_wQueryFallbackPort.store(0);
  gTransmitLayerSinker.SetServerAddrs("127.0.0.1:1", "127.0.0.1:1", "127.0.0.1:1", "127.0.0.1:1");
  // The switch has to be set before InitInstance, which hands it to the engine. Turning it off
  // afterwards resets the bridge for later tests, while the running engine keeps the value it
  // started with.
  gTransmitLayerSinker.SetStreamEncryption(true);
  gTransmitLayerSinker.InitInstance(docs.c_str(), conf.c_str());
  gTransmitLayerSinker.SetStreamEncryption(false);
  ASSERT_TRUE(EngineIsRunning());
  EXPECT_TRUE(GetEngineContext().m_bMseUse.load()) << "the encryption switch did not reach the engine";
  EXPECT_EQ(TransmitLayerGetSink(), &gTransmitLayerSinker);
  EXPECT_EQ(GetEngineContext().LiveServices(), DefaultEngine().OwnLiveServices());
  gTransmitLayerSinker.ExitInstance();
  EXPECT_FALSE(EngineIsRunning());
  EXPECT_EQ(TransmitLayerGetSink(), nullptr) << "the engine still points at the bridge";
  // Compared with the default engine's own services and not with null, since exit only has to
  // withdraw those.
  EXPECT_NE(GetEngineContext().LiveServices(), DefaultEngine().OwnLiveServices()) << "the live services were not withdrawn";
  EXPECT_EQ(gpTransmitLayerBase, nullptr);
  // A film asked for after exit is refused, not handed to a stopped engine.
  EXPECT_EQ(gTransmitLayerSinker.SetDownloadFileInfo("vxfilm://link", H, m_home + "/f.mkv", 1048576, 1), nullptr);
}

// ---- the engine-backed offline downloader -----------------------------------------------------

TEST_F(BridgeTest, DownloaderStartsFilmsIntoTheCachesFolder) {
  VXFilmOffLineDownLoad downloader;
  // The link holds hash, size and name. The size is passed on as it is, but of the name only the
  // type survives: Film.MKV is stored as the hash with .mkv.
  const std::string link = "vxfilm://" + H + "/2097152/Film.MKV/";
  EXPECT_EQ(downloader.GetHashName(link), H);
  EXPECT_EQ(downloader.GetHashName("vxfilm://nothing"), "");
  // The refused link below gives 0 as well, so only the engine's log tells a start from a refusal.
  EXPECT_EQ(downloader.SetURLToDownload(link), 0);
  EXPECT_EQ(m_engine.m_downloads, std::vector<std::string>{m_home + "/Library/Caches/" + H + ".mkv|" + H + "|2097152"});
  // A link without a usable hash starts nothing.
  EXPECT_EQ(downloader.SetURLToDownload("vxfilm://hashid=../../x|name=a.mp4|size=5"), 0);
  EXPECT_EQ(m_engine.m_downloads.size(), 1u);
}

TEST_F(BridgeTest, DownloaderFigures) {
  VXFilmOffLineDownLoad downloader;
  int speed = 9;
  float percent = 9;
  long long size = 9;
  downloader.GetSpeed(&speed, &percent, &size, H);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(percent, 0.0f);
  EXPECT_EQ(size, 0);

  // With a size of 1000, ten bytes make one percent.
  downloader.SetURLToDownload("vxfilm://" + H + "/1000/a.mp4");
  struct {
    uint64_t have;
    bool complete;
    float percent;
  } const cases[] = {
      {0, false, 0.0f}, {250, false, 25.0f}, {995, false, 99.0f}, {1000, false, 99.0f}, {400, true, 100.0f}};
  // The percentage is held at 99 until completion is reported: 995 bytes would be 99.5 and 1000
  // would be 100, yet both show 99, while 400 bytes with the report show 100. The completed case
  // has to stay last, because nothing in the loop takes the report back.
  for (const auto& c : cases) {
    Session()->m_u64Have = c.have;
    if (c.complete) gTransmitLayerSinker.GetCurFileSessionSink(H)->OnFileComplete();
    downloader.GetSpeed(&speed, &percent, &size, H);
    EXPECT_EQ(percent, c.percent) << c.have;
    EXPECT_EQ(speed, 1234);
    EXPECT_EQ(size, 1000);
  }
  // The 0 is the session's answer here, so the call count is what proves that the pause arrived.
  EXPECT_EQ(downloader.PauseTask(H), 0);
  EXPECT_EQ(Session()->m_nPause, 1);
  EXPECT_EQ(downloader.ResumeTask(H), 1);
  EXPECT_EQ(downloader.ResumeTask(H2), 0);
  EXPECT_EQ(downloader.StopTask(H, true), 0);
  EXPECT_TRUE(Session()->m_bLastDeleteFiles);
  // Waited for while the downloader still exists, as its observer is part of the handshake.
  ASSERT_TRUE(WaitForSinkGone(H));
}

}  // namespace
