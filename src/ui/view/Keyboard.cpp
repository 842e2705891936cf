#include "ui/view/Keyboard.h"

#include <algorithm>
#include <memory>

#include "ui/NotificationCenter.h"
#include "ui/RunLoop.h"
#include "ui/view/Screen.h"
#include "ui/view/Window.h"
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

int gHandOver = 0;

// A grey panel with rows of keys, where the phone's keyboard would be.
class KeyboardPanel : public View {
 public:
  using View::View;
  void draw(DrawingContext& c, const Rect& r) override {
    c.drawLinearGradient({{0, Color::rgb255(176, 180, 188)}, {1, Color::rgb255(140, 144, 152)}}, {0, 0},
                         {0, r.height()});
    const int rows[4] = {10, 9, 7, 3};
    const double rowH = (r.height() - 10) / 4;
    c.setFillColor(Color::white().withAlpha(0.85));
    for (int row = 0; row < 4; ++row) {
      const int n = rows[row];
      const double keyW = row == 3 ? (r.width() - 40) / 3 : (r.width() - 10) / 10 - 6;
      const double total = row == 3 ? r.width() - 20 : n * (keyW + 6) - 6;
      double x = (r.width() - total) / 2;
      for (int i = 0; i < n; ++i) {
        const double w = row == 3 ? (i == 1 ? total - 2 * (keyW / 2) - 12 : keyW / 2) : keyW;
        c.beginPath();
        c.addRoundedRect(Rect(x, 8 + row * rowH, w, rowH - 10), 4);
        c.fillPath();
        x += w + 6;
      }
    }
  }
};

struct State {
  std::shared_ptr<Window> window;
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
  if (!s.window) {
    s.window = std::make_shared<Window>(hiddenFrame());
    s.window->setWindowLevel(kWindowLevelKeyboard);
    auto panel = View::make<KeyboardPanel>(Rect(0, 0, hiddenFrame().width(), hiddenFrame().height()));
    panel->setAutoresizingMask(FlexibleSize);
    s.window->addSubview(panel);
  }
  return s.window;
}

void show() {
  State& s = st();
  if (s.visible) return;
  s.visible = true;
  auto w = panelWindow();
  const Rect from = hiddenFrame(), to = shownFrame();
  post(kKeyboardWillChangeFrameNotification, from, to);
  post(kKeyboardWillShowNotification, from, to);
  w->setFrame(from);
  w->setHidden(false);
  View::animate(
      Keyboard::kSlideSeconds, [w, to] { w->setFrame(to); },
      [from, to](bool) {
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
  if (h > 0 && h < 1000) st().height = h;
}

Value Keyboard::valueFromRect(const Rect& r) {
  return Value(Dictionary{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}});
}

Rect Keyboard::rectFromValue(const Value& v) {
  return Rect(v["x"].doubleValue(), v["y"].doubleValue(), v["width"].doubleValue(), v["height"].doubleValue());
}

void Keyboard::textInputBegan(Responder* input) {
  st().owner = input;
  show();
}

void Keyboard::textInputEnded(Responder* input) {
  State& s = st();
  if (s.owner != input) return;
  s.owner = nullptr;
  // Another text input taking over keeps the keyboard up; anything else lets it go.
  if (TextInputState::handingOver()) {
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
  s.visible = false;
  s.height = kDefaultHeight;
  if (s.window) s.window->setHidden(true);
}

}  // namespace ui
