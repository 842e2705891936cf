// The remuxer over generated films: 30 s segments of a 60 s Matroska and FLV film start on
// key frames, are valid MP4 and together carry every packet of the source; the results for
// each failure; a write refusal is a failure; a stop request ends the run at the next video
// key frame of a film still arriving; one run at a time; an HTTP input that stops sending
// ends the run at the read time-out, and the run says why its input ended.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "RemuxTestSupport.h"
#include "media/FileSessionSink.h"
#include "media/MediaTestSupport.h"
#include "media/VxFilmFile.h"
#include "media/remux/Remuxer.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using remuxtest::Packet;
using remuxtest::ReadPackets;

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The source's packets as a set of (type, size, crc): noise makes every packet distinct.
std::set<Packet> AsSet(const std::vector<Packet>& packets) { return {packets.begin(), packets.end()}; }

class RemuxerTest : public mediatest::MediaTest {
 protected:
  std::string Out(const std::string& name) { return m_home + "/tmp/" + name; }
};

class SegmentTest : public RemuxerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SegmentTest, ThirtySecondSegmentsStartOnKeyFramesAndCarryEveryPacket) {
  const std::string film = remuxtest::H264AacFilm(GetParam(), 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program with libx264 is needed to make the film";
  bool ok = false;
  const std::vector<Packet> source = ReadPackets(film, &ok);
  ASSERT_TRUE(ok);
  ASSERT_GT(source.size(), 2000u);

  std::set<Packet> covered;
  for (int start : {0, 30}) {
    SCOPED_TRACE(start);
    const std::string out = Out(std::to_string(start) + ".mp4");
    ASSERT_EQ(mkv2mp4(film.c_str(), out.c_str(), start, start + 30), 0);
    EXPECT_EQ(nTransTotalTime.load(), 60);
    EXPECT_EQ(bTransStopAutoFlag.load(), 1);
    EXPECT_EQ(GetVideoCodecIs264(), 1);
    EXPECT_EQ(GetMp4MutexFailReason(), 0);
    EXPECT_GE(GetTransCodecCurrentTime(), 29);
    EXPECT_GE(GetTransRealTime(), 28);

    const std::vector<Packet> seg = ReadPackets(out, &ok);
    EXPECT_TRUE(ok) << "the MP4 does not read to its end";
    const auto video = remuxtest::OfType(seg, AVMEDIA_TYPE_VIDEO);
    const auto audio = remuxtest::OfType(seg, AVMEDIA_TYPE_AUDIO);
    ASSERT_GT(video.size(), 700u);
    ASSERT_GT(audio.size(), 1000u);
    EXPECT_TRUE(video.front().flags & AV_PKT_FLAG_KEY) << "the segment does not start on a key frame";
    if (start == 0) {
      // The end-second rule stops on the first key frame after 30 s, and copies it.
      EXPECT_TRUE(video.back().flags & AV_PKT_FLAG_KEY);
      EXPECT_GE(video.back().pts_ms, 30000);
      EXPECT_LE(video.back().pts_ms, 32100);
    }
    const std::set<Packet> all = AsSet(source);
    for (const Packet& p : seg) EXPECT_TRUE(all.count(p)) << "a packet the source does not have";
    covered.insert(seg.begin(), seg.end());
  }
  // The segments overlap by the key frame's group of pictures; together they hold the source.
  EXPECT_EQ(covered.size(), AsSet(source).size());
  EXPECT_EQ(covered.size(), source.size());
}

INSTANTIATE_TEST_SUITE_P(Containers, SegmentTest, ::testing::Values("mkv", "flv"));

TEST_F(RemuxerTest, WholeFilmKeepsEveryPacketInOrder) {
  const std::string films[] = {remuxtest::H264AacFilm("mkv", 60), remuxtest::H264AacFilm("flv", 60),
                               // No B-frames: the first audio packet is written before the first video key frame.
                               remuxtest::CachedFilm("nobframes6.mkv", 6,
                                                     {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt",
                                                      "yuv420p", "-c:a", "aac", "-ar", "48000", "-shortest"})};
  for (const std::string& film : films) {
    if (film.empty()) GTEST_SKIP() << "the ffmpeg program with libx264 is needed";
    SCOPED_TRACE(film);
    ASSERT_EQ(mkv2mp4(film.c_str(), Out("whole.mp4").c_str(), 0, 0), 0);
    bool ok = false;
    const std::vector<Packet> whole = ReadPackets(Out("whole.mp4"), &ok);
    const std::vector<Packet> source = ReadPackets(film);
    EXPECT_TRUE(ok);
    for (int type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      const auto got = remuxtest::OfType(whole, type), want = remuxtest::OfType(source, type);
      ASSERT_EQ(got.size(), want.size()) << av_get_media_type_string(static_cast<AVMediaType>(type));
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].crc, want[i].crc) << i;
    }
  }
}

TEST_F(RemuxerTest, FailuresAnswerTheirResultsAndLeaveResetFigures) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  const std::string srt = m_home + "/tmp/s.srt";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n";
  const std::string subsOnly = remuxtest::CachedOutput("subs-only.mkv", {"-i", srt});
  const std::string flv1 =
      remuxtest::CachedOutput("flv1.flv", {"-f", "lavfi", "-i", "testsrc=d=2:s=160x120", "-c:v", "flv1", "-an"});
  const std::string junk = m_home + "/tmp/junk.mkv";
  ASSERT_TRUE(mediatest::WriteFileBytes(junk, mediatest::RandomBytes(100000, 3)));
  ASSERT_FALSE(subsOnly.empty());
  ASSERT_FALSE(flv1.empty());

  const struct {
    const char* what;
    std::string source, dest;
    int result;
  } cases[] = {
      {"source missing", m_home + "/none.mkv", Out("a.mp4"), -1},
      {"destination folder missing", film, m_home + "/no/such/folder/b.mp4", -1},
      {"not a media file", junk, Out("c.mp4"), -1},
      {"nothing to copy", subsOnly, Out("d.mp4"), kRemuxNoStream},
      {"codec the MP4 writer refuses", flv1, Out("e.mp4"), kRemuxStreamSetupFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful run first: the failing run starts from reset figures.
    ASSERT_EQ(mkv2mp4(film.c_str(), Out("ok.mp4").c_str(), 0, 2), 0);
    ASSERT_EQ(bTransStopAutoFlag.load(), 1);
    EXPECT_EQ(mkv2mp4(c.source.c_str(), c.dest.c_str(), 0, 0), c.result);
    EXPECT_EQ(bTransStopAutoFlag.load(), 0);
    EXPECT_EQ(GetTransCodecCurrentTime(), 0);
    EXPECT_EQ(GetTransRealTime(), 0);
    EXPECT_EQ(GetMp4MutexFailReason(), 0);
    if (c.result == -1 && c.source != film) {
      EXPECT_EQ(nTransTotalTime.load(), 0);
      EXPECT_EQ(GetVideoCodecIs264(), 1);
    }
  }
  // The FLV1 film's video decides the codec figure even though nothing was written.
  EXPECT_EQ(GetVideoCodecIs264(), 0);
}

TEST_F(RemuxerTest, AudioOnlyInputRunsToItsEndWhateverTheEndSecond) {
  const std::string film = remuxtest::CachedFilm("audio-only6.mkv", 6, {"-map", "1:a", "-c:a", "aac", "-b:a", "32k"});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  ASSERT_EQ(mkv2mp4(film.c_str(), Out("a.mp4").c_str(), 0, 2), 0);
  EXPECT_EQ(GetVideoCodecIs264(), 1);
  EXPECT_GE(GetTransCodecCurrentTime(), 5);
  bool ok = false;
  const auto packets = ReadPackets(Out("a.mp4"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(packets.size(), ReadPackets(film).size());
}

TEST_F(RemuxerTest, CoverPictureIsNotTakenForTheFilmsVideo) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  const std::string cover =
      remuxtest::CachedOutput("cover.png", {"-f", "lavfi", "-i", "color=s=640x480", "-frames:v", "1"});
  if (film.empty() || cover.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  const std::string withCover = remuxtest::CachedOutput(
      "with-cover.mkv", {"-i", film, "-attach", cover, "-metadata:s:t", "mimetype=image/png", "-c", "copy", "-t", "6"});
  ASSERT_FALSE(withCover.empty());
  ASSERT_EQ(mkv2mp4(withCover.c_str(), Out("c.mp4").c_str(), 0, 4), 0);
  EXPECT_EQ(GetVideoCodecIs264(), 1);
  AVFormatContext* ic = nullptr;
  ASSERT_EQ(avformat_open_input(&ic, Out("c.mp4").c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(ic->nb_streams, 2u);
  EXPECT_EQ(ic->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(ic->streams[0]->codecpar->width, 320);
  avformat_close_input(&ic);
}

TEST_F(RemuxerTest, WriteRefusalIsReportedAsAFailure) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  // Files of this process may not grow beyond 300 kB: the writer's refusal comes mid-run.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 300 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = mkv2mp4(film.c_str(), Out("full.mp4").c_str(), 0, 0);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, kRemuxWriteRefused);
  EXPECT_EQ(GetMp4MutexFailReason(), 1);
  EXPECT_EQ(bTransStopAutoFlag.load(), 0);
  EXPECT_LE(FileSize(Out("full.mp4")), 300 * 1024);
  EXPECT_GT(GetTransRealTime(), -1);
  // No trailer: the file has no index.
  AVFormatContext* ic = nullptr;
  EXPECT_LT(avformat_open_input(&ic, Out("full.mp4").c_str(), nullptr, nullptr), 0);
}

// A film arriving through the engine's reader: the run waits where the bytes end; a stop
// request then ends it at the next video key frame.
class ArrivingRemuxTest : public RemuxerTest {
 protected:
  void SetUp() override {
    RemuxerTest::SetUp();
    CVxFilmFile::SetTimingForTest(10, 2);
  }
  void TearDown() override {
    if (m_worker.joinable()) m_worker.join();
    if (m_sink) m_sink->Release();
    m_session.reset();
    CVxFilmFile::SetTimingForTest(1000, 100);
    RemuxerTest::TearDown();
  }
  std::string Serve(mediatest::Bytes data, size_t available) {
    m_sink = new CFileSessionSink();
    m_sink->SetCurFileSize(static_cast<long long>(data.size()));
    const uint64_t size = data.size();
    m_session = std::make_unique<remuxtest::ArrivingSession>(std::move(data), m_sink);
    m_session->m_available = available;
    m_session->m_tailStart = size > 65536 ? size - 65536 : 0;
    m_sink->AttachSession(m_session.get());
    return MakeVxFilmUrl(m_home + "/Library/Caches/film.mkv", m_sink->GetSinkId());
  }
  CFileSessionSink* m_sink = nullptr;
  std::unique_ptr<remuxtest::ArrivingSession> m_session;
  std::thread m_worker;
};

TEST_F(ArrivingRemuxTest, StopRequestEndsTheRunAtTheNextVideoKeyFrame) {
  const std::string film = remuxtest::H264AacFilm("mkv", 60);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  const mediatest::Bytes bytes = mediatest::ReadFileBytes(film);
  const std::string url = Serve(bytes, bytes.size() * 4 / 10);
  const std::string out = Out("stopped.mp4");
  std::atomic<int> result{1};
  m_worker = std::thread([&] { result = mkv2mp4(url.c_str(), out.c_str(), 0, 0); });

  // The run copies what has arrived and then waits for more.
  const int64_t stalledAt = remuxtest::WaitForStall(*m_session, 60);
  if (stalledAt < 0) m_session->m_available = bytes.size();  // let the run end before failing
  ASSERT_GE(stalledAt, 0) << "the run did not wait for the missing bytes";
  EXPECT_LT(stalledAt, 40000);
  EXPECT_TRUE(IsTranscodeRunning());
  // One run at a time.
  EXPECT_EQ(mkv2mp4(film.c_str(), Out("second.mp4").c_str(), 0, 0), kRemuxBusy);

  SigleToTranscodecThread(1);
  m_session->m_available = bytes.size();
  m_worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(bTransStopAutoFlag.load(), 1);

  bool ok = false;
  const auto video = remuxtest::OfType(ReadPackets(out, &ok), AVMEDIA_TYPE_VIDEO);
  const auto sourceVideo = remuxtest::OfType(ReadPackets(film), AVMEDIA_TYPE_VIDEO);
  EXPECT_TRUE(ok);
  ASSERT_FALSE(video.empty());
  ASSERT_LT(video.size(), sourceVideo.size());
  // A prefix of the source's video ending on the first key frame after the stall.
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_EQ(video[i].crc, sourceVideo[i].crc) << i;
  }
  EXPECT_TRUE(video.back().flags & AV_PKT_FLAG_KEY);
  const int64_t stopKey = sourceVideo[video.size() - 1].pts_ms;
  EXPECT_GE(stopKey, stalledAt - 500);
  for (const auto& p : sourceVideo) {
    if ((p.flags & AV_PKT_FLAG_KEY) && p.pts_ms > stalledAt + 500) {
      EXPECT_GE(p.pts_ms, stopKey);
    }
  }
}

// An HTTP server on 127.0.0.1 that answers every request with the whole film's length and then
// sends only its first `cut` bytes, keeping the connection open until it is destroyed: a film
// whose network source stalls part-way.
class StallingHttpServer {
 public:
  StallingHttpServer(std::string body, size_t cut) : m_body(std::move(body)), m_cut(cut) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 8) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~StallingHttpServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (int c : m_clients) close(c);
    if (m_fd >= 0) close(m_fd);
  }
  int Port() const { return m_port; }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) continue;
      m_clients.push_back(c);
      // The request's head, then the answer (a ranged request gets the film from its start too:
      // a demuxer reading this film as a stream asks for none).
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos && !m_stop) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) != 1) continue;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: " + std::to_string(m_body.size()) +
          "\r\n\r\n" + m_body.substr(0, m_cut);
      for (size_t sent = 0; sent < answer.size() && !m_stop;) {
        const ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
  }

  std::string m_body;
  size_t m_cut;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::vector<int> m_clients;  // held open: the stall
  std::thread m_thread;
};

TEST_F(RemuxerTest, NetworkInputThatStallsEndsAtTheReadTimeOutAndSaysSo) {
  const std::string film = remuxtest::H264AacFilm("mkv", 10);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program with libx264 is needed to make the film";
  const testsupport::Bytes bytes = mediatest::ReadFileBytes(film);
  ASSERT_FALSE(bytes.empty());
  const std::string body(bytes.begin(), bytes.end());
  const struct {
    const char* what;
    size_t cut;
    int result;
    int inputError;
    bool copiedSome, reachedTheEnd;
  } cases[] = {
      {"stalls half-way", body.size() / 2, 0, AVERROR(ETIMEDOUT), true, false},
      {"sends nothing of the film", 0, -1, AVERROR(ETIMEDOUT), false, false},
      {"sends it all", body.size(), 0, 0, true, true},
  };
  SetTranscodeNetworkTimeout(1000000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StallingHttpServer server(body, c.cut);
    ASSERT_NE(server.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/film.mkv";
    // Without the time-out the run would wait for ever: a minute at most, then it is aborted.
    std::atomic<bool> ended{false};
    std::thread guard([&ended] {
      for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!ended) AbortTranscode();
    });
    RemuxRunFigures figures;
    const int result = mkv2mp4_with_stop(url.c_str(), Out("net.mp4").c_str(), 0, 0, nullptr, &figures);
    ended = true;
    guard.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(figures.inputError, c.inputError);
    if (c.copiedSome) {
      EXPECT_EQ(figures.total, 10);
      EXPECT_GT(figures.current, 0);
      bool ok = false;
      const std::vector<Packet> copied = ReadPackets(Out("net.mp4"), &ok);
      EXPECT_TRUE(ok) << "the copy is not a finished MP4";
      EXPECT_FALSE(copied.empty());
    }
    if (c.copiedSome && !c.reachedTheEnd) {
      EXPECT_LT(figures.current, 9);
    }
    if (c.reachedTheEnd) {
      EXPECT_GE(figures.current, 9);
    }
  }
  SetTranscodeNetworkTimeout(0);
}

}  // namespace
