// InfoView: the empty-state picture of the search results and the my-videos lists. A plain view
// whose look is its background (the pattern of one bundle picture) and whose class lets a
// screen find and replace it among its subviews, so an empty state is never stacked.
#pragma once

#include <memory>
#include <string_view>

#include "ui/view/View.h"

namespace screens {

class InfoView : public ui::View {
 public:
  static constexpr double kWidth = 116;
  static constexpr double kHeight = 21;

  InfoView() = default;
  explicit InfoView(const ui::Rect& frame) : ui::View(frame) {}

  // Removes every InfoView among parent's subviews (exactly this class), then adds one of
  // 116 x 21 points centred on center (in parent's coordinates) whose background is the pattern
  // of the bundle picture pictureName (png). Answers the new view.
  static std::shared_ptr<InfoView> show(const ui::ViewPtr& parent, std::string_view pictureName, ui::Point center);
  // Removes every InfoView among parent's subviews; answers how many there were.
  static size_t removeAll(const ui::ViewPtr& parent);
};

}  // namespace screens
