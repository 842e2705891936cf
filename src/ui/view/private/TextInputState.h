// Bookkeeping between the first responder and the keyboard: while one text input hands over to
// another, the keyboard stays up instead of hiding and showing again.
#pragma once

namespace ui {

class TextInputState {
 public:
  static void beginHandOver();
  static void endHandOver();
  static bool handingOver();
};

}  // namespace ui
