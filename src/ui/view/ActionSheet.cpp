/*
 * Shows a sheet of buttons that slides up from the bottom of the screen in a modal window of its
 * own. The constructor builds the title and buttons, layoutSubviews stacks them and works out the
 * height, and showInView uses that height to place the sheet. A tap or dismiss() ends in finish,
 * which tells the delegate, slides the sheet out and drops it from the modal list. The visible_
 * flag makes sure each showing is finished once.
 */
#include "ui/view/ActionSheet.h"

#include <algorithm>

#include "ui/view/Screen.h"
#include "ui/view/Window.h"
#include "ui/view/private/ModalButton.h"
#include "ui/view/private/ModalWindow.h"

namespace ui {

namespace {

constexpr double kButtonHeight = 44;

}  // namespace

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate, std::string cancelTitle,
                         std::string destructiveTitle, std::vector<std::string> others)
    : View(Rect(0, 0, Screen::main().bounds().width(), 100)), title_(std::move(title)), delegate_(std::move(delegate)) {
  setBackgroundColor(Color::clear());
  titleLabel_ = View::make<Label>();
  titleLabel_->setText(title_);
  titleLabel_->setFont(Font::system(13));
  titleLabel_->setTextColor(Color::white());
  titleLabel_->setBackgroundColor(Color::clear());
  titleLabel_->setTextAlignment(TextAlignment::Center);
  titleLabel_->setNumberOfLines(0);
  titleLabel_->setLineBreakMode(LineBreakMode::WordWrap);
  addSubview(titleLabel_);
  auto add = [this](const std::string& t, ModalButtonLook look) {
    // The index is the button's place in buttons_ and is what the delegate receives. With a
    // destructive title, one other and a cancel title, they get 0, 1 and 2.
    const int index = static_cast<int>(buttons_.size());
    auto b = makeModalButton(t, look);
    b->addAction(ControlEventTouchUpInside, [this, index](Control&) { tapped(index); });
    buttons_.push_back(b);
    addSubview(b);
    return index;
  };
  if (!destructiveTitle.empty()) destructiveIndex_ = add(destructiveTitle, ModalButtonLook::SheetDestructive);
  for (const auto& t : others) add(t, ModalButtonLook::Sheet);
  if (!cancelTitle.empty()) cancelIndex_ = add(cancelTitle, ModalButtonLook::SheetCancel);
}

ActionSheet::~ActionSheet() = default;

std::string ActionSheet::buttonTitle(int index) const {
  if (index < 0 || index >= numberOfButtons()) return std::string();
  return buttons_[static_cast<size_t>(index)]->title();
}

// Also computes height_. Without a title, three buttons with cancel last land at 12, 64 and 124,
// where cancel has 8 extra above it, and height_ is 184.
void ActionSheet::layoutSubviews() {
  const double w = bounds().width();
  double y = 12;
  if (!title_.empty()) {
    const Size s = titleLabel_->font().sizeOf(title_, {w - 40, 0}, LineBreakMode::WordWrap);
    titleLabel_->setFrame(Rect(20, y, w - 40, s.height));
    y += s.height + 12;
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (static_cast<int>(i) == cancelIndex_) y += 8;
    buttons_[i]->setFrame(Rect(20, y, w - 40, kButtonHeight));
    y += kButtonHeight + 8;
  }
  height_ = y + 8;
}

// The sheet's background colour is clear, so this slightly translucent gradient is its visible
// ground.
void ActionSheet::draw(DrawingContext& c, const Rect& r) {
  c.drawLinearGradient({{0, Color::rgb255(60, 60, 60, 0.92)}, {1, Color::rgb255(10, 10, 10, 0.92)}}, {0, r.y()},
                       {0, r.maxY()}, true, true);
}

void ActionSheet::showInView(View*) {
  if (visible_) return;
  auto self = std::static_pointer_cast<ActionSheet>(shared());
  window_ = openModalWindow(self, kWindowLevelAlert + 500 + static_cast<double>(ModalList<ActionSheet>::count()), 0.4);
  // This first pass is only for height_, which the frame needs; the second lays out at the final
  // size.
  layoutSubviews();
  const Rect screen = Screen::main().bounds();
  setFrame(Rect(0, screen.height() - height_, screen.width(), height_));
  layoutSubviews();
  visible_ = true;
  ModalList<ActionSheet>::add(self);
  const Rect end = frame();
  // Starts just below the screen's edge and animates back to end.
  setFrame(end.offsetBy(0, end.height()));
  View::animate(0.3, [this, end] { setFrame(end); });
}

void ActionSheet::tapped(int index) {
  if (!visible_) return;
  // Keeps the sheet alive in case the delegate drops its last reference.
  auto self = std::static_pointer_cast<ActionSheet>(shared());
  if (auto d = delegate_.lock()) d->actionSheetClickedButton(*this, index);
  // The delegate may have called dismiss() already, so the flag is tested again.
  if (visible_) finish(index, true);
}

void ActionSheet::dismiss(int index, bool animated) {
  if (visible_) finish(index, animated);
}

void ActionSheet::finish(int index, bool animated) {
  auto self = std::static_pointer_cast<ActionSheet>(shared());
  // Cleared before the delegate hears of it, so a dismiss() from inside that call does nothing.
  visible_ = false;
  if (auto d = delegate_.lock()) d->actionSheetWillDismiss(*this, index);
  auto window = std::move(window_);
  const Rect f = frame();
  closeModalWindow(
      window, self, animated ? 0.3 : 0, [this, f] { setFrame(f.offsetBy(0, f.height())); },
      [self, index] {
        // The captured self keeps the sheet alive until closing is done, when it leaves the list.
        ModalList<ActionSheet>::remove(self);
        if (auto d = self->delegate_.lock()) d->actionSheetDidDismiss(*self, index);
      });
}

std::vector<std::shared_ptr<ActionSheet>> ActionSheet::visibleSheets() {
  std::vector<std::shared_ptr<ActionSheet>> out;
  // A sheet still sliding out is in the list but no longer visible, so it is skipped.
  for (const auto& s : ModalList<ActionSheet>::all())
    if (s->visible_) out.push_back(s);
  return out;
}

}  // namespace ui
