// Text fields: one line of editable text with a placeholder, border styles, secure entry, a
// clear button, keyboard types, the return key, the delegate's questions and the editing
// events and notifications; typed and input-method text arrive while it is first responder.
#pragma once

#include <memory>
#include <string>

#include "ui/RunLoop.h"
#include "ui/view/Control.h"
#include "ui/view/Font.h"
#include "ui/view/Image.h"

namespace ui {

class TextField;
class TextEditing;
struct TextRange;

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class KeyboardType { Default, NumbersAndPunctuation, URL, NumberPad, PhonePad, EmailAddress, DecimalPad };
enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };
enum class TextAutocorrectionType { Default, No, Yes };
enum class TextAutocapitalizationType { None, Words, Sentences, AllCharacters };

// Posted on the default centre with the field as object.
extern const char* const kTextFieldTextDidBeginEditingNotification;
extern const char* const kTextFieldTextDidChangeNotification;
extern const char* const kTextFieldTextDidEndEditingNotification;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  // location and length count code points of the current text.
  virtual bool textFieldShouldChangeCharacters(TextField&, size_t location, size_t length, const std::string& text) {
    (void)location;
    (void)length;
    (void)text;
    return true;
  }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

class TextField : public Control {
 public:
  TextField();
  explicit TextField(const Rect& frame);
  ~TextField() override;

  std::string text() const;
  void setText(const std::string& text);
  // Shown while the field is empty; one too wide for the field is drawn smaller (not below
  // kMinimumPlaceholderSize points) rather than cut off.
  static constexpr double kMinimumPlaceholderSize = 9;
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  const Font& font() const { return font_; }
  void setFont(const Font& font);
  const Color& textColor() const { return textColor_; }
  void setTextColor(const Color& color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  TextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(TextBorderStyle style);
  const Image& background() const { return background_; }
  void setBackground(const Image& image);
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool on);
  // Number and phone pads take digits (and the pad's signs) only.
  KeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(KeyboardType type) { keyboard_ = type; }
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType type) { returnKey_ = type; }
  // The return key does nothing while the field is empty.
  bool enablesReturnKeyAutomatically() const { return autoReturn_; }
  void setEnablesReturnKeyAutomatically(bool on) { autoReturn_ = on; }
  TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
  void setAutocorrectionType(TextAutocorrectionType t) { autocorrection_ = t; }
  TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
  void setAutocapitalizationType(TextAutocapitalizationType t) { autocapitalization_ = t; }
  TextFieldViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(TextFieldViewMode mode);
  bool clearsOnBeginEditing() const { return clearsOnBegin_; }
  void setClearsOnBeginEditing(bool on) { clearsOnBegin_ = on; }

  void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
  bool isEditing() const { return editing_; }
  // The composition of the input method, shown at the caret until committed.
  std::string markedText() const;

  bool canBecomeFirstResponder() const override;
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void insertText(std::string_view utf8) override;
  void setMarkedText(std::string_view utf8) override;
  bool handleKey(Key key) override;
  Rect caretRectInWindow() const override;

  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void draw(DrawingContext& context, const Rect& rect) override;
  Size sizeThatFits(Size size) const override;
  std::string describe() const override;
  // The text as drawn (bullets for secure entry), or the placeholder while there is none.
  std::string visibleText() const override;

  // The rectangle the text is drawn in.
  Rect textRect() const;
  Rect clearButtonRect() const;

 private:
  void setup();
  bool accepts(const std::string& utf8) const;
  bool edit(const TextRange& range, const std::string& utf8);
  bool clearButtonShown() const;
  std::string shownText() const;

  std::unique_ptr<TextEditing> editing_state_;
  std::string placeholder_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Left;
  TextBorderStyle border_ = TextBorderStyle::None;
  Image background_;
  bool secure_ = false;
  KeyboardType keyboard_ = KeyboardType::Default;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
  bool autoReturn_ = false;
  TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
  TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
  TextFieldViewMode clearMode_ = TextFieldViewMode::Never;
  bool clearsOnBegin_ = false;
  bool editing_ = false;
  double scroll_ = 0;  // horizontal scroll keeping the caret in view
  std::shared_ptr<Timer> blink_;
  std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace ui
