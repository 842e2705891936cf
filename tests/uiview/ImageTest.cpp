#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "ViewTestSupport.h"
#include "ui/AtomicFile.h"
#include "ui/Bundle.h"
#include "ui/Paths.h"
#include "ui/view/Button.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/Image.h"
#include "ui/view/ImageView.h"
#include "ui/view/Screen.h"

namespace ui {
namespace {

using uitest::ViewTest;

class ImageTest : public ViewTest {
 protected:
  static Data corpus(const char* name) {
    return *AtomicFile::read(sourceDir() + "/../fuzz/corpus/uiview_image/" + name);
  }
};

TEST_F(ImageTest, DecodesPngJpegAndGifAndRefusesTheRest) {
  for (const char* name : {"red.png", "test.jpg", "blue.gif"}) {
    const Image img = Image::fromData(corpus(name));
    ASSERT_TRUE(img) << name;
    EXPECT_GT(img.pixelWidth(), 0);
    EXPECT_EQ(img.scale(), 1);
  }
  const uint32_t red = Image::fromData(corpus("red.png")).pixel(1, 1);
  EXPECT_GT((red >> 16) & 0xff, 240u);
  EXPECT_LT(red & 0xffff, 0x1010u);
  const std::string junk = "<html>not a picture</html>";
  EXPECT_FALSE(Image::fromData(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()));
  EXPECT_FALSE(Image::fromData(Data{}));
  // A PNG header claiming 100000 x 100000 pixels is refused before any pixel is made.
  Data huge = corpus("red.png");
  const uint32_t side = 100000;
  for (int k = 0; k < 4; ++k) {
    huge[16 + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
    huge[20 + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
  }
  EXPECT_FALSE(Image::fromData(huge));
}

TEST_F(ImageTest, BundleLookupsPreferRetinaFilesAndFramesCopyTheirPixels) {
  const std::string res = home_ + "/resources";
  ASSERT_TRUE(Paths::createFolder(res));
  const Image red = drawImage({10, 4}, 1, true, [](DrawingContext& c) {
    c.setFillColor(Color::red());
    c.fillRect(Rect(0, 0, 10, 4));
  });
  const Image blue = drawImage({10, 4}, 2, true, [](DrawingContext& c) {
    c.setFillColor(Color::blue());
    c.fillRect(Rect(0, 0, 10, 4));
  });
  ASSERT_TRUE(red.writePNG(res + "/tb_hot.png"));
  ASSERT_TRUE(blue.writePNG(res + "/tb_hot@2x.png"));
  ASSERT_TRUE(red.writePNG(res + "/plain.png"));
  Bundle::main().setResourcePathForTest(res);
  const Image named = Image::named("tb_hot.png");
  ASSERT_TRUE(named);
  EXPECT_EQ(named.scale(), 2);
  EXPECT_EQ(named.size(), (Size{10, 4}));
  EXPECT_TRUE(Image::named("tb_hot").sameAs(Image::named("tb_hot")) || Image::named("tb_hot").samePixels(named));
  EXPECT_EQ(Image::fromBundle("plain", "png").scale(), 1);
  EXPECT_FALSE(Image::named("../../etc/passwd"));
  EXPECT_FALSE(Image::named("missing.png"));
  Bundle::main().setResourcePathForTest("");

  // A decoded RGB frame: the decoder may reuse its buffer at once.
  uint8_t frame[2 * 8 * 3] = {0};
  for (int i = 0; i < 8; ++i) frame[i * 3] = 255;  // the first row red, in an 8-pixel stride of 2 pixels
  const Image f = Image::fromRGB24(2, 2, 8 * 3 / 2 + 4, frame);
  ASSERT_TRUE(f);
  std::fill(std::begin(frame), std::end(frame), 0);
  EXPECT_EQ(f.pixel(0, 0), 0xffff0000u);
  EXPECT_FALSE(Image::fromRGB24(2, 2, 5, frame));  // rows shorter than the width
  EXPECT_FALSE(Image::fromRGB24(-1, 2, 6, frame));
}

// A picture read from an "@2x" file is drawn once at its own size however it is drawn: as the
// pattern of a view of its size, as a tiled fill, in an image view. The picture is 20 x 10
// points with a blue top-left quarter; a copy at half size would show blue in the other quarters.
TEST_F(ImageTest, APictureFromARetinaFileIsDrawnOnceAtItsSizeEveryWay) {
  const std::string res = home_ + "/resources";
  ASSERT_TRUE(Paths::createFolder(res));
  const Image marked = drawImage({20, 10}, 2, true, [](DrawingContext& c) {
    c.setFillColor(Color::red());
    c.fillRect(Rect(0, 0, 20, 10));
    c.setFillColor(Color::blue());
    c.fillRect(Rect(0, 0, 10, 5));
  });
  ASSERT_TRUE(marked.writePNG(res + "/mark@2x.png"));
  Bundle::main().setResourcePathForTest(res);
  struct Loaded {
    const char* how;
    Image image;
  };
  const Loaded loads[] = {{"named", Image::named("mark")},
                          {"bundle file", Image::fromBundle("mark", "png")},
                          {"file", Image::fromFile(res + "/mark@2x.png")}};
  Bundle::main().setResourcePathForTest("");
  auto w = showWindow();
  for (const Loaded& l : loads) {
    SCOPED_TRACE(l.how);
    ASSERT_TRUE(l.image);
    EXPECT_EQ(l.image.size(), (Size{20, 10}));
    auto pattern = View::make<View>(Rect(0, 0, 20, 10));
    pattern->setBackgroundColor(Color::patternImage(l.image));
    auto shown = View::make<ImageView>(Rect(40, 0, 40, 30));
    shown->setContentMode(ContentMode::TopLeft);
    shown->setImage(l.image);
    w->addSubview(pattern);
    w->addSubview(shown);
    const Image tiled =
        drawImage({40, 20}, 2, true, [&](DrawingContext& c) { c.drawTiledImage(l.image, Rect(0, 0, 40, 20)); });
    const Image shot = Screen::main().snapshot();
    pattern->removeFromSuperview();
    shown->removeFromSuperview();
    // Pixels at 2x: blue only in the top-left quarter of each copy.
    const auto blue = [](uint32_t px) { return (px & 0xff) > 200 && ((px >> 16) & 0xff) < 60; };
    for (int x0 : {0, 80}) {
      EXPECT_TRUE(blue(shot.pixel(x0 + 5, 5)));
      EXPECT_FALSE(blue(shot.pixel(x0 + 25, 5))) << "a second copy beside the first at " << x0;
      EXPECT_FALSE(blue(shot.pixel(x0 + 5, 15))) << "a second copy under the first at " << x0;
      EXPECT_FALSE(blue(shot.pixel(x0 + 25, 15)));
    }
    // A pattern asked for repeats every 20 points, no sooner.
    EXPECT_TRUE(blue(tiled.pixel(5, 5)));
    EXPECT_FALSE(blue(tiled.pixel(25, 5)));
    EXPECT_TRUE(blue(tiled.pixel(45, 5)));
    EXPECT_TRUE(blue(tiled.pixel(45, 25)));
  }
}

TEST_F(ImageTest, StretchableImagesKeepTheirCapsWhenDrawnLarger) {
  // 21 x 9 points: a 10-point red cap each side of a blue middle point.
  const Image src = drawImage({21, 9}, 1, true, [](DrawingContext& c) {
    c.setFillColor(Color::red());
    c.fillRect(Rect(0, 0, 21, 9));
    c.setFillColor(Color::blue());
    c.fillRect(Rect(10, 0, 1, 9));
  });
  const Image caps = src.stretchable(10, 0);
  EXPECT_EQ(caps.capInsets(), (EdgeInsets{0, 10, 0, 10}));
  const Image out = drawImage({100, 9}, 1, true, [&](DrawingContext& c) { c.drawImage(caps, Rect(0, 0, 100, 9)); });
  EXPECT_EQ(out.pixel(5, 4), 0xffff0000u);
  EXPECT_EQ(out.pixel(50, 4), 0xff0000ffu);
  EXPECT_EQ(out.pixel(95, 4), 0xffff0000u);
}

TEST_F(ImageTest, BadgeOutlineFromArcsFillsStrokesAndShines) {
  // The drawn badge: four arcs, filled red, a white edge, a clipped gradient shine.
  const Image badge = drawImage({17, 17}, 2, false, [](DrawingContext& c) {
    const Rect r(0, 0, 17, 17);
    const double m = std::min(r.maxX(), r.maxY()), inset = 0.15 * m;
    const double left = r.minX() + inset, right = r.maxX() - inset, top = r.minY() + inset, bottom = r.maxY() - inset;
    const double radius = 0.4 * std::min(right, bottom);
    auto outline = [&] {
      c.beginPath();
      c.addArc(right - radius, top + radius, radius, 3 * M_PI / 2, 0, false);
      c.addArc(right - radius, bottom - radius, radius, 0, M_PI / 2, false);
      c.addArc(left + radius, bottom - radius, radius, M_PI / 2, M_PI, false);
      c.addArc(left + radius, top + radius, radius, M_PI, 3 * M_PI / 2, false);
      c.closePath();
    };
    c.save();
    outline();
    c.setFillColor(Color::rgb255(210, 0, 16));
    c.fillPath();
    c.restore();
    c.save();
    outline();
    c.setStrokeColor(Color::white());
    c.setLineWidth(1);
    c.strokePath();
    c.restore();
    c.save();
    outline();
    c.clip();
    c.drawLinearGradient({{0, Color::gray(0.92, 1)}, {0.5, Color::gray(0.82, 0.1)}}, {0, 0}, {0, r.maxY()});
    c.restore();
  });
  // Corners outside the outline stay clear; the lower middle is the red fill.
  EXPECT_EQ(badge.pixel(0, 0) >> 24, 0u);
  const uint32_t mid = badge.pixel(17, 24);
  EXPECT_EQ(mid >> 24, 0xffu);
  EXPECT_GT((mid >> 16) & 0xff, 190u);
  EXPECT_LT((mid >> 8) & 0xff, 40u);
  // The shine lightens the top half.
  const uint32_t high = badge.pixel(17, 8);
  EXPECT_GT((high >> 8) & 0xff, 100u);
}

}  // namespace
}  // namespace ui
