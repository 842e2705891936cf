/*
 * Lays out, paints and handles touches for the on-screen keyboard. No key is stored: drawing and
 * touch handling each call keys(), which rebuilds the list from the layout, the input's kind, the
 * shift state and the bounds. The pressed key is therefore remembered as an index into that list,
 * and stays meaningful only while the list keeps its order. A touch picks the index, its end
 * checks it and hands the key to press(), which either sends text or a key through the shared
 * Application or changes the panel's own state. A change of state asks for a redraw.
 */
#include "ui/view/private/KeyboardPanel.h"

#include <algorithm>
#include <cctype>

#include "ui/view/Application.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/Font.h"

namespace ui {

namespace {

// Spacing in points: the side margin, the gap between neighbouring keys in a row, and the space
// above the first row.
constexpr double kMargin = 3;
constexpr double kGap = 6;
constexpr double kTop = 8;

const char* const kLetterRows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
const char* const kDigitRows[3][10] = {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"},
                                       {"-", "/", ":", ";", "(", ")", "¥", "&", "@", nullptr},
                                       {".", ",", "?", "!", "'", nullptr}};

// The pads have no letters and no layout switch, so configure() gives them a layout of their own.
bool isPad(KeyboardType t) {
  return t == KeyboardType::NumberPad || t == KeyboardType::PhonePad || t == KeyboardType::DecimalPad;
}

// A key whose caption is also what it types, so a shifted letter shows and sends the same capital.
KeyboardPanel::KeyCap textKey(const Rect& frame, const std::string& text) {
  return {frame, text, KeyboardPanel::Action::Text, text};
}

// n keys of width w centred in a row of the panel's width, from row top y, each h high.
void centredRow(std::vector<KeyboardPanel::KeyCap>& out, const std::vector<std::string>& texts, double width, double w,
                double y, double h) {
  // The last key has no gap after it, so one gap is taken off. Nine keys of 26 take 9 * 32 - 6 =
  // 282, which in a width of 320 leaves a start at x = 19.
  const double total = static_cast<double>(texts.size()) * (w + kGap) - kGap;
  double x = (width - total) / 2;
  for (const std::string& t : texts) {
    out.push_back(textKey(Rect(x, y, w, h), t));
    x += w + kGap;
  }
}

}  // namespace

// The three search kinds share one caption. Default leaves the switch and gets the plain
// line-break caption.
std::string KeyboardPanel::returnCaption(ReturnKeyType type) {
  switch (type) {
    case ReturnKeyType::Go: return "前往";
    case ReturnKeyType::Google:
    case ReturnKeyType::Search:
    case ReturnKeyType::Yahoo: return "搜索";
    case ReturnKeyType::Join: return "加入";
    case ReturnKeyType::Next: return "下一项";
    case ReturnKeyType::Route: return "路线";
    case ReturnKeyType::Send: return "发送";
    case ReturnKeyType::Done: return "完成";
    case ReturnKeyType::EmergencyCall: return "紧急呼救";
    case ReturnKeyType::Default: break;
  }
  return "换行";
}

// Starts afresh for a new input: shift goes off and the pressed index is dropped, since it may
// point at another key in the new layout. The kind is kept as well as the layout, because keys()
// needs it for the pad's corner key and the address signs.
void KeyboardPanel::configure(KeyboardType type, ReturnKeyType returnKey) {
  type_ = type;
  returnKey_ = returnKey;
  shifted_ = false;
  pressed_ = -1;
  if (isPad(type)) layout_ = Layout::NumberPad;
  else if (type == KeyboardType::NumbersAndPunctuation) layout_ = Layout::Digits;
  else layout_ = Layout::Letters;
  setNeedsDisplay();
}

// Builds the keys row by row, and the order matters: draw() and the touch methods use a key's
// position in this list as its identity. The same state and bounds give the same list.
std::vector<KeyboardPanel::KeyCap> KeyboardPanel::keys() const {
  std::vector<KeyCap> out;
  const Rect b = bounds();
  const double W = b.width();
  // Four rows share the height less 10, and each key is 10 shorter than its row. A panel 216 high
  // has rows of 51.5 and keys of 41.5, so the last row runs from 162.5 to 204.
  const double rowH = (b.height() - 10) / 4, keyH = rowH - 10;
  auto top = [&](int row) { return kTop + row * rowH; };
  if (layout_ == Layout::NumberPad) {
    const double w = (W - 2 * kMargin - 2 * kGap) / 3;
    // A null entry has no text key. The bottom left one may be filled in below according to the
    // kind; the bottom right one becomes Backspace.
    const char* pad[4][3] = {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {nullptr, "0", nullptr}};
    if (type_ == KeyboardType::DecimalPad) pad[3][0] = ".";
    if (type_ == KeyboardType::PhonePad) pad[3][0] = "+";
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 3; ++col) {
        const Rect f(kMargin + col * (w + kGap), top(row), w, keyH);
        if (pad[row][col]) out.push_back(textKey(f, pad[row][col]));
        else if (row == 3 && col == 2) out.push_back({f, "", Action::Backspace, ""});
      }
    }
    return out;
  }
  // Ten keys, nine gaps and both margins fill the width exactly: at 320 that is (320 - 6 - 54) /
  // 10 = 26.
  const double keyW = (W - 2 * kMargin - 9 * kGap) / 10;
  const double sideW = keyW * 1.4;
  if (layout_ == Layout::Letters) {
    for (int row = 0; row < 3; ++row) {
      std::vector<std::string> texts;
      // Capitals are made here and not at typing time, so caption and text change together. The
      // cast to unsigned char keeps toupper's argument in its valid range.
      for (const char* p = kLetterRows[row]; *p; ++p)
        texts.emplace_back(1, shifted_ ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p);
      centredRow(out, texts, W, keyW, top(row), keyH);
    }
    // Shift sits left of the third letter row. At a width of 320 it ends at 39.4, and the seven
    // centred letters start at 51.
    out.push_back({Rect(kMargin, top(2), sideW, keyH), "", Action::Shift, ""});
  } else {
    for (int row = 0; row < 3; ++row) {
      std::vector<std::string> texts;
      for (const char* const* p = kDigitRows[row]; *p; ++p) texts.emplace_back(*p);
      centredRow(out, texts, W, row == 2 ? keyW * 1.5 : keyW, top(row), keyH);
    }
  }
  out.push_back({Rect(W - kMargin - sideW, top(2), sideW, keyH), "", Action::Backspace, ""});
  // The bottom row: the layout switch, the signs an address needs, the space bar, return.
  const double switchW = keyW * 1.6, returnW = keyW * 2.8;
  double x = kMargin;
  // The caption names the layout the key leads to, not the one on show.
  out.push_back({Rect(x, top(3), switchW, keyH), layout_ == Layout::Letters ? "123" : "ABC", Action::SwitchLayout, ""});
  x += switchW + kGap;
  // Other kinds leave this list empty, and the space bar then starts right after the switch key.
  std::vector<std::string> signs;
  if (type_ == KeyboardType::EmailAddress) signs = {"@", "."};
  if (type_ == KeyboardType::URL) signs = {"/", "."};
  for (const std::string& s : signs) {
    out.push_back(textKey(Rect(x, top(3), keyW, keyH), s));
    x += keyW + kGap;
  }
  // Return is placed from the right edge and the space bar takes what is left between, so the
  // signs narrow only the space bar.
  const double returnX = W - kMargin - returnW;
  out.push_back({Rect(x, top(3), returnX - kGap - x, keyH), "空格", Action::Text, " "});
  out.push_back({Rect(returnX, top(3), returnW, keyH), returnCaption(returnKey_), Action::Return, ""});
  return out;
}

// Paints the background and then each key from a fresh keys() list, matching the pressed index
// against the position in it.
void KeyboardPanel::draw(DrawingContext& c, const Rect& r) {
  c.drawLinearGradient({{0, Color::rgb255(176, 180, 188)}, {1, Color::rgb255(140, 144, 152)}}, {0, 0}, {0, r.height()});
  const std::vector<KeyCap> all = keys();
  const Color ink = Color::rgb255(30, 30, 30);
  for (size_t i = 0; i < all.size(); ++i) {
    const KeyCap& k = all[i];
    const bool plain = k.action == Action::Text;
    Color face = plain ? Color::white().withAlpha(0.92) : Color::rgb255(190, 194, 202);
    if (static_cast<int>(i) == pressed_) face = Color::rgb255(120, 124, 132);
    if (k.action == Action::Return) face = Color::rgb255(60, 110, 220);
    c.setFillColor(face);
    c.beginPath();
    c.addRoundedRect(k.frame, 4);
    c.fillPath();
    const Color text = k.action == Action::Return ? Color::white() : ink;
    const Rect f = k.frame;
    const double cx = f.midX(), cy = f.midY();
    if (k.action == Action::Shift) {
      // An upward arrow, filled while capitals are on.
      c.beginPath();
      c.moveTo(cx, cy - 9);
      c.lineTo(cx + 9, cy + 1);
      c.lineTo(cx + 4, cy + 1);
      c.lineTo(cx + 4, cy + 8);
      c.lineTo(cx - 4, cy + 8);
      c.lineTo(cx - 4, cy + 1);
      c.lineTo(cx - 9, cy + 1);
      c.closePath();
      c.setStrokeColor(ink);
      c.setLineWidth(1.5);
      c.setFillColor(ink);
      if (shifted_) c.fillPath();
      else c.strokePath();
      // The arrow stands in for a caption, so the text drawing below is skipped.
      continue;
    }
    if (k.action == Action::Backspace) {
      // A key-shaped outline pointing left, with a cross in it.
      c.beginPath();
      c.moveTo(cx - 13, cy);
      c.lineTo(cx - 6, cy - 8);
      c.lineTo(cx + 12, cy - 8);
      c.lineTo(cx + 12, cy + 8);
      c.lineTo(cx - 6, cy + 8);
      c.closePath();
      c.moveTo(cx - 1, cy - 4);
      c.lineTo(cx + 7, cy + 4);
      c.moveTo(cx + 7, cy - 4);
      c.lineTo(cx - 1, cy + 4);
      c.setStrokeColor(ink);
      c.setLineWidth(1.5);
      c.strokePath();
      continue;
    }
    // The size counts bytes, not characters: "¥" takes two in UTF-8 and still gets the large font,
    // while longer captions such as "123" or the return key's get the small one.
    const bool big = plain && k.caption.size() <= 2 && k.caption != "空格";
    const Font font = big ? Font::system(20) : Font::system(15);
    const Size s = font.sizeOf(k.caption);
    c.drawText(k.caption, Rect(f.x(), cy - s.height / 2, f.width(), s.height), font, text, LineBreakMode::Clip,
               TextAlignment::Center);
  }
}

// Only the first touch counts. A touch in a gap or margin leaves the index at -1, so lifting the
// finger then types nothing.
void KeyboardPanel::touchesBegan(const TouchSet& touches, const Event&) {
  if (touches.empty()) return;
  const Point p = touches.front()->locationInView(this);
  const std::vector<KeyCap> all = keys();
  pressed_ = -1;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].frame.contains(p)) pressed_ = static_cast<int>(i);
  setNeedsDisplay();
}

void KeyboardPanel::touchesEnded(const TouchSet& touches, const Event&) {
  // The index is taken and cleared first, so the highlight goes away on every path out, including
  // those that type nothing.
  const int was = pressed_;
  pressed_ = -1;
  setNeedsDisplay();
  if (touches.empty() || was < 0) return;
  const std::vector<KeyCap> all = keys();
  // The list is rebuilt here and may have become shorter since the touch began, so the index is
  // checked before use.
  if (static_cast<size_t>(was) >= all.size()) return;
  // The key typed is the one the finger went down on, if it lifts on it too.
  if (!all[static_cast<size_t>(was)].frame.contains(touches.front()->locationInView(this))) return;
  // The key lives in the local list, so it stays valid even when pressing it changes the layout.
  press(all[static_cast<size_t>(was)]);
}

void KeyboardPanel::touchesCancelled(const TouchSet&, const Event&) {
  pressed_ = -1;
  setNeedsDisplay();
}

// Text, Backspace and Return go to the application; Shift and SwitchLayout only change this panel.
void KeyboardPanel::press(const KeyCap& key) {
  Application& app = Application::shared();
  switch (key.action) {
    case Action::Text:
      app.sendText(key.text);
      // Shift holds for one text key: after "A" the letters fall back to small ones. The space bar
      // counts as a text key too.
      if (shifted_) {
        shifted_ = false;
        setNeedsDisplay();
      }
      break;
    case Action::Shift:
      shifted_ = !shifted_;
      setNeedsDisplay();
      break;
    case Action::Backspace: app.sendKey(Key::Backspace); break;
    case Action::Return: app.sendKey(Key::Return); break;
    case Action::SwitchLayout:
      // The number pad has no switch key, so the toggle is only reached from letters or digits.
      layout_ = layout_ == Layout::Letters ? Layout::Digits : Layout::Letters;
      shifted_ = false;
      setNeedsDisplay();
      break;
  }
}

std::string KeyboardPanel::describe() const {
  std::string s = layout_ == Layout::NumberPad ? "layout=numberpad"
                  : layout_ == Layout::Digits  ? "layout=digits"
                                               : "layout=letters";
  return s + " return=\"" + returnCaption(returnKey_) + "\"";
}

}  // namespace ui
