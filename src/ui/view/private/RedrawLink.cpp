/*
 * Registers display-link callbacks that mark a view for redrawing each frame, with the caller's
 * link value telling whether one is running.
 */
#include "ui/view/private/RedrawLink.h"

#include "ui/view/DisplayLink.h"

namespace ui {

void redrawUntil(View& view, uint64_t& link, const uint64_t& untilMs) {
  // A running link reads the end time anew each frame, so moving it later prolongs the redraws.
  if (link) return;
  std::weak_ptr<Responder> weak = view.weak_from_this();
  View* v = &view;
  uint64_t* slot = &link;
  const uint64_t* until = &untilMs;
  // The slot and the end time are members of the view: valid while the view lives.
  link = DisplayLink::add([weak, v, slot, until](uint64_t now) {
    auto keep = weak.lock();
    if (!keep) return false;
    v->setNeedsDisplay();
    // Checked after the redraw request, so the finished state gets painted too.
    if (now >= *until) {
      *slot = 0;
      return false;
    }
    return true;
  });
}

void keepRedrawing(View& view, uint64_t& link, bool want) {
  if (want && !link) {
    std::weak_ptr<Responder> weak = view.weak_from_this();
    View* v = &view;
    link = DisplayLink::add([weak, v](uint64_t) {
      auto keep = weak.lock();
      if (!keep) return false;
      v->setNeedsDisplay();
      return true;
    });
  } else if (!want && link) {
    DisplayLink::remove(link);
    link = 0;
  }
}

}  // namespace ui
