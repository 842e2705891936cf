// The launch image flying off: over 2 s it grows to twice its size while it fades out; at the
// end it is hidden and put back at its own size.
#pragma once

#include <string>

#include "app/shell/SimpleAnimationExample.h"

namespace app {

class FlyOut : public SimpleAnimationExample {
 public:
  static constexpr double kDurationSeconds = 2.0;
  static constexpr double kFinalScale = 2.0;

  FlyOut() { setTitle(displayName()); }
  std::string displayName() const override { return "Fly Out"; }
  void performAnimation() override;
};

}  // namespace app
