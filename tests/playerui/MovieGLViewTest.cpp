#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "PlayeruiTestSupport.h"
#include "playerui/gl/GLProgram.h"
#include "playerui/gl/MovieFrames.h"
#include "playerui/gl/MovieGLRenderer.h"
#include "playerui/gl/MovieGLView.h"

namespace playeruitest {
namespace {

using namespace playerui;

FrameBytes bytes(std::vector<uint8_t> v) { return std::make_shared<const std::vector<uint8_t>>(std::move(v)); }

struct RGB {
  uint8_t r, g, b;
};

// A test card: four colour quadrants with a grey bar across the middle, every edge on an even
// pixel so that halving the chroma loses nothing inside the regions.
RGB cardPixel(int x, int y, int w, int h) {
  if (y >= h / 2 - 4 && y < h / 2 + 4) return {128, 128, 128};
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return {230, 30, 40};
  if (right && !bottom) return {20, 200, 60};
  if (!right && bottom) return {40, 60, 220};
  return {250, 250, 250};
}

// True within 3 pixels of a colour edge of the card, where linear filtering blends neighbours.
bool nearCardEdge(int x, int y, int w, int h) {
  auto near = [](int v, int edge) { return std::abs(v - edge) <= 3; };
  return near(x, w / 2) || near(y, h / 2 - 4) || near(y, h / 2 + 4) || near(y, h / 2);
}

std::shared_ptr<TVideoFrameRGB> cardAsRGB(int w, int h) {
  auto frame = std::make_shared<TVideoFrameRGB>();
  frame->width = w;
  frame->height = h;
  frame->linesize = w * 3;
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const RGB p = cardPixel(x, y, w, h);
      rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
  frame->rgb = bytes(std::move(rgb));
  return frame;
}

uint8_t toByte(double v) { return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v * 255)))); }

// The card in full-range planar YUV 4:2:0, the inverse of the renderer's conversion.
std::shared_ptr<TVideoFrameYUV> cardAsYUV(int w, int h) {
  auto frame = std::make_shared<TVideoFrameYUV>();
  frame->SetFrameWidth(w);
  frame->SetFrameheight(h);
  std::vector<uint8_t> y(w * h), u((w / 2) * (h / 2)), v((w / 2) * (h / 2));
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const RGB p = cardPixel(col, row, w, h);
      const double r = p.r / 255.0, g = p.g / 255.0, b = p.b / 255.0;
      const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
      y[row * w + col] = toByte(luma);
      if (row % 2 == 0 && col % 2 == 0 && col / 2 < w / 2 && row / 2 < h / 2) {
        u[(row / 2) * (w / 2) + col / 2] = toByte((b - luma) / 1.772 + 0.5);
        v[(row / 2) * (w / 2) + col / 2] = toByte((r - luma) / 1.402 + 0.5);
      }
    }
  frame->luma = bytes(std::move(y));
  frame->chromaB = bytes(std::move(u));
  frame->chromaR = bytes(std::move(v));
  return frame;
}

int channelDistance(uint32_t argb, RGB want) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return std::max({std::abs(r - want.r), std::abs(g - want.g), std::abs(b - want.b)});
}

class MovieGLViewTest : public PlayeruiTest {};

TEST_F(MovieGLViewTest, OrthographicMatrixIsColumnMajorWithZNegatedForTheUnitCube) {
  float m[16];
  mat4f_LoadOrtho(-1, 1, -1, 1, -1, 1, m);
  const float unit[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], unit[i]) << i;

  // A pixel-space projection: its corners land on the clip-space corners.
  mat4f_LoadOrtho(0, 640, 0, 480, 1, 11, m);
  auto apply = [&m](float x, float y, float z, int row) {
    return m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row];
  };
  EXPECT_FLOAT_EQ(apply(0, 0, -1, 0), -1);
  EXPECT_FLOAT_EQ(apply(640, 480, -1, 0), 1);
  EXPECT_FLOAT_EQ(apply(640, 480, -1, 1), 1);
  EXPECT_FLOAT_EQ(apply(0, 0, -1, 2), -1);  // the near plane
  EXPECT_FLOAT_EQ(apply(0, 0, -11, 2), 1);  // the far plane
}

TEST_F(MovieGLViewTest, VerticesFitOrFillTheFrameIntoTheBacking) {
  // 568 x 320 points at 2 pixels a point: a 1136 x 640 backing.
  auto view = TMovieGLView::create(ui::Rect(0, 0, 568, 320), 640, 360);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->backingWidth(), 1136);
  EXPECT_EQ(view->backingHeight(), 640);
  struct Case {
    ui::ContentMode mode;
    float w, h;
  };
  for (const Case& c : {Case{ui::ContentMode::ScaleAspectFit, 1.0f, 0.9984375f},
                        Case{ui::ContentMode::ScaleAspectFill, 1.0015649f, 1.0f},
                        Case{ui::ContentMode::ScaleToFill, 1.0015649f, 1.0f}}) {
    view->setContentMode(c.mode);
    const float* v = view->vertices();
    const float want[8] = {-c.w, -c.h, c.w, -c.h, -c.w, c.h, c.w, c.h};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[i], want[i], 1e-5) << static_cast<int>(c.mode) << " " << i;
  }
}

TEST_F(MovieGLViewTest, AKnownPictureDrawnThroughEitherRendererReadsBackAsDrawn) {
  constexpr int kW = 64, kH = 48;
  struct Case {
    const char* name;
    std::unique_ptr<TMovieGLRenderer> renderer;
    std::shared_ptr<TVideoFrame> frame;
    int tolerance;  // YUV rounding on the way in and out
  };
  Case cases[] = {{"rgb", std::make_unique<TMovieGLRenderer_RGB>(), cardAsRGB(kW, kH), 1},
                  {"yuv", std::make_unique<TMovieGLRenderer_YUV>(), cardAsYUV(kW, kH), 4}};
  for (Case& c : cases) {
    // Half-size points: the backing is exactly the frame's pixels.
    auto view = TMovieGLView::create(ui::Rect(0, 0, kW / 2, kH / 2), kW, kH, std::move(c.renderer));
    ASSERT_TRUE(view) << c.name;
    view->setContentMode(ui::ContentMode::ScaleAspectFit);
    view->render(c.frame.get());
    ASSERT_TRUE(view->hasFrame()) << c.name;
    const ui::Image& picture = view->presentedImage();
    ASSERT_EQ(picture.pixelWidth(), kW);
    ASSERT_EQ(picture.pixelHeight(), kH);
    int worst = 0, checked = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (nearCardEdge(x, y, kW, kH)) continue;
        worst = std::max(worst, channelDistance(picture.pixel(x, y), cardPixel(x, y, kW, kH)));
        ++checked;
      }
    EXPECT_GT(checked, kW * kH / 2) << c.name;
    EXPECT_LE(worst, c.tolerance) << c.name;

    // Redrawing without a frame keeps the uploaded picture.
    view->render(nullptr);
    EXPECT_TRUE(view->presentedImage().samePixels(picture)) << c.name;
  }
}

TEST_F(MovieGLViewTest, AspectFitLetterboxesAndNothingIsDrawnBeforeAFrame) {
  auto view = TMovieGLView::create(ui::Rect(0, 0, 32, 32), 64, 32);  // 64 x 64 pixels, a 2:1 frame
  ASSERT_TRUE(view);
  view->render(nullptr);
  EXPECT_FALSE(view->hasFrame());
  for (ui::Point p : {ui::Point{0, 0}, ui::Point{32, 32}, ui::Point{63, 63}})
    EXPECT_EQ(view->presentedImage().pixel(static_cast<int>(p.x), static_cast<int>(p.y)), 0xFF000000u);

  view->setContentMode(ui::ContentMode::ScaleAspectFit);
  view->render(cardAsYUV(64, 32).get());
  const ui::Image& picture = view->presentedImage();
  EXPECT_EQ(picture.pixel(32, 4), 0xFF000000u);                        // bar above
  EXPECT_EQ(picture.pixel(32, 59), 0xFF000000u);                       // bar below
  EXPECT_LE(channelDistance(picture.pixel(8, 20), {230, 30, 40}), 4);  // top-left quadrant, first row up
  EXPECT_LE(channelDistance(picture.pixel(56, 44), {250, 250, 250}), 4);

  // Filling the view crops the sides instead: no bars.
  view->setContentMode(ui::ContentMode::ScaleAspectFill);
  EXPECT_NE(view->presentedImage().pixel(32, 2), 0xFF000000u);
}

TEST_F(MovieGLViewTest, FramesWhoseBuffersAreShortOrOfAnotherKindAreRefused) {
  auto view = TMovieGLView::create(ui::Rect(0, 0, 16, 16), 641, 361);
  ASSERT_TRUE(view);
  // Odd sizes: the chroma planes are 320 x 180.
  auto odd = std::make_shared<TVideoFrameYUV>();
  odd->SetFrameWidth(641);
  odd->SetFrameheight(361);
  odd->luma = bytes(std::vector<uint8_t>(641 * 361, 16));
  odd->chromaB = bytes(std::vector<uint8_t>(320 * 180, 128));
  odd->chromaR = bytes(std::vector<uint8_t>(320 * 179, 128));  // one row short
  view->render(odd.get());
  EXPECT_FALSE(view->hasFrame());
  view->render(cardAsRGB(16, 16).get());  // the YUV renderer takes no RGB frame
  EXPECT_FALSE(view->hasFrame());
  odd->chromaR = odd->chromaB;
  view->render(odd.get());
  EXPECT_TRUE(view->hasFrame());

  auto rgbView = TMovieGLView::create(ui::Rect(0, 0, 16, 16), 4, 4, std::make_unique<TMovieGLRenderer_RGB>());
  ASSERT_TRUE(rgbView);
  auto padded = cardAsRGB(4, 4);
  padded->rgb = bytes(std::vector<uint8_t>(4 * 4 * 3 + 3));  // rows must be tightly packed
  rgbView->render(padded.get());
  EXPECT_FALSE(rgbView->hasFrame());
}

TEST_F(MovieGLViewTest, ALayoutPassResizesTheBackingToTheNewBounds) {
  auto view = TMovieGLView::create(ui::Rect(0, 0, 20, 10), 40, 20);
  ASSERT_TRUE(view);
  view->render(cardAsYUV(40, 20).get());
  view->setFrame(ui::Rect(0, 0, 50, 30));
  view->layoutIfNeeded();
  EXPECT_EQ(view->backingWidth(), 100);
  EXPECT_EQ(view->backingHeight(), 60);
  EXPECT_EQ(view->presentedImage().pixelWidth(), 100);
  // Still the frame, now fitted into the new backing (ScaleToFill fills: no black at the centre).
  EXPECT_NE(view->presentedImage().pixel(50, 30), 0xFF000000u);
}

// A renderer whose fragment shader does not compile.
class BrokenShaderRenderer : public TMovieGLRenderer_YUV {
 public:
  const char* fragmentShader() const override { return "void main() { gl_FragColor = undeclared; }"; }
};

TEST_F(MovieGLViewTest, ShadersThatDoNotCompileGiveNoShaderAndNoView) {
  EXPECT_FALSE(TMovieGLView::create(ui::Rect(0, 0, 16, 16), 8, 8, std::make_unique<BrokenShaderRenderer>()));
  // With a working view's context current: a bad source or a bad shader type gives 0.
  auto view = TMovieGLView::create(ui::Rect(0, 0, 16, 16), 8, 8);
  ASSERT_TRUE(view);
  view->render(nullptr);
  EXPECT_EQ(compileShader(GL_FRAGMENT_SHADER, "not a shader"), 0u);
  EXPECT_EQ(compileShader(GL_TEXTURE_2D, "void main() {}"), 0u);
  const GLuint good = compileShader(GL_VERTEX_SHADER, "void main() { gl_Position = vec4(0.0); }");
  EXPECT_NE(good, 0u);
  glDeleteShader(good);
  glGetError();  // the bad type left an error behind
}

TEST(MovieFramesTest, RecordsCarryTheirKindAndConvertToPictures) {
  EXPECT_EQ(TAudioFrame().type(), kMovieFrameTypeAudio);
  EXPECT_EQ(TArtworkFrame().type(), kMovieFrameTypeArtwork);
  EXPECT_EQ(TSubtitleFrame().type(), kMovieFrameTypeSubtitle);
  TVideoFrameRGB rgb;
  TVideoFrameYUV yuv;
  EXPECT_EQ(rgb.type(), kMovieFrameTypeVideo);
  EXPECT_EQ(rgb.format(), kVideoFrameFormatRGB);
  EXPECT_EQ(yuv.format(), kVideoFrameFormatYUV);

  // Rows linesize apart: padding at each row's end is skipped.
  rgb.width = 2;
  rgb.height = 2;
  rgb.linesize = 8;
  rgb.rgb = bytes({255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 255, 255, 255});
  ui::Image picture = rgb.asImage();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture.pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(picture.pixel(1, 0), 0xFF00FF00u);
  EXPECT_EQ(picture.pixel(0, 1), 0xFF0000FFu);
  EXPECT_EQ(picture.pixel(1, 1), 0xFFFFFFFFu);
  rgb.rgb = bytes(std::vector<uint8_t>(13));  // one byte short of the last row
  EXPECT_FALSE(rgb.asImage());
  rgb.rgb = nullptr;
  EXPECT_FALSE(rgb.asImage());

  TArtworkFrame art;
  const auto jpeg = ui::Image::filled(ui::Color::rgb(0, 0, 1), {8, 8}).jpegData(0.9);
  ASSERT_TRUE(jpeg);
  art.picture = bytes(std::vector<uint8_t>(jpeg->begin(), jpeg->end()));
  EXPECT_EQ(art.asImage().pixelWidth(), 8);
  const auto png = ui::Image::filled(ui::Color::rgb(0, 0, 1), {8, 8}).pngData();
  art.picture = bytes(std::vector<uint8_t>(png->begin(), png->end()));
  EXPECT_FALSE(art.asImage());  // not a JPEG
  art.picture = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00});
  EXPECT_FALSE(art.asImage());  // a JPEG that does not decode
}

}  // namespace
}  // namespace playeruitest
