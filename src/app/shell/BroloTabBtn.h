// One button of the custom tab bar: an image button whose selected state also marks its badge,
// with the badge view made on first use.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/BroloBadgeView.h"
#include "ui/view/Button.h"

namespace app {

class BroloTabBtn : public ui::Button {
 public:
  BroloTabBtn();
  explicit BroloTabBtn(const ui::Rect& frame);

  void setSelected(bool selected) override;
  // Made and added on first use.
  const std::shared_ptr<BroloBadgeView>& badgeView();
  bool hasBadgeView() const { return badgeView_ != nullptr; }
  void setBadgeString(const std::optional<std::string>& text);

 private:
  std::shared_ptr<BroloBadgeView> badgeView_;
};

}  // namespace app
