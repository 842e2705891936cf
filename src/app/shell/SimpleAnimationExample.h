// The launch image over the whole screen, ready for an animation a subclass performs: the
// picture for the screen ("Default", "Default@2x" or "Default-568h@2x"), laid over a clear view,
// and a direction selector that is built but shown only on request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/ViewController.h"

namespace app {

class SimpleAnimationExample : public ui::ViewController {
 public:
  SimpleAnimationExample();

  // The title every instance gets: "" here, the subclass's own name in a subclass.
  virtual std::string displayName() const { return ""; }
  // The name of the launch picture for a screen scale (""  for any scale but 1 and 2).
  static std::string launchImageName(double scale, bool tallScreen);

  void loadView() override;
  // Subclasses animate viewToAnimate here.
  virtual void performAnimation();

  // The selector ("T", "R", "B", "L", "TL", "TR", "BL", "BR"), inserted below the picture when
  // asked for.
  void setHasDirectionControl(bool has);
  bool hasDirectionControl() const;
  int selectedDirection() const { return selectedDirection_; }

  std::shared_ptr<ui::ImageView> viewToAnimate;
  std::shared_ptr<ui::View> directionControl;

 private:
  std::vector<std::shared_ptr<ui::Button>> directionButtons_;
  int selectedDirection_ = 0;
};

}  // namespace app
