/*
 * Slides one shared keyboard window in and out as text inputs gain and lose focus, and posts the
 * notifications around each slide. An input reports through textInputBegan() and textInputEnded();
 * the first records it as owner, sets the keys and shows the window, the second clears the owner
 * and hides it, at once or after a hand-over check. The state lives in one struct with no lock
 * around it. Its visible flag changes when a slide starts, and the completion handlers read it to
 * see whether the slide was overtaken.
 */
#include "ui/view/Keyboard.h"

#include <algorithm>
#include <memory>

#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/view/Screen.h"
#include "ui/view/TextField.h"
#include "ui/view/TextView.h"
#include "ui/view/Window.h"
#include "ui/view/private/KeyboardPanel.h"
#include "ui/view/private/TextInputState.h"

namespace ui {

const char* const kKeyboardWillShowNotification = "KeyboardWillShowNotification";
const char* const kKeyboardDidShowNotification = "KeyboardDidShowNotification";
const char* const kKeyboardWillHideNotification = "KeyboardWillHideNotification";
const char* const kKeyboardDidHideNotification = "KeyboardDidHideNotification";
const char* const kKeyboardWillChangeFrameNotification = "KeyboardWillChangeFrameNotification";
const char* const kKeyboardDidChangeFrameNotification = "KeyboardDidChangeFrameNotification";
const char* const kKeyboardFrameBeginKey = "KeyboardFrameBeginKey";
const char* const kKeyboardFrameEndKey = "KeyboardFrameEndKey";
const char* const kKeyboardAnimationDurationKey = "KeyboardAnimationDurationKey";

namespace {

// A counter rather than a flag, so hand-overs can nest; each begin needs its matching end, or
// textInputEnded() keeps taking the delayed path.
int gHandOver = 0;

struct State {
  std::shared_ptr<Window> window;
  std::shared_ptr<KeyboardPanel> panel;
  // Not owned. It is compared with other pointers and with null, and not dereferenced.
  Responder* owner = nullptr;
  bool visible = false;
  double height = Keyboard::kDefaultHeight;
};

State& st() {
  static State* s = new State();
  return *s;
}

Rect shownFrame() {
  const Rect s = Screen::main().bounds();
  // On a 320 x 480 screen with height 216 this is y = 264; the hidden frame has the same size at y
  // = 480, just below the screen.
  return Rect(0, s.height() - st().height, s.width(), st().height);
}

Rect hiddenFrame() {
  const Rect s = Screen::main().bounds();
  return Rect(0, s.height(), s.width(), st().height);
}

void post(const char* name, const Rect& from, const Rect& to) {
  Dictionary info;
  info.set(kKeyboardFrameBeginKey, Keyboard::valueFromRect(from));
  info.set(kKeyboardFrameEndKey, Keyboard::valueFromRect(to));
  info.set(kKeyboardAnimationDurationKey, Keyboard::kSlideSeconds);
  NotificationCenter::defaultCenter().post(name, nullptr, Value(std::move(info)));
}

std::shared_ptr<Window> panelWindow() {
  State& s = st();
  // Built on first use and then kept. Callers that touch the panel must come through here first,
  // since the panel is created along with the window.
  if (!s.window) {
    s.window = std::make_shared<Window>(hiddenFrame());
    s.window->setWindowLevel(kWindowLevelKeyboard);
    s.panel = View::make<KeyboardPanel>(Rect(0, 0, hiddenFrame().width(), hiddenFrame().height()));
    s.panel->setIdentifier("keyboard");
    s.panel->setAutoresizingMask(FlexibleSize);
    s.window->addSubview(s.panel);
  }
  return s.window;
}

void show() {
  State& s = st();
  // When focus moves between inputs the keyboard is already up, so nothing slides and no
  // notification is repeated.
  if (s.visible) return;
  // Set before posting, so an observer that asks Keyboard::frame() already gets the final frame.
  s.visible = true;
  auto w = panelWindow();
  const Rect from = hiddenFrame(), to = shownFrame();
  post(kKeyboardWillChangeFrameNotification, from, to);
  post(kKeyboardWillShowNotification, from, to);
  // Placed below the screen before it is unhidden, so the slide starts from there.
  w->setFrame(from);
  w->setHidden(false);
  View::animate(
      Keyboard::kSlideSeconds, [w, to] { w->setFrame(to); },
      [from, to](bool) {
        // If hide() ran during the slide, the keyboard is on its way out and the "did show" pair
        // is skipped.
        if (!st().visible) return;
        post(kKeyboardDidShowNotification, from, to);
        post(kKeyboardDidChangeFrameNotification, from, to);
      });
}

void hide() {
  State& s = st();
  if (!s.visible) return;
  s.visible = false;
  auto w = panelWindow();
  const Rect from = shownFrame(), to = hiddenFrame();
  post(kKeyboardWillChangeFrameNotification, from, to);
  post(kKeyboardWillHideNotification, from, to);
  View::animate(
      Keyboard::kSlideSeconds, [w, to] { w->setFrame(to); },
      [w, from, to](bool) {
        if (st().visible) return;
        // Hidden only once the slide ends, or the movement could not be seen. A show() in the
        // meantime makes the handler return above and leaves the window up.
        w->setHidden(true);
        post(kKeyboardDidHideNotification, from, to);
        post(kKeyboardDidChangeFrameNotification, from, to);
      });
}

}  // namespace

void TextInputState::beginHandOver() { ++gHandOver; }
void TextInputState::endHandOver() { --gHandOver; }
bool TextInputState::handingOver() { return gHandOver > 0; }

bool Keyboard::isVisible() { return st().visible; }
Rect Keyboard::frame() { return st().visible ? shownFrame() : Rect(); }
double Keyboard::height() { return st().height; }
void Keyboard::setHeight(double h) {
  // Values outside the open range 0 to 1000 are ignored, not clamped, and the old height stays.
  if (h > 0 && h < 1000) st().height = h;
}

Value Keyboard::valueFromRect(const Rect& r) {
  return Value(Dictionary{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}});
}

Rect Keyboard::rectFromValue(const Value& v) {
  // Reads back the four keys that valueFromRect() writes; the names in both must match.
  return Rect(v["x"].doubleValue(), v["y"].doubleValue(), v["width"].doubleValue(), v["height"].doubleValue());
}

void Keyboard::textInputBegan(Responder* input) {
  // Set first: a check queued by the previous input's end looks at the owner and must find the new
  // one.
  st().owner = input;
  // The keys of the input's own kind: a code field gets the number pad, a search field a
  // search key.
  KeyboardType type = KeyboardType::Default;
  ReturnKeyType returnKey = ReturnKeyType::Default;
  if (auto* field = dynamic_cast<TextField*>(input)) {
    type = field->keyboardType();
    returnKey = field->returnKeyType();
  } else if (auto* text = dynamic_cast<TextView*>(input)) {
    type = text->keyboardType();
    returnKey = text->returnKeyType();
  }
  panelWindow();
  // Runs even when the keyboard is up, since show() then returns early and the keys still have to
  // change to the new input's kind.
  st().panel->configure(type, returnKey);
  show();
}

void Keyboard::textInputEnded(Responder* input) {
  State& s = st();
  // A late report from an input that has already been replaced must not take the keyboard from the
  // new owner.
  if (s.owner != input) return;
  s.owner = nullptr;
  // Another text input taking over keeps the keyboard up; anything else lets it go.
  if (TextInputState::handingOver()) {
    // The decision waits for the run loop: if a new input has begun by then the owner is set and
    // the keyboard stays; if none has, it is hidden after all.
    RunLoop::post([] {
      if (!st().owner) hide();
    });
    return;
  }
  hide();
}

void Keyboard::resetForTest() {
  State& s = st();
  s.owner = nullptr;
  // Changed directly, without a slide or notifications; a show still in progress then skips its
  // "did" posts.
  s.visible = false;
  s.height = kDefaultHeight;
  if (s.window) s.window->setHidden(true);
}

}  // namespace ui
