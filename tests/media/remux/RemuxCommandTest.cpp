// vexo-remux's -ss and -t over the generated 60 s Matroska and FLV films (a key frame every 2 s,
// B-frames): the MP4 it writes shows the film from -ss on with its own clock at 0 there, holds
// the key frame at or before -ss, and ends with the first video key frame at or after -ss + -t.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "RemuxTestSupport.h"
#include "media/MediaTestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using remuxtest::Packet;

class RemuxCommandTest : public mediatest::MediaTest {};

// The source packet with the same bytes, or null.
const Packet* InSource(const std::vector<Packet>& source, const Packet& p) {
  for (const Packet& s : source)
    if (s.type == p.type && s.size == p.size && s.crc == p.crc) return &s;
  return nullptr;
}

// A media file's start (the earliest start of its streams) in milliseconds.
int64_t StartMs(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) != 0) return 0;
  const bool ok = avformat_find_stream_info(ic, nullptr) >= 0 && ic->start_time != AV_NOPTS_VALUE;
  const int64_t ms = ok ? ic->start_time / 1000 : 0;
  avformat_close_input(&ic);
  return ms;
}

TEST_F(RemuxCommandTest, ShowsTheFilmFromTheStartToTheKeyFrameAfterTheLength) {
#if !defined(VEXO_REMUX_BIN)
  GTEST_SKIP() << "vexo-remux is not part of this build";
#else
  const struct {
    int start, length;  // seconds; length 0: no -t
  } spans[] = {{2, 3}, {3, 2}, {0, 3}, {41, 0}};
  for (const char* ext : {"mkv", "flv"}) {
    const std::string film = remuxtest::H264AacFilm(ext, 60);
    if (film.empty()) GTEST_SKIP() << "the ffmpeg program with libx264 is needed to make the film";
    bool ok = false;
    const std::vector<Packet> source = remuxtest::OfType(remuxtest::ReadPackets(film, &ok), AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(ok);
    const int64_t filmStartMs = StartMs(film);
    for (const auto& s : spans) {
      SCOPED_TRACE(std::string(ext) + " -ss " + std::to_string(s.start) + " -t " + std::to_string(s.length));
      const std::string out = m_home + "/tmp/out.mp4";
      std::vector<std::string> cmd = {VEXO_REMUX_BIN, film, out, "-ss", std::to_string(s.start)};
      if (s.length) cmd.insert(cmd.end(), {"-t", std::to_string(s.length)});
      ASSERT_EQ(mediatest::RunProgram(cmd), 0);
      const std::vector<Packet> video = remuxtest::OfType(remuxtest::ReadPackets(out, &ok), AVMEDIA_TYPE_VIDEO);
      ASSERT_TRUE(ok);
      ASSERT_FALSE(video.empty());

      // Every packet is the film's, on a clock at 0 where the film is -ss seconds after its own
      // start (the first time of any of its streams), within a frame (the MP4 writer may place a
      // track's first shown picture a few milliseconds off).
      const int64_t startMs = filmStartMs + s.start * 1000LL;
      int64_t firstFilm = INT64_MAX, lastFilm = INT64_MIN;
      for (const Packet& p : video) {
        const Packet* from = InSource(source, p);
        ASSERT_NE(from, nullptr) << "a packet at " << p.pts_ms << " ms is not the film's";
        EXPECT_NEAR(static_cast<double>(p.pts_ms), static_cast<double>(from->pts_ms - startMs), 40.0);
        firstFilm = std::min(firstFilm, from->pts_ms);
        lastFilm = std::max(lastFilm, from->pts_ms);
      }
      // The copy begins at the last key frame at or before -ss ...
      int64_t keyBefore = INT64_MIN, keyAfter = INT64_MAX, filmEnd = INT64_MIN;
      const int64_t endMs = startMs + s.length * 1000LL;
      for (const Packet& p : source) {
        filmEnd = std::max(filmEnd, p.pts_ms);
        if (!(p.flags & AV_PKT_FLAG_KEY)) continue;
        if (p.pts_ms <= startMs) keyBefore = std::max(keyBefore, p.pts_ms);
        if (s.length && p.pts_ms >= endMs) keyAfter = std::min(keyAfter, p.pts_ms);
      }
      // ... (a film whose key frame stands a few milliseconds after -ss may begin there)
      EXPECT_TRUE(firstFilm == keyBefore || (firstFilm > startMs && firstFilm - startMs < 100)) << firstFilm;
      // ... and ends with the first video key frame at or after -ss + -t, or with the film.
      if (s.length) EXPECT_EQ(lastFilm, keyAfter);
      else EXPECT_EQ(lastFilm, filmEnd);
      // What it shows starts at 0: the pictures before -ss are only kept for decoding.
      EXPECT_EQ(StartMs(out), 0);
    }
  }
#endif
}

}  // namespace
