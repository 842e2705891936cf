#include "ResourceArt.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "ui/Paths.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/Font.h"

namespace vexo {

namespace {

using ui::Color;
using ui::DrawingContext;
using ui::Rect;

const Color kIconInk = Color::gray(0.78);
const Color kIconSelected = Color::rgb255(236, 64, 44);
const Color kBrand = Color::rgb255(214, 32, 38);

bool save(const std::string& folder, const std::string& name, ui::Size size, double scale, bool opaque,
          const std::function<void(DrawingContext&)>& draw) {
  const ui::Image image = ui::drawImage(size, scale, opaque, draw);
  const std::string path = folder + "/" + name;
  if (image.writePNG(path)) return true;
  std::fprintf(stderr, "vexo-draw-resources: cannot write %s\n", path.c_str());
  return false;
}

void playTriangle(DrawingContext& c, double x, double y, double h) {
  c.beginPath();
  c.moveTo(x, y);
  c.lineTo(x + h * 0.87, y + h / 2);
  c.lineTo(x, y + h);
  c.closePath();
  c.fillPath();
}

// The five tab pictures on 30 x 30 points: a flame, a grid, a film frame, a magnifier, three dots.
void tabIcon(DrawingContext& c, int kind, const Color& ink) {
  c.setFillColor(ink);
  c.setStrokeColor(ink);
  c.setLineWidth(2.4);
  switch (kind) {
    case 0:
      c.beginPath();
      c.moveTo(15, 3);
      c.addArc(15, 18, 9, -M_PI / 2 + 0.5, M_PI * 1.5 - 0.5, false);
      c.closePath();
      c.fillPath();
      c.setFillColor(Color::gray(0.1));
      c.fillEllipse(Rect(12, 17, 6, 7));
      break;
    case 1:
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) c.fillRect(Rect(5 + i * 11, 5 + j * 11, 9, 9));
      break;
    case 2:
      c.strokeRect(Rect(4, 7, 22, 16));
      playTriangle(c, 12, 10.5, 9);
      break;
    case 3:
      c.beginPath();
      c.addEllipse(Rect(5, 5, 14, 14));
      c.strokePath();
      c.setLineWidth(3.2);
      c.beginPath();
      c.moveTo(17.5, 17.5);
      c.lineTo(25, 25);
      c.strokePath();
      break;
    default:
      for (int i = 0; i < 3; ++i) c.fillEllipse(Rect(4 + i * 8, 12, 6, 6));
      break;
  }
}

void launchImage(DrawingContext& c, double w, double h) {
  c.drawLinearGradient({{0, Color::rgb255(38, 38, 44)}, {1, Color::rgb255(12, 12, 14)}}, {0, 0}, {0, h});
  const double cx = w / 2, cy = h * 0.42;
  c.setFillColor(kBrand);
  c.beginPath();
  c.addRoundedRect(Rect(cx - 44, cy - 44, 88, 88), 20);
  c.fillPath();
  c.setFillColor(Color::white());
  playTriangle(c, cx - 14, cy - 22, 44);
  const ui::Font title = ui::Font::boldSystem(40);
  c.drawText("vexo", Rect(0, cy + 60, w, 50), title, Color::white(), ui::LineBreakMode::Clip,
             ui::TextAlignment::Center);
  c.drawText("点播 · 直播 · 离线看", Rect(0, cy + 112, w, 24), ui::Font::system(15), Color::gray(0.7),
             ui::LineBreakMode::Clip, ui::TextAlignment::Center);
  c.drawText("正在启动…", Rect(0, h - 60, w, 20), ui::Font::system(12), Color::gray(0.5), ui::LineBreakMode::Clip,
             ui::TextAlignment::Center);
}

}  // namespace

bool drawResources(const std::string& folder) {
  if (!ui::Paths::createFolder(folder, 0755)) {
    std::fprintf(stderr, "vexo-draw-resources: cannot make %s\n", folder.c_str());
    return false;
  }
  bool ok = true;
  const char* const kTabs[] = {"tb_hot", "tb_category", "tb_myvideo", "tb_find", "tb_more"};
  for (int i = 0; i < 5; ++i) {
    const std::string name = kTabs[i];
    ok &= save(folder, name + "@2x.png", {30, 30}, 2, false, [i](DrawingContext& c) { tabIcon(c, i, kIconInk); });
    ok &= save(folder, name + "_red@2x.png", {30, 30}, 2, false,
               [i](DrawingContext& c) { tabIcon(c, i, kIconSelected); });
  }
  ok &= save(folder, "tb_background@2x.png", {320, 49}, 2, true, [](DrawingContext& c) {
    c.drawLinearGradient({{0, Color::gray(0.16)}, {1, Color::gray(0.04)}}, {0, 0}, {0, 49});
    c.setFillColor(Color::gray(0.3));
    c.fillRect(Rect(0, 0, 320, 0.5));
  });
  ok &= save(folder, "tb_arrow@2x.png", {16, 7}, 2, false, [](DrawingContext& c) {
    c.setFillColor(kIconSelected);
    c.beginPath();
    c.moveTo(0, 7);
    c.lineTo(8, 0);
    c.lineTo(16, 7);
    c.closePath();
    c.fillPath();
  });
  // The navigation bar is read by its plain name too (the palette asks for "naviBarImg.png").
  const auto naviBar = [](DrawingContext& c) {
    c.drawLinearGradient({{0, Color::rgb255(226, 48, 44)}, {1, Color::rgb255(176, 20, 24)}}, {0, 0}, {0, 44});
    c.setFillColor(Color::rgb255(120, 10, 12));
    c.fillRect(Rect(0, 43.5, 320, 0.5));
  };
  ok &= save(folder, "naviBarImg@2x.png", {320, 44}, 2, true, naviBar);
  ok &= save(folder, "naviBarImg.png", {320, 44}, 1, true, naviBar);
  ok &= save(folder, "dotDefault@2x.png", {8, 8}, 2, false, [](DrawingContext& c) {
    c.setFillColor(Color::white());
    c.fillEllipse(Rect(0, 0, 8, 8));
  });
  ok &= save(folder, "dotGray@2x.png", {8, 8}, 2, false, [](DrawingContext& c) {
    c.setFillColor(Color::gray(0.55));
    c.fillEllipse(Rect(0, 0, 8, 8));
  });
  ok &= save(folder, "Default.png", {320, 480}, 1, true, [](DrawingContext& c) { launchImage(c, 320, 480); });
  ok &= save(folder, "Default@2x.png", {320, 480}, 2, true, [](DrawingContext& c) { launchImage(c, 320, 480); });
  ok &= save(folder, "Default-568h@2x.png", {320, 568}, 2, true, [](DrawingContext& c) { launchImage(c, 320, 568); });
  return ok;
}

}  // namespace vexo
