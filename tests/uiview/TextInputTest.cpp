/*
 * Types into text fields, a text view and a search bar, by injected key events and by taps on the
 * drawn keyboard, and checks the text, the focus and the order of the delegate calls. Recording
 * delegates log what they are asked and can refuse a change or an end of editing. A second log
 * listens to the keyboard's notifications, which come in pairs: one as a slide starts and one when
 * it is over, so the clock must be stepped between them. The search tests add a controller that
 * shows a table of suggestions under the bar.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/NotificationCenter.h"
#include "ui/view/Keyboard.h"
#include "ui/view/Screen.h"
#include "ui/view/SearchBar.h"
#include "ui/view/SearchDisplayController.h"
#include "ui/view/TextField.h"
#include "ui/view/TextView.h"
#include "ui/view/ViewFinder.h"
#include "ui/view/private/KeyboardPanel.h"

namespace ui {
namespace {

using uitest::ViewTest;

// Logs each question and answers it: a change is refused when its text is "!", an end of editing
// when `allowEnd` is false.
class FieldLog : public TextFieldDelegate {
 public:
  bool textFieldShouldBeginEditing(TextField&) override {
    log.push_back("shouldBegin");
    return true;
  }
  void textFieldDidBeginEditing(TextField&) override { log.push_back("didBegin"); }
  // The text is logged with the question, which shows that the last change was already in the
  // field when editing was about to end.
  bool textFieldShouldEndEditing(TextField& f) override {
    log.push_back("shouldEnd " + f.text());
    return allowEnd;
  }
  void textFieldDidEndEditing(TextField&) override { log.push_back("didEnd"); }
  // `at` and `len` name the stretch to be replaced: length 0 is an insertion, and an empty text is
  // a deletion.
  bool textFieldShouldChangeCharacters(TextField&, size_t at, size_t len, const std::string& text) override {
    log.push_back("change " + std::to_string(at) + "+" + std::to_string(len) + " '" + text + "'");
    return text != "!";
  }
  // The focus is given up inside this call, so "shouldEnd" and "didEnd" follow "return" in the
  // log.
  bool textFieldShouldReturn(TextField& f) override {
    log.push_back("return");
    f.resignFirstResponder();
    return false;
  }
  std::vector<std::string> log;
  bool allowEnd = true;
};

// Hears the four keyboard notifications from its construction on, so it has to be made before the
// step that brings the keyboard up.
class KeyboardLog {
 public:
  KeyboardLog() {
    // The callback holds a bare `this`, so the object must stay where it was built.
    for (const char* n : {kKeyboardWillShowNotification, kKeyboardDidShowNotification, kKeyboardWillHideNotification,
                          kKeyboardDidHideNotification})
      obs_.observe(n, [this](const Notification& note) {
        names.push_back(note.name);
        ends.push_back(Keyboard::rectFromValue(note[kKeyboardFrameEndKey]));
      });
  }
  // Both lists grow together: the entry at one index in `ends` is the frame sent with the name at
  // that index.
  std::vector<std::string> names;
  std::vector<Rect> ends;

 private:
  ScopedObservation obs_;
};

class TextInputTest : public ViewTest {};

TEST_F(TextInputTest, TypingComposingAndReturnGoThroughTheDelegate) {
  auto w = showWindow();
  auto field = View::make<TextField>(Rect(20, 100, 280, 31));
  field->setBorderStyle(TextBorderStyle::RoundedRect);
  field->setPlaceholder("输入用户名或Email");
  auto d = std::make_shared<FieldLog>();
  field->setDelegate(d);
  w->addSubview(field);
  KeyboardLog kb;

  EventInjector::tap({160, 115});
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_EQ(d->log, (std::vector<std::string>{"shouldBegin", "didBegin"}));
  // The tap only starts the slide, so the second notification of the pair is not there yet.
  EXPECT_EQ(kb.names, std::vector<std::string>{kKeyboardWillShowNotification});
  EventInjector::advance(0.3);
  EXPECT_EQ(kb.names.back(), kKeyboardDidShowNotification);
  // 264 + 216 = 480: the keyboard stands on the bottom edge of the screen and takes its full
  // width.
  EXPECT_EQ(kb.ends.back(), Rect(0, 264, 320, 216));
  EXPECT_TRUE(Keyboard::isVisible());

  d->log.clear();
  EventInjector::typeText("ab");
  EventInjector::typeText("!");  // refused by the delegate
  EventInjector::composeText("zhong");
  // Text being composed is held apart from the field's own text, and the delegate is not asked
  // about it; only the committed characters show up in its log.
  EXPECT_EQ(field->markedText(), "zhong");
  EXPECT_EQ(field->text(), "ab");
  EventInjector::typeText("中文");  // the input method commits
  EXPECT_EQ(field->markedText(), "");
  // The caret goes from behind 文 to between the two characters, so Backspace removes 中 and leaves
  // "ab文".
  EventInjector::pressKey(Key::Left);
  EventInjector::pressKey(Key::Backspace);
  EXPECT_EQ(field->text(), "ab文");
  // Positions count characters, not bytes: deleting 中, three bytes in UTF-8, is logged as one
  // character at 2.
  EXPECT_EQ(d->log,
            (std::vector<std::string>{"change 0+0 'ab'", "change 2+0 '!'", "change 2+0 '中文'", "change 2+1 ''"}));
  // Return asks the delegate, which closes the keyboard.
  d->log.clear();
  EventInjector::pressKey(Key::Return);
  EXPECT_EQ(d->log, (std::vector<std::string>{"return", "shouldEnd ab文", "didEnd"}));
  EXPECT_FALSE(field->isFirstResponder());
  EventInjector::typeText("x");  // not editing: ignored
  EXPECT_EQ(field->text(), "ab文");
  // The notice of hiding was sent as Return closed the keyboard; the one that it is gone needs the
  // clock to move on.
  EXPECT_EQ(kb.names.back(), kKeyboardWillHideNotification);
  EventInjector::advance(0.3);
  EXPECT_EQ(kb.names.back(), kKeyboardDidHideNotification);
}

TEST_F(TextInputTest, MovingBetweenFieldsKeepsTheKeyboardUpAndARefusedEndKeepsTheFocus) {
  auto w = showWindow();
  auto a = View::make<TextField>(Rect(20, 100, 280, 31));
  auto b = View::make<TextField>(Rect(20, 150, 280, 31));
  b->setSecureTextEntry(true);
  b->setKeyboardType(KeyboardType::NumberPad);
  // Only the first field gets a delegate, so `allowEnd` governs leaving that one and not the
  // other.
  auto da = std::make_shared<FieldLog>();
  a->setDelegate(da);
  w->addSubview(a);
  w->addSubview(b);
  KeyboardLog kb;
  EXPECT_TRUE(a->becomeFirstResponder());
  EXPECT_TRUE(b->becomeFirstResponder());
  EventInjector::advance(0.5);
  // A single pair for two changes of focus: the keyboard changed hands without going down.
  EXPECT_EQ(kb.names, (std::vector<std::string>{kKeyboardWillShowNotification, kKeyboardDidShowNotification}));
  EventInjector::typeText("12ab34");  // a number pad takes digits only
  // The digits in "12ab34" are not picked out; text with a letter in it is refused as a whole.
  EXPECT_EQ(b->text(), "");
  EventInjector::typeText("1234");
  EXPECT_EQ(b->text(), "1234");
  // The description shows one dot per character, while text() still gives the real digits.
  EXPECT_EQ(b->describe(), "text=\"\u25CF\u25CF\u25CF\u25CF\" editing");
  // A field whose delegate refuses to end keeps the keyboard.
  EXPECT_TRUE(a->becomeFirstResponder());
  // The first field has the focus at this point. The second can take it only if the first agrees
  // to end, so the refusal makes becomeFirstResponder() return false.
  da->allowEnd = false;
  EXPECT_FALSE(b->becomeFirstResponder());
  EXPECT_TRUE(a->isFirstResponder());
  // Without lifting the refusal, the field could not give up the focus and the keyboard would
  // stay.
  da->allowEnd = true;
  EXPECT_TRUE(a->resignFirstResponder());
  EventInjector::advance(0.5);
  EXPECT_FALSE(Keyboard::isVisible());
}

TEST_F(TextInputTest, TextViewTypesLinesAndGrowsItsContent) {
  auto w = showWindow();
  auto tv = View::make<TextView>(Rect(10, 70, 300, 100));
  tv->setFont(Font::named("Helvetica-Bold", 15));
  w->addSubview(tv);
  EXPECT_TRUE(tv->becomeFirstResponder());
  // Eight lines do not fit into the 100 points of the view, so its content has to outgrow the
  // frame.
  for (int i = 0; i < 8; ++i) {
    EventInjector::typeText("第" + std::to_string(i) + "行评论");
    EventInjector::pressKey(Key::Return);
  }
  const std::string typed = tv->text();
  EXPECT_EQ(std::count(typed.begin(), typed.end(), '\n'), 8);
  // The layout brings the content size up to date before it is read.
  tv->layoutIfNeeded();
  EXPECT_GT(tv->contentSize().height, 100);
  // The caret stays in view as lines are added.
  EXPECT_GT(tv->contentOffset().y, 0);
  EventInjector::pressKey(Key::SelectAll);
  // With everything selected, one Backspace clears all eight lines.
  EventInjector::pressKey(Key::Backspace);
  EXPECT_EQ(tv->text(), "");
}

// The keyboard on the screen: its panel and a tap on the key with a caption.
class KeyboardUse {
 public:
  // Pumps first, so that a keyboard just asked for is there to be found. The result is null when
  // none is shown. The pointer owns nothing, so callers fetch it again for each use.
  static KeyboardPanel* panel() {
    EventInjector::pump();
    return dynamic_cast<KeyboardPanel*>(ViewFinder::shownByIdentifier("keyboard"));
  }
  // False when no shown key has the caption (or does the action).
  static bool tap(const std::string& caption, KeyboardPanel::Action action = KeyboardPanel::Action::Text) {
    // Taps the first key that fits. A caption is compared only for keys that type text; for the
    // others the action alone decides, so tap("", Action::Shift) finds the shift key whatever is
    // drawn on it.
    KeyboardPanel* p = panel();
    if (!p) return false;
    for (const KeyboardPanel::KeyCap& k : p->keys()) {
      if (k.action != action || (action == KeyboardPanel::Action::Text && k.caption != caption)) continue;
      // The centre of the key goes from the panel's coordinates to the window's and then to the
      // screen's, where touches are injected.
      const Point c = p->convertPoint({k.frame.midX(), k.frame.midY()}, nullptr);
      EventInjector::tap(p->window()->convertToScreen(c));
      return true;
    }
    return false;
  }
};

// Each input gets the keys of its kind, with their captions drawn, and a tapped key types into
// it: a search field's letters and its search key, a code field's number pad, moving from one
// to the other without the keyboard going down.
TEST_F(TextInputTest, TheKeyboardShowsTheKeysOfTheInputsKindAndTypesWhenTapped) {
  using Action = KeyboardPanel::Action;
  auto w = showWindow();
  auto search = View::make<TextField>(Rect(20, 40, 280, 31));
  search->setReturnKeyType(ReturnKeyType::Search);
  auto code = View::make<TextField>(Rect(20, 90, 280, 31));
  code->setKeyboardType(KeyboardType::NumberPad);
  auto log = std::make_shared<FieldLog>();
  search->setDelegate(log);
  w->addSubview(search);
  w->addSubview(code);

  ASSERT_TRUE(search->becomeFirstResponder());
  EventInjector::advance(0.5);
  ASSERT_NE(KeyboardUse::panel(), nullptr);
  EXPECT_EQ(KeyboardUse::panel()->describe(), "layout=letters return=\"搜索\"");
  // Every key of the letters carries its caption: dark ink in the middle of the "q" key.
  const Image shot = Screen::main().snapshot();
  // The panel is asked for its keys because their places depend on the layout; the test needs only
  // "q".
  for (const KeyboardPanel::KeyCap& k : KeyboardUse::panel()->keys()) {
    if (k.caption != "q") continue;
    KeyboardPanel* p = KeyboardUse::panel();
    const Point c = p->window()->convertToScreen(p->convertPoint({k.frame.midX(), k.frame.midY()}, nullptr));
    // Looks at a square of 25 by 25 pixels around the key's centre. The snapshot has two pixels to
    // a point, hence the factor 2. A pixel counts as ink when its lowest byte is below 100.
    int ink = 0;
    for (int dy = -12; dy <= 12; ++dy)
      for (int dx = -12; dx <= 12; ++dx)
        if ((shot.pixel(static_cast<int>(c.x * 2) + dx, static_cast<int>(c.y * 2) + dy) & 0xff) < 100) ++ink;
    EXPECT_GT(ink, 20) << "the q key shows no caption";
  }
  EXPECT_TRUE(KeyboardUse::tap("q"));
  EXPECT_TRUE(KeyboardUse::tap("", Action::Shift));
  EXPECT_TRUE(KeyboardUse::tap("W"));  // capitals once after shift
  // Captions are matched exactly, so finding a small "e" shows that shift has worn off after one
  // letter.
  EXPECT_TRUE(KeyboardUse::tap("e"));
  // The digits are on the other layout; before the switch there would be no "5" to find.
  EXPECT_TRUE(KeyboardUse::tap("", Action::SwitchLayout));
  EXPECT_TRUE(KeyboardUse::tap("5"));
  EXPECT_TRUE(KeyboardUse::tap("空格"));
  // The space bar carries a word as its caption but types a single space.
  EXPECT_EQ(search->text(), "qWe5 ");
  EXPECT_TRUE(KeyboardUse::tap("", Action::Backspace));
  EXPECT_EQ(search->text(), "qWe5");

  ASSERT_TRUE(code->becomeFirstResponder());
  EventInjector::advance(0.5);
  ASSERT_NE(KeyboardUse::panel(), nullptr);
  EXPECT_EQ(KeyboardUse::panel()->layout(), KeyboardPanel::Layout::NumberPad);
  // tap() finds no such key and touches nothing, so the field stays empty for the digits that
  // follow.
  EXPECT_FALSE(KeyboardUse::tap("q")) << "a number pad has no letters";
  EXPECT_FALSE(KeyboardUse::tap("", Action::Return)) << "nor a return key";
  for (const char* digit : {"2", "0", "1", "3"}) EXPECT_TRUE(KeyboardUse::tap(digit));
  EXPECT_EQ(code->text(), "2013");

  // Back in the search field, its search key returns.
  ASSERT_TRUE(search->becomeFirstResponder());
  // Moving back swaps the number pad for the letters again, and the return key with them.
  EventInjector::advance(0.5);
  EXPECT_EQ(KeyboardUse::panel()->layout(), KeyboardPanel::Layout::Letters);
  EXPECT_TRUE(KeyboardUse::tap("", Action::Return));
  // The search key reaches textFieldShouldReturn, which gives up the focus, so "didEnd" is the
  // last entry.
  EXPECT_EQ(log->log.back(), "didEnd");
  EventInjector::advance(0.5);
  EXPECT_FALSE(Keyboard::isVisible());
}

// Takes three parts at once: it records searches, supplies suggestions for the text typed, and
// feeds them to the results table.
class SearchLog : public SearchBarDelegate, public SearchDisplayDelegate, public TableViewDataSource {
 public:
  void searchBarSearchButtonClicked(SearchBar& bar) override { searched.push_back(bar.text()); }
  // The suggestions must be in place before true is returned, because that answer makes the table
  // read them through the two methods below.
  bool searchDisplayShouldReloadTable(SearchDisplayController&, const std::string& s) override {
    suggestions = {s + "1", s + "2"};
    return true;
  }
  int numberOfRows(TableView&, int) override { return static_cast<int>(suggestions.size()); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& t, const IndexPath& p) override {
    auto c = t.dequeueReusableCell("Cell");
    if (!c) c = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
    c->textLabel()->setText(suggestions[static_cast<size_t>(p.row)]);
    return c;
  }
  // Runs while the search is starting, so the cancel button is taken away before the test looks
  // for it.
  void searchDisplayWillBeginSearch(SearchDisplayController& d) override {
    if (hideCancel) d.searchBar()->setShowsCancelButton(false, false);
  }
  std::vector<std::string> searched, suggestions;
  bool hideCancel = false;
};

TEST_F(TextInputTest, SearchBarShowsSuggestionsAndSearches) {
  auto w = showWindow();
  auto page = std::make_shared<ViewController>();
  w->setRootViewController(page);
  auto bar = View::make<SearchBar>(Rect(0, 20, 320, 44));
  bar->setPlaceholder("输入片名，主演，导演或关键字");
  page->view()->addSubview(bar);
  auto log = std::make_shared<SearchLog>();
  bar->setDelegate(log);
  auto display = std::make_shared<SearchDisplayController>(bar, page.get());
  display->setDelegate(log);
  display->setSearchResultsDataSource(log);

  // The point lies inside the bar, which spans y 20 to 64.
  EventInjector::tap({100, 42});
  EXPECT_TRUE(display->isActive());
  EXPECT_TRUE(bar->showsCancelButton());
  EXPECT_EQ(KeyboardUse::panel()->describe(), "layout=letters return=\"搜索\"");
  EventInjector::typeText("成龙");
  auto table = display->searchResultsTableView();
  ASSERT_EQ(table->superview(), page->view().get());
  // The table starts where the bar ends: 20 + 44 = 64.
  EXPECT_EQ(table->frame().y(), 64);
  table->layoutIfNeeded();
  ASSERT_TRUE(table->cellForRow({0, 1}));
  // Row 1 is the second suggestion, the typed text with "2" added.
  EXPECT_EQ(table->cellForRow({0, 1})->textLabel()->text(), "成龙2");
  EventInjector::pressKey(Key::Return);
  EXPECT_EQ(log->searched, std::vector<std::string>{"成龙"});
  // Cancel ends the search: text cleared, keyboard closed, table gone.
  display->setActive(false, false);
  // Ending the search from code also clears the bar, gives up the focus and takes the table out of
  // the page.
  EXPECT_EQ(bar->text(), "");
  EXPECT_FALSE(bar->textField()->isFirstResponder());
  EXPECT_EQ(table->superview(), nullptr);
}

// A screen that takes the cancel button away as its search begins keeps it away, and its search
// key works on an empty bar when the screen lets it: the keyboard closes.
TEST_F(TextInputTest, ASearchWithoutCancelButtonAndAnEmptySearchThatClosesTheKeyboard) {
  auto w = showWindow();
  auto page = std::make_shared<ViewController>();
  w->setRootViewController(page);
  auto bar = View::make<SearchBar>(Rect(0, 20, 320, 44));
  page->view()->addSubview(bar);
  auto log = std::make_shared<SearchLog>();
  // Has to be set before the tap, since it is read as the search begins.
  log->hideCancel = true;
  bar->setDelegate(log);
  // Lets the return key work while the bar is empty; the search with no text below depends on it.
  bar->textField()->setEnablesReturnKeyAutomatically(false);
  auto display = std::make_shared<SearchDisplayController>(bar, page.get());
  display->setDelegate(log);
  // The bar is captured by reference because it stores this function itself: a copy of the shared
  // pointer would make the bar keep itself alive.
  bar->onSearch = [&bar] { bar->resignFirstResponder(); };

  EventInjector::tap({100, 42});
  EventInjector::advance(0.5);
  EXPECT_TRUE(display->isActive());
  EXPECT_FALSE(bar->showsCancelButton());
  // Checks the screen as well as the flag: no view with the caption is shown.
  EXPECT_EQ(ViewFinder::shownByText("取消"), nullptr);
  EXPECT_TRUE(Keyboard::isVisible());
  EventInjector::pressKey(Key::Return);
  // One entry with an empty text: the delegate heard the search, and onSearch closed the keyboard.
  EXPECT_EQ(log->searched, std::vector<std::string>{""});
  EventInjector::advance(0.5);
  EXPECT_FALSE(Keyboard::isVisible());
}

}  // namespace
}  // namespace ui
