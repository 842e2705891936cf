/*
 * Answers for the screen's size and pictures, and converts points between the fixed portrait
 * coordinates and the picture as the phone is held. Nothing is cached: size, scale and orientation
 * are read from the device and the application at each call. Snapshots and both point conversions
 * must turn the same way, or a point picked in a picture would land elsewhere.
 */
#include "ui/view/Screen.h"

#include <QTransform>

#include "ui/Device.h"
#include "ui/view/Application.h"
#include "ui/view/private/ImageImpl.h"
#include "ui/view/private/Renderer.h"

namespace ui {

Screen& Screen::main() {
  // Allocated once and not deleted, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static Screen* s = new Screen();
  return *s;
}

Rect Screen::bounds() const {
  const ScreenSize s = Device::screen();
  return Rect(0, 0, s.width, s.height);
}

double Screen::scale() const { return Device::screen().scale; }

Rect Screen::applicationFrame() const {
  const Rect b = bounds();
  const double top = Application::shared().statusBarFrame().height();
  return Rect(0, top, b.width(), b.height() - top);
}

namespace {

bool sideways(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeRight || o == InterfaceOrientation::LandscapeLeft;
}

// Degrees the portrait picture turns (clockwise on the screen) to show what the held phone shows:
// the application's views turned a quarter clockwise for landscape right stand upright after a
// quarter turn back.
int turnDegrees(InterfaceOrientation o) {
  switch (o) {
    case InterfaceOrientation::LandscapeRight: return -90;
    case InterfaceOrientation::LandscapeLeft: return 90;
    case InterfaceOrientation::PortraitUpsideDown: return 180;
    case InterfaceOrientation::Portrait: break;
  }
  return 0;
}

}  // namespace

Image Screen::snapshot() const {
  QImage picture = Renderer::renderScreen(scale());
  const int degrees = turnDegrees(Application::shared().statusBarOrientation());
  // A quarter turn swaps the sides, so 640 x 960 pixels become 960 x 640.
  if (degrees != 0) picture = picture.transformed(QTransform().rotate(degrees));
  return makeImage(std::move(picture), scale());
}

Image Screen::portraitSnapshot() const { return makeImage(Renderer::renderScreen(scale()), scale()); }

Size Screen::shownSize() const {
  const Rect b = bounds();
  return sideways(Application::shared().statusBarOrientation()) ? Size{b.height(), b.width()} : b.size;
}

// On a 320 x 480 screen in landscape right, the shown point {100, 50} is {270, 100} on the screen.
Point Screen::fromShown(Point p) const {
  const Rect b = bounds();
  switch (Application::shared().statusBarOrientation()) {
    case InterfaceOrientation::LandscapeRight: return {b.width() - p.y, p.x};
    case InterfaceOrientation::LandscapeLeft: return {p.y, b.height() - p.x};
    case InterfaceOrientation::PortraitUpsideDown: return {b.width() - p.x, b.height() - p.y};
    case InterfaceOrientation::Portrait: break;
  }
  return p;
}

// The exact inverse of fromShown, so a change to one needs the matching change in the other: in
// landscape right {270, 100} gives {100, 50} again. Upside down, the same formula serves both
// ways.
Point Screen::toShown(Point p) const {
  const Rect b = bounds();
  switch (Application::shared().statusBarOrientation()) {
    case InterfaceOrientation::LandscapeRight: return {p.y, b.width() - p.x};
    case InterfaceOrientation::LandscapeLeft: return {b.height() - p.y, p.x};
    case InterfaceOrientation::PortraitUpsideDown: return {b.width() - p.x, b.height() - p.y};
    case InterfaceOrientation::Portrait: break;
  }
  return p;
}

bool Screen::writeSnapshotPNG(const std::string& path) const { return snapshot().writePNG(path); }

}  // namespace ui
