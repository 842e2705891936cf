#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ViewTestSupport.h"
#include "ui/AtomicFile.h"
#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/Screen.h"
#include "ui/view/private/ImageImpl.h"
#include "ui/view/private/Renderer.h"

namespace ui {
namespace {

using uitest::ViewTest;

class RenderTest : public ViewTest {
 protected:
  // Labels in two scripts, a picture made in code, rounded corners with a border, a turned
  // view and a half-transparent one.
  void buildScene() {
    auto w = showWindow();
    w->setBackgroundColor(Color::rgb255(245, 245, 245));
    auto title = View::make<Label>(Rect(10, 30, 300, 24));
    title->setText("热播电影 Hot Films 2013");
    title->setFont(Font::named("Helvetica-Bold", 18));
    title->setTextAlignment(TextAlignment::Center);
    title->setBackgroundColor(Color::clear());
    w->addSubview(title);
    auto body = View::make<Label>(Rect(10, 60, 300, 60));
    body->setNumberOfLines(0);
    body->setLineBreakMode(LineBreakMode::WordWrap);
    body->setFont(Font::system(13));
    body->setText("目前没有该视频的相关资源提供,请稍候. Long Latin words wrap too.");
    w->addSubview(body);
    const Image dot = drawImage({20, 20}, 2, false, [](DrawingContext& c) {
      c.setFillColor(Color::rgb255(210, 0, 16));
      c.fillEllipse(Rect(0, 0, 20, 20));
    });
    auto pic = View::make<ImageView>(Rect(20, 140, 60, 40));
    pic->setImage(dot);
    pic->setContentMode(ContentMode::ScaleAspectFit);
    pic->setBackgroundColor(Color::white());
    pic->setCornerRadius(6);
    pic->setBorderWidth(2);
    pic->setBorderColor(Color::rgb255(208, 207, 207));
    pic->setClipsToBounds(true);
    w->addSubview(pic);
    auto turned = View::make<Label>(Rect(120, 150, 120, 30));
    turned->setText("旋转 turned");
    turned->setTransform(AffineTransform::rotation(M_PI / 6));
    turned->setBackgroundColor(Color::rgb255(0, 183, 4));
    turned->setTextColor(Color::white());
    w->addSubview(turned);
    auto faded = View::make<Button>(Rect(20, 220, 280, 44), ButtonType::RoundedRect);
    faded->setTitle("注  销");
    faded->setAlpha(0.6);
    w->addSubview(faded);
  }
};

TEST_F(RenderTest, TheSameSceneRendersToTheSamePngTwice) {
  buildScene();
  const Image first = Screen::main().snapshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(first.pixelWidth(), 640);
  EXPECT_EQ(first.pixelHeight(), 960);
  const auto a = first.pngData();
  const auto b = Screen::main().snapshot().pngData();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // A rebuilt scene (new views, same values) gives the same picture too.
  window_.reset();
  buildScene();
  EXPECT_EQ(*Screen::main().snapshot().pngData(), *a);
  // Something actually drew: the red dot sits inside the picture view.
  const Point dotCentre{50, 160};
  const uint32_t px = first.pixel(static_cast<int>(dotCentre.x * 2), static_cast<int>(dotCentre.y * 2));
  EXPECT_GT((px >> 16) & 0xff, 180u);
  EXPECT_LT((px >> 8) & 0xff, 60u);
  if (const char* out = std::getenv("VEXO_TEST_SCREENSHOT")) first.writePNG(out);
}

// The window's repaint draws into the picture it drew last time: every repaint shows the scene
// as it is now, whatever the last one showed or the pixel ratio its user set, and a repaint of an
// unchanged scene gives the screenshot's pixels.
TEST_F(RenderTest, ARepaintIntoTheLastPictureShowsTheSceneAsItIsNow) {
  buildScene();
  const double scale = Screen::main().scale();
  QImage canvas;
  Renderer::renderScreenInto(canvas, scale);
  const Image snapshot = Screen::main().snapshot();
  const QImage* shot = qimageOf(snapshot);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(canvas, shot->convertToFormat(canvas.format()));

  const uchar* pixels = canvas.constBits();
  canvas.setDevicePixelRatio(scale / 1.5);  // as the desktop window leaves it
  auto cover = View::make<View>(Rect(0, 0, 320, 100));
  cover->setBackgroundColor(Color::blue());
  window_->addSubview(cover);
  Renderer::renderScreenInto(canvas, scale);
  EXPECT_EQ(canvas.constBits(), pixels) << "the picture was made anew";
  EXPECT_EQ(canvas.width(), 640);
  EXPECT_EQ(canvas.pixel(300, 100), qRgb(0, 0, 255));  // covered, at full scale
  cover->removeFromSuperview();
  Renderer::renderScreenInto(canvas, scale);
  EXPECT_EQ(canvas, shot->convertToFormat(canvas.format()));
}

TEST_F(RenderTest, MixedChineseAndLatinTextMeasuresTheSameEveryTime) {
  const std::string text = "热播电影 Hot Films 2013";
  const Font f = Font::named("Helvetica-Bold", 13);
  const Size one = f.sizeOf(text);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(f.sizeOf(text), one);
  // Whole points, wide enough for every glyph and not absurdly so.
  EXPECT_EQ(one.width, std::ceil(one.width));
  EXPECT_GT(one.width, f.sizeOf("热播电影").width + f.sizeOf("Hot Films 2013").width - 1);
  EXPECT_LT(one.width, 13 * text.size());
  // The same measure from a fresh face lookup and at another scale of drawing.
  EXPECT_EQ(Font::named("Helvetica-Bold", 13).sizeOf(text), one);
  // Wrapping: each line fits the width, the lines add up in whole line heights.
  const Size wrapped = Font::system(13).sizeOf(text + text + text, {120, 0}, LineBreakMode::WordWrap);
  EXPECT_LE(wrapped.width, 120);
  const double lh = Font::system(13).lineHeight();
  EXPECT_NEAR(wrapped.height, std::ceil(lh * std::round(wrapped.height / lh)), 1);
  EXPECT_GE(wrapped.height, 3 * lh - 1);
  // A height limit cuts at whole lines.
  const Size cut = Font::system(13).sizeOf(text + text + text, {120, lh * 2 + 1}, LineBreakMode::TailTruncation);
  EXPECT_EQ(cut.height, std::ceil(2 * lh));
  // The values themselves are stable between runs: the bundled face at fixed metrics.
  EXPECT_EQ(one, (Size{std::ceil(f.widthOf(text)), std::ceil(f.lineHeight())}));
}

TEST_F(RenderTest, AnimationsShowTheirMiddleOnTheClockAndSettleAtTheEnd) {
  auto w = showWindow();
  auto box = View::make<View>(Rect(0, 0, 100, 100));
  box->setBackgroundColor(Color::black());
  w->addSubview(box);
  bool finished = false;
  View::animate(
      1.0, 0, AnimationOptions{AnimationCurve::Linear},
      [&] {
        box->setFrame(Rect(200, 0, 100, 100));
        box->setAlpha(0.5);
      },
      [&](bool f) { finished = f; });
  // The model changes at once; what is shown moves on the clock.
  EXPECT_EQ(box->frame().x(), 200);
  EXPECT_EQ(box->presentationFrame().x(), 0);
  EventInjector::advance(0.5, 0.5);
  EXPECT_NEAR(box->presentationFrame().x(), 100, 1);
  EXPECT_NEAR(box->presentationAlpha(), 0.75, 0.01);
  EXPECT_FALSE(finished);
  EventInjector::advance(0.6, 0.6);
  EXPECT_TRUE(finished);
  EXPECT_EQ(box->presentationFrame().x(), 200);
  EXPECT_FALSE(box->hasAnimations());

  // A newer animation of the same property takes over from where the old one is on screen.
  bool firstDone = true, secondDone = false;
  View::animate(
      1.0,
      [&] {
        box->setCenter({50, 50});
      },
      [&](bool f) { firstDone = f; });
  EventInjector::advance(0.5, 0.5);
  const double mid = box->presentationCenter().x;
  View::animate(
      1.0,
      [&] {
        box->setCenter({250, 50});
      },
      [&](bool f) { secondDone = f; });
  EventInjector::pump();
  EXPECT_FALSE(firstDone);
  EXPECT_NEAR(box->presentationCenter().x, mid, 1e-6);
  EventInjector::advance(1.1);
  EXPECT_TRUE(secondDone);
  // Nothing to animate: the completion still runs, on the next turn.
  bool empty = false;
  View::animate(
      0.3, [] {}, [&](bool f) { empty = f; });
  EXPECT_FALSE(empty);
  EventInjector::pump();
  EXPECT_TRUE(empty);
}

TEST_F(RenderTest, AResetDropsAnimationsWhoseCompletionHoldsTheLastOfAnAnimatedView) {
  auto w = showWindow();
  // The inner view is held only by the outer animation's completion, and animates itself:
  // dropping that completion destroys a view the animator still lists.
  auto inner = View::make<View>(Rect(0, 0, 10, 10));
  View::animate(
      1.0, [&] { inner->setAlpha(0.2); }, [](bool) {});
  auto box = View::make<View>(Rect(0, 0, 100, 100));
  w->addSubview(box);
  View::animate(
      1.0, [&] { box->setAlpha(0.5); }, [inner](bool) { (void)inner; });
  inner.reset();
  EventInjector::advance(0.2, 0.2);
  Application::shared().resetForTest();
  EXPECT_FALSE(box->hasAnimations());
}

}  // namespace
}  // namespace ui
