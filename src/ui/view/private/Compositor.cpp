/*
 * Coalesces requests for a redraw into one pass of layout and repaint, run from a posted block or
 * at the end of a display-link frame, whichever takes the queued flag first.
 */
#include "ui/view/private/Compositor.h"

#include <atomic>

#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/Window.h"
#include "ui/view/private/Host.h"

namespace ui {

namespace {
std::atomic<bool> gQueued{false};
int gFrameDepth = 0;  // main thread only
}  // namespace

void Compositor::setNeedsDisplay() {
  if (gQueued.exchange(true)) return;
  if (RunLoop::isMainThread() && gFrameDepth > 0) return;  // endFrame runs it
  RunLoop::post([] {
    // Cleared before the pass, so a change made during layout queues another.
    if (gQueued.exchange(false)) commit();
  });
}

void Compositor::beginFrame() { ++gFrameDepth; }

void Compositor::endFrame() {
  if (--gFrameDepth == 0 && gQueued.exchange(false)) commit();
}

void Compositor::layoutWindows() {
  for (Window* w : Application::shared().windows()) w->layoutIfNeeded();
}

void Compositor::commit() {
  layoutWindows();
  Host::requestRepaint();
}

void Compositor::resetForTest() {
  gQueued.store(false);
  gFrameDepth = 0;
}

}  // namespace ui
