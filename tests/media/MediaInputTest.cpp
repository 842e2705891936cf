// The demuxer input: a film read through vxfilm:// while it is still arriving gives exactly the
// packets of the local file, for each container the player meets; failures free everything.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MediaTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/MediaInput.h"
#include "media/MediaProbe.h"
#include "media/VxFilmFile.h"
#include "support/FilmMaker.h"

namespace {

using mediatest::DemuxAll;
using mediatest::FakeFileSession;
using mediatest::PacketInfo;
using testsupport::Bytes;

// Gives the packets of a file on disk as the reference. A failed open gives an empty list, so
// callers check the number of packets before they rely on it.
std::vector<PacketInfo> DemuxLocal(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (media_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return {};
  auto packets = DemuxAll(ic);
  media_close_input(&ic);
  // Closing must also null the caller's pointer.
  EXPECT_EQ(ic, nullptr);
  return packets;
}

// Shortens the film reader's waits for each test. The sink and session exist only once a test
// calls Serve; the fixture owns both and frees them in TearDown.
class MediaInputTest : public mediatest::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    CVxFilmFile::SetTimingForTest(10, 2);
  }
  void TearDown() override {
    // Still null in a test that was skipped or never called Serve.
    if (m_sink) m_sink->Release();
    m_session.reset();
    // The timing outlives the test, so it is set again here for whatever runs next in the process.
    CVxFilmFile::SetTimingForTest(1000, 100);
    MediaTest::TearDown();
  }
  // A sink whose session serves the bytes.
  std::string Serve(Bytes data, const std::string& name) {
    m_sink = new CFileSessionSink();
    // The size is taken before the bytes are moved into the session on the next line.
    m_sink->SetCurFileSize(static_cast<long long>(data.size()));
    m_session = std::make_unique<FakeFileSession>(std::move(data), m_sink);
    m_sink->AttachSession(m_session.get());
    // The link carries the sink's number and not its address; the input finds the sink by that
    // number when it opens the link.
    return MakeVxFilmUrl(m_home + "/Library/Caches/" + name, m_sink->GetSinkId());
  }
  CFileSessionSink* m_sink = nullptr;
  std::unique_ptr<FakeFileSession> m_session;
};

// The parameter is the film's file extension, which also selects the container that is made.
class ArrivingFilmTest : public MediaInputTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ArrivingFilmTest, SamePacketsAsTheLocalFile) {
  const std::string film = testsupport::MakeFilm(m_home, std::string("film.") + GetParam(), 3);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed to make the test films";
  const Bytes bytes = testsupport::ReadFileBytes(film);
  // The film must be longer than the two blocks, 524288 bytes, after which the header counts as
  // complete. Otherwise nothing would be left to arrive during the demuxing.
  ASSERT_GT(bytes.size(), 2u * 262144u);
  const auto want = DemuxLocal(film);
  // Guards against an empty or tiny reference list, which a broken read could match.
  ASSERT_GT(want.size(), 50u);

  const std::string url = Serve(bytes, std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567.") + GetParam());
  // The film arrives while it is read: nothing at first, the header after two blocks, then
  // 64 KiB more every millisecond; each engine read hands over at most 7000 bytes.
  m_session->m_available = 0;
  m_session->m_bHeaderComplete = false;
  m_session->m_nReadCap = 7000;
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    size_t have = 0;
    while (!stop && have < bytes.size()) {
      // The last step is cut to the film's length. The header flag follows at the eighth step, as
      // 8 times 65536 is 524288.
      have = std::min(bytes.size(), have + 65536);
      // Set before the header flag, so a reader that sees the header complete also finds its bytes
      // there.
      m_session->m_available = have;
      if (have >= 2 * 262144 || have == bytes.size()) m_session->m_bHeaderComplete = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<PacketInfo> got;
  std::thread demuxer([&] {
    AVFormatContext* ic = nullptr;
    // A failed open leaves got empty, and the size check below reports it.
    if (media_open_input(&ic, url.c_str(), nullptr, nullptr) == 0) {
      got = DemuxAll(ic);
      media_close_input(&ic);
    }
  });
  demuxer.join();
  // Ends the feeder early if the demuxer gave up before the whole film had arrived.
  stop = true;
  feeder.join();
  // Compared apart from the contents because this check prints both counts, while the next one can
  // only say false.
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_EQ(m_sink->GetRefCount(), 1);  // the input's reference went with it
}

INSTANTIATE_TEST_SUITE_P(Containers, ArrivingFilmTest, ::testing::Values("mkv", "mp4", "flv"));

// The command-line peer's probe: a session it drives itself, read through the input.
TEST_F(MediaInputTest, ProbeOfAFilmSession) {
  const std::string film = testsupport::MakeFilm(m_home, "probe.mkv", 2);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed to make the test films";
  const Bytes bytes = testsupport::ReadFileBytes(film);
  // No sink at all: the probe is handed the session directly.
  FakeFileSession session(bytes, nullptr);
  session.m_nReadCap = 5000;
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  ASSERT_EQ(media_probe_session(&session, "/c/ABCDEFGHIJKLMNOPQRSTUVWXYZ234567.mkv",
                                static_cast<long long>(bytes.size()), out),
            0);
  // The text and its length are only sure to be up to date after a flush or close, so the stream
  // is closed before they are read.
  std::fclose(out);
  const std::string printed(text, len);
  std::free(text);
  EXPECT_NE(printed.find("container: matroska,webm\n"), std::string::npos) << printed;
  // Stops at the point because the fraction depends on how the container rounds the two seconds.
  EXPECT_NE(printed.find("duration: 2."), std::string::npos) << printed;
  EXPECT_NE(printed.find("stream 0: video mpeg4 320x240\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("stream 1: audio mp2 44100 Hz 1 ch\n"), std::string::npos) << printed;
  // Bytes that are no film: an error, nothing printed.
  FakeFileSession junk(testsupport::RandomBytes(100000, 4), nullptr);
  // This one stream serves the three failing calls below, so a single length check at the end
  // covers them all.
  out = open_memstream(&text, &len);
  EXPECT_LT(media_probe_session(&junk, "/c/x.mkv", 100000, out), 0);
  EXPECT_LT(media_probe_session(nullptr, "/c/x.mkv", 100000, out), 0);
  // A film whose header never comes: the cancel ends the wait.
  FakeFileSession waiting(bytes, nullptr);
  waiting.m_bHeaderComplete = false;
  std::atomic<bool> cancel{false};
  // The probe blocks this thread while it waits for the header, so the cancel has to come from
  // another one.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
  });
  EXPECT_LT(media_probe_session(&waiting, "/c/x.mkv", static_cast<long long>(bytes.size()), out, &cancel), 0);
  canceller.join();
  std::fclose(out);
  EXPECT_EQ(len, 0u);
  // open_memstream allocates a buffer even when nothing was written, and the caller frees it.
  std::free(text);
}

// A film whose bytes are a playlist naming a local file: read from disk the playlist plays it,
// read from peers it opens nothing.
TEST_F(MediaInputTest, FilmBytesCannotMakeTheDemuxerOpenOtherFiles) {
  const std::string segment = testsupport::MakeFilm(m_home, "segment.ts", 1);
  if (segment.empty()) GTEST_SKIP() << "the ffmpeg program is needed to make the test films";
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
  const std::string local = m_home + "/list.m3u8";
  ASSERT_TRUE(testsupport::WriteFileBytes(local, Bytes(playlist.begin(), playlist.end())));
  // Shows that the playlist itself works, so an empty result below comes from reading it as a
  // film.
  EXPECT_GT(DemuxLocal(local).size(), 10u);  // the local form does play

  const std::string url = Serve(Bytes(playlist.begin(), playlist.end()), "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567.unkonwn");
  AVFormatContext* ic = nullptr;
  std::vector<PacketInfo> got;
  // Both outcomes are allowed, a refused open or an open that yields no packets; what counts is
  // that nothing is read from the segment.
  if (media_open_input(&ic, url.c_str(), nullptr, nullptr) == 0) {
    got = DemuxAll(ic);
    media_close_input(&ic);
  }
  EXPECT_TRUE(got.empty()) << got.size() << " packets read from a file the film named";
}

TEST_F(MediaInputTest, UnknownSinkFailsAndFreesTheCallersContext) {
  // Allocated by the caller, yet the failed open must free it and null the pointer, as
  // avformat_open_input does.
  AVFormatContext* ic = avformat_alloc_context();
  EXPECT_LT(media_open_input(&ic, "vxfilm:///x/a.mkv//999999", nullptr, nullptr), 0);
  EXPECT_EQ(ic, nullptr);
  ic = nullptr;
  // This link has no sink number at all, and the context starts as null.
  EXPECT_LT(media_open_input(&ic, "vxfilm:///x/a.mkv", nullptr, nullptr), 0);
  EXPECT_EQ(ic, nullptr);
  EXPECT_LT(media_open_input(nullptr, "vxfilm:///x/a.mkv//1", nullptr, nullptr), 0);
  // Closing accepts a null argument and, on the next line, a pointer to a null context.
  media_close_input(nullptr);
  media_close_input(&ic);
}

TEST_F(MediaInputTest, BytesThatAreNoFilmFailAndFreeTheReader) {
  const std::string url = Serve(testsupport::RandomBytes(600000, 11), "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567.unkonwn");
  AVFormatContext* ic = nullptr;
  EXPECT_LT(media_open_input(&ic, url.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(ic, nullptr);
  // Only the fixture's reference is left, so the failed open gave back the one its reader took.
  EXPECT_EQ(m_sink->GetRefCount(), 1);
}

TEST_F(MediaInputTest, StopWhileWaitingForTheHeaderFailsTheOpen) {
  const std::string url = Serve(testsupport::RandomBytes(1000, 12), "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567.mkv");
  // Set after Serve, which creates the session, and before the opener starts, so the open cannot
  // get past the header.
  m_session->m_bHeaderComplete = false;
  int ret = 0;
  AVFormatContext* ic = nullptr;
  std::thread opener([&] { ret = media_open_input(&ic, url.c_str(), nullptr, nullptr); });
  // Gives the opener time to reach its wait before the stop flag is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  m_sink->SetStopCurReadTask(1);
  opener.join();
  // ret is read only after the join. It started at 0, so a negative value must come from the open.
  EXPECT_LT(ret, 0);
  EXPECT_EQ(ic, nullptr);
}

}  // namespace
