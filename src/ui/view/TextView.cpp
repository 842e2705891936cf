/*
 * Turns typed and input-method text into a wrapped, scrolling document with a caret. The
 * TextEditing state holds the text, the caret and the uncommitted composition. Typed text, line
 * breaks and a composition committed at the end of editing all go through edit(), which asks the
 * delegate, replaces the range, remeasures, scrolls to the caret and then tells the delegate and
 * the notification centre. becomeFirstResponder and resignFirstResponder open and close the
 * editing session, and input outside it is ignored. Measuring, drawing and caret placement use the
 * same font, wrap width and inset, so a change to one must be made in all three.
 */
#include "ui/view/TextView.h"

#include <algorithm>
#include <cmath>

#include "ui/NotificationCenter.h"
#include "ui/view/Keyboard.h"
#include "ui/view/private/DrawingContextImpl.h"
#include "ui/view/private/TextEditing.h"
#include "ui/view/private/TextLayout.h"

namespace ui {

const char* const kTextViewTextDidBeginEditingNotification = "TextViewTextDidBeginEditingNotification";
const char* const kTextViewTextDidChangeNotification = "TextViewTextDidChangeNotification";
const char* const kTextViewTextDidEndEditingNotification = "TextViewTextDidEndEditingNotification";

TextView::TextView() { setup(); }
TextView::TextView(const Rect& frame) : ScrollView(frame) { setup(); }

// The blink timer was started for this view, so it is stopped before the view goes away.
TextView::~TextView() {
  if (blink_) blink_->invalidate();
}

// Both constructors come here, because the other methods use state_ without a null check.
void TextView::setup() {
  state_ = std::make_unique<TextEditing>();
  setBackgroundColor(Color::white());
  setAlwaysBounceVertical(true);
  setShowsHorizontalScrollIndicator(false);
}

// The same object is registered twice: here for the text questions and in the base class for
// scroll events. If it has already expired, the base class gets a null delegate.
void TextView::setDelegate(std::weak_ptr<TextViewDelegate> delegate) {
  delegate_ = delegate;
  ScrollView::setDelegate(std::shared_ptr<ScrollViewDelegate>(delegate.lock()));
}

std::string TextView::text() const { return state_->text(); }

// Replaces the text from code, without asking the delegate and without a change notification;
// those belong to edit().
void TextView::setText(const std::string& text) {
  state_->setText(text);
  updateContentSize();
  setNeedsDisplay();
}

void TextView::setFont(const Font& font) {
  font_ = font;
  updateContentSize();
  setNeedsDisplay();
}

void TextView::setTextColor(const Color& color) {
  textColor_ = color;
  setNeedsDisplay();
}

// Alignment is applied only when the lines are drawn, so unlike a font change it needs no new
// measurement.
void TextView::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

// Turning editing off ends a running session through resignFirstResponder, so the delegate is
// asked as usual.
void TextView::setEditable(bool on) {
  editable_ = on;
  if (!on && isFirstResponder()) resignFirstResponder();
}

std::string TextView::markedText() const { return state_->marked(); }

// Measures the text as it is shown, composition included, and makes the scrollable height fit it.
void TextView::updateContentSize() {
  const double w = std::max(0.0, bounds().width() - 2 * kInset);
  // The composition sits at the caret. beforeCaret() is used as a leading part of text(), so its
  // byte size marks where the remainder starts.
  const std::string shown =
      state_->beforeCaret() + state_->marked() + state_->text().substr(state_->beforeCaret().size());
  // Empty text still counts as one line, and a trailing line break adds one so the caret below it
  // has room. If the layout gives one line for "a\n" at a line height of 14, the height is 2 * 14
  // + 16 = 44.
  const TextLines t = layoutText(qstr(shown), font_, w, 0, 0, LineBreakMode::WordWrap);
  const double lines =
      std::max<double>(1, static_cast<double>(t.lines.size()) + (shown.empty() || shown.back() != '\n' ? 0 : 1));
  setContentSize({bounds().width(), std::ceil(lines * t.lineHeight + 2 * kInset)});
}

// A new width changes where lines wrap, so the height is measured again on layout.
void TextView::layoutSubviews() { updateContentSize(); }

// Asks the delegate before the base class takes first responder status; a refusal by either leaves
// the view unchanged. Keyboard, blink timer and editing_ are set up before the delegate and
// observers hear of it, so they see a view that is already editing.
bool TextView::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!editable_) return false;
  // Holds the view alive, since a callback below may drop its last other owner.
  auto keep = shared();
  auto d = delegate_.lock();
  if (d && !d->textViewShouldBeginEditing(*this)) return false;
  if (!ScrollView::becomeFirstResponder()) return false;
  editing_ = true;
  Keyboard::textInputBegan(this);
  blink_ = startCaretBlink(*this);
  setNeedsDisplay();
  if (d) d->textViewDidBeginEditing(*this);
  NotificationCenter::defaultCenter().post(kTextViewTextDidBeginEditingNotification, this);
  return true;
}

bool TextView::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto keep = shared();
  auto d = delegate_.lock();
  if (d && !d->textViewShouldEndEditing(*this)) return false;
  if (!ScrollView::resignFirstResponder()) return false;
  editing_ = false;
  if (blink_) {
    blink_->invalidate();
    blink_.reset();
  }
  // Editing ends with an open composition, so it is committed as ordinary text. It is copied and
  // cleared first, or it would be shown twice. edit() does not test editing_, which is already
  // false here; if the delegate refuses the change, the composition is dropped.
  if (state_->hasMarked()) {
    const std::string m = state_->marked();
    state_->setMarked("");
    edit(state_->rangeForInsert(), m);
  }
  Keyboard::textInputEnded(this);
  setNeedsDisplay();
  if (d) d->textViewDidEndEditing(*this);
  NotificationCenter::defaultCenter().post(kTextViewTextDidEndEditingNotification, this);
  return true;
}

// Returns false, with the text untouched, when the delegate refuses.
bool TextView::edit(const TextRange& range, const std::string& utf8) {
  auto keep = shared();
  if (auto d = delegate_.lock())
    if (!d->textViewShouldChangeText(*this, range.location, range.length, utf8)) return false;
  state_->replace(range, utf8);
  // The content size comes before the scroll, so that a new last line is already part of the
  // scrollable area.
  updateContentSize();
  // The caret rectangle is grown by the inset above and below, so on the first line the top margin
  // comes into view too.
  scrollRectToVisible(caretRect().insetBy(0, -kInset), false);
  setNeedsDisplay();
  // Locked again because the delegate may have gone or been replaced since the question above.
  if (auto d = delegate_.lock()) d->textViewDidChange(*this);
  NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, this);
  return true;
}

// Committed text takes the place of the composition. Empty input only cancels the composition, and
// the redraw is needed even then, or when the delegate refuses.
void TextView::insertText(std::string_view utf8) {
  if (!editing_) return;
  state_->setMarked("");
  if (!utf8.empty()) edit(state_->rangeForInsert(), std::string(utf8));
  setNeedsDisplay();
}

// A composition is provisional: it changes what is shown and measured, but not text(), and the
// delegate is not asked.
void TextView::setMarkedText(std::string_view utf8) {
  if (!editing_) return;
  state_->setMarked(utf8);
  updateContentSize();
  setNeedsDisplay();
}

bool TextView::handleKey(Key key) {
  if (!editing_) return false;
  switch (key) {
    case Key::Return:
      // The return key types a line break (the delegate may refuse "\n" to react instead).
      edit(state_->rangeForInsert(), "\n");
      return true;
    // Other keys are left to the shared key handling, which gets edit() and insertText() as
    // callbacks so that its changes meet the same delegate checks.
    default:
      return applyEditingKey(
          *state_, key, false, [this](const TextRange& r, const std::string& t) { return edit(r, t); },
          [this](const std::string& t) { insertText(t); }, [this] { setNeedsDisplay(); });
  }
}

// Lays out only the text up to the caret and takes the end of its last line as the position. With
// "ab\nc" before the caret in two lines, x is 8 plus the width of "c" and y is 8 plus one line
// height.
Rect TextView::caretRect() const {
  const double w = std::max(0.0, bounds().width() - 2 * kInset);
  const std::string upTo = state_->beforeCaret() + state_->marked();
  const TextLines t = layoutText(qstr(upTo), font_, w, 0, 0, LineBreakMode::WordWrap);
  const double lh = t.lineHeight > 0 ? t.lineHeight : font_.lineHeight();
  double x = kInset, y = kInset;
  if (!t.lines.empty()) {
    const bool newLine = !upTo.empty() && upTo.back() == '\n';
    const size_t n = t.lines.size();
    // After a trailing break the caret belongs at the left edge below the n lines laid out, hence
    // n line heights rather than n - 1.
    if (newLine) {
      y += n * lh;
    } else {
      x += metricsOf(font_).horizontalAdvance(t.lines.back());
      y += (n - 1) * lh;
    }
  }
  return Rect(x, y, 2, lh);
}

Rect TextView::caretRectInWindow() const { return convertRect(caretRect(), nullptr); }

// The base class sees the touch first. A tap then starts editing only if its first touch ends
// inside the bounds.
void TextView::touchesEnded(const TouchSet& touches, const Event& event) {
  ScrollView::touchesEnded(touches, event);
  if (editable_ && !editing_ && !touches.empty() && bounds().contains(touches.front()->locationInView(this)))
    becomeFirstResponder();
}

void TextView::draw(DrawingContext& c, const Rect&) {
  const double w = std::max(0.0, bounds().width() - 2 * kInset);
  const std::string before = state_->beforeCaret();
  const std::string marked = state_->marked();
  const std::string shown = before + marked + state_->text().substr(before.size());
  const TextLines t = layoutText(qstr(shown), font_, w, 0, 0, LineBreakMode::WordWrap);
  QPainter& p = *c.impl()->painter;
  // The selection is painted before the text so that the glyphs stay on top.
  if (editing_ && state_->allSelected()) {
    c.setFillColor(Color::rgb255(180, 213, 255));
    c.fillRect(Rect(kInset, kInset, w, t.height()));
  }
  drawTextLines(p, t, font_, QRectF(kInset, kInset, w, t.height() + 1), alignment_, textColor_);
  // The clock decides whether the caret shows, half a second on and half a second off: at 1200 ms
  // 1200 / 500 = 2 is even and it shows, at 1700 ms 3 is odd and it does not.
  if (editing_ && (RunLoop::nowMs() / 500) % 2 == 0) {
    c.setFillColor(Color::rgb255(66, 107, 242));
    c.fillRect(caretRect());
  }
}

// A given width is kept and only the height is measured: a width of 116 wraps at 100 and comes
// back as 116. With no width the measured one plus both insets is used. An open composition is not
// counted.
Size TextView::sizeThatFits(Size size) const {
  const double w = size.width > 2 * kInset ? size.width - 2 * kInset : 0;
  const Size s = font_.sizeOf(state_->text(), {w, 0}, LineBreakMode::WordWrap);
  return {size.width > 0 ? size.width : s.width + 2 * kInset, s.height + 2 * kInset};
}

std::string TextView::describe() const {
  std::string s = "text=\"" + state_->text() + "\"";
  if (editing_) s += " editing";
  return s;
}

}  // namespace ui
