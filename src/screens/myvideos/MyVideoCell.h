// The row every my-videos list builds on: a 320 x 100 row with the poster frame, the poster and
// the name, the edit cover that grows over 0.2 s to fill the 15-point indent while the list's edit
// mode is on, the delete cover under the swipe's delete button, and an optional play button over
// the poster.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/view/Button.h"
#include "ui/view/ImageView.h"
#include "ui/view/Label.h"
#include "ui/view/TableViewCell.h"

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

  MyVideoCell();

  std::shared_ptr<ui::View> cellImageBG;
  std::shared_ptr<ui::ImageView> cellImage;
  std::shared_ptr<ui::Label> cellLabel;
  std::shared_ptr<ui::Button> playButton;  // over the poster; none in the favourites list
  bool isEdit = false;
  double xIndent = 0;
  // Called when the delete confirmation comes (true) and goes (false).
  std::function<void(bool)> onDeleteConfirmation;

  // The play button over the poster frame, with the list's action.
  void addPlayButton(std::shared_ptr<ui::Button> button);
  // The poster of a record: its thumbnail file when present, else the poster URL through the
  // poster loader (the placeholder until it arrives, and when it never does).
  void showPoster(const std::string& recordId, const std::string& url);

  void layoutSubviews() override;
  void willTransitionToState(unsigned state) override;
};

}  // namespace screens::myvideos
