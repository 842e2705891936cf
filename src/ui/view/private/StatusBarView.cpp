/*
 * Builds the status bar window, paints the bar in it and moves it to the edge that is the top for
 * each orientation. The bar reads its style, clock text and network indicator from the Application
 * at every draw. A slow timer keeps the clock current, and a display link runs only for the
 * spinner. For a turned screen the window takes a strip along the matching edge, and the bar
 * inside is rotated to fill it.
 */
#include "ui/view/private/StatusBarView.h"

#include <cmath>

#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/Screen.h"
#include "ui/view/private/RedrawLink.h"

namespace ui {

namespace {

class StatusBarView : public View {
 public:
  using View::View;
  // Stopping the link with false is possible here because that path needs no weak pointer to the
  // view, which can no longer be locked during destruction.
  ~StatusBarView() override {
    if (clockTimer_) clockTimer_->invalidate();
    keepRedrawing(*this, spinLink_, false);
  }

  void didMoveToWindow() override {
    // The clock moves on by itself; twice a minute is enough to follow it.
    if (window() && !clockTimer_) {
      // The timer holds the view weakly, so it doesn't keep the bar alive. It is made once and
      // goes on if the bar leaves its window.
      std::weak_ptr<Responder> weak = weak_from_this();
      clockTimer_ = RunLoop::scheduleTimer(30, true, [weak](Timer& t) {
        if (auto self = std::static_pointer_cast<View>(weak.lock())) self->setNeedsDisplay();
        else t.invalidate();
      });
    }
  }

  void draw(DrawingContext& c, const Rect& rect) override {
    Application& app = Application::shared();
    const StatusBarStyle style = app.statusBarStyle();
    const bool dark = style != StatusBarStyle::Default;
    if (style == StatusBarStyle::Default) {
      c.drawLinearGradient({{0, Color::gray(0.93)}, {1, Color::gray(0.72)}}, {0, 0}, {0, rect.height()});
    } else {
      c.setFillColor(Color::black().withAlpha(style == StatusBarStyle::BlackTranslucent ? 0.5 : 1));
      c.fillRect(rect);
    }
    const Color ink = dark ? Color::white() : Color::black();
    const Font font = Font::boldSystem(12);
    // Signal bars and the carrier.
    c.setFillColor(ink);
    for (int i = 0; i < 5; ++i) c.fillEllipse(Rect(5 + i * 6, 7, 5, 5));
    c.drawText("vexo", Point{38, 3}, font, ink);
    double x = 38 + font.widthOf("vexo") + 6;
    // Drawing itself starts and stops the link: while it runs, each frame brings a draw, and the
    // first one that finds the indicator off removes it.
    keepRedrawing(*this, spinLink_, app.isNetworkActivityIndicatorVisible() && window());
    if (app.isNetworkActivityIndicatorVisible()) {
      // A small spinner: twelve spokes, the bright one turning once a second.
      const double cx = x + 6, cy = 10;
      // Twelve steps of 83 ms make 996 ms, close to one second per turn.
      const int lit = static_cast<int>((RunLoop::nowMs() / 83) % 12);
      c.setLineWidth(1.5);
      for (int i = 0; i < 12; ++i) {
        // Spoke 0 points up, and with y growing downwards the spokes follow clockwise, 30 degrees
        // apart.
        const double a = i * M_PI / 6 - M_PI / 2;
        // The lit spoke gets 0.25 + 0.75 = 1, the others 0.25 + 0.225 = 0.475.
        c.setStrokeColor(ink.withAlpha(0.25 + 0.75 * (((i - lit + 12) % 12) == 0 ? 1 : 0.3)));
        c.beginPath();
        c.moveTo(cx + 3 * std::cos(a), cy + 3 * std::sin(a));
        c.lineTo(cx + 6 * std::cos(a), cy + 6 * std::sin(a));
        c.strokePath();
      }
    }
    const std::string clock = app.statusBarClockText();
    const double w = font.widthOf(clock);
    c.drawText(clock, Point{(rect.width() - w) / 2, 3}, font, ink);
    // Battery.
    const Rect body(rect.width() - 30, 6, 22, 9);
    c.setStrokeColor(ink);
    c.setLineWidth(1);
    c.strokeRect(body);
    c.fillRect(Rect(body.maxX(), 8.5, 2, 4));
    // The inner bar has a fixed size, so the battery is drawn full.
    c.fillRect(body.insetBy(2, 2));
  }

 private:
  std::shared_ptr<Timer> clockTimer_;
  uint64_t spinLink_ = 0;
};

}  // namespace

constexpr double kBarHeight = 20;

// Window and bar both have interaction switched off, as the bar only displays.
std::shared_ptr<Window> makeStatusBarWindow() {
  auto w = std::make_shared<Window>(Rect(0, 0, Screen::main().bounds().width(), kBarHeight));
  w->setWindowLevel(kWindowLevelStatusBar);
  w->setUserInteractionEnabled(false);
  w->setBackgroundColor(Color::clear());
  auto bar = View::make<StatusBarView>(Rect(0, 0, Screen::main().bounds().width(), kBarHeight));
  bar->setUserInteractionEnabled(false);
  w->addSubview(bar);
  return w;
}

// The screen's bounds are used unturned: on 320 by 480, LandscapeRight gives the strip (300, 0,
// 20, 480) and PortraitUpsideDown gives (0, 460, 320, 20).
Rect statusBarFrameFor(InterfaceOrientation orientation) {
  const Rect s = Screen::main().bounds();
  switch (orientation) {
    case InterfaceOrientation::LandscapeRight: return Rect(s.maxX() - kBarHeight, 0, kBarHeight, s.height());
    case InterfaceOrientation::LandscapeLeft: return Rect(0, 0, kBarHeight, s.height());
    case InterfaceOrientation::PortraitUpsideDown: return Rect(0, s.maxY() - kBarHeight, s.width(), kBarHeight);
    case InterfaceOrientation::Portrait: break;
  }
  return Rect(0, 0, s.width(), kBarHeight);
}

// Expects the bar to be the window's first subview; a window without subviews is only moved.
void placeStatusBarWindow(Window& window, InterfaceOrientation orientation) {
  const Rect frame = statusBarFrameFor(orientation);
  window.setFrame(frame);
  if (window.subviews().empty()) return;
  const ViewPtr& bar = window.subviews().front();
  // The bar keeps its own shape, as long as the turned top, and turns the way the screen did.
  const bool sideways =
      orientation == InterfaceOrientation::LandscapeRight || orientation == InterfaceOrientation::LandscapeLeft;
  double turn = 0;
  if (orientation == InterfaceOrientation::LandscapeRight) turn = M_PI / 2;
  if (orientation == InterfaceOrientation::LandscapeLeft) turn = -M_PI / 2;
  if (orientation == InterfaceOrientation::PortraitUpsideDown) turn = M_PI;
  // The old turn is cleared before the new size is set. For a 20 by 480 strip the bar becomes 480
  // by 20, centred at (10, 240), and the quarter turn then makes it cover the strip exactly.
  bar->setTransform(AffineTransform::identity());
  bar->setBounds(Rect(0, 0, sideways ? frame.height() : frame.width(), kBarHeight));
  bar->setCenter({frame.width() / 2, frame.height() / 2});
  bar->setTransform(AffineTransform::rotation(turn));
}

}  // namespace ui
