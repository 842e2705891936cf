// Paints the view tree with QPainter from the views' on-screen (presentation) values: the
// screen's windows in level order, one view into a picture, and whole-view transitions.
#pragma once

#include <QImage>
#include <QPainter>

#include "ui/view/Image.h"
#include "ui/view/View.h"

namespace ui {

class Renderer {
 public:
  // Draws view (and its subtree) in its superview's coordinates.
  static void renderTree(QPainter& p, const View& view);
  // Draws view's content, subviews and border with (0, 0) at the top left of its bounds.
  static void renderContent(QPainter& p, const View& view, const Rect& bounds);
  static QImage renderScreen(double scale);
  // The same picture drawn into canvas, whose pixels are reused while its size fits: a window
  // that repaints every frame of an animation makes no new picture per frame.
  static void renderScreenInto(QImage& canvas, double scale);
};

QImage newCanvas(int width, int height, bool opaque);
Image renderViewImage(const View& view, double scale);

}  // namespace ui
