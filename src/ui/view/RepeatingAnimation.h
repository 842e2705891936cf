// RepeatingAnimation: a block animation run pass after pass, such as a title that scrolls
// through its box and starts again at the left. Each pass puts the view in its start state
// without animation and animates it to its end state; the next pass starts when one ends. It
// ends when stopped, when its view is gone or has left its superview, or when another animation
// of the same property replaces a pass.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/view/View.h"

namespace ui {

class RepeatingAnimation : public std::enable_shared_from_this<RepeatingAnimation> {
 public:
  using Change = std::function<void(View& view)>;

  // Starts the first pass at once. duration is one pass in seconds (at least a millisecond is
  // used); the name only tells animations apart ("paomaAnimation"). The view is held weakly.
  static std::shared_ptr<RepeatingAnimation> start(const ViewPtr& view, std::string name, double duration,
                                                   AnimationCurve curve, Change toStart, Change toEnd);

  // Ends the repetition and drops the pass under way (the view stays where its model says).
  void stop();
  bool isRunning() const { return running_; }
  const std::string& name() const { return name_; }
  // Passes begun so far (the first included).
  int passes() const { return passes_; }

 private:
  RepeatingAnimation() = default;
  void runPass();

  std::weak_ptr<View> view_;
  std::string name_;
  double duration_ = 0;
  AnimationCurve curve_ = AnimationCurve::Linear;
  Change toStart_, toEnd_;
  bool running_ = false;
  int passes_ = 0;
};

}  // namespace ui
