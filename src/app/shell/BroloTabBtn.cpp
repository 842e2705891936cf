/*
 * Couples a tab button to its badge: selecting the button or setting a badge text goes through
 * badgeView(), so whichever comes first creates the badge.
 */
#include "app/shell/BroloTabBtn.h"

namespace app {

BroloTabBtn::BroloTabBtn() { setBackgroundColor(ui::Color::clear()); }

BroloTabBtn::BroloTabBtn(const ui::Rect& frame) : ui::Button(frame) { setBackgroundColor(ui::Color::clear()); }

void BroloTabBtn::setSelected(bool selected) {
  ui::Button::setSelected(selected);
  badgeView()->setIsSelect(selected);
}

const std::shared_ptr<BroloBadgeView>& BroloTabBtn::badgeView() {
  if (!badgeView_) {
    badgeView_ = BroloBadgeView::initWithSuperView(*this);
    // The identifier is read only at creation, so the button needs its own before first use;
    // "tab.hot" gives "tab.hot.badge".
    if (!identifier().empty()) badgeView_->setIdentifier(identifier() + ".badge");
    addSubview(badgeView_);
  }
  return badgeView_;
}

void BroloTabBtn::setBadgeString(const std::optional<std::string>& text) { badgeView()->setBadgeString(text); }

}  // namespace app
