// The on-screen keyboard: shown while a text input is the first responder, with the will / did
// show and hide notifications and its frame, as the phone posts them, and the keys of the kind
// the input asks for. Its keys type when tapped; on the desktop the physical keyboard types too.
#pragma once

#include "ui/Value.h"
#include "ui/view/Geometry.h"

namespace ui {

class Responder;

extern const char* const kKeyboardWillShowNotification;
extern const char* const kKeyboardDidShowNotification;
extern const char* const kKeyboardWillHideNotification;
extern const char* const kKeyboardDidHideNotification;
extern const char* const kKeyboardWillChangeFrameNotification;
extern const char* const kKeyboardDidChangeFrameNotification;
// userInfo keys: frames as dictionaries {x, y, width, height} in screen points; the duration
// of the slide in seconds.
extern const char* const kKeyboardFrameBeginKey;
extern const char* const kKeyboardFrameEndKey;
extern const char* const kKeyboardAnimationDurationKey;

class Keyboard {
 public:
  static constexpr double kDefaultHeight = 216;
  static constexpr double kSlideSeconds = 0.25;

  static bool isVisible();
  // Where the keyboard sits on the screen; empty while hidden.
  static Rect frame();
  static double height();
  static void setHeight(double height);

  static Value valueFromRect(const Rect& r);
  static Rect rectFromValue(const Value& v);

  // Text inputs report becoming and ceasing to be the first responder; a text field or text
  // view that begins gets the keys of its keyboard and return-key kinds.
  static void textInputBegan(Responder* input);
  static void textInputEnded(Responder* input);

  static void resetForTest();
};

}  // namespace ui
