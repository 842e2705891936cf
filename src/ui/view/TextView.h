// Text views: scrolling multi-line text, wrapped at the width, editable or read-only; while
// editing, typed and input-method text, line breaks and the delegate's calls, with the
// keyboard shown as for text fields.
#pragma once

#include <memory>
#include <string>

#include "ui/RunLoop.h"
#include "ui/view/Font.h"
#include "ui/view/ScrollView.h"
#include "ui/view/TextField.h"

namespace ui {

class TextView;
// Only declared here, so the destructor has to be defined in the source file, where the type is
// complete and the unique_ptr can delete it.
class TextEditing;
struct TextRange;

// Posted on the default centre with the text view as object, after the matching delegate call.
extern const char* const kTextViewTextDidBeginEditingNotification;
extern const char* const kTextViewTextDidChangeNotification;
extern const char* const kTextViewTextDidEndEditingNotification;

// The defaults permit everything and do nothing else, so a delegate overrides just what it cares
// about. Scroll events reach the same object through the base class.
class TextViewDelegate : public ScrollViewDelegate {
 public:
  // Answering false makes becomeFirstResponder fail, and no keyboard is requested.
  virtual bool textViewShouldBeginEditing(TextView&) { return true; }
  virtual void textViewDidBeginEditing(TextView&) {}
  // Answering false keeps the view first responder and the session open.
  virtual bool textViewShouldEndEditing(TextView&) { return true; }
  virtual void textViewDidEndEditing(TextView&) {}
  // location and length count code points of the current text.
  virtual bool textViewShouldChangeText(TextView&, size_t location, size_t length, const std::string& text) {
    (void)location;
    (void)length;
    (void)text;
    // Answering false drops the change before the text is touched, and no change message follows.
    return true;
  }
  // Called once the text and content size are up to date; setText() and composition updates do not
  // call it.
  virtual void textViewDidChange(TextView&) {}
};

class TextView : public ScrollView {
 public:
  // Margin on all four sides of the text, in points: a view 200 wide wraps its text at 200 - 2 * 8
  // = 184.
  static constexpr double kInset = 8;

  TextView();
  explicit TextView(const Rect& frame);
  ~TextView() override;

  std::string text() const;
  void setText(const std::string& text);
  const Font& font() const { return font_; }
  void setFont(const Font& font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(const Color& color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  bool isEditable() const { return editable_; }
  void setEditable(bool on);
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType type) { returnKey_ = type; }
  KeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(KeyboardType type) { keyboard_ = type; }
  TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
  void setAutocorrectionType(TextAutocorrectionType t) { autocorrection_ = t; }

  // Also the scroll delegate.
  void setDelegate(std::weak_ptr<TextViewDelegate> delegate);
  bool isEditing() const { return editing_; }
  // The open composition, which is not part of text() until it is committed.
  std::string markedText() const;

  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void insertText(std::string_view utf8) override;
  void setMarkedText(std::string_view utf8) override;
  bool handleKey(Key key) override;
  Rect caretRectInWindow() const override;

  void layoutSubviews() override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void draw(DrawingContext& context, const Rect& rect) override;
  Size sizeThatFits(Size size) const override;
  std::string describe() const override;
  std::string visibleText() const override { return text(); }

 private:
  void setup();
  // Applies one change by the user, or returns false if the delegate refuses it.
  bool edit(const TextRange& range, const std::string& utf8);
  // In the view's own bounds coordinates, so it moves with the scrolled content.
  Rect caretRect() const;
  void updateContentSize();

  // Created during construction and not replaced afterwards.
  std::unique_ptr<TextEditing> state_;
  Font font_ = Font::system(12);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Left;
  bool editable_ = true;
  // True from becoming first responder until resigning; typed text, compositions and keys are
  // ignored while it is false.
  bool editing_ = false;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
  KeyboardType keyboard_ = KeyboardType::Default;
  TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
  std::weak_ptr<TextViewDelegate> delegate_;
  // Exists only while editing; it must be invalidated before it is dropped.
  std::shared_ptr<Timer> blink_;
};

}  // namespace ui
