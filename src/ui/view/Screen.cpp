#include "ui/view/Screen.h"

#include "ui/Device.h"
#include "ui/view/Application.h"
#include "ui/view/private/ImageImpl.h"
#include "ui/view/private/Renderer.h"

namespace ui {

Screen& Screen::main() {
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

Image Screen::snapshot() const { return makeImage(Renderer::renderScreen(scale()), scale()); }

bool Screen::writeSnapshotPNG(const std::string& path) const { return snapshot().writePNG(path); }

}  // namespace ui
