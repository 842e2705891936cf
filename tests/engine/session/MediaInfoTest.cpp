// Media index locator: hand-built headers for each container and files made by ffmpeg.
#include "engine/session/MediaInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}
void PutLe(Bytes& b, size_t at, uint64_t v, int n) {
  if (b.size() < at + n) b.resize(at + n);
  for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void PutBytes(Bytes& b, size_t at, const void* p, size_t n) {
  if (b.size() < at + n) b.resize(at + n);
  std::memcpy(b.data() + at, p, n);
}

Bytes MakeRm(uint32_t avgBitRate, uint32_t durationMs, uint32_t indexOffset) {
  Bytes b(512, 0);
  PutBytes(b, 0, ".RMF", 4);
  PutBe32(b, 4, 18);  // header object size: properties follow at 18
  PutBytes(b, 18, "PROP", 4);
  PutBe32(b, 18 + 14, avgBitRate);
  PutBe32(b, 18 + 30, durationMs);
  PutBe32(b, 18 + 38, indexOffset);
  return b;
}

const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFilePropsGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kBitrateGuid[16] = {0xCE, 0x75, 0xF8, 0x7B, 0x8D, 0x46, 0xD1, 0x11,
                                  0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2};
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Header object with file properties (duration, flags) and one stream bit-rate object with two
// records, then the data object of dataSize bytes.
Bytes MakeAsf(bool seekable, uint64_t dataSize) {
  Bytes b;
  const size_t fp = 30, fpSize = 104, sb = fp + fpSize, sbSize = 26 + 12;
  const size_t h = sb + sbSize;
  PutBytes(b, 0, kHeaderGuid, 16);
  PutLe(b, 16, h, 8);
  PutLe(b, 24, 2, 4);
  PutBytes(b, fp, kFilePropsGuid, 16);
  PutLe(b, fp + 16, fpSize, 8);
  PutLe(b, fp + 64, 60ull * 10000000, 8);
  PutLe(b, fp + 88, seekable ? 0x2 : 0x1, 4);
  PutBytes(b, sb, kBitrateGuid, 16);
  PutLe(b, sb + 16, sbSize, 8);
  PutLe(b, sb + 24, 2, 2);
  PutLe(b, sb + 26 + 2, 400000, 4);
  PutLe(b, sb + 32 + 2, 64000, 4);
  PutBytes(b, h, kDataGuid, 16);
  PutLe(b, h + 16, dataSize, 8);
  b.resize(h + 64);
  return b;
}

TEST(MediaInfoTest, HandBuiltHeaders) {
  uint32_t rate = 7, duration = 0;
  // RealMedia: 800000 bit/s -> 100000 + 5120.
  Bytes rm = MakeRm(800000, 95000, 123456789);
  EXPECT_EQ(CMediaInfo::GetRmIndexOffsetAndRate(rm.data(), rm.size(), rate, duration), 123456789u);
  EXPECT_EQ(rate, 105120u);
  EXPECT_EQ(duration, 95u);
  // A properties object cut off by the buffer is absent.
  rate = 7;
  EXPECT_EQ(CMediaInfo::GetRmIndexOffsetAndRate(rm.data(), 50, rate, duration), 0u);
  EXPECT_EQ(rate, 7u);

  // ASF: (400000 + 64000) / 8 + 5120; the index follows the data object.
  Bytes asf = MakeAsf(true, 5000000);
  const uint64_t h = 30 + 104 + 38;
  EXPECT_EQ(CMediaInfo::GetAsfIndexOffsetAndRate(asf.data(), asf.size(), 10000000, rate, duration), h + 5000000);
  EXPECT_EQ(rate, 63120u);
  EXPECT_EQ(duration, 60u);
  // Not seekable: a byte rate but no index. Index past the file: none.
  Bytes asf2 = MakeAsf(false, 5000000);
  rate = 0;
  EXPECT_EQ(CMediaInfo::GetAsfIndexOffsetAndRate(asf2.data(), asf2.size(), 10000000, rate, duration), 0u);
  EXPECT_EQ(rate, 63120u);
  EXPECT_EQ(CMediaInfo::GetAsfIndexOffsetAndRate(asf.data(), asf.size(), h + 5000000, rate, duration), 0u);

  // MP3 frame headers.
  struct {
    Bytes head;
    bool ok;
    uint32_t rate;
  } mp3[] = {
      {{0x00, 0xFF, 0xFB, 0x90, 0x00}, true, 16384},  // MPEG-1 Layer III 128 kbit/s
      {{0xFF, 0xF3, 0x80, 0x00}, true, 8192},         // MPEG-2 Layer III 64 kbit/s
      {{0xFF, 0xFD, 0x90, 0x00}, false, 1},           // Layer II
      {{0xFF, 0xFB, 0xF0, 0x00}, false, 1},           // forbidden bit-rate index
      {{0x12, 0x34, 0x56, 0x78}, false, 1},           // no sync
  };
  for (auto& c : mp3) {
    rate = 1;
    EXPECT_EQ(CMediaInfo::GetMp3Rate(c.head.data(), c.head.size(), 1000000, rate), c.ok);
    EXPECT_EQ(rate, c.rate);
  }

  // Matroska without a SeekHead: no index; no Info: the default rate.
  Bytes mkv;
  PutBe32(mkv, 0, 0x1A45DFA3);
  PutBe32(mkv, 40, 0x1F43B675);
  mkv.resize(400);
  rate = 0;
  EXPECT_EQ(CMediaInfo::GetMkvIndexOffsetAndRate(mkv.data(), mkv.size(), 1 << 30, rate), 0u);
  EXPECT_EQ(rate, 102400u);

  // MP4 whose moov follows mdat keeps 102400.
  Bytes mp4;
  PutBe32(mp4, 0, 16);
  PutBytes(mp4, 4, "ftypisom", 8);
  PutBe32(mp4, 16, 1000000);
  PutBytes(mp4, 20, "mdat", 4);
  mp4.resize(4096);
  rate = 0;
  EXPECT_EQ(CMediaInfo::GetMp4IndexOffsetAndRate(mp4.data(), mp4.size(), 2000000, rate, duration), 0u);
  EXPECT_EQ(rate, 102400u);

  // Data that is not FLV keeps 81920.
  uint32_t scriptEnd = 0;
  bool video = false, audio = false;
  rate = 0;
  EXPECT_EQ(CMediaInfo::GetFlvIndexOffsetAndRate(mkv.data(), mkv.size(), 1000, rate, duration, scriptEnd, video, audio),
            0u);
  EXPECT_EQ(rate, 81920u);
}

class MediaInfoFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "ffmpeg is not installed: media fixtures cannot be made";
    char tmpl[] = "/tmp/vexo_mediainfo_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }
  // Makes a 2-second test film with the given output options; returns its bytes.
  Bytes Make(const std::string& name, const std::string& opts) {
    const std::string path = m_dir + "/" + name;
    const std::string cmd =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=2:size=160x120:rate=25 " + opts + " -y " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static uint32_t Block0Len(const Bytes& b) { return b.size() < 262144 ? b.size() : 262144; }
  std::string m_dir;
};

TEST_F(MediaInfoFfmpegTest, MatroskaIndexPointsAtCues) {
  Bytes f = Make("a.mkv", "-c:v mpeg4 -g 10");
  ASSERT_GT(f.size(), 1000u);
  uint32_t rate = 0;
  const uint64_t off = CMediaInfo::GetMkvIndexOffsetAndRate(f.data(), Block0Len(f), f.size(), rate);
  ASSERT_GT(off, 0u);
  ASSERT_LT(off + 4, f.size());
  uint32_t id = 0;
  CMediaInfo::GetByteByMem(id, f.data() + off);
  EXPECT_EQ(id, 0x1C53BB6Bu) << "index offset " << off << " is not a Cues element";
  // Duration 2000 ms: size / 2 + 5120.
  EXPECT_EQ(rate, uint32_t(f.size() / 2 + 5120));
}

TEST_F(MediaInfoFfmpegTest, Mp4RateFromMovieHeader) {
  Bytes f = Make("a.mp4", "-c:v mpeg4 -g 10 -movflags +faststart");
  uint32_t rate = 0, duration = 0;
  EXPECT_EQ(CMediaInfo::GetMp4IndexOffsetAndRate(f.data(), Block0Len(f), f.size(), rate, duration), 0u);
  EXPECT_EQ(duration, 2u);
  EXPECT_EQ(rate, uint32_t(f.size() / 2 + 1024));
}

TEST_F(MediaInfoFfmpegTest, FlvRateFromMetadata) {
  Bytes f = Make("a.flv", "-c:v flv");
  uint32_t rate = 0, duration = 0, scriptEnd = 0;
  bool video = false, audio = true;
  EXPECT_EQ(
      CMediaInfo::GetFlvIndexOffsetAndRate(f.data(), Block0Len(f), f.size(), rate, duration, scriptEnd, video, audio),
      0u);
  EXPECT_TRUE(video);
  EXPECT_FALSE(audio);
  EXPECT_EQ(duration, 2u);
  // filesize / duration, both from the metadata (ffmpeg writes the final file size back).
  EXPECT_NEAR(double(rate), double(f.size()) / 2.0, 1.0);
}

}  // namespace
