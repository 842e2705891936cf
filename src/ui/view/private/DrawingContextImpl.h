// The Qt side of a DrawingContext: the painter it draws with and the path being built, plus the
// painting helpers (colours, patterns, stretchable images) the renderer shares.
#pragma once

#include <QPainter>
#include <QPainterPath>

#include "ui/view/DrawingContext.h"

namespace ui {

struct DrawingContext::Impl {
  explicit Impl(QPainter* p) : painter(p) {}
  QPainter* painter;
  QPainterPath path;
  Color fill = Color::black();
  Color stroke = Color::black();
  double lineWidth = 1;
  std::vector<std::tuple<Color, Color, double>> saved;
};

QColor qcolorOf(const Color& c);
QRectF qrectOf(const Rect& r);
QBrush brushOf(const Color& c);
// An image into a target rectangle, honouring its stretchable caps.
void paintImage(QPainter& p, const Image& image, const QRectF& target);
// The rectangle an image of imageSize takes inside bounds under a content mode.
Rect contentRect(ContentMode mode, Size imageSize, const Rect& bounds);

}  // namespace ui
