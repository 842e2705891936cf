/*
 * Chains single animations into a loop: each pass resets the view, animates it, and its completion
 * starts the next pass. The running flag links the two sides, since stopping clears it and the
 * completion checks it before going on.
 */
#include "ui/view/RepeatingAnimation.h"

#include <algorithm>

namespace ui {

std::shared_ptr<RepeatingAnimation> RepeatingAnimation::start(const ViewPtr& view, std::string name, double duration,
                                                              AnimationCurve curve, Change toStart, Change toEnd) {
  std::shared_ptr<RepeatingAnimation> a(new RepeatingAnimation());
  a->view_ = view;
  a->name_ = std::move(name);
  a->duration_ = std::max(duration, 0.001);
  a->curve_ = curve;
  a->toStart_ = std::move(toStart);
  a->toEnd_ = std::move(toEnd);
  a->running_ = view != nullptr;
  if (a->running_) a->runPass();
  return a;
}

void RepeatingAnimation::stop() {
  if (!running_) return;
  // Cleared before the animations are removed, so a completion caused by the removal cannot start
  // another pass.
  running_ = false;
  if (auto v = view_.lock()) v->removeAllAnimations();
}

void RepeatingAnimation::runPass() {
  ViewPtr view = view_.lock();
  if (!view) {
    running_ = false;
    return;
  }
  ++passes_;
  View::performWithoutAnimation([&] {
    if (toStart_) toStart_(*view);
  });
  // The pass's completion keeps this object alive until the repetition ends.
  auto self = shared_from_this();
  AnimationOptions options;
  options.curve = curve_;
  options.allowUserInteraction = true;
  View::animate(
      duration_, 0, options,
      [self] {
        if (const ViewPtr v = self->view_.lock(); v && self->toEnd_) self->toEnd_(*v);
      },
      [self](bool finished) {
        if (!self->running_) return;
        const ViewPtr v = self->view_.lock();
        // A view outside any superview ends the loop here; otherwise the completions would go on
        // renewing themselves, and this object with them, for a view nobody sees.
        if (!finished || !v || !v->superview()) {
          self->running_ = false;
          return;
        }
        self->runPass();
      });
}

}  // namespace ui
