#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>
#include <memory>

#include "ViewTestSupport.h"
#include "ui/view/Application.h"
#include "ui/view/Button.h"
#include "ui/view/Screen.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/private/Host.h"
#include "ui/view/private/ImageImpl.h"

namespace ui {
namespace {

using uitest::ViewTest;

// A view turned a quarter clockwise over the whole portrait window, as the player's display and
// panels are, with a red mark at its own top-left and a blue button at its own right end.
class TurnedScene {
 public:
  explicit TurnedScene(Window& w) {
    const Rect s = Screen::main().bounds();
    stage = View::make<View>(Rect(0, 0, s.height(), s.width()));
    stage->setCenter({s.midX(), s.midY()});
    stage->setTransform(AffineTransform::rotation(M_PI / 2));
    stage->setBackgroundColor(Color::black());
    auto mark = View::make<View>(Rect(0, 0, 40, 30));
    mark->setBackgroundColor(Color::red());
    stage->addSubview(mark);
    button = View::make<Button>(Rect(s.height() - 80, 250, 60, 40));
    button->setBackgroundColor(Color::blue());
    button->addAction(ControlEventTouchUpInside, [this](Control&) { ++taps; });
    stage->addSubview(button);
    w.addSubview(stage);
  }
  std::shared_ptr<View> stage;
  std::shared_ptr<Button> button;
  int taps = 0;
};

bool reddish(uint32_t px) { return ((px >> 16) & 0xff) > 200 && ((px >> 8) & 0xff) < 60 && (px & 0xff) < 60; }

class OrientationTest : public ViewTest {
 protected:
  void TearDown() override {
    Application::shared().setStatusBarOrientation(InterfaceOrientation::Portrait);
    ViewTest::TearDown();
  }
};

// Held in landscape, the screen is 480 x 320 as the person sees it: screenshots come turned, so
// a view turned by the same quarter stands upright in them (its top-left at the picture's
// top-left), the status bar runs along the turned top, and points go both ways between the
// picture and the windows' portrait coordinates.
TEST_F(OrientationTest, HeldInLandscapeTheScreenAndItsPicturesTurn) {
  Application& app = Application::shared();
  app.setStatusBarClock([] { return std::string("12:00"); });
  app.launch();
  auto w = showWindow();
  TurnedScene scene(*w);
  app.setStatusBarHidden(true);
  EXPECT_EQ(app.statusBarOrientation(), InterfaceOrientation::Portrait);
  EXPECT_FALSE(reddish(Screen::main().snapshot().pixel(10, 10))) << "upright, the mark lies at the right edge";

  app.setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(Screen::main().shownSize(), (Size{480, 320}));
  const Image shot = Screen::main().snapshot();
  ASSERT_EQ(shot.pixelWidth(), 960);
  ASSERT_EQ(shot.pixelHeight(), 640);
  EXPECT_TRUE(reddish(shot.pixel(10, 10)));
  EXPECT_TRUE(reddish(shot.pixel(70, 50)));
  EXPECT_FALSE(reddish(shot.pixel(90, 10)));
  EXPECT_FALSE(reddish(shot.pixel(10, 70)));
  EXPECT_EQ(Screen::main().portraitSnapshot().pixelWidth(), 640);
  for (const Point p : {Point{0, 0}, Point{100, 30}, Point{479, 319}}) {
    const Point back = Screen::main().toShown(Screen::main().fromShown(p));
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
  }
  // The picture's top-left is the portrait screen's top-right.
  EXPECT_EQ(Screen::main().fromShown({0, 0}), (Point{320, 0}));

  app.setStatusBarHidden(false);
  EXPECT_EQ(app.statusBarFrame(), Rect(300, 0, 20, 480));
  const Image withBar = Screen::main().snapshot();
  // The bar's light grey fills the picture's top 20 points, over the mark.
  const uint32_t bar = withBar.pixel(300, 4);
  EXPECT_GT(bar & 0xff, 150u);
  EXPECT_FALSE(reddish(withBar.pixel(10, 10)));
  EXPECT_TRUE(reddish(withBar.pixel(10, 50)));

  app.setStatusBarOrientation(InterfaceOrientation::Portrait);
  EXPECT_EQ(app.statusBarFrame(), Rect(0, 0, 320, 20));
  EXPECT_EQ(Screen::main().snapshot().pixelWidth(), 640);
}

// The desktop window stands for the phone: it takes the turned screen's shape, shows the turned
// picture, and a click lands on the view drawn under it.
TEST_F(OrientationTest, TheDesktopWindowTurnsWithThePhoneAndTakesClicksWhereViewsShow) {
  auto w = showWindow();
  TurnedScene scene(*w);
  Application& app = Application::shared();
  app.setStatusBarHidden(true);
  Host::showScreenWindow();
  QWidget* desktop = Host::screenWindowForTest();
  ASSERT_NE(desktop, nullptr);
  const double zoom = desktop->width() / 320.0;
  EXPECT_EQ(desktop->height(), static_cast<int>(std::lround(480 * zoom)));

  app.setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(desktop->width(), static_cast<int>(std::lround(480 * zoom)));
  EXPECT_EQ(desktop->height(), static_cast<int>(std::lround(320 * zoom)));
  const QImage shown = desktop->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const Image expected = Screen::main().snapshot().scaledToPixels(shown.width(), shown.height());
  EXPECT_LT(imageDifference(makeImage(shown, 1), expected.scaledToPixels(shown.width(), shown.height()), 40), 0.02);

  // A click where the button shows taps it.
  const Point at = Screen::main().toShown(ViewFinder::screenCenter(*scene.button));
  const QPointF local(at.x * zoom, at.y * zoom);
  QMouseEvent down(QEvent::MouseButtonPress, local, desktop->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, local, desktop->mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(desktop, &down);
  QCoreApplication::sendEvent(desktop, &up);
  EventInjector::pump();
  EXPECT_EQ(scene.taps, 1);

  app.setStatusBarOrientation(InterfaceOrientation::Portrait);
  EXPECT_EQ(desktop->width(), static_cast<int>(std::lround(320 * zoom)));
  Host::closeScreenWindowForTest();
}

}  // namespace
}  // namespace ui
