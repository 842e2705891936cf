// The on-screen keyboard's face: the keys of the layout the text input asks for (letters, digits
// and signs, or the number pad), each with its caption, and the return key named by its kind.
// A tapped key types into the first responder as the desktop's keys do.
#pragma once

#include <string>
#include <vector>

#include "ui/view/TextField.h"
#include "ui/view/View.h"

namespace ui {

class KeyboardPanel : public View {
 public:
  enum class Layout { Letters, Digits, NumberPad };
  enum class Action { Text, Shift, Backspace, Return, SwitchLayout };

  struct KeyCap {
    Rect frame;  // in the panel's coordinates
    std::string caption;
    Action action = Action::Text;
    std::string text;  // what a text key types
  };

  using View::View;

  // The keyboard the input asks for: its kind and its return key's kind.
  void configure(KeyboardType type, ReturnKeyType returnKey);
  Layout layout() const { return layout_; }
  // The keys as laid out for the panel's current size.
  std::vector<KeyCap> keys() const;

  // The caption of a return key of that kind, as the phone's Chinese keyboard names it.
  static std::string returnCaption(ReturnKeyType type);

  void draw(DrawingContext& context, const Rect& rect) override;
  void touchesBegan(const TouchSet& touches, const Event& event) override;
  void touchesEnded(const TouchSet& touches, const Event& event) override;
  void touchesCancelled(const TouchSet& touches, const Event& event) override;
  std::string describe() const override;

 private:
  void press(const KeyCap& key);

  Layout layout_ = Layout::Letters;
  KeyboardType type_ = KeyboardType::Default;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
  bool shifted_ = false;
  int pressed_ = -1;  // index of the key under the finger
};

}  // namespace ui
