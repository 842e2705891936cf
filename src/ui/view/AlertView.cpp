/*
 * Builds a fixed-width panel of title, message and buttons, shows it in a modal window of its own
 * and reports each stage to the delegate. A tap goes through tapped, which reports the click, and
 * then finish; dismiss enters finish directly. The visible_ flag guards both ways in, so one
 * showing is closed once even when the delegate calls back into the alert. The list of shown
 * alerts sets the stacking level and is updated only when closing has completed.
 */
#include "ui/view/AlertView.h"

#include <algorithm>
#include <cmath>

#include "ui/view/Screen.h"
#include "ui/view/Window.h"
#include "ui/view/private/ModalButton.h"
#include "ui/view/private/ModalWindow.h"

namespace ui {

namespace {

constexpr double kWidth = 284;
constexpr double kButtonHeight = 43;

}  // namespace

AlertView::AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : View(Rect(0, 0, kWidth, 120)),
      title_(std::move(title)),
      message_(std::move(message)),
      delegate_(std::move(delegate)) {
  setBackgroundColor(Color::clear());
  setOpaque(false);
  titleLabel_ = View::make<Label>();
  titleLabel_->setText(title_);
  titleLabel_->setFont(Font::boldSystem(18));
  titleLabel_->setTextColor(Color::white());
  titleLabel_->setBackgroundColor(Color::clear());
  titleLabel_->setTextAlignment(TextAlignment::Center);
  titleLabel_->setNumberOfLines(0);
  titleLabel_->setLineBreakMode(LineBreakMode::WordWrap);
  addSubview(titleLabel_);
  messageLabel_ = View::make<Label>();
  messageLabel_->setText(message_);
  messageLabel_->setFont(Font::system(16));
  messageLabel_->setTextColor(Color::white());
  messageLabel_->setBackgroundColor(Color::clear());
  messageLabel_->setTextAlignment(TextAlignment::Center);
  messageLabel_->setNumberOfLines(0);
  messageLabel_->setLineBreakMode(LineBreakMode::WordWrap);
  addSubview(messageLabel_);
  // The index is set before the button is added because addButton compares against it to choose
  // the look. Without a cancel title it stays -1 and the other buttons start at 0.
  if (!cancelButtonTitle.empty()) {
    cancelIndex_ = 0;
    addButton(std::move(cancelButtonTitle));
  }
  for (auto& t : otherButtonTitles) addButton(std::move(t));
}

AlertView::~AlertView() = default;

void AlertView::setMessage(std::string message) {
  message_ = std::move(message);
  messageLabel_->setText(message_);
  setNeedsLayout();
}

int AlertView::addButton(std::string title) {
  const int index = static_cast<int>(buttons_.size());
  auto b = makeModalButton(title, index == cancelIndex_ ? ModalButtonLook::AlertCancel : ModalButtonLook::Alert);
  // The index captured here stays right because buttons are only ever appended. The alert owns the
  // button, so capturing a shared pointer to the alert would make an ownership cycle.
  b->addAction(ControlEventTouchUpInside, [this, index](Control&) { tapped(index); });
  buttons_.push_back(b);
  addSubview(b);
  setNeedsLayout();
  return index;
}

std::string AlertView::buttonTitle(int index) const {
  if (index < 0 || index >= numberOfButtons()) return std::string();
  return buttons_[static_cast<size_t>(index)]->title();
}

// Gives 1 when there is a cancel button and another after it, 0 when there is no cancel button,
// and -1 when no other button exists.
int AlertView::firstOtherButtonIndex() const {
  for (int i = 0; i < numberOfButtons(); ++i)
    if (i != cancelIndex_) return i;
  return -1;
}

// Walks y down the panel and takes the final y as its height. With a title 22 high, no message and
// two buttons, y goes 16, 46, 50, and the height is 50 + 43 + 14 = 107.
void AlertView::layoutSubviews() {
  const double inner = kWidth - 32;
  double y = 16;
  if (!title_.empty()) {
    const Size s = titleLabel_->font().sizeOf(title_, {inner, 0}, LineBreakMode::WordWrap);
    titleLabel_->setFrame(Rect(16, y, inner, s.height));
    y += s.height + 8;
  }
  if (!message_.empty()) {
    const Size s = messageLabel_->font().sizeOf(message_, {inner, 0}, LineBreakMode::WordWrap);
    messageLabel_->setFrame(Rect(16, y, inner, s.height));
    y += s.height + 12;
  }
  y += 4;
  // Two buttons side by side (cancel on the left), else one under the other (cancel last).
  if (buttons_.size() == 2) {
    // The inner width is 252, so each button is 121 wide; the second starts at 147 and ends at
    // 268, leaving the same 16 margin as on the left.
    const double w = (inner - 10) / 2;
    buttons_[0]->setFrame(Rect(16, y, w, kButtonHeight));
    buttons_[1]->setFrame(Rect(16 + w + 10, y, w, kButtonHeight));
    y += kButtonHeight + 14;
  } else {
    for (size_t i = 0; i < buttons_.size(); ++i) {
      if (static_cast<int>(i) == cancelIndex_) continue;
      buttons_[i]->setFrame(Rect(16, y, inner, kButtonHeight));
      y += kButtonHeight + 8;
    }
    // Placed last although its index is 0. The extra 4 sets it apart from the others, and the 12
    // leaves 8 below it, as after any other button; with the 6 added next, the bottom margin is 14
    // as in the side-by-side layout.
    if (cancelIndex_ >= 0) {
      buttons_[static_cast<size_t>(cancelIndex_)]->setFrame(Rect(16, y + 4, inner, kButtonHeight));
      y += kButtonHeight + 12;
    }
    y += 6;
  }
  // The height is known only now, so the centre is kept and the panel grows equally up and down.
  const Point c = center();
  setBounds(Rect(0, 0, kWidth, y));
  setCenter(c);
}

void AlertView::draw(DrawingContext& c, const Rect& rect) {
  // The 2-wide border reaches 1 beyond its path, so the inset keeps it inside the panel's edge.
  const Rect r = rect.insetBy(1.5, 1.5);
  c.beginPath();
  c.addRoundedRect(r, 9);
  // Limits the clip to the gradient. Were it still in force below, the outer half of the border
  // would be cut off, so the path is built again after the restore.
  c.save();
  c.clip();
  c.drawLinearGradient({{0, Color::rgb255(38, 60, 112, 0.93)}, {1, Color::rgb255(9, 24, 67, 0.93)}}, {0, r.y()},
                       {0, r.maxY()}, true, true);
  c.restore();
  c.beginPath();
  c.addRoundedRect(r, 9);
  c.setStrokeColor(Color::gray(1, 0.85));
  c.setLineWidth(2);
  c.strokePath();
}

void AlertView::show() {
  if (visible_) return;
  auto self = std::static_pointer_cast<AlertView>(shared());
  if (auto d = delegate_.lock()) d->alertViewWillPresent(*this);
  // The count is read before this alert joins the list: with two listed, the new window lies two
  // levels above the base.
  window_ = openModalWindow(self, kWindowLevelAlert + static_cast<double>(ModalList<AlertView>::count()), 0.45);
  const Rect s = Screen::main().bounds();
  // Laid out at once so the panel has its final height before it is scaled down and animated.
  layoutSubviews();
  setCenter({s.midX(), s.midY()});
  visible_ = true;
  ModalList<AlertView>::add(self);
  setTransform(AffineTransform::scale(0.6, 0.6));
  setAlpha(0);
  View::animate(
      0.2, 0, AnimationOptions{AnimationCurve::EaseOut},
      [this] {
        setTransform(AffineTransform::identity());
        setAlpha(1);
      },
      [weak = std::weak_ptr<AlertView>(self)](bool) {
        // A weak reference, so this callback does not prolong the alert's life; if the alert has
        // gone, nothing is reported.
        if (auto a = weak.lock())
          if (auto d = a->delegate_.lock()) d->alertViewDidPresent(*a);
      });
}

void AlertView::tapped(int index) {
  if (!visible_) return;
  // Keeps the alert alive if the delegate drops its last other reference during the callback.
  auto self = std::static_pointer_cast<AlertView>(shared());
  if (auto d = delegate_.lock()) d->alertViewClickedButton(*this, index);
  // The delegate may have dismissed the alert from the click callback; finishing again would
  // report a second dismissal.
  if (visible_) finish(index, true);
}

void AlertView::dismiss(int index, bool animated) {
  if (!visible_) return;
  finish(index, animated);
}

void AlertView::finish(int index, bool animated) {
  auto self = std::static_pointer_cast<AlertView>(shared());
  // Cleared before the delegate is told, so a dismiss called from that callback returns at once.
  visible_ = false;
  if (auto d = delegate_.lock()) d->alertViewWillDismiss(*this, index);
  // Moved out so the alert no longer holds its window; from here the closing callbacks hold the
  // window and the alert until they are done.
  auto window = std::move(window_);
  closeModalWindow(
      window, self, animated ? 0.2 : 0, [window] { window->setAlpha(0); },
      [self, index] {
        ModalList<AlertView>::remove(self);
        if (auto d = self->delegate_.lock()) d->alertViewDidDismiss(*self, index);
      });
}

// An alert stays listed until its window has closed, with visible_ already false, so the flag
// filters out those on their way out.
std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
  std::vector<std::shared_ptr<AlertView>> out;
  for (const auto& a : ModalList<AlertView>::all())
    if (a->visible_) out.push_back(a);
  return out;
}

std::string AlertView::describe() const { return "title=\"" + title_ + "\" message=\"" + message_ + "\""; }

}  // namespace ui
