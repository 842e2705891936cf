// The category page's options panel: the holder of one strip per option row (kind, area, year),
// dropped down from the top of the page. It has no behaviour of its own; the page builds its
// strips, owns it while it is open and throws it away when it closes.
#pragma once

#include <memory>
#include <vector>

#include "screens/category/SingleOptionContentViewController.h"
#include "ui/view/ViewController.h"

namespace screens::category {

class VideoOptionViewController : public ui::ViewController {
 public:
  static constexpr double kWidth = 320;

  void loadView() override;

  // Puts a strip into the panel (its view at its own frame) and keeps it for as long as the
  // panel lives.
  void addStrip(const std::shared_ptr<SingleOptionContentViewController>& strip);
  const std::vector<std::shared_ptr<SingleOptionContentViewController>>& strips() const { return strips_; }

 private:
  std::vector<std::shared_ptr<SingleOptionContentViewController>> strips_;
};

}  // namespace screens::category
