// The shell's pictures: the five tab icons and their selected forms, the tab bar's background and
// arrow, the navigation bars (default and spring skin), the banner's page dots, the launch and
// waiting pictures, the navigation bar's buttons and the tiled backgrounds of the palette.
#include <cmath>

#include "ArtKit.h"
#include "ui/view/Font.h"

namespace vexo::art {

namespace {

const Color kIconInk = Color::gray(0.78);
// Used for the selected tab icons and for the tab bar's arrow, so changing it recolours both
// together.
const Color kIconSelected = Color::rgb255(236, 64, 44);

// The five tab pictures on 30 x 30 points: a flame, a grid, a film frame, a magnifier, three dots.
void tabIcon(DrawingContext& c, int kind, const Color& ink) {
  c.setFillColor(ink);
  c.setStrokeColor(ink);
  c.setLineWidth(2.4);
  switch (kind) {
    // The arc leaves a gap of 1 radian centred on the top: it starts at about (19.3, 10.1), runs
    // round the bottom and ends at about (10.7, 10.1). The lines from the tip at (15, 3) to those
    // two ends close the gap into a point.
    case 0:
      c.beginPath();
      c.moveTo(15, 3);
      c.addArc(15, 18, 9, -M_PI / 2 + 0.5, M_PI * 1.5 - 0.5, false);
      c.closePath();
      c.fillPath();
      // The flame's core is painted over in near black instead of being cut out, so it stays dark
      // on any ground. The gray lies between the two ends of the tab bar's gradient, 0.16 and
      // 0.04.
      c.setFillColor(Color::gray(0.1));
      c.fillEllipse(Rect(12, 17, 6, 7));
      break;
    case 1:
      // Squares of 9 start at 5 and 16, which leaves a gap of 2 between them and a margin of 5 on
      // every side of the 30-point box.
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) c.fillRect(Rect(5 + i * 11, 5 + j * 11, 9, 9));
      break;
    case 2:
      c.strokeRect(Rect(4, 7, 22, 16));
      triangleRight(c, Rect(12, 10.5, 7.8, 9));
      break;
    case 3:
      c.beginPath();
      c.addEllipse(Rect(5, 5, 14, 14));
      c.strokePath();
      c.setLineWidth(3.2);
      // The handle starts about 7.8 from the lens's centre at (12, 12). The lens's line, 2.4 wide
      // on a radius of 7, covers 5.8 to 8.2, so the two meet without a gap. The wider line is set
      // after the lens is stroked and thickens the handle alone.
      c.beginPath();
      c.moveTo(17.5, 17.5);
      c.lineTo(25, 25);
      c.strokePath();
      break;
    // Kind 4 lands here, and so would any number outside 0 to 3. The dots start at 4, 12 and 20,
    // so the row ends at 26 and is centred.
    default:
      for (int i = 0; i < 3; ++i) c.fillEllipse(Rect(4 + i * 8, 12, 6, 6));
      break;
  }
}

// The launch picture: the mark, the name and a line of what the client does, on a dark ground.
void launchImage(DrawingContext& c, Size s) {
  const double w = s.width, h = s.height;
  c.drawLinearGradient({{0, Color::rgb255(38, 38, 44)}, {1, Color::rgb255(12, 12, 14)}}, {0, 0}, {0, h});
  // Everything but the bottom line hangs from this centre, so the mark and its texts move together
  // with the height: cy is 201.6 at 480 points and about 238.6 at 568. The bottom line is measured
  // from the lower edge instead.
  const double cx = w / 2, cy = h * 0.42;
  c.setFillColor(brandRed());
  c.beginPath();
  c.addRoundedRect(Rect(cx - 44, cy - 44, 88, 88), 20);
  c.fillPath();
  c.setFillColor(Color::white());
  // The triangle's box is centred 5 points right of cx, because a triangle pointing right has its
  // weight near its left side; centred by its box, it would look shifted to the left.
  triangleRight(c, Rect(cx - 14, cy - 22, 38, 44));
  c.drawText("vexo", Rect(0, cy + 60, w, 50), ui::Font::boldSystem(40), Color::white(), ui::LineBreakMode::Clip,
             ui::TextAlignment::Center);
  c.drawText("点播 · 直播 · 离线看", Rect(0, cy + 112, w, 24), ui::Font::system(15), Color::gray(0.7),
             ui::LineBreakMode::Clip, ui::TextAlignment::Center);
  c.drawText("正在启动…", Rect(0, h - 60, w, 20), ui::Font::system(12), Color::gray(0.5), ui::LineBreakMode::Clip,
             ui::TextAlignment::Center);
}

// The player's waiting picture (landscape): a dark ground, a play mark and "加载中".
void waitingImage(DrawingContext& c, Size s) {
  c.drawLinearGradient({{0, Color::rgb255(30, 30, 34)}, {1, Color::black()}}, {0, 0}, {0, s.height});
  // Raised by 16 so that the ring and the caption are centred as one group. At a height of 320, cy
  // is 144, the ring spans 114 to 174 and the caption's box 184 to 208, so the group's middle is
  // 161.
  const double cx = s.width / 2, cy = s.height / 2 - 16;
  c.setStrokeColor(Color::gray(0.6));
  c.setLineWidth(3);
  c.beginPath();
  c.addEllipse(Rect(cx - 30, cy - 30, 60, 60));
  c.strokePath();
  c.setFillColor(Color::gray(0.8));
  triangleRight(c, Rect(cx - 9, cy - 15, 26, 30));
  centredText(c, "视频加载中，请稍候…", Rect(0, cy + 40, s.width, 24), 15, Color::gray(0.75), false);
}

void naviBar(DrawingContext& c, Size s) {
  c.drawLinearGradient({{0, Color::rgb255(226, 48, 44)}, {1, Color::rgb255(176, 20, 24)}}, {0, 0}, {0, s.height});
  c.setFillColor(Color::rgb255(120, 10, 12));
  // Half a point is one pixel at scale 2. The line has to follow the gradient, which covers the
  // full height and would hide it.
  c.fillRect(Rect(0, s.height - 0.5, s.width, 0.5));
}

// Same geometry as naviBar with other colours, so changing skin does not move the bar's lower
// line.
void naviBarSpring(DrawingContext& c, Size s) {
  c.drawLinearGradient({{0, Color::rgb255(164, 208, 40)}, {1, Color::rgb255(116, 160, 4)}}, {0, 0}, {0, s.height});
  c.setFillColor(Color::rgb255(80, 110, 0));
  c.fillRect(Rect(0, s.height - 0.5, s.width, 0.5));
}

// A navigation bar button: a darker red face with a light label; the highlighted form is darker.
Painter barButton(const char* label, bool highlighted, bool enabled = true) {
  // The disabled state is tested first here and for the bottom colour, so it wins if a caller
  // passes highlighted as well.
  const Color top = !enabled      ? Color::rgb255(150, 120, 120)
                    : highlighted ? Color::rgb255(120, 12, 14)
                                  : Color::rgb255(186, 26, 30);
  const Color bottom = !enabled      ? Color::rgb255(130, 100, 100)
                       : highlighted ? Color::rgb255(90, 6, 8)
                                     : Color::rgb255(150, 16, 20);
  const Color ink = enabled ? Color::white() : Color::gray(0.85);
  // The label travels as a plain pointer. Callers here pass string literals, which outlive any
  // painter; a temporary string's characters might not.
  return labelButton(label, top, bottom, ink, Color::rgb255(100, 8, 10));
}

// The back button: a face whose left end is a point, with "返回".
Painter backButton(bool highlighted) {
  return [highlighted](DrawingContext& c, Size s) {
    const Color fill = highlighted ? Color::rgb255(110, 10, 12) : Color::rgb255(176, 22, 26);
    c.setFillColor(fill);
    c.setStrokeColor(Color::rgb255(100, 8, 10));
    c.setLineWidth(1);
    c.beginPath();
    // The outline runs clockwise from the tip. The top and bottom edges sit half a point inside
    // the picture, so the 1-point line drawn along them is not cut in half.
    c.moveTo(0.5, s.height / 2);
    c.lineTo(9, 0.5);
    c.lineTo(s.width - 5, 0.5);
    c.addArc(s.width - 5, 5.5, 5, -M_PI / 2, 0, false);
    c.lineTo(s.width - 0.5, s.height - 5.5);
    c.addArc(s.width - 5, s.height - 5.5, 5, 0, M_PI / 2, false);
    c.lineTo(9, s.height - 0.5);
    c.closePath();
    c.fillAndStrokePath();
    // The box starts at 6 to centre the label on the body and not on the point: in a 50-point
    // button its middle is at 28, not 25.
    centredText(c, "返回", Rect(6, 0, s.width - 6, s.height), 13, Color::white());
  };
}

// Fills the whole picture, so it is round only in a square size such as the 8 x 8 used below.
Painter dot(Color ink) {
  return [ink](DrawingContext& c, Size s) {
    c.setFillColor(ink);
    c.fillEllipse(Rect(0, 0, s.width, s.height));
  };
}

}  // namespace

// Only appends to out, leaving earlier entries in place. Nothing is drawn here: each entry carries
// a painter that draws when it is called with a context and a size.
void addShellArt(Pictures& out) {
  // The position in this list is the kind passed to tabIcon, so the order must match its cases:
  // index 3, "tb_find", gets the magnifier.
  const char* const kTabs[] = {"tb_hot", "tb_category", "tb_myvideo", "tb_find", "tb_more"};
  for (int i = 0; i < 5; ++i) {
    const std::string name = kTabs[i];
    // The index is captured by value because the painter outlives the loop; a reference to i would
    // dangle.
    out.push_back({name, {30, 30}, [i](DrawingContext& c, Size) { tabIcon(c, i, kIconInk); }, Files::RetinaOnly});
    out.push_back(
        {name + "_red", {30, 30}, [i](DrawingContext& c, Size) { tabIcon(c, i, kIconSelected); }, Files::RetinaOnly});
  }
  out.push_back({"tb_background",
                 {320, 49},
                 [](DrawingContext& c, Size s) {
                   c.drawLinearGradient({{0, Color::gray(0.16)}, {1, Color::gray(0.04)}}, {0, 0}, {0, s.height});
                   c.setFillColor(Color::gray(0.3));
                   c.fillRect(Rect(0, 0, s.width, 0.5));
                 },
                 Files::RetinaOnly,
                 true});
  out.push_back({"tb_arrow",
                 {16, 7},
                 [](DrawingContext& c, Size s) {
                   c.setFillColor(kIconSelected);
                   triangleUp(c, Rect(0, 0, s.width, s.height));
                 },
                 Files::RetinaOnly});

  // The navigation bar is read by path ("naviBarImg.png") and as a bundle file.
  out.push_back({"naviBarImg", {320, 44}, naviBar, Files::Both, true});
  out.push_back({"naviBarSpring", {320, 44}, naviBarSpring, Files::Both, true});
  out.push_back({"dotDefault", {8, 8}, dot(Color::white()), Files::RetinaOnly});
  out.push_back({"dotGray", {8, 8}, dot(Color::gray(0.55)), Files::RetinaOnly});

  out.push_back({"Default", {320, 480}, launchImage, Files::PlainOnly, true});
  // The scale suffix is part of the name, while the size stays in points: 320 x 480 at scale 2
  // gives 640 x 960 pixels.
  out.push_back({"Default@2x", {320, 480}, launchImage, Files::PlainOnly, true});  // written at scale 2
  out.push_back({"Default-568h@2x", {320, 568}, launchImage, Files::PlainOnly, true});
  out.push_back({"iPhone4Waiting", {480, 320}, waitingImage, Files::Both, true});
  // Only the width differs from the entry above, so the ring and caption keep their height and
  // move sideways: cx is 284 instead of 240.
  out.push_back({"iPhone5Waiting", {568, 320}, waitingImage, Files::Both, true});

  // Navigation bar buttons: sized to their images, stretched with a left cap of 7 points.
  out.push_back({"back", {50, 30}, backButton(false)});
  out.push_back({"backLight", {50, 30}, backButton(true)});
  // The two forms of a button share size and label and differ only in the highlighted flag, so a
  // press changes the colours and nothing shifts.
  out.push_back({"cancelNormal", {50, 30}, barButton("取消", false)});
  out.push_back({"cancelHit", {50, 30}, barButton("取消", true)});
  out.push_back({"sendNormal", {50, 30}, barButton("发送", false)});
  out.push_back({"sendHit", {50, 30}, barButton("发送", true)});
  out.push_back({"sendException", {50, 30}, barButton("发送", false, false)});
  out.push_back({"commit", {50, 30}, barButton("提交", false)});
  out.push_back({"commitLight", {50, 30}, barButton("提交", true)});
  out.push_back({"comment", {50, 30}, barButton("评论", false)});
  out.push_back({"commentLight", {50, 30}, barButton("评论", true)});
  // Three characters instead of two, hence 60 points of width.
  out.push_back({"commentWrite", {60, 30}, barButton("写评论", false)});
  out.push_back({"commentWriteLight", {60, 30}, barButton("写评论", true)});
  out.push_back({"delete", {50, 30}, barButton("删除", false)});
  out.push_back({"edit", {50, 30}, barButton("编辑", false)});
  out.push_back({"editDone", {50, 30}, barButton("完成", false)});

  // Tiled backgrounds of the palette.
  out.push_back({"btn-banner", {40, 40}, verticalGradient(Color::gray(0.3), Color::gray(0.18), Color::gray(0.1))});
  out.push_back({"pageControlBG", {320, 20}, band(Color::gray(0, 0.45), Color::gray(0, 0.45))});
  out.push_back({"historyBtnBG", {60, 28}, verticalGradient(Color::gray(0.92), Color::gray(0.82), Color::gray(0.7))});
  // The same two colours at two row heights; change both entries together to keep the rows alike.
  out.push_back({"cellBGLine80", {320, 80}, band(Color::rgb255(245, 245, 245), Color::rgb255(216, 216, 215))});
  out.push_back({"cellBGLine65", {320, 65}, band(Color::rgb255(245, 245, 245), Color::rgb255(216, 216, 215))});
  out.push_back({"cellBGClick80", {320, 80}, band(Color::rgb255(39, 39, 39), Color::rgb255(20, 20, 20))});
  out.push_back({"selectedcellBG", {320, 44}, band(Color::rgb255(226, 226, 226), Color::rgb255(200, 200, 200))});
  out.push_back({"infoListCellHitBG", {320, 44}, band(Color::rgb255(232, 232, 232), Color::rgb255(210, 210, 210))});
}

}  // namespace vexo::art
