// The catalogue screens' pictures: the category list (rows, arrows, default icon, title), the
// category page (titles by category, the option button, the sort bar, the options panel, the
// load-more arrow), the hot tab (strip title bars and their button, the banner's page strip) and
// the search tab (section bars, the clean-history button, result rows, the empty state).
#include "ArtKit.h"

namespace vexo::art {

namespace {

Painter rowArrow(Color ink) {
  return [ink](DrawingContext& c, Size s) {
    c.setStrokeColor(ink);
    c.setLineWidth(2.2);
    chevron(c, Rect(s.width * 0.25, s.height * 0.15, s.width * 0.5, s.height * 0.7), 'r');
  };
}

// The option button of the category page: "筛选" and an arrow that points where the panel goes.
Painter optionButton(bool open) {
  return [open](DrawingContext& c, Size s) {
    buttonFace(c, s, open ? Color::rgb255(120, 12, 14) : Color::rgb255(186, 26, 30),
               open ? Color::rgb255(90, 6, 8) : Color::rgb255(150, 16, 20), Color::rgb255(100, 8, 10));
    centredText(c, "筛选", Rect(2, 0, s.width - 16, s.height), 13, Color::white());
    c.setFillColor(Color::white());
    if (open) triangleUp(c, Rect(s.width - 15, s.height / 2 - 3, 8, 6));
    else triangleDown(c, Rect(s.width - 15, s.height / 2 - 3, 8, 6));
  };
}

// A sort bar tab: the word on a light face, on red when chosen.
Painter sortTab(const char* word, bool chosen) {
  return [word, chosen](DrawingContext& c, Size s) {
    if (chosen) buttonFace(c, s, brandRed(), Color::rgb255(170, 20, 24), Color::rgb255(120, 10, 12), 4);
    else buttonFace(c, s, Color::gray(0.98), Color::gray(0.9), Color::gray(0.75), 4);
    centredText(c, word, Rect(0, 0, s.width, s.height), 12, chosen ? Color::white() : Color::gray(0.3));
  };
}

Painter categoryIcon() {
  return [](DrawingContext& c, Size s) {
    c.setFillColor(Color::gray(0.85));
    c.beginPath();
    c.addRoundedRect(Rect(0, 0, s.width, s.height), 8);
    c.fillPath();
    c.setFillColor(Color::gray(0.6));
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        c.fillRect(Rect(s.width * (0.22 + 0.3 * i), s.height * (0.22 + 0.3 * j), s.width * 0.26, s.height * 0.26));
  };
}

void refreshArrow(DrawingContext& c, Size s) {
  c.setFillColor(Color::gray(0.45));
  c.fillRect(Rect(s.width / 2 - 1.5, 0, 3, s.height - 7));
  triangleDown(c, Rect(0, s.height - 9, s.width, 9));
}

// A small empty-state picture, 116 x 21: a light grey rounded label with its text in dark grey,
// readable on the pages' light background.
Painter emptyState(const char* text) {
  return [text](DrawingContext& c, Size s) {
    c.setFillColor(Color::gray(0.87));
    c.beginPath();
    c.addRoundedRect(Rect(0, 0, s.width, s.height), s.height / 2);
    c.fillPath();
    centredText(c, text, Rect(0, 0, s.width, s.height), 12, Color::gray(0.35));
  };
}

void cleanButton(DrawingContext& c, Size s, bool hit) {
  buttonFace(c, s, hit ? Color::gray(0.6) : Color::gray(0.96), hit ? Color::gray(0.5) : Color::gray(0.86),
             Color::gray(0.66), 4);
  centredText(c, "清除", Rect(0, 0, s.width, s.height), 11, hit ? Color::white() : Color::gray(0.3));
}

}  // namespace

void addBrowseArt(Pictures& out) {
  // The category list.
  out.push_back(titlePicture("category-title", "分类"));
  // Row backgrounds are as tall as their rows, so the hairline closes each row.
  out.push_back({"categoryCellBG", {320, 50}, band(Color::rgb255(247, 247, 247), Color::rgb255(216, 216, 215))});
  out.push_back({"categorySelectCellBG", {320, 50}, band(brandRed(), Color::rgb255(150, 16, 20))});
  out.push_back({"arrowB", {10, 15}, rowArrow(Color::gray(0.4))});
  out.push_back({"arrowW", {10, 15}, rowArrow(Color::white())});
  out.push_back({"categoryDefaultImg", {60, 60}, categoryIcon()});

  // The category page.
  const char* const kCategoryTitles[][2] = {{"film-title", "电影"},      {"TV-title", "电视剧"},
                                            {"comic-title", "动漫"},     {"variety-title", "综艺"},
                                            {"education-title", "科教"}, {"other-title", "其他"}};
  for (const auto& t : kCategoryTitles) out.push_back(titlePicture(t[0], t[1]));
  out.push_back({"optionDown", {50, 30}, optionButton(false)});
  out.push_back({"optionUp", {50, 30}, optionButton(true)});
  out.push_back({"sortBtnViewBG", {320, 37}, verticalGradient(Color::gray(0.96), Color::gray(0.9), Color::gray(0.78))});
  const char* const kSortTabs[][3] = {
      {"hotestNormalBG", "hotestSelectBG", "热门"},
      {"newestNormalBG", "newestSelectBG", "更新"},
      {"numberNormalBG", "numberSelectBG", "评分"},
  };
  for (const auto& t : kSortTabs) {
    out.push_back({t[0], {50, 23}, sortTab(t[2], false)});
    out.push_back({t[1], {50, 23}, sortTab(t[2], true)});
  }
  out.push_back({"singleOptionBG", {320, 40}, band(Color::gray(0.2), Color::gray(0.12))});
  out.push_back({"optionBtnBG", {50, 26}, band(brandRed(), brandRed())});
  out.push_back({"refreshArrow", {14, 23}, refreshArrow});

  // The hot tab: strip title bars, their button, the banner's page strip.
  out.push_back(
      {"classify_title_BG", {320, 31}, verticalGradient(Color::gray(0.97), Color::gray(0.9), Color::gray(0.8))});
  out.push_back({"classify_title_btn", {25, 16}, [](DrawingContext& c, Size s) {
                   buttonFace(c, s, Color::gray(0.96), Color::gray(0.84), Color::gray(0.66), 3);
                   c.setStrokeColor(Color::gray(0.4));
                   c.setLineWidth(1.6);
                   chevron(c, Rect(s.width / 2 - 2.5, 4, 5, s.height - 8), 'r');
                 }});
  out.push_back({"pageLabelBG", {320, 36}, band(Color::gray(0, 0.5), Color::gray(0, 0.5))});

  // The search tab.
  out.push_back({"hotSearchTitleViewBG", {320, 28}, band(Color::gray(0.93), Color::gray(0.82))});
  out.push_back({"historySearchTitleViewBG", {320, 28}, band(Color::gray(0.93), Color::gray(0.82))});
  out.push_back({"historyCleanBtn", {50, 18}, [](DrawingContext& c, Size s) { cleanButton(c, s, false); }});
  out.push_back({"historyCleanBtnHit", {50, 18}, [](DrawingContext& c, Size s) { cleanButton(c, s, true); }});
  out.push_back({"findResultCellBG", {320, 72}, band(Color::rgb255(247, 247, 247), Color::rgb255(222, 222, 222))});
  out.push_back({"findResultCellSelectBG", {320, 72}, band(brandRed(), Color::rgb255(150, 16, 20))});
  out.push_back({"SearchNo", {116, 21}, emptyState("没有找到相关视频")});
  out.push_back(titlePicture("find-result-title", "搜索结果"));
}

// The my-videos tab's empty states use the same look.
Painter emptyStatePicture(const char* text) { return emptyState(text); }

}  // namespace vexo::art
