#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewTestSupport.h"
#include "ui/view/Button.h"
#include "ui/view/Keyboard.h"
#include "ui/view/Label.h"
#include "ui/view/ScreenChecks.h"
#include "ui/view/ScrollView.h"
#include "ui/view/TextField.h"
#include "ui/view/ViewFinder.h"

namespace ui {
namespace {

using uitest::ViewTest;

class ScreenChecksTest : public ViewTest {
 protected:
  std::shared_ptr<Label> label(View& parent, const Rect& frame, const std::string& text, const Color& ink) {
    auto l = View::make<Label>(frame);
    l->setIdentifier(text);
    l->setText(text);
    l->setTextColor(ink);
    parent.addSubview(l);
    return l;
  }
  static bool lists(const std::vector<std::string>& lines, const std::string& id) {
    for (const std::string& line : lines)
      if (line.find("id=\"" + id + "\"") != std::string::npos) return true;
    return false;
  }
};

// A text reads when it stands out from what is drawn behind it: its own background, or, when it
// has none, whatever lies under it. A covered or faded-out text is not looked at.
TEST_F(ScreenChecksTest, TextsThatVanishIntoWhatLiesBehindThemAreListed) {
  auto w = showWindow();
  auto panel = View::make<View>(Rect(0, 100, 320, 200));
  panel->setBackgroundColor(Color::black());
  w->addSubview(panel);
  struct Case {
    const char* id;
    Color ink;
    bool clearGround;  // the label lets the black panel show through
    bool listed;
  };
  const Case cases[] = {
      {"white-on-own-white", Color::white(), false, true},
      {"white-on-black", Color::white(), true, false},
      {"black-on-own-white", Color::black(), false, false},
      {"light-grey-on-own-white", Color::rgb255(205, 205, 205), false, true},
      {"mid-grey-on-own-white", Color::rgb255(128, 128, 128), false, false},
      {"black-on-black", Color::black(), true, true},
      {"faint-white-on-black", Color::white().withAlpha(0.15), true, true},
  };
  double y = 5;
  for (const Case& c : cases) {
    auto l = label(*panel, Rect(10, y, 200, 22), c.id, c.ink);
    if (c.clearGround) l->setBackgroundColor(Color::clear());
    y += 26;
  }
  // Under a cover, or faded out, a text is nobody's to read.
  auto hidden = label(*panel, Rect(220, 5, 90, 22), "under-cover", Color::white());
  auto cover = View::make<View>(Rect(210, 0, 110, 40));
  cover->setBackgroundColor(Color::rgb255(200, 30, 30));
  panel->addSubview(cover);
  auto faded = label(*panel, Rect(220, 60, 90, 22), "faded", Color::white());
  faded->setAlpha(0.2);

  const std::vector<std::string> found = ScreenChecks::unreadableTexts();
  for (const Case& c : cases) EXPECT_EQ(lists(found, c.id), c.listed) << c.id;
  EXPECT_FALSE(lists(found, "under-cover"));
  EXPECT_FALSE(lists(found, "faded"));
  // The texts keep their colours.
  EXPECT_EQ(hidden->textColor(), Color::white());
}

// A control is reachable when a touch at its centre lands on it: not when a view drawn over it,
// or the keyboard, takes the touch. A control a scroll view holds partly out of sight is reached
// by scrolling and is not listed.
TEST_F(ScreenChecksTest, ControlsATouchCannotReachAreListed) {
  auto w = showWindow();
  auto open = View::make<Button>(Rect(20, 40, 100, 40), ButtonType::RoundedRect);
  open->setIdentifier("open");
  auto underBar = View::make<Button>(Rect(20, 440, 100, 30), ButtonType::RoundedRect);
  underBar->setIdentifier("under-bar");
  auto bar = View::make<View>(Rect(0, 431, 320, 49));
  bar->setBackgroundColor(Color::black());
  auto disabled = View::make<Button>(Rect(200, 440, 100, 30), ButtonType::RoundedRect);
  disabled->setIdentifier("disabled");
  disabled->setEnabled(false);
  auto scroll = View::make<ScrollView>(Rect(0, 100, 320, 100));
  scroll->setContentSize({320, 400});
  auto halfOut = View::make<Button>(Rect(20, 80, 100, 40), ButtonType::RoundedRect);
  halfOut->setIdentifier("half-out");
  scroll->addSubview(halfOut);
  auto field = View::make<TextField>(Rect(20, 220, 280, 31));
  auto belowField = View::make<Button>(Rect(20, 330, 100, 40), ButtonType::RoundedRect);
  belowField->setIdentifier("below-field");
  for (const ViewPtr& v : {ViewPtr(open), ViewPtr(underBar), ViewPtr(disabled), ViewPtr(scroll), ViewPtr(field),
                           ViewPtr(belowField), ViewPtr(bar)})
    w->addSubview(v);

  std::vector<std::string> found = ScreenChecks::coveredControls();
  EXPECT_TRUE(lists(found, "under-bar"));
  EXPECT_FALSE(lists(found, "open"));
  EXPECT_FALSE(lists(found, "disabled"));
  EXPECT_FALSE(lists(found, "half-out"));
  EXPECT_FALSE(lists(found, "below-field"));

  // The keyboard comes up over the lower part of the screen.
  ASSERT_TRUE(field->becomeFirstResponder());
  EventInjector::advance(0.5);
  found = ScreenChecks::coveredControls();
  EXPECT_TRUE(lists(found, "below-field"));
  EXPECT_FALSE(lists(found, "open"));
  EXPECT_EQ(ScreenChecks::viewAtScreenPoint(ViewFinder::screenCenter(*belowField))->identifier(), "keyboard");
  field->resignFirstResponder();
  EventInjector::advance(0.5);
  EXPECT_FALSE(lists(ScreenChecks::coveredControls(), "below-field"));
}

TEST_F(ScreenChecksTest, ContrastFollowsTheUsualRatio) {
  EXPECT_NEAR(ScreenChecks::contrast(Color::black(), Color::white()), 21, 0.01);
  EXPECT_NEAR(ScreenChecks::contrast(Color::white(), Color::white()), 1, 1e-9);
  EXPECT_NEAR(ScreenChecks::contrast(Color::white(), Color::rgb255(118, 118, 118)), 4.54, 0.02);
}

}  // namespace
}  // namespace ui
