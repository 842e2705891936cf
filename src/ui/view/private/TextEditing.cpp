/*
 * Keeps a text and its caret in code points and turns editing keys into changes of them, while
 * callers exchange UTF-8. A key reaches applyEditingKey, which asks the state for a range and
 * hands it to the caller's edit callback; the text changes once replace is called with that range.
 * Because positions count code points, a caret step or deletion cannot split the bytes of one. The
 * clipboard functions need Qt's application object: without it reading gives an empty string and
 * writing does nothing.
 */
#include "ui/view/private/TextEditing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <algorithm>

namespace ui {

std::u32string TextEditing::decode(std::string_view utf8) {
  const QList<uint> cps = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4();
  std::u32string out;
  out.reserve(static_cast<size_t>(cps.size()));
  for (uint c : cps) out.push_back(static_cast<char32_t>(c));
  return out;
}

std::string TextEditing::encode(const std::u32string& text) {
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

void TextEditing::setText(std::string_view utf8) {
  text_ = decode(utf8);
  caret_ = text_.size();
  all_ = false;
  marked_.clear();
}

std::string TextEditing::text() const { return encode(text_); }
std::string TextEditing::marked() const { return encode(marked_); }
std::string TextEditing::beforeCaret() const { return encode(text_.substr(0, caret_)); }

TextRange TextEditing::rangeForInsert() const {
  if (allSelected()) return {0, text_.size()};
  return {caret_, 0};
}

// With the caret at 3 this gives {2, 1}; at 0 it gives an empty range, which applyEditingKey takes
// as nothing to delete.
TextRange TextEditing::rangeForDeleteBackward() const {
  if (allSelected()) return {0, text_.size()};
  if (caret_ == 0) return {0, 0};
  return {caret_ - 1, 1};
}

TextRange TextEditing::rangeForDeleteForward() const {
  if (allSelected()) return {0, text_.size()};
  if (caret_ >= text_.size()) return {caret_, 0};
  return {caret_, 1};
}

void TextEditing::replace(TextRange r, std::string_view utf8) {
  // A range reaching past the end is cut to the text: {4, 5} on six code points replaces the last
  // two. The start is cut first, so the subtraction for the length cannot wrap below zero.
  const size_t at = std::min(r.location, text_.size());
  const size_t len = std::min(r.length, text_.size() - at);
  const std::u32string add = decode(utf8);
  text_.replace(at, len, add);
  caret_ = at + add.size();
  all_ = false;
}

bool TextEditing::moveCaret(Key key) {
  switch (key) {
    case Key::Left:
      // With everything selected, Left and Right go to that end of the text instead of one step
      // from the old caret.
      if (all_) caret_ = 0;
      else if (caret_ > 0) --caret_;
      break;
    case Key::Right:
      if (all_) caret_ = text_.size();
      else if (caret_ < text_.size()) ++caret_;
      break;
    case Key::Home:
    case Key::Up: caret_ = 0; break;
    case Key::End:
    case Key::Down: caret_ = text_.size(); break;
    default: return false;
  }
  all_ = false;
  return true;
}

bool applyEditingKey(TextEditing& state, Key key, bool secret,
                     const std::function<bool(const TextRange&, const std::string&)>& edit,
                     const std::function<void(const std::string&)>& insert, const std::function<void()>& changed) {
  switch (key) {
    case Key::Backspace: {
      const TextRange r = state.rangeForDeleteBackward();
      if (r.length > 0) edit(r, "");
      return true;
    }
    case Key::Delete: {
      const TextRange r = state.rangeForDeleteForward();
      if (r.length > 0) edit(r, "");
      return true;
    }
    case Key::SelectAll:
      state.selectAll();
      changed();
      return true;
    case Key::Copy:
      if (!secret) setPasteboardText(state.text());
      return true;
    case Key::Cut:
      // Cut needs the whole text selected, while Copy takes the whole text even without a
      // selection.
      if (!secret && state.allSelected()) {
        setPasteboardText(state.text());
        edit(TextRange{0, state.length()}, "");
      }
      return true;
    case Key::Paste: insert(pasteboardText()); return true;
    default:
      if (state.moveCaret(key)) {
        changed();
        return true;
      }
      return false;
  }
}

std::shared_ptr<Timer> startCaretBlink(View& view) {
  // The timer does not keep the view alive: the first tick after the view is gone ends it. The
  // view must already be owned by a shared_ptr here, or the weak pointer is empty and the first
  // tick stops the blink.
  std::weak_ptr<Responder> weak = view.weak_from_this();
  View* v = &view;
  return RunLoop::scheduleTimer(0.5, true, [weak, v](Timer& t) {
    if (weak.lock()) v->setNeedsDisplay();
    else t.invalidate();
  });
}

std::string pasteboardText() {
  if (!QGuiApplication::instance()) return std::string();
  return QGuiApplication::clipboard()->text().toStdString();
}

void setPasteboardText(const std::string& utf8) {
  if (!QGuiApplication::instance()) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(utf8));
}

}  // namespace ui
