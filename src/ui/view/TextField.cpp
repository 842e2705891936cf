/*
 * Edits, draws and reports on a single line of text, whose content, caret and unfinished
 * composition live in a TextEditing object. Typed text enters through insertText and keys through
 * handleKey; their changes pass through edit, which asks the delegate, applies the change and then
 * announces it. Becoming and resigning first responder switch editing_, the caret timer and the
 * keyboard, and insertText, setMarkedText and handleKey do nothing unless editing_ is set. draw
 * also settles scroll_, which caretRectInWindow reads afterwards.
 */
#include "ui/view/TextField.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/view/Keyboard.h"
#include "ui/view/private/TextEditing.h"

namespace ui {

const char* const kTextFieldTextDidBeginEditingNotification = "TextFieldTextDidBeginEditingNotification";
const char* const kTextFieldTextDidChangeNotification = "TextFieldTextDidChangeNotification";
const char* const kTextFieldTextDidEndEditingNotification = "TextFieldTextDidEndEditingNotification";

namespace {

constexpr double kClearButtonSize = 19;

// Each bullet takes three bytes in UTF-8, so lengths of the result are byte counts, not character
// counts.
std::string bullets(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "\u25CF";
  return s;
}

}  // namespace

TextField::TextField() { setup(); }
TextField::TextField(const Rect& frame) : Control(frame) { setup(); }
TextField::~TextField() {
  // The timer was started for this field, so it has to stop before the field is gone.
  if (blink_) blink_->invalidate();
}

void TextField::setup() {
  // Both constructors come through here because almost every other method uses editing_state_
  // without a null check.
  editing_state_ = std::make_unique<TextEditing>();
  setBackgroundColor(Color::clear());
  setOpaque(false);
}

std::string TextField::text() const { return editing_state_->text(); }

// Replaces the text without asking the delegate and without an event or notification; those belong
// to edit.
void TextField::setText(const std::string& text) {
  editing_state_->setText(text);
  scroll_ = 0;
  setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  setNeedsDisplay();
}
void TextField::setFont(const Font& font) {
  font_ = font;
  setNeedsDisplay();
}
void TextField::setTextColor(const Color& color) {
  textColor_ = color;
  setNeedsDisplay();
}
void TextField::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}
void TextField::setBorderStyle(TextBorderStyle style) {
  border_ = style;
  setNeedsDisplay();
}
void TextField::setBackground(const Image& image) {
  background_ = image;
  setNeedsDisplay();
}
void TextField::setSecureTextEntry(bool on) {
  secure_ = on;
  setNeedsDisplay();
}
void TextField::setClearButtonMode(TextFieldViewMode mode) {
  clearMode_ = mode;
  setNeedsDisplay();
}

std::string TextField::markedText() const { return editing_state_->marked(); }

bool TextField::canBecomeFirstResponder() const { return isEnabled(); }

// Asks the delegate first, then the base class, and changes its own state only once both agree.
// The action, the delegate call and the notification come last, so their handlers find the field
// already editing.
bool TextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  // Handlers called below may drop the last outside reference to the field, so one is held here.
  auto keep = shared();
  auto d = delegate_.lock();
  if (d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (!Control::becomeFirstResponder()) return false;
  editing_ = true;
  // Goes straight to the text state, so clearing on begin does not count as an edit.
  if (clearsOnBegin_) editing_state_->setText("");
  Keyboard::textInputBegan(this);
  blink_ = startCaretBlink(*this);
  setNeedsDisplay();
  sendActions(ControlEventEditingDidBegin);
  if (d) d->textFieldDidBeginEditing(*this);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidBeginEditingNotification, this);
  return true;
}

// Mirrors becomeFirstResponder: a refusal from the delegate or the base class leaves editing
// going. A field that is not first responder reports success.
bool TextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto keep = shared();
  auto d = delegate_.lock();
  if (d && !d->textFieldShouldEndEditing(*this)) return false;
  if (!Control::resignFirstResponder()) return false;
  editing_ = false;
  if (blink_) {
    blink_->invalidate();
    blink_.reset();
  }
  if (editing_state_->hasMarked()) {
    // An unfinished composition is committed as it stands.
    const std::string m = editing_state_->marked();
    editing_state_->setMarked("");
    edit(editing_state_->rangeForInsert(), m);
  }
  Keyboard::textInputEnded(this);
  setNeedsDisplay();
  sendActions(ControlEventEditingDidEnd);
  if (d) d->textFieldDidEndEditing(*this);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidEndEditingNotification, this);
  return true;
}

// Tests byte by byte. Bytes of non-ASCII characters match none of the allowed ones, so a
// restricted keyboard type turns such text down. One bad character refuses the whole string: "12a"
// on the number pad inserts nothing.
bool TextField::accepts(const std::string& utf8) const {
  const char* allowed = nullptr;
  switch (keyboard_) {
    case KeyboardType::NumberPad: allowed = "0123456789"; break;
    case KeyboardType::DecimalPad: allowed = "0123456789."; break;
    case KeyboardType::PhonePad: allowed = "0123456789+*#,;() -"; break;
    default: return true;
  }
  for (char c : utf8)
    if (!std::strchr(allowed, c)) return false;
  return true;
}

// The path for changes made by the user: the delegate may veto, and false means the text is
// untouched. The event and the notification follow the replacement, so listeners read the new
// text.
bool TextField::edit(const TextRange& range, const std::string& utf8) {
  auto keep = shared();
  if (auto d = delegate_.lock())
    if (!d->textFieldShouldChangeCharacters(*this, range.location, range.length, utf8)) return false;
  editing_state_->replace(range, utf8);
  setNeedsDisplay();
  sendActions(ControlEventEditingChanged);
  NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
  return true;
}

void TextField::insertText(std::string_view utf8in) {
  if (!editing_) return;
  std::string utf8(utf8in);
  // One line: a line break is the return key.
  const size_t nl = utf8.find_first_of("\r\n");
  const bool ret = nl != std::string::npos;
  // Only what precedes the first break is kept: "ab\ncd" inserts "ab", acts as Return, and "cd" is
  // dropped.
  if (ret) utf8.resize(nl);
  // Final text takes the composition's place, so this is cleared first, even when the new text is
  // then refused.
  editing_state_->setMarked("");
  if (!utf8.empty() && accepts(utf8)) edit(editing_state_->rangeForInsert(), utf8);
  // After the insertion, so the delegate's textFieldShouldReturn sees the complete text.
  if (ret) handleKey(Key::Return);
  setNeedsDisplay();
}

void TextField::setMarkedText(std::string_view utf8) {
  if (!editing_) return;
  editing_state_->setMarked(utf8);
  setNeedsDisplay();
}

bool TextField::handleKey(Key key) {
  if (!editing_) return false;
  auto keep = shared();
  switch (key) {
    case Key::Return: {
      // With autoReturn_ on, Return in an empty field is swallowed: true is returned, but no one
      // is told.
      if (autoReturn_ && editing_state_->length() == 0) return true;
      auto d = delegate_.lock();
      // Return does not end editing here; that is left to the delegate or to a handler of this
      // event.
      if (!d || d->textFieldShouldReturn(*this)) sendActions(ControlEventEditingDidEndOnExit);
      return true;
    }
    case Key::Escape:
    // False reports these keys as not handled, leaving them to the caller.
    case Key::Tab: return false;
    default:
      // The key logic receives edit and insertText as callbacks, so changes made by keys meet the
      // same delegate checks as typed ones.
      return applyEditingKey(
          *editing_state_, key, secure_, [this](const TextRange& r, const std::string& t) { return edit(r, t); },
          [this](const std::string& t) { insertText(t); }, [this] { setNeedsDisplay(); });
  }
}

// Shared by layout, drawing and hit testing, so the three agree on whether the button is there. An
// empty field does not show it in any mode.
bool TextField::clearButtonShown() const {
  if (editing_state_->length() == 0) return false;
  switch (clearMode_) {
    case TextFieldViewMode::Always: return true;
    case TextFieldViewMode::WhileEditing: return editing_;
    case TextFieldViewMode::UnlessEditing: return !editing_;
    default: return false;
  }
}

Rect TextField::clearButtonRect() const {
  const Rect b = bounds();
  return Rect(b.maxX() - kClearButtonSize - 6, b.midY() - kClearButtonSize / 2, kClearButtonSize, kClearButtonSize);
}

Rect TextField::textRect() const {
  Rect r = bounds();
  const double pad = border_ == TextBorderStyle::None ? 0 : (border_ == TextBorderStyle::RoundedRect ? 7 : 3);
  r = r.insetBy(pad, 0);
  // Ends the text 4 before the button. With rounded borders and a width of 200, the text starts at
  // 7, the button at 175, and 164 is left for the text.
  if (clearButtonShown()) r.size.width = std::max(0.0, clearButtonRect().x() - 4 - r.x());
  return r;
}

void TextField::touchesEnded(const TouchSet& touches, const Event& event) {
  // Taken before the base class runs, since its actions may start or end editing.
  const bool wasEditing = editing_;
  Control::touchesEnded(touches, event);
  if (touches.empty() || !isEnabled()) return;
  const Point p = touches.front()->locationInView(this);
  if (!bounds().contains(p)) return;
  // Six extra on each side make the 19-wide button a 31-wide target.
  if (clearButtonShown() && clearButtonRect().insetBy(-6, -6).contains(p)) {
    auto d = delegate_.lock();
    // Clearing is an ordinary edit, so textFieldShouldChangeCharacters can still refuse it after
    // textFieldShouldClear agreed.
    if (!d || d->textFieldShouldClear(*this)) edit(TextRange{0, editing_state_->length()}, "");
    if (!wasEditing) becomeFirstResponder();
    return;
  }
  if (!wasEditing) becomeFirstResponder();
}

// The committed text only, as bullets when secure; draw adds the composition separately at the
// caret.
std::string TextField::shownText() const {
  const std::string t = editing_state_->text();
  return secure_ ? bullets(editing_state_->length()) : t;
}

void TextField::draw(DrawingContext& c, const Rect& rect) {
  switch (border_) {
    case TextBorderStyle::Line:
      c.setStrokeColor(Color::black());
      c.setLineWidth(1);
      c.strokeRect(rect.insetBy(0.5, 0.5));
      break;
    case TextBorderStyle::Bezel:
      c.setFillColor(Color::white());
      c.fillRect(rect);
      c.setStrokeColor(Color::gray(0.45));
      c.setLineWidth(1);
      c.strokeRect(rect.insetBy(0.5, 0.5));
      break;
    case TextBorderStyle::RoundedRect:
      c.beginPath();
      c.addRoundedRect(rect.insetBy(0.5, 0.5), 7);
      c.setFillColor(Color::white());
      c.setStrokeColor(Color::gray(0.6));
      c.setLineWidth(1);
      c.fillAndStrokePath();
      break;
    default:
      // The background image appears only without one of the border styles above.
      if (background_) c.drawImage(background_, rect);
      break;
  }
  const Rect tr = textRect();
  const double lh = font_.lineHeight();
  const double y = tr.y() + (tr.height() - lh) / 2;
  const std::string marked = editing_state_->marked();
  c.save();
  // Scrolled text extends past the text area, and the clip keeps it off the border and the clear
  // button.
  c.clipToRect(tr);
  if (editing_state_->length() == 0 && marked.empty()) {
    if (!placeholder_.empty()) {
      // A hint wider than the field is drawn smaller, down to a floor, rather than cut off.
      Font hint = font_;
      double w = hint.widthOf(placeholder_);
      if (w > tr.width() && w > 0) {
        // Scales by the ratio of widths: a 17-point hint 200 wide in a space of 150 becomes 12.75,
        // unless kMinimumPlaceholderSize is larger. It is measured again for the alignment below.
        hint = font_.withSize(std::max(kMinimumPlaceholderSize, font_.pointSize() * tr.width() / w));
        w = hint.widthOf(placeholder_);
      }
      double x = tr.x();
      if (alignment_ == TextAlignment::Center) x = tr.midX() - w / 2;
      else if (alignment_ == TextAlignment::Right) x = tr.maxX() - w;
      c.drawText(placeholder_, Point{x, tr.y() + (tr.height() - hint.lineHeight()) / 2}, hint, Color::gray(0.7));
    }
  }
  // Text before the caret, the composition, the rest; scrolled to keep the caret in view.
  const std::string all = shownText();
  // Must be a byte prefix of all, because the text after the caret is cut at before.size(). Hence
  // one bullet per decoded character rather than per byte.
  const std::string before =
      secure_ ? bullets(TextEditing::decode(editing_state_->beforeCaret()).size()) : editing_state_->beforeCaret();
  const double wBefore = font_.widthOf(before);
  const double wMarked = font_.widthOf(marked);
  const double wAll = font_.widthOf(all) + wMarked;
  double x0 = tr.x();
  // Alignment applies only while everything fits; longer text starts at the left edge and scrolls.
  if (alignment_ == TextAlignment::Center && wAll < tr.width()) x0 = tr.midX() - wAll / 2;
  else if (alignment_ == TextAlignment::Right && wAll < tr.width()) x0 = tr.maxX() - wAll;
  double caretX = x0 + wBefore + wMarked - scroll_;
  if (editing_) {
    // Moves just far enough to show the caret, which is 2 wide. In a text area from 0 to 100, a
    // caret at 130 adds 32 to scroll_ and lands at 98; if it later falls to -12, scroll_ shrinks
    // by 12 and it lands at 0.
    if (caretX > tr.maxX() - 2) scroll_ += caretX - (tr.maxX() - 2);
    if (caretX < tr.x()) scroll_ = std::max(0.0, scroll_ - (tr.x() - caretX));
  } else {
    // Outside editing there is no caret to follow, so the start of the text is shown.
    scroll_ = 0;
  }
  x0 -= scroll_;
  if (editing_state_->allSelected() && editing_) {
    c.setFillColor(Color::rgb255(180, 213, 255));
    c.fillRect(Rect(x0, y, font_.widthOf(all), lh));
  }
  c.drawText(before, Point{x0, y}, font_, textColor_);
  if (!marked.empty()) {
    c.drawText(marked, Point{x0 + wBefore, y}, font_, textColor_);
    c.setFillColor(textColor_.withAlpha(0.6));
    c.fillRect(Rect(x0 + wBefore, y + lh - 2, wMarked, 1));
  }
  const std::string after = all.substr(before.size());
  c.drawText(after, Point{x0 + wBefore + wMarked, y}, font_, textColor_);
  // The caret blinks on the run loop's clock.
  if (editing_ && (RunLoop::nowMs() / 500) % 2 == 0) {
    c.setFillColor(Color::rgb255(66, 107, 242));
    c.fillRect(Rect(x0 + wBefore + wMarked, y + 1, 2, lh - 2));
  }
  c.restore();
  if (clearButtonShown()) {
    const Rect cb = clearButtonRect();
    c.setFillColor(Color::gray(0.7));
    c.fillEllipse(cb);
    c.setStrokeColor(Color::white());
    c.setLineWidth(1.8);
    c.beginPath();
    c.moveTo(cb.x() + 6, cb.y() + 6);
    c.lineTo(cb.maxX() - 6, cb.maxY() - 6);
    c.moveTo(cb.maxX() - 6, cb.y() + 6);
    c.lineTo(cb.x() + 6, cb.maxY() - 6);
    c.strokePath();
  }
}

Rect TextField::caretRectInWindow() const {
  const Rect tr = textRect();
  const std::string before =
      secure_ ? bullets(TextEditing::decode(editing_state_->beforeCaret()).size()) : editing_state_->beforeCaret();
  const double lh = font_.lineHeight();
  // Uses the scroll_ left by the last draw, so text changed since then counts only after a redraw.
  const Rect local(tr.x() + font_.widthOf(before) - scroll_, tr.y() + (tr.height() - lh) / 2, 2, lh);
  return convertRect(local, nullptr);
}

// Keeps the offered width and fixes the height: a line height of 20.4 gives 29.
Size TextField::sizeThatFits(Size size) const { return {size.width, std::ceil(font_.lineHeight() + 8)}; }

// Falls back to the placeholder when there is no committed text; secure text comes out as bullets.
std::string TextField::visibleText() const {
  const std::string shown = shownText();
  return shown.empty() ? placeholder_ : shown;
}

std::string TextField::describe() const {
  // Secure text is masked here as well, so the description gives away its length but not its
  // characters.
  std::string s = "text=\"" + (secure_ ? bullets(editing_state_->length()) : editing_state_->text()) + "\"";
  if (editing_) s += " editing";
  return s;
}

}  // namespace ui
