// The row every my-videos list builds on: a 320 x 100 row with the poster frame, the poster and
// the name (cut in its middle, so an episode's ".N" stays readable, and as wide as the row's
// content leaves it), the edit cover that grows over 0.2 s to fill the 15-point indent while the
// list's edit mode is on, the delete cover under the swipe's delete button (placed at once, or
// sliding in and out where the list asks), and an optional play button over the poster.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/TableViewCell.h"

namespace app {
class PosterLoader;
}

namespace screens::myvideos {

class MyVideoCell : public ui::TableViewCell {
 public:
  static constexpr double kRowWidth = 320;
  static constexpr double kRowHeight = 100;
  static constexpr double kEditIndent = 15;
  static constexpr double kEditCoverSeconds = 0.2;
  static constexpr double kPlayX = 20;
  static constexpr double kPlayXEditing = 4;
  static constexpr double kDeleteCoverX = 240;
  static constexpr double kDeleteCoverWidth = 80;
  static constexpr double kDeleteCoverSlideSeconds = 0.2;  // the favourites' delete cover
  static constexpr double kLabelX = 95;
  static constexpr double kLabelRightMargin = 15;

  MyVideoCell();
  ~MyVideoCell() override;

  std::shared_ptr<ui::View> cellImageBG;
  std::shared_ptr<ui::ImageView> cellImage;
  std::shared_ptr<ui::Label> cellLabel;
  std::shared_ptr<ui::Button> playButton;  // over the poster; none in the favourites list
  bool isEdit = false;
  double xIndent = 0;
  // How long the delete cover takes to slide in from the row's right edge and back out (0: it
  // is placed and removed at once).
  double deleteCoverSeconds = 0;
  // Called when the delete confirmation comes (true) and goes (false).
  std::function<void(bool)> onDeleteConfirmation;

  // The play button over the poster frame, with the list's action.
  void addPlayButton(std::shared_ptr<ui::Button> button);
  // The poster of a record: its thumbnail file when present, else the poster URL through the
  // poster loader. No picture shows while it is on its way (a stand-in would read as "no
  // poster"); one that cannot be had shows the no-poster picture, which also stays up while a
  // poster that failed before is asked for again.
  void showPoster(const std::string& recordId, const std::string& url);

  void layoutSubviews() override;
  void willTransitionToState(unsigned state) override;

 private:
  app::PosterLoader* posterLoader_ = nullptr;
  uint64_t posterTicket_ = 0;  // the poster request on its way, 0 when none
};

}  // namespace screens::myvideos
