// Plays a live channel from the built-in RTMP server with real players: the channel's source
// client pulls nginx's RTMP module (fed by an ffmpeg publisher) into the store, and ffmpeg,
// ffprobe, rtmpdump and a scripted player play rtmp://127.0.0.1:PORT/live/<hash> from it,
// from the first block and after the window trimmed the start of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "LiveChannelDouble.h"
#include "LiveTestSupport.h"
#include "ScriptedPlayer.h"

namespace {

using livetest::Bytes;
using livetest::kFfmpeg;
using livetest::kFfprobe;
using livetest::kRtmpdump;

const char kHash[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// nginx, its publisher, and a source channel on a live thread pulling from it, served by
// the built-in server on a work thread.
class ServeFromSource : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!livetest::HaveNginxRtmp() || !livetest::HaveProgram(kFfmpeg) || !livetest::HaveProgram(kFfprobe)) {
      GTEST_SKIP() << "nginx with its RTMP module, ffmpeg or ffprobe is not installed";
    }
  }
  // Starts everything; the publisher runs at readRate x real time; the store takes the
  // given settings before the source is connected.
  void Start(const std::string& readRate, int bitrateKB, int bufSeconds, int blockKB, bool useMeasured) {
    nginx = std::make_unique<livetest::NginxRtmp>("127.0.0.11", std::string(VEXO_RTMP_DOUBLES) + "/nginx-rtmp.conf.in");
    ASSERT_TRUE(nginx->ok()) << nginx->ErrorLog();
    auto args = livetest::PublisherArgs(readRate);
    for (const char* a : {"-f", "flv"}) args.push_back(a);
    args.push_back(nginx->Url("/live/test"));
    publisher = std::make_unique<livetest::Child>(args, nginx->dir().file("publisher.log"));
    live = std::make_unique<livetest::LiveThreadDouble>();
    channel = new livetest::LiveChannelDouble(kHash, live.get());
    live->AddChannel(channel);
    registry.Add(channel);
    livetest::RunOn(live.get(), [&] {
      channel->store.SetLiveSessionInfo(bitrateKB, bufSeconds, blockKB, 4, false, useMeasured);
      channel->StartSource(nginx->Url("/live/test"));
    });
    work = std::make_unique<livetest::ServerThreadDouble>(&registry);
    ASSERT_NE(0, work->port());
    url = "rtmp://127.0.0.1:" + std::to_string(work->port()) + "/live/" + kHash;
  }
  void TearDown() override {
    work.reset();
    live.reset();
    if (channel) channel->Release();
    publisher.reset();
    nginx.reset();
  }

  // ffmpeg copies seconds of stream from the server into an FLV file; its exit code.
  int CopyWithFfmpeg(int seconds, const std::string& out, std::string& log) {
    return livetest::RunProgram({kFfmpeg, "-hide_banner", "-v", "error", "-i", url, "-t", std::to_string(seconds), "-c",
                                 "copy", "-f", "flv", "-y", out},
                                log, scratch.path());
  }

  struct Probe {
    int video = 0, audio = 0;
    bool monotonic = true;
    double first = -1, last = -1;
  };
  // Every packet of the file: counts per stream, and whether each stream's times rise.
  Probe ProbeFile(const std::string& path) {
    Probe p;
    std::string out;
    livetest::RunProgram(
        {kFfprobe, "-v", "error", "-show_entries", "packet=codec_type,dts_time", "-of", "csv=p=0", path}, out,
        scratch.path());
    std::istringstream in(out);
    std::string line;
    double lastV = -1e18, lastA = -1e18;
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      const std::string kind = line.substr(0, comma);
      const double t = std::atof(line.c_str() + comma + 1);
      double& last = kind == "video" ? lastV : lastA;
      if (t < last) p.monotonic = false;
      last = t;
      if (kind == "video") {
        ++p.video;
        if (p.first < 0) p.first = t;
        p.last = t;
      } else if (kind == "audio") {
        ++p.audio;
      }
    }
    return p;
  }
  // rtmpdump saves ms of the live stream from the server; what its file holds.
  Probe DumpWithRtmpdump(int ms) {
    const std::string dump = scratch.file("dump.flv");
    livetest::Child rd({kRtmpdump, "-q", "--live", "-r", url, "-o", dump}, scratch.file("rtmpdump.log"));
    rd.Wait(ms);  // plays until stopped
    rd.Stop();
    return ProbeFile(dump);
  }

  // Frames ffmpeg decodes from the file, and everything it printed.
  int DecodedVideoFrames(const std::string& path, std::string& output) {
    livetest::RunProgram({kFfprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", path},
                         output, scratch.path());
    // The count is the last line; errors come before it.
    const size_t end = output.find_last_not_of('\n');
    if (end == std::string::npos) return -1;
    const size_t begin = output.rfind('\n', end);
    return std::atoi(output.c_str() + (begin == std::string::npos ? 0 : begin + 1));
  }

  // What a fresh player reads from the server within ms after play: every message must
  // parse with no memory of an earlier chunk stream state.
  struct Played {
    int video = 0, keyFrames = 0, audio = 0;
    bool metaBeforeMedia = false, headerFirst = false, framed = true, steps40 = true;
    // The first key frame of the blocks (the header carries the stream's first one).
    uint32_t startTs = 0;
  };
  Played PlayScripted(int ms) {
    Played r;
    livetest::ScriptedPlayer player("127.0.0.1", work->port());
    EXPECT_TRUE(player.Handshake());
    player.Connect();
    player.CreateStream(2);
    player.Play(kHash);
    player.ReadUntil([](const CRtmpPacket& m) { return livetest::StatusCode(m) == "NetStream.Play.Start"; });
    auto msgs = player.ReadFor(ms);
    r.framed = !player.reader.bad();
    bool media = false, sawVideo = false;
    int64_t lastTs = -1;
    for (const auto& mp : msgs) {
      const CRtmpPacket& m = *mp;
      if (livetest::CommandName(m) == "onMetaData" && !media) r.metaBeforeMedia = true;
      if (m.GetMessageType() == RTMP_MSG_AUDIO) {
        media = true;
        ++r.audio;
      }
      if (m.GetMessageType() != RTMP_MSG_VIDEO) continue;
      media = true;
      const bool coded = m.GetRawLength() > 1 && m.GetRawBufferU8(1) == 1;
      if (!sawVideo) r.headerFirst = !coded;  // the AVC sequence header comes first
      sawVideo = true;
      if (!coded) continue;
      ++r.video;
      if (livetest::IsVideoKeyFrame(m) && ++r.keyFrames == 2) r.startTs = m.GetTimeStamp();
      if (r.keyFrames >= 2) {
        // From the blocks' first key frame on, 25 fps: 40 ms between coded pictures.
        if (lastTs >= 0 && (m.GetTimeStamp() - lastTs < 39 || m.GetTimeStamp() - lastTs > 41)) r.steps40 = false;
        lastTs = m.GetTimeStamp();
      }
    }
    return r;
  }

  // ffmpeg copies seconds of stream: every packet in order, every picture decodes.
  void CheckFfmpegCopy(int seconds, int minVideo, int minAudio) {
    std::string out;
    const std::string flv = scratch.file("copy" + std::to_string(seconds) + ".flv");
    ASSERT_EQ(0, CopyWithFfmpeg(seconds, flv, out)) << out;
    const Probe p = ProbeFile(flv);
    EXPECT_TRUE(p.monotonic);
    EXPECT_GE(p.video, minVideo);
    EXPECT_GE(p.audio, minAudio);
    std::string errors;
    EXPECT_EQ(p.video, DecodedVideoFrames(flv, errors)) << errors;
  }
  // A scripted player for a second: framed, the codec header first, pictures 40 ms apart
  // from the blocks' first key frame.
  Played CheckScripted() {
    const Played s = PlayScripted(1000);
    EXPECT_TRUE(s.framed);
    EXPECT_TRUE(s.headerFirst);
    EXPECT_TRUE(s.steps40);
    EXPECT_GE(s.video, 25);
    EXPECT_GE(s.keyFrames, 2);
    return s;
  }

  std::unique_ptr<livetest::NginxRtmp> nginx;
  std::unique_ptr<livetest::Child> publisher;
  livetest::RegistryDouble registry;
  std::unique_ptr<livetest::LiveThreadDouble> live;
  livetest::LiveChannelDouble* channel = nullptr;
  std::unique_ptr<livetest::ServerThreadDouble> work;
  std::string url;
  livetest::TempDir scratch;
};

TEST_F(ServeFromSource, PlayersStartAtTheFirstBlock) {
  // 16 KB blocks (a few tenths of a second of this stream) and a 300 s window; the
  // stream arrives at twice real time.
  Start("2", 80, 300, 16, false);
  ASSERT_TRUE(channel->WaitFor([&] { return channel->completeBlocks >= 6; }, 20000)) << nginx->ErrorLog();
  const uint64_t base = channel->baseId;

  // ffprobe finds both streams.
  std::string out;
  ASSERT_EQ(0,
            livetest::RunProgram({kFfprobe, "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", url},
                                 out, scratch.path()))
      << out;
  EXPECT_NE(std::string::npos, out.find("h264")) << out;
  EXPECT_NE(std::string::npos, out.find("aac")) << out;

  // ffmpeg copies 3 s from the start of the store.
  CheckFfmpegCopy(3, 50, 80);

  // A scripted player: metadata, then the codec header, then blocks from the window's
  // start, every message framed and timed right.
  const Played s = CheckScripted();
  EXPECT_TRUE(s.metaBeforeMedia);
  EXPECT_LT(s.startTs, 4000u);              // the stream's first seconds
  EXPECT_EQ(base, channel->baseId.load());  // nothing trimmed: the players began at the first block
  EXPECT_LE(channel->completeBlocks.load(), 300u);

  // rtmpdump saves the live stream; stopped after 2 s, its file decodes.
  if (livetest::HaveProgram(kRtmpdump)) {
    const Probe d = DumpWithRtmpdump(2000);
    EXPECT_TRUE(d.monotonic);
    EXPECT_GE(d.video, 40) << livetest::ReadFile(scratch.file("rtmpdump.log"));
    EXPECT_GE(d.audio, 40);
  }
}

TEST_F(ServeFromSource, PlayersStartInTheWindowAfterTrimming) {
  // The stream arrives at 6 x real time into a window of a few seconds: 16 KB blocks,
  // keep 5 + margin 18 blocks.
  Start("6", 30, 0, 16, false);
  ASSERT_TRUE(channel->WaitFor([&] { return channel->headerReady.load(); }, 20000)) << nginx->ErrorLog();
  const uint64_t firstBase = channel->baseId;
  ASSERT_TRUE(channel->WaitFor([&] { return channel->baseId > firstBase + 30; }, 30000));
  EXPECT_LE(channel->completeBlocks.load(), 23u);  // the store holds its window

  CheckFfmpegCopy(4, 80, 0);

  // The blocks begin at a key frame far past the stream's start.
  const Played s = CheckScripted();
  EXPECT_GT(s.startTs, 10000u);

  if (livetest::HaveProgram(kRtmpdump)) {
    const Probe d = DumpWithRtmpdump(2000);
    EXPECT_TRUE(d.monotonic);
    EXPECT_GE(d.video, 40) << livetest::ReadFile(scratch.file("rtmpdump.log"));
  }
  EXPECT_LE(channel->completeBlocks.load(), 23u);
}

}  // namespace
