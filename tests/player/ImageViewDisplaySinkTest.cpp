// The decoding path's display on an ImageView: pictures arrive with their own row padding and
// come out pixel for pixel; fit/fill reach the view; a view gone or a null picture is harmless.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "PlayerTestSupport.h"
#include "player/ImageViewDisplaySink.h"
#include "ui/view/ImageView.h"

namespace {

class ImageViewDisplaySinkTest : public playertest::PlayerTest {};

// A picture whose pixel (x, y) is (x * 40, y * 60, 200).
std::shared_ptr<RgbImage> Gradient(int width, int height) {
  std::shared_ptr<RgbImage> image = RgbImage::Alloc(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = image->mutableData() + y * image->stride() + x * 3;
      p[0] = static_cast<uint8_t>(x * 40);
      p[1] = static_cast<uint8_t>(y * 60);
      p[2] = 200;
    }
  return image;
}

TEST_F(ImageViewDisplaySinkTest, PicturesReachTheViewPixelForPixel) {
  auto view = std::make_shared<ui::ImageView>();
  ImageViewDisplaySink sink(view);
  EXPECT_TRUE(std::isnan(sink.lastPts()));
  // An odd width: rows are padded to 64 bytes, wider than 3 x width.
  const std::shared_ptr<RgbImage> picture = Gradient(5, 3);
  ASSERT_GT(picture->stride(), 15);
  sink.ShowPicture(picture, 6.04);
  ASSERT_EQ(view->image().pixelWidth(), 5);
  ASSERT_EQ(view->image().pixelHeight(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint32_t px = view->image().pixel(x, y);
      EXPECT_EQ((px >> 16) & 0xff, static_cast<uint32_t>(x * 40)) << x << "," << y;
      EXPECT_EQ((px >> 8) & 0xff, static_cast<uint32_t>(y * 60)) << x << "," << y;
      EXPECT_EQ(px & 0xff, 200u) << x << "," << y;
    }
  EXPECT_DOUBLE_EQ(sink.lastPts(), 6.04);

  // A null picture leaves the last one.
  sink.ShowPicture(nullptr, 7);
  EXPECT_EQ(view->image().pixelWidth(), 5);
  EXPECT_DOUBLE_EQ(sink.lastPts(), 6.04);

  sink.SetContentMode(ContentMode::kScaleToFill);
  EXPECT_EQ(view->contentMode(), ui::ContentMode::ScaleToFill);
  sink.SetContentMode(ContentMode::kAspectFit);
  EXPECT_EQ(view->contentMode(), ui::ContentMode::ScaleAspectFit);

  // The view gone: every call is a no-op.
  view.reset();
  sink.ShowPicture(picture, 8);
  sink.ShowImageNamed("iPhone4Waiting.png");
  sink.SetContentMode(ContentMode::kScaleToFill);
  EXPECT_DOUBLE_EQ(sink.lastPts(), 6.04);
}

// A film played through MyPlayer onto the view: the view ends up holding a picture of the
// film's own size.
TEST_F(ImageViewDisplaySinkTest, FilmPlaysOntoTheView) {
  const std::string film = playertest::MakeFilm(Work(), {"v.mp4", 2});
  if (film.empty()) GTEST_SKIP() << "the ffmpeg program is needed";
  auto view = std::make_shared<ui::ImageView>();
  auto sink = std::make_shared<ImageViewDisplaySink>(view);
  playertest::PlayRun run;
  ASSERT_TRUE(run.Open(film, 0, "77001", sink));
  run.Run(12);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(view->image().pixelWidth(), 320);
  EXPECT_EQ(view->image().pixelHeight(), 240);
  EXPECT_GT(sink->lastPts(), 1.5);
}

}  // namespace
