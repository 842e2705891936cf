#include "ui/view/private/Compositor.h"

#include <atomic>

#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/Window.h"
#include "ui/view/private/Host.h"

namespace ui {

namespace {
std::atomic<bool> gQueued{false};
}  // namespace

void Compositor::setNeedsDisplay() {
  if (gQueued.exchange(true)) return;
  RunLoop::post([] {
    if (gQueued.exchange(false)) commit();
  });
}

void Compositor::layoutWindows() {
  for (Window* w : Application::shared().windows()) w->layoutIfNeeded();
}

void Compositor::commit() {
  layoutWindows();
  Host::requestRepaint();
}

void Compositor::resetForTest() { gQueued.store(false); }

}  // namespace ui
