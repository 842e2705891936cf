/*
 * Builds the bar from an image view, a text field and a cancel button, and turns their events into
 * delegate calls and hooks. Both constructors run setup, which creates the subviews and a
 * FieldWatcher. Begin, end and return events come in through the watcher; text changes and cancel
 * taps come in through control actions. Where an event has both a delegate call and a hook, the
 * delegate hears of it first.
 */
#include "ui/view/SearchBar.h"

#include <cmath>

namespace ui {

// Holds the bar by raw pointer. The bar's destructor calls detach, so a watcher that outlives the
// bar finds null, and its callbacks test for that before touching the bar.
class SearchBar::FieldWatcher : public TextFieldDelegate {
 public:
  explicit FieldWatcher(SearchBar* bar) : bar_(bar) {}
  void detach() { bar_ = nullptr; }

  bool textFieldShouldBeginEditing(TextField&) override {
    auto d = bar_ ? bar_->delegate_.lock() : nullptr;
    // With no bar or no delegate, editing is allowed; the short circuit also keeps a null bar_
    // from being dereferenced.
    return !d || d->searchBarShouldBeginEditing(*bar_);
  }
  void textFieldDidBeginEditing(TextField&) override {
    if (!bar_) return;
    // The delegate may drop the last outside reference to the bar; this one keeps it alive until
    // the hook has run.
    auto keep = bar_->shared();
    if (auto d = bar_->delegate_.lock()) d->searchBarTextDidBeginEditing(*bar_);
    if (bar_->onBeginEditing) bar_->onBeginEditing();
  }
  bool textFieldShouldEndEditing(TextField&) override {
    auto d = bar_ ? bar_->delegate_.lock() : nullptr;
    return !d || d->searchBarShouldEndEditing(*bar_);
  }
  void textFieldDidEndEditing(TextField&) override {
    if (!bar_) return;
    // Nothing touches the bar after this call, so no extra reference is held; a step added below
    // would need one.
    if (auto d = bar_->delegate_.lock()) d->searchBarTextDidEndEditing(*bar_);
  }
  bool textFieldShouldReturn(TextField&) override {
    if (!bar_) return false;
    auto keep = bar_->shared();
    if (auto d = bar_->delegate_.lock()) d->searchBarSearchButtonClicked(*bar_);
    if (bar_ && bar_->onSearch) bar_->onSearch();
    // Return is reported as a search and refused to the field on every path.
    return false;
  }

 private:
  SearchBar* bar_;
};

SearchBar::SearchBar() : View(Rect(0, 0, 320, 44)) { setup(); }
SearchBar::SearchBar(const Rect& frame) : View(frame) { setup(); }

SearchBar::~SearchBar() {
  if (watcher_) watcher_->detach();
}

void SearchBar::setup() {
  background_ = View::make<ImageView>(bounds());
  background_->setAutoresizingMask(FlexibleSize);
  addSubview(background_);
  field_ = View::make<TextField>(Rect(6, 7, bounds().width() - 12, 30));
  field_->setBorderStyle(TextBorderStyle::RoundedRect);
  field_->setFont(Font::system(14));
  field_->setClearButtonMode(TextFieldViewMode::WhileEditing);
  field_->setReturnKeyType(ReturnKeyType::Search);
  field_->setEnablesReturnKeyAutomatically(true);
  addSubview(field_);
  watcher_ = std::make_shared<FieldWatcher>(this);
  field_->setDelegate(watcher_);
  field_->addAction(ControlEventEditingChanged, [this](Control&) {
    auto keep = shared();
    // Copied before the delegate runs, so the delegate and the hook get the same string even if
    // the delegate edits the field.
    const std::string t = field_->text();
    if (auto d = delegate_.lock()) d->searchBarTextDidChange(*this, t);
    if (onTextChange) onTextChange(t);
  });
  cancel_ = View::make<Button>();
  cancel_->setTitle("取消");
  cancel_->titleLabel()->setFont(Font::boldSystem(12));
  cancel_->setBackgroundColor(Color::rgb255(96, 120, 152));
  cancel_->setCornerRadius(5);
  cancel_->setHidden(true);
  cancel_->addAction(ControlEventTouchUpInside, [this](Control&) {
    auto keep = shared();
    if (auto d = delegate_.lock()) d->searchBarCancelButtonClicked(*this);
    if (onCancel) onCancel();
  });
  addSubview(cancel_);
}

std::string SearchBar::text() const { return field_->text(); }
void SearchBar::setText(const std::string& text) {
  field_->setText(text);
  // Code that sets the text reaches the delegate directly; onTextChange is not called from here.
  if (auto d = delegate_.lock()) d->searchBarTextDidChange(*this, text);
}
std::string SearchBar::placeholder() const { return field_->placeholder(); }
void SearchBar::setPlaceholder(const std::string& p) { field_->setPlaceholder(p); }
void SearchBar::setTintColor(const Color& color) {
  tint_ = color;
  setNeedsDisplay();
}
void SearchBar::setBackgroundImage(const Image& image) { background_->setImage(image); }

void SearchBar::setShowsCancelButton(bool shows, bool animated) {
  showsCancel_ = shows;
  cancel_->setHidden(!shows);
  // showsCancel_ is already updated, so the layout run inside the animation block moves the frames
  // to their new places. The button's hidden flag flips at once, outside the block.
  if (animated) View::animate(0.25, [this] { layoutSubviews(); });
  else setNeedsLayout();
}

// With cancel shown at width 320, right is 70: the field spans 6 to 250 and the button 256 to 314.
// Without it the field is 308 wide. The clamp keeps the width from going negative on very narrow
// bars.
void SearchBar::layoutSubviews() {
  const Rect b = bounds();
  const double cancelW = 58;
  const double right = showsCancel_ ? cancelW + 12 : 6;
  field_->setFrame(Rect(6, (b.height() - 30) / 2, std::max(0.0, b.width() - 6 - right), 30));
  cancel_->setFrame(Rect(b.width() - cancelW - 6, (b.height() - 30) / 2, cancelW, 30));
}

Size SearchBar::sizeThatFits(Size size) const { return {size.width, 44}; }

void SearchBar::draw(DrawingContext& c, const Rect& r) {
  // A background image replaces the gradient, so the tint has no effect while one is set.
  if (background_->image()) return;
  const Color t = tint_.isClear() ? Color::rgb255(176, 188, 205) : tint_;
  // The top stop is the tint moved 30% of the way to white: a component of 0.5 becomes 0.65. The
  // bottom stop is the plain tint.
  c.drawLinearGradient({{0, Color::rgb(t.r + (1 - t.r) * 0.3, t.g + (1 - t.g) * 0.3, t.b + (1 - t.b) * 0.3)}, {1, t}},
                       {0, r.y()}, {0, r.maxY()}, true, true);
}

std::string SearchBar::describe() const { return "text=\"" + field_->text() + "\""; }

}  // namespace ui
