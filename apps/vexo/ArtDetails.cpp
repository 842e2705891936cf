// The details screen's pictures: its three action buttons, the poster placeholder and frame, the
// grade stars of every look, the play-source chooser (logos of the sources, the open/closed
// arrow, the strip), the episode grid and range scroller, the pane tab bar's line and indicator,
// the poster tile's frame and badge, and the comment screens' titles and empty state.
#include <cmath>

#include "ArtKit.h"

namespace vexo::art {

namespace {

Painter face(Color top, Color bottom, Color border) {
  return [top, bottom, border](DrawingContext& c, Size s) { buttonFace(c, s, top, bottom, border); };
}

// The favourite button: a star and its word; gold and "已收藏" once the film is a favourite.
Painter collectionButton(bool yes) {
  return [yes](DrawingContext& c, Size s) {
    buttonFace(c, s, Color::gray(0.97), Color::gray(0.86), Color::gray(0.66));
    c.setFillColor(yes ? Color::rgb255(245, 180, 20) : Color::gray(0.6));
    star(c, 18, s.height / 2, 9, 3.8);
    centredText(c, yes ? "已收藏" : "收藏", Rect(28, 0, s.width - 32, s.height), 13,
                yes ? Color::rgb255(122, 34, 0) : Color::gray(0.25));
  };
}

// One star of the grade bar, 21 x 15 points; the bar tiles it five times.
Painter gradeStar(Color ink) {
  return [ink](DrawingContext& c, Size s) {
    c.setFillColor(ink);
    star(c, s.width / 2, s.height / 2 + 0.5, 7, 2.9);
  };
}

// A source's logo for the chooser: a coloured tab with the source's first character.
Painter sourceLogo(const char* glyph, Color ink) {
  return [glyph, ink](DrawingContext& c, Size s) {
    c.setFillColor(ink);
    c.beginPath();
    c.addRoundedRect(Rect(1, 3, s.width - 2, s.height - 6), 4);
    c.fillPath();
    centredText(c, glyph, Rect(0, 0, s.width, s.height), 13, Color::white());
  };
}

Painter smallArrow(bool open) {
  return [open](DrawingContext& c, Size s) {
    c.setFillColor(Color::gray(0.35));
    if (open) triangleUp(c, Rect(1, 2, s.width - 2, s.height - 4));
    else triangleDown(c, Rect(1, 2, s.width - 2, s.height - 4));
  };
}

// The range scroller's edge arrows: bright while more ranges lie that way, dim otherwise.
Painter edgeArrow(char direction, bool more) {
  return [direction, more](DrawingContext& c, Size s) {
    c.setStrokeColor(more ? brandRed() : Color::gray(0.75));
    c.setLineWidth(2.5);
    chevron(c, Rect(s.width * 0.25, s.height * 0.2, s.width * 0.5, s.height * 0.6), direction);
  };
}

void videoItemFrame(DrawingContext& c, Size s) {
  c.setFillColor(Color::gray(0.92));
  c.beginPath();
  c.addRoundedRect(Rect(0, 0, s.width, s.height), 2);
  c.fillPath();
  c.setStrokeColor(Color::rgb255(208, 207, 207));
  c.setLineWidth(1);
  c.beginPath();
  c.addRoundedRect(Rect(0.5, 0.5, s.width - 1, s.height - 1), 2);
  c.strokePath();
}

void gradeBadge(DrawingContext& c, Size s) {
  c.setFillColor(Color::rgb255(236, 64, 44, 0.92));
  c.beginPath();
  c.moveTo(0, 0);
  c.lineTo(s.width, 0);
  c.lineTo(s.width, s.height);
  c.lineTo(5, s.height);
  c.addArc(5, s.height - 5, 5, M_PI / 2, M_PI, false);
  c.closePath();
  c.fillPath();
}

void commentNone(DrawingContext& c, Size s) {
  // A speech bubble and "暂无评论".
  c.setFillColor(Color::gray(0.82));
  c.beginPath();
  c.addRoundedRect(Rect(s.width / 2 - 34, 6, 68, 44), 10);
  c.fillPath();
  c.beginPath();
  c.moveTo(s.width / 2 - 12, 48);
  c.lineTo(s.width / 2 - 20, 62);
  c.lineTo(s.width / 2 + 2, 48);
  c.closePath();
  c.fillPath();
  c.setFillColor(Color::white());
  for (int i = 0; i < 3; ++i) c.fillEllipse(Rect(s.width / 2 - 19 + i * 14, 24, 8, 8));
  centredText(c, "暂无评论", Rect(0, 68, s.width, 24), 15, Color::gray(0.55), false);
}

}  // namespace

void addDetailsArt(Pictures& out) {
  // The information pane's buttons (the play and download buttons carry their own titles).
  out.push_back({"playAtOnceBtnBG", {90, 32}, [](DrawingContext& c, Size s) {
                   buttonFace(c, s, Color::rgb255(255, 206, 84), orangeAccent(), Color::rgb255(190, 110, 20));
                   c.setFillColor(Color::rgb255(122, 34, 0));
                   triangleRight(c, Rect(10, s.height / 2 - 6, 10, 12));
                 }});
  out.push_back({"offlineBtnBG", {90, 32}, face(Color::gray(0.97), Color::gray(0.86), Color::gray(0.66))});
  out.push_back({"collectionBtnBG", {90, 32}, collectionButton(false)});
  out.push_back({"collectionBtnBGYes", {90, 32}, collectionButton(true)});
  out.push_back({"detailsDefaultImg", {100, 133}, posterPlaceholder("暂无海报")});
  out.push_back({"detailImageBG", {110, 145}, band(Color::gray(0.95), Color::gray(0.85))});
  out.push_back({"detailsTitleUnderlineBG", {300, 2}, band(brandRed(), brandRed())});

  // Grade stars: grey behind, gold (default skin), green (other skins), night.
  out.push_back({"sliver", {21, 15}, gradeStar(Color::gray(0.78))});
  out.push_back({"gold", {21, 15}, gradeStar(Color::rgb255(245, 180, 20))});
  out.push_back({"green", {21, 15}, gradeStar(springGreen())});
  out.push_back({"night", {21, 15}, gradeStar(Color::gray(0.55))});

  // The play-source chooser: one logo per source the feeds name, the arrow and the strip.
  // Sources are named by their feed tags; a source without a picture shows an empty logo.
  struct Source {
    const char* name;
    const char* mark;
    Color ink;
  };
  const Source kSources[] = {
      {"维索", "维", brandRed()},
      {"乐视", "乐", Color::rgb255(40, 120, 200)},
      {"letv", "L", Color::rgb255(40, 120, 200)},
      {"youku", "Y", Color::rgb255(30, 150, 230)},
      {"tudou", "T", Color::rgb255(250, 120, 0)},
      {"qiyi", "Q", Color::rgb255(0, 170, 60)},
      {"iqiyi", "Q", Color::rgb255(0, 170, 60)},
      {"sohu", "S", Color::rgb255(230, 170, 0)},
      {"qq", "Q", Color::rgb255(20, 110, 210)},
      {"sina", "S", Color::rgb255(220, 40, 40)},
      {"pptv", "P", Color::rgb255(0, 120, 220)},
      {"ku6", "K", Color::rgb255(210, 50, 50)},
      {"m1905", "M", Color::rgb255(190, 30, 30)},
      {"cntv", "C", Color::rgb255(200, 20, 20)},
  };
  for (const Source& s : kSources) out.push_back({s.name, {22, 30}, sourceLogo(s.mark, s.ink)});
  out.push_back({"thirdPartIndicatorDown", {10, 10}, smallArrow(false)});
  out.push_back({"thirdPartIndicatorUp", {10, 10}, smallArrow(true)});
  out.push_back({"thirdPartContainerBG", {320, 57}, band(Color::gray(0.93), Color::gray(0.8))});

  // The episode grid and its range scroller.
  out.push_back({"divideBG", {320, 40}, band(Color::gray(0.9), Color::gray(0.78))});
  out.push_back({"divideBtnBG", {55, 30}, face(brandRed(), Color::rgb255(170, 20, 24), Color::rgb255(120, 10, 12))});
  out.push_back({"serialNormal", {45, 30}, face(Color::white(), Color::gray(0.9), Color::gray(0.7))});
  out.push_back(
      {"serialHit", {45, 30}, face(Color::rgb255(255, 206, 84), orangeAccent(), Color::rgb255(190, 110, 20))});
  out.push_back({"leftSpace", {15, 30}, edgeArrow('l', true)});
  out.push_back({"leftNoSpace", {15, 30}, edgeArrow('l', false)});
  out.push_back({"rightSpace", {15, 30}, edgeArrow('r', true)});
  out.push_back({"rightNoSpace", {15, 30}, edgeArrow('r', false)});

  // The pane tab bar's line and the indicator under the chosen tab.
  out.push_back({"underLine", {320, 2}, band(Color::gray(0.8), Color::gray(0.8))});
  out.push_back({"underIndicator", {14, 7}, [](DrawingContext& c, Size s) {
                   c.setFillColor(brandRed());
                   triangleUp(c, Rect(0, 0, s.width, s.height));
                 }});

  // The poster tile: its frame, its grade badge and its title strip.
  out.push_back({"videoItemBG", {86, 115}, videoItemFrame});
  out.push_back({"videoItemDefaultImg", {80, 109}, posterPlaceholder("暂无海报")});
  out.push_back({"numberBG", {34, 16}, gradeBadge});
  out.push_back({"viPageControlBG", {86, 20}, band(Color::gray(0, 0.5), Color::gray(0, 0.5))});

  // The comment list and writer.
  out.push_back(titlePicture("comment-title", "评论"));
  out.push_back(titlePicture("comment-write-title", "写评论"));
  out.push_back({"CommentNone", {160, 96}, commentNone});

  // Title images of the details screen's navigation bar, by where it was opened from.
  out.push_back(titlePicture("vexo-movie-title", "维索影视"));
  out.push_back(titlePicture("hot-film-title", "热播电影"));
  out.push_back(titlePicture("hot-drama-title", "同步剧场"));
  out.push_back(titlePicture("hot-comic-title", "精彩动漫"));
  out.push_back(titlePicture("hot-variety-title", "热播综艺"));
  out.push_back(titlePicture("hot-news-title", "新闻资讯"));
  out.push_back(titlePicture("history-title", "历史"));
  out.push_back(titlePicture("collection-title", "收藏"));
  out.push_back(titlePicture("find-title", "搜索结果"));
}

}  // namespace vexo::art
