// The vxfilm:// reader over a scriptable session: URL parsing, the header wait with its
// buffering notifications, clamped and partial reads, seeks, stops and the film's destruction
// under a read.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "MediaTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/MediaNotifications.h"
#include "media/VxFilmFile.h"

namespace {

using mediatest::FakeFileSession;
using mediatest::NotificationLog;
using testsupport::Bytes;

// Runs CVxFilmFile against a scriptable session attached to a real sink. The URL carries the
// sink's number, by which Open finds the sink, takes a reference and waits for the header; Read
// and Seek then go through the sink's session and keep the read position in the sink. Waits end
// when data arrives, when a stop is set or when the session is detached. Tests tell a wake-up from
// a timeout by making the wait periods far longer than the test. Those periods are static, so the
// fixture sets them before a test and restores them after it.
constexpr size_t kFilmSize = 300000;

// The fixture holds one reference to the sink. A test that gives it up itself must set m_sink to
// null, or TearDown would release it twice. The session double is owned here, so it can still be
// inspected after its destruction was confirmed.
class VxFilmFileTest : public mediatest::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    // Both are milliseconds: first the period of the header wait, then the pause before a read
    // without new data is tried again.
    CVxFilmFile::SetTimingForTest(20, 5);
    m_sink = new CFileSessionSink();
    m_session = std::make_unique<FakeFileSession>(testsupport::RandomBytes(kFilmSize, 3), m_sink);
    m_sink->AttachSession(m_session.get());
    m_sink->SetCurFileSize(static_cast<long long>(kFilmSize));
    m_url = MakeVxFilmUrl("/cache/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567.mkv", m_sink->GetSinkId());
  }
  void TearDown() override {
    CVxFilmFile::SetTimingForTest(1000, 100);
    if (m_sink) m_sink->Release();
    MediaTest::TearDown();
  }
  CFileSessionSink* m_sink = nullptr;
  std::unique_ptr<FakeFileSession> m_session;
  std::string m_url;
};

TEST(VxFilmUrlTest, ParseTable) {
  // The number after the double slash must be all digits, above zero and within a long. The 19
  // nines exceed 9223372036854775807, the largest 64-bit value, and have to be refused, not
  // wrapped or cut. An empty path is accepted.
  struct {
    const char* url;
    bool ok;
    const char* path;
    long id;
  } const cases[] = {
      {"vxfilm:///cache/H.mkv//17", true, "/cache/H.mkv", 17},
      {"VXFILM:///a b/c.mp4//9", true, "/a b/c.mp4", 9},
      {"vxfilm://rel//1", true, "rel", 1},
      {"vxfilm:////1", true, "", 1},
      {"vxfilm:///cache/H.mkv/17", false, "", 0},
      {"vxfilm:///cache/H.mkv//", false, "", 0},
      {"vxfilm:///cache/H.mkv//0", false, "", 0},
      {"vxfilm:///cache/H.mkv//-3", false, "", 0},
      {"vxfilm:///cache/H.mkv//12x", false, "", 0},
      {"vxfilm:///cache/H.mkv//140737488355328999", true, "/cache/H.mkv", 140737488355328999L},
      {"vxfilm:///cache/H.mkv//9999999999999999999", false, "", 0},
      {"vxfilm:///cache/H.mkv//99999999999999999999", false, "", 0},
      {"http://x//1", false, "", 0},
      {"vxfilm:/", false, "", 0},
      {"", false, "", 0},
  };
  for (const auto& c : cases) {
    // Starting values that no case expects, so a successful parse must have written both outputs.
    std::string path = "unset";
    long id = -1;
    EXPECT_EQ(ParseVxFilmUrl(c.url, path, id), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.url;
      EXPECT_EQ(id, c.id) << c.url;
    }
  }
  std::string path;
  long id = 0;
  EXPECT_FALSE(ParseVxFilmUrl(nullptr, path, id));
  EXPECT_EQ(MakeVxFilmUrl("/c/H.mkv", 42), "vxfilm:///c/H.mkv//42");
  EXPECT_TRUE(IsVxFilmUrl("VxFilm://x"));
  EXPECT_FALSE(IsVxFilmUrl("vxfilm:/x"));
}

TEST_F(VxFilmFileTest, OpenWithTheHeaderThereAnswersAtOnce) {
  NotificationLog log;
  // Stands for a position left by an earlier open. Open has to rewind the sink to 0 and tell the
  // session so with a single seek.
  m_sink->SetReadPos(77);
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  EXPECT_EQ(f.GetSink(), m_sink);
  EXPECT_EQ(m_sink->GetRefCount(), 2);  // the open holds the sink
  EXPECT_EQ(m_sink->GetReadPos(), 0);
  EXPECT_EQ(m_session->m_seeks, std::vector<uint64_t>{0});
  EXPECT_EQ(log.Count(media::kBufferingNotify), 0u);
  f.Close();
  EXPECT_EQ(m_sink->GetRefCount(), 1);
}

TEST_F(VxFilmFileTest, OpenRefusesUnknownNumbersAndSinksWithoutSession) {
  CVxFilmFile f;
  EXPECT_EQ(f.Open(MakeVxFilmUrl("/x", m_sink->GetSinkId() + 1000).c_str()), -1);
  EXPECT_EQ(f.Open("vxfilm:///x//abc"), -1);
  EXPECT_EQ(f.Open("/plain/file.mkv"), -1);
  m_sink->DetachSession();
  EXPECT_EQ(f.Open(m_url.c_str()), -1);
  // The last Open did find the sink before it failed for want of a session; a count of 2 would
  // mean that its reference was not given back.
  EXPECT_EQ(m_sink->GetRefCount(), 1);
}

TEST_F(VxFilmFileTest, OpenWaitsForTheHeaderPostingZeroOnTheDecodingPath) {
  NotificationLog log;
  m_session->m_bHeaderComplete = false;
  int result = 1;
  // Open blocks while the header is missing, so it gets its own thread and leaves the main thread
  // free to deliver the notifications.
  std::thread opener([&] {
    CVxFilmFile f;
    result = f.Open(m_url.c_str());
  });
  ASSERT_TRUE(PumpUntil([&] { return log.Count(media::kBufferingNotify) >= 3; }));
  m_session->m_bHeaderComplete = true;
  opener.join();
  EXPECT_EQ(result, 0);
  Pump(0.05);
  for (const auto& e : log.Entries()) {
    EXPECT_TRUE(e.onMain);
    EXPECT_EQ(e.userInfo[media::kBufferingKey].intValue(), 0);
  }
}

TEST_F(VxFilmFileTest, OpenEndsOnStopOrDestruction) {
  m_session->m_bHeaderComplete = false;
  // With the stop already set, Open has to give up by itself, as it runs on the test's own thread
  // and nothing else could end it.
  m_sink->SetStopCurReadTask(1);
  CVxFilmFile f;
  EXPECT_EQ(f.Open(m_url.c_str()), -1);
  EXPECT_EQ(m_sink->GetRefCount(), 1);

  m_sink->SetStopCurReadTask(0);
  CVxFilmFile::SetTimingForTest(60000, 5);  // only a wake-up can end the wait in time
  int result = 1;
  std::thread opener([&] { result = CVxFilmFile().Open(m_url.c_str()); });
  // Gives the opener time to enter its wait. Should it come late, it finds no session and still
  // answers -1.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  m_sink->DetachSession();
  opener.join();
  EXPECT_EQ(result, -1);
}

TEST_F(VxFilmFileTest, ReadsAreClampedAtTheFilmEnd) {
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  ASSERT_EQ(f.Seek(kFilmSize - 100, SEEK_SET), static_cast<int64_t>(kFilmSize - 100));
  // The filler shows how far the read wrote: 100 bytes remain before the end, so of the 32768
  // asked for only those may change.
  Bytes buf(32768, 0xEE);
  EXPECT_EQ(f.Read(buf.data(), 32768), 100);
  EXPECT_EQ(0, std::memcmp(buf.data(), m_session->m_data.data() + kFilmSize - 100, 100));
  EXPECT_EQ(buf[100], 0xEE);  // nothing written past the film's end
  EXPECT_EQ(m_sink->GetReadPos(), static_cast<long long>(kFilmSize));
  const int readsBefore = m_session->m_nReads;
  EXPECT_EQ(f.Read(buf.data(), 32768), 0);
  EXPECT_EQ(m_session->m_nReads, readsBefore);  // the engine is not asked
}

TEST_F(VxFilmFileTest, PartialReadsPostProgressThenAHundred) {
  NotificationLog log;
  // A short answer with data is a block end, not a wait: no pause follows it (a pause here
  // would last a minute).
  CVxFilmFile::SetTimingForTest(20, 60000);
  {
    std::lock_guard<std::mutex> g(m_session->m_mxScript);
    // The session answers in two parts, 4096 + 28672 = 32768. The first is 12.5 percent, cut to
    // 12; the second completes the request with 100, and a further 100 closes the read.
    m_session->m_readScript = {4096, 28672};
  }
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  Bytes buf(32768);
  EXPECT_EQ(f.Read(buf.data(), 32768), 32768);  // on the main thread: delivered at once
  EXPECT_EQ(0, std::memcmp(buf.data(), m_session->m_data.data(), 32768));
  EXPECT_EQ(log.BufferingPercents(), (std::vector<int>{12, 100, 100}));
  EXPECT_EQ(m_session->m_nReads, 2);
  EXPECT_EQ(m_sink->GetReadPos(), 32768);
}

TEST_F(VxFilmFileTest, NoNotificationsOffTheDecodingPath) {
  NotificationLog log;
  m_sink->SetPlayerType(2);
  // At most 1000 bytes per answer, so the 5000 need several parts, which on the decoding path
  // would post progress.
  m_session->m_nReadCap = 1000;
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  Bytes buf(5000);
  EXPECT_EQ(f.Read(buf.data(), 5000), 5000);
  // Lets a notification that was queued by mistake arrive before the count is checked.
  Pump(0.02);
  EXPECT_EQ(log.Count(media::kBufferingNotify), 0u);
}

TEST_F(VxFilmFileTest, SeekAndSizeQuery) {
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  Bytes buf(10);
  ASSERT_EQ(f.Read(buf.data(), 10), 10);
  // A size query must not move the position, as the next check shows.
  EXPECT_EQ(f.Seek(0, CVxFilmFile::kSeekSize), static_cast<int64_t>(kFilmSize));
  EXPECT_EQ(m_sink->GetReadPos(), 10);
  EXPECT_EQ(f.Seek(1000, SEEK_SET), 1000);
  EXPECT_EQ(m_session->m_seeks.back(), 1000u);
  ASSERT_EQ(f.Read(buf.data(), 10), 10);
  EXPECT_EQ(0, std::memcmp(buf.data(), m_session->m_data.data() + 1000, 10));
  // The read before this moved the position from 1000 to 1010, so ten back is 1000 again.
  EXPECT_EQ(f.Seek(-10, SEEK_CUR), 1000);
  EXPECT_EQ(f.Seek(-1, SEEK_END), static_cast<int64_t>(kFilmSize - 1));
  EXPECT_EQ(f.Seek(-1, SEEK_SET), -1);
  // Film size plus this offset does not fit in 64 bits; the sum must be refused before it
  // overflows.
  EXPECT_EQ(f.Seek(LLONG_MAX, SEEK_END), -1);
  EXPECT_EQ(f.Seek(0, 77), -1);
  // A crafted container's offset near 2^63 stands at the film's end and reads nothing.
  for (int64_t far :
       {static_cast<int64_t>(LLONG_MAX), static_cast<int64_t>(LLONG_MAX - 5), static_cast<int64_t>(kFilmSize) + 1}) {
    EXPECT_EQ(f.Seek(far, SEEK_SET), static_cast<int64_t>(kFilmSize));
    EXPECT_EQ(f.Read(buf.data(), 10), 0);
    EXPECT_EQ(m_sink->GetReadPos(), static_cast<long long>(kFilmSize));
  }
}

TEST_F(VxFilmFileTest, StoppedReadAnswersWhatItGotAndZeroesTheRest) {
  // Only half of the request can be met, so the reader goes on asking until it is stopped.
  m_session->m_available = 500;
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  Bytes buf(1000, 0xEE);
  int got = -1;
  std::thread reader([&] { got = f.Read(buf.data(), 1000); });
  while (m_session->m_nReads < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // By the third session call the 500 bytes are delivered and the reader is waiting for more,
  // which is when the stop has to work.
  m_sink->SetStopCurReadTask(1);
  reader.join();
  EXPECT_EQ(got, 500);
  EXPECT_EQ(0, std::memcmp(buf.data(), m_session->m_data.data(), 500));
  // The unread part held 0xEE and is now zero, so no old bytes are left behind the data.
  EXPECT_EQ(buf[500], 0);
  EXPECT_EQ(buf[999], 0);
  EXPECT_EQ(m_sink->GetReadPos(), 500);
}

TEST_F(VxFilmFileTest, DestructionUnderAReadWaitsForTheSessionCall) {
  m_session->m_available = 100;
  // Makes each session call last long enough for the detach to fall inside one.
  m_session->m_nReadDelayMs = 10;
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  Bytes buf(4096);
  int got = -1;
  std::thread reader([&] { got = f.Read(buf.data(), 4096); });
  while (m_session->m_nReads < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The bridge's side of the handshake: detach, then confirm (the engine frees the session).
  IFileSessionBase* s = m_sink->DetachSession();
  // Allowed only once DetachSession has returned, since the session may be freed from here on.
  // Detaching must therefore wait for a read still inside the session.
  s->OnDestroyConfirmed();
  // The bridge drops its reference: the open keeps the sink alive.
  m_sink->Release();
  CFileSessionSink* sink = m_sink;
  // The fixture's reference is gone, so TearDown must not release it again.
  m_sink = nullptr;
  reader.join();
  EXPECT_EQ(got, 100);
  EXPECT_FALSE(m_session->m_bUsedAfterConfirm);
  EXPECT_EQ(sink->GetRefCount(), 1);
  EXPECT_EQ(f.Read(buf.data(), 4096), 0);  // no session: the end
  f.Close();                               // the last reference: the sink goes
}

}  // namespace

namespace {

// A read waiting for bytes that have not arrived is woken by their arrival: with a minute as
// the retry period, only the wake-up ends it in time.
TEST_F(VxFilmFileTest, ArrivalWakesAWaitingRead) {
  CVxFilmFile::SetTimingForTest(20, 60000);
  CVxFilmFile f;
  ASSERT_EQ(f.Open(m_url.c_str()), 0);
  // Lowered after Open, so that the read gets 1000 of its 4000 bytes and then has to wait.
  m_session->m_available = 1000;
  Bytes buf(4000);
  int got = 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread reader([&] { got = f.Read(buf.data(), 4000); });
  while (m_session->m_nReads.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_session->m_available = kFilmSize;
  // Reported after the bytes were made available. In the other order the woken reader could find
  // nothing new and sleep for the whole minute.
  m_sink->OnDataArrived();
  reader.join();
  EXPECT_EQ(got, 4000);
  EXPECT_EQ(0, std::memcmp(buf.data(), m_session->m_data.data(), 4000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

}  // namespace
