// One tile of the details screen's strip of play sources: the source's logo and its name.
#pragma once

#include <memory>
#include <string>

#include "ui/view/Label.h"
#include "ui/view/View.h"

namespace screens {

class ThirdPartView : public ui::View {
 public:
  using ui::View::View;
  static constexpr double kWidth = 80, kHeight = 30, kSpacing = 95, kLeft = 15, kTop = 18;

  std::string logoName;
  std::shared_ptr<ui::View> thirdPartLogo;
  std::shared_ptr<ui::Label> thirdPartNameLabel;

  // Builds the logo and the caption once, however often it is laid out.
  void layoutSubviews() override;
};

}  // namespace screens
