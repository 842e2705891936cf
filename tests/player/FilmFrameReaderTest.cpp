// The decoding path without a clock: every picture of a film comes out once, in order, at the
// film's own size; films without pictures and names of other kinds are refused; the converter
// refuses a picture of another size.
#include <gtest/gtest.h>

#include <cmath>

#include "PlayerTestSupport.h"
#include "player/FilmFrameReader.h"
#include "player/RgbConverter.h"

namespace {

class FilmFrameReaderTest : public playertest::PlayerTest {};

TEST_F(FilmFrameReaderTest, EveryPictureOnceInOrder) {
  playertest::FilmSpec spec{"r.mkv", 2};
  spec.size = "322x182";  // a width whose RGB rows need padding
  const std::string film = playertest::MakeFilm(Work(), spec);
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  FilmFrameReader reader;
  ASSERT_EQ(reader.Open(film), 0);
  const RgbImage* image = nullptr;
  double pts = 0, last = -1;
  int count = 0, ret = 0;
  while ((ret = reader.Next(&image, &pts)) > 0) {
    ASSERT_EQ(image->width(), 322);
    ASSERT_EQ(image->height(), 182);
    EXPECT_GT(pts, last);
    last = pts;
    ++count;
  }
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(count, 50);
  EXPECT_NEAR(last, 1.96, 0.05);
  // The end stays the end.
  EXPECT_EQ(reader.Next(&image, &pts), 0);
}

TEST_F(FilmFrameReaderTest, RefusedInputs) {
  const std::string sound = playertest::MakeFilm(Work(), {"s.mp4", 1, ""});
  if (sound.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {sound, AVERROR_STREAM_NOT_FOUND},
      {"", AVERROR(EINVAL)},
      {"concat:" + sound + "|" + sound, AVERROR(EPROTONOSUPPORT)},
      {Work() + "/missing.mp4", AVERROR(ENOENT)},
  };
  for (const Case& c : cases) {
    FilmFrameReader reader;
    EXPECT_EQ(reader.Open(c.name), c.error) << c.name;
    const RgbImage* image = nullptr;
    double pts = 0;
    EXPECT_LT(reader.Next(&image, &pts), 0) << c.name;
  }
}

TEST(RgbConverterTest, RefusesAPictureOfAnotherSize) {
  AVFrame* frame = av_frame_alloc();
  frame->width = 16;
  frame->height = 8;
  frame->format = AV_PIX_FMT_YUV420P;
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  RgbConverter converter;
  EXPECT_FALSE(converter.Convert(frame, RgbImage::Alloc(16, 9).get()));
  EXPECT_FALSE(converter.Convert(frame, nullptr));
  EXPECT_TRUE(converter.Convert(frame, RgbImage::Alloc(16, 8).get()));
  av_frame_free(&frame);
}

}  // namespace
