// The editing state shared by text fields and text views: the text as code points, the caret,
// a whole-text selection, the input method's composition, and the edits keys make.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/RunLoop.h"
#include "ui/view/Responder.h"
#include "ui/view/View.h"

namespace ui {

// A range of code points.
struct TextRange {
  size_t location = 0;
  size_t length = 0;
};

class TextEditing {
 public:
  void setText(std::string_view utf8);
  std::string text() const;
  size_t length() const { return text_.size(); }
  size_t caret() const { return caret_; }
  bool allSelected() const { return all_ && !text_.empty(); }
  std::string marked() const;
  void setMarked(std::string_view utf8) { marked_ = decode(utf8); }
  bool hasMarked() const { return !marked_.empty(); }

  // The range a typed text would replace, and the replacement applied.
  TextRange rangeForInsert() const;
  TextRange rangeForDeleteBackward() const;
  TextRange rangeForDeleteForward() const;
  void replace(TextRange range, std::string_view utf8);
  // Caret moves; answers whether the key was one of them.
  bool moveCaret(Key key);
  void selectAll() { all_ = true; }
  std::string selectedOrAll() const { return text(); }
  // The text before the caret (for placing it).
  std::string beforeCaret() const;

  static std::u32string decode(std::string_view utf8);
  static std::string encode(const std::u32string& text);

 private:
  std::u32string text_;
  std::u32string marked_;
  size_t caret_ = 0;
  bool all_ = false;
};

// The editing keys text fields and text views share: deleting, selecting all, the clipboard
// (kept from secret text) and caret moves. Edits go through edit (which asks the delegate),
// pasted text through insert, other changes are told through changed. Answers whether the
// key was one of these.
bool applyEditingKey(TextEditing& state, Key key, bool secret,
                     const std::function<bool(const TextRange&, const std::string&)>& edit,
                     const std::function<void(const std::string&)>& insert, const std::function<void()>& changed);

// The caret's blink: view redraws every half second until the timer is invalidated.
std::shared_ptr<Timer> startCaretBlink(View& view);

// The desktop's clipboard text.
std::string pasteboardText();
void setPasteboardText(const std::string& utf8);

}  // namespace ui
