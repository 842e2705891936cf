// The information panes over fixture feeds: fall-backs for missing fields, the year, the title
// that scrolls only when wider than its place, names that rotate every 4 s only when too wide,
// the grade stars and the introduction's line breaks.
#include <gtest/gtest.h>

#include "DetailsTestSupport.h"
#include "ui/RunLoop.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Font.h"

namespace detailstest {
namespace {

using screens::DetailsViewController;

class DetailsPanesTest : public DetailsTest {};

struct PaneCase {
  const char* what;
  FeedFields feed;
  const char* title;  // "" when no title shows
  bool titleScrolls;
  const char* actor;
  const char* director;
  const char* area;
  const char* year;
  const char* intro;
};

TEST_F(DetailsPanesTest, FieldsFallBackAndTitlesScrollOnlyWhenTooWide) {
  const std::string longName = "一部名字非常非常非常长的电影作品";
  const PaneCase cases[] = {
      {"every field missing", {.name = "片"}, "片", false, "未知", "未知", "未知", "未知", "目前暂无剧情简介。"},
      {"all there",
       {.name = "示例电影(TS)[HD]",
        .actor = "甲",
        .director = "乙",
        .year = "2013-05-01",
        .area = "大陆",
        .desc = "a&lt;br/&gt;b"},
       "示例电影",
       false,
       "甲",
       "乙",
       "大陆",
       "2013",
       "a\nb"},
      {"short year",
       {.name = "Film(TS)(TS)", .year = "201"},
       "Film",
       false,
       "未知",
       "未知",
       "未知",
       "未知",
       "目前暂无剧情简介。"},
      {"four blanks break a line",
       {.name = "X", .desc = "one    two"},
       "X",
       false,
       "未知",
       "未知",
       "未知",
       "未知",
       "one\ntwo"},
      {"long title", {.name = longName}, longName.c_str(), true, "未知", "未知", "未知", "未知", "目前暂无剧情简介。"},
      {"no name", {.area = "香港"}, "", false, "未知", "未知", "香港", "未知", "目前暂无剧情简介。"},
  };
  for (const PaneCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = openWithFeed(feedXml(c.feed));
    ASSERT_TRUE(d->pageShown);
    auto titles = d->detailsScrollView->subviewsOfType<screens::DetailsTitleLabel>();
    if (std::string(c.title).empty()) {
      EXPECT_TRUE(titles.empty());
    } else {
      ASSERT_EQ(titles.size(), 1u);
      EXPECT_EQ(d->videoName, c.title);
      EXPECT_EQ(d->titleScrolls(), c.titleScrolls);
      if (c.titleScrolls) {
        // The name moves inside a box that clips it; it starts at 20 and heads left.
        ASSERT_EQ(titles[0]->subviews().size(), 1u);
        auto moving = std::dynamic_pointer_cast<ui::Label>(titles[0]->subviews()[0]);
        ASSERT_TRUE(moving);
        EXPECT_EQ(moving->text(), c.title);
        EXPECT_TRUE(titles[0]->clipsToBounds());
        advance(1.0);
        EXPECT_LT(moving->presentationFrame().origin.x, 20);
      } else {
        EXPECT_EQ(titles[0]->text(), c.title);
      }
    }
    EXPECT_EQ(d->leadingRollLabel->text(), c.actor);
    EXPECT_EQ(d->directorLabel->text(), c.director);
    EXPECT_EQ(d->zoneLabel->text(), c.area);
    EXPECT_EQ(d->yearLabel->text(), c.year);
    d->cateShow(0);  // the introduction's tab
    auto intro = d->detailsScrollView->subviewsOfType<screens::CateInfoTextView>();
    ASSERT_EQ(intro.size(), 1u);
    EXPECT_EQ(intro[0]->text(), c.intro);
    EXPECT_FALSE(d->actorTimerRunning());
    nav_->popViewController(false);
  }
}

TEST_F(DetailsPanesTest, WideNameListsRotateEveryFourSecondsAndStopWithTheScreen) {
  ui::EventInjector::freezeClock(ui::RunLoop::nowMs());             // the clock goes on from now
  const std::string actors = "演员甲甲甲, 演员乙乙乙, 演员丙丙丙";  // wider than 125 points
  const ui::Font font = ui::Font::named("Helvetica", 13);
  ASSERT_GT(font.sizeOf(actors, {156, 1e6}, ui::LineBreakMode::WordWrap).width, 125);
  auto d = openWithFeed(feedXml({.name = "片", .actor = actors, .director = "导演甲"}));
  // Split at the blanks: the commas stay with the names before them.
  ASSERT_EQ(d->actorNameArr.size(), 3u);
  EXPECT_EQ(d->actorNameArr[0], "演员甲甲甲,");
  EXPECT_EQ(d->leadingRollLabel->text(), "演员甲甲甲,");
  EXPECT_TRUE(d->actorTimerRunning());
  EXPECT_FALSE(d->directorTimerRunning());
  EXPECT_EQ(d->directorLabel->text(), "导演甲");
  advance(3.5);
  EXPECT_EQ(d->leadingRollLabel->text(), "演员甲甲甲,");
  advance(1.2);  // the tick at 4 s, its 0.5 s fade out
  EXPECT_EQ(d->leadingRollLabel->text(), "演员乙乙乙,");
  advance(4.0);
  EXPECT_EQ(d->leadingRollLabel->text(), "演员丙丙丙");
  advance(4.0);
  EXPECT_EQ(d->leadingRollLabel->text(), "演员甲甲甲,");

  // Popped: the timer and the title stop, and the screen goes (nothing holds it).
  std::weak_ptr<DetailsViewController> weak = d;
  d.reset();
  nav_->popViewController(false);
  advance(0.5);
  EXPECT_TRUE(weak.expired());
  advance(8.0);  // a tick after the screen went would touch freed memory
}

TEST_F(DetailsPanesTest, GradeStarsAreFiveSilverAndGradeTimesGoldWide) {
  for (float grade : {0.0f, 2.5f, 5.0f}) {
    SCOPED_TRACE(grade);
    auto d = openWithFeed(feedXml({.name = "片"}), grade);
    const double star = ui::Image::fromBundle("gold", "png").size().width;
    ASSERT_GT(star, 0);
    EXPECT_DOUBLE_EQ(d->gradeBackgroundImageView->frame().size.width, 5 * star);
    EXPECT_DOUBLE_EQ(d->gradeForegroundImageView->frame().size.width, grade * star);
    EXPECT_EQ(d->gradeLabel->text(), "评分:");
    nav_->popViewController(false);
  }
}

}  // namespace
}  // namespace detailstest
