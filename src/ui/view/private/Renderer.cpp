/*
 * Paints views recursively: renderTree() places a view in its superview and applies its opacity,
 * then renderContent() paints its inside and calls renderTree() for each subview. A view in
 * transition goes through drawTransition(), which mixes the picture taken before with the new
 * content. Whole-screen and single-view pictures start from a canvas made by newCanvas(). Each
 * step that changes the painter's state saves and restores it, so siblings don't affect each
 * other.
 */
#include "ui/view/private/Renderer.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/Screen.h"
#include "ui/view/Window.h"
#include "ui/view/private/Animator.h"
#include "ui/view/private/Compositor.h"
#include "ui/view/private/DrawingContextImpl.h"
#include "ui/view/private/ImageImpl.h"

namespace ui {

namespace {

// 72 dots per inch in Qt's unit: 72 / 0.0254 = 2834.6, rounded. At that density a font's point
// size equals its size in pixels.
constexpr int kDotsPerMeter72 = 2835;

void fillBackground(QPainter& p, const View& v, const Rect& b) {
  const Color bg = v.presentationBackgroundColor();
  if (bg.isClear()) return;
  const QRectF r(0, 0, b.width(), b.height());
  p.save();
  // The pattern's brush is made from the picture alone, so the colour's alpha has to come in
  // through the painter's opacity.
  if (bg.isPattern() && bg.a < 1) p.setOpacity(p.opacity() * bg.a);
  if (v.cornerRadius() > 0) {
    QPainterPath path;
    path.addRoundedRect(r, v.cornerRadius(), v.cornerRadius());
    p.fillPath(path, brushOf(bg.isPattern() ? Color::patternImage(bg.pattern) : bg));
  } else {
    p.fillRect(r, brushOf(bg.isPattern() ? Color::patternImage(bg.pattern) : bg));
  }
  p.restore();
}

void strokeBorder(QPainter& p, const View& v, const Rect& b) {
  const double w = v.borderWidth();
  if (w <= 0 || v.borderColor().isClear()) return;
  // A pen paints half its width on either side of the line, so the line is moved in by half: a
  // border of 2 on a 100 by 50 view follows (1, 1, 98, 48) and stays within the bounds.
  const QRectF r(w / 2, w / 2, b.width() - w, b.height() - w);
  if (r.width() < 0 || r.height() < 0) return;
  QPen pen(brushOf(v.borderColor()), w);
  pen.setJoinStyle(Qt::MiterJoin);
  p.save();
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The line's radius shrinks by the same half width, so the border's outer edge keeps the view's
  // radius: 8 with a border of 2 gives 7.
  const double radius = std::max(0.0, v.cornerRadius() - w / 2);
  if (radius > 0) p.drawRoundedRect(r, radius, radius);
  else p.drawRect(r);
  p.restore();
}

void drawTransition(QPainter& p, const View& v, const TransitionState& t, const Rect& b) {
  const double now = static_cast<double>(RunLoop::nowMs());
  // Progress by the clock: 100 ms into 400 gives 0.25 before easing. A transition without a
  // duration counts as finished, which also avoids dividing by zero.
  const double raw = t.durationMs > 0 ? (now - static_cast<double>(t.startMs)) / t.durationMs : 1;
  const double k = easedProgress(t.curve, raw);
  const QRectF area(0, 0, b.width(), b.height());
  const QImage* before = qimageOf(t.before);
  if (t.kind == Transition::CrossDissolve) {
    if (before) {
      p.save();
      p.setOpacity(p.opacity() * (1 - k));
      p.drawImage(area, *before);
      p.restore();
    }
    // A view that is now hidden adds no new content, so its old picture simply fades out.
    if (!v.isHidden()) {
      p.save();
      p.setOpacity(p.opacity() * k);
      Renderer::renderContent(p, v, b);
      p.restore();
    }
    return;
  }
  // A flip: the old picture folds to an edge-on line, then the new content unfolds from it.
  const bool horizontal = t.kind == Transition::FlipFromLeft || t.kind == Transition::FlipFromRight;
  const bool firstHalf = k < 0.5;
  // Goes from 1 through 0 at the middle back to 1, so the pictures are swapped when the view is
  // edge-on.
  const double fold = std::fabs(std::cos(k * M_PI));
  p.save();
  p.translate(b.width() / 2, b.height() / 2);
  // The lower limit keeps the scale from reaching zero, where the transform could not be inverted.
  if (horizontal) p.scale(std::max(fold, 0.001), 1);
  else p.scale(1, std::max(fold, 0.001));
  p.translate(-b.width() / 2, -b.height() / 2);
  if (firstHalf) {
    if (before) p.drawImage(area, *before);
  } else if (!v.isHidden()) {
    Renderer::renderContent(p, v, b);
  }
  p.restore();
}

}  // namespace

QImage newCanvas(int width, int height, bool opaque) {
  // A side of zero would give a null image that can't be painted on, hence at least one pixel each
  // way. The fill is needed because a new QImage's pixels are uninitialised.
  QImage img(std::max(1, width), std::max(1, height),
             opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  img.setDotsPerMeterX(kDotsPerMeter72);
  img.setDotsPerMeterY(kDotsPerMeter72);
  img.fill(opaque ? Qt::black : Qt::transparent);
  return img;
}

// Paints from back to front: background, own drawing, subviews, overlay, border. The background
// and border lie outside the save and restore, so neither the clip nor the bounds' origin moves or
// cuts them.
void Renderer::renderContent(QPainter& p, const View& view, const Rect& b) {
  View& v = const_cast<View&>(view);  // drawing hooks are not const
  fillBackground(p, v, b);
  p.save();
  if (v.clipsToBounds()) {
    if (v.cornerRadius() > 0) {
      QPainterPath path;
      path.addRoundedRect(QRectF(0, 0, b.width(), b.height()), v.cornerRadius(), v.cornerRadius());
      p.setClipPath(path, Qt::IntersectClip);
    } else {
      p.setClipRect(QRectF(0, 0, b.width(), b.height()), Qt::IntersectClip);
    }
  }
  // The bounds' origin acts as a scroll offset: with an origin of (0, 100), a subview at y = 120
  // appears at y = 20. The clip is set before this, so it stays with the view's frame.
  p.translate(-b.x(), -b.y());
  {
    // A view's own drawing stays inside its bounds, as a layer's backing store does.
    DrawingContext ctx(std::make_unique<DrawingContext::Impl>(&p));
    ctx.save();
    ctx.clipToRect(b);
    v.draw(ctx, b);
    ctx.restore();
  }
  for (const ViewPtr& s : v.subviews()) renderTree(p, *s);
  {
    DrawingContext ctx(std::make_unique<DrawingContext::Impl>(&p));
    ctx.save();
    ctx.clipToRect(b);
    v.drawOverlay(ctx, b);
    ctx.restore();
  }
  p.restore();
  strokeBorder(p, v, b);
}

void Renderer::renderTree(QPainter& p, const View& v) {
  const TransitionState* t = Animator::transitionOf(v);
  // A hidden view is still drawn while its transition runs, or it could not fade or fold away.
  if (v.isHidden() && !t) return;
  const double alpha = v.presentationAlpha();
  if (alpha <= 0) return;
  const Point c = v.presentationCenter();
  const Rect b = v.presentationBounds();
  const AffineTransform m = v.presentationTransform();
  p.save();
  // The centre is the anchor: move there, transform, then step back half the size, so rotation and
  // scaling turn about the middle.
  p.translate(c.x, c.y);
  if (!m.isIdentity()) p.setTransform(QTransform(m.a, m.b, m.c, m.d, m.tx, m.ty), true);
  p.translate(-b.width() / 2, -b.height() / 2);
  // Opacity multiplies down the tree: a view at 0.5 inside one at 0.5 is painted at 0.25.
  p.setOpacity(p.opacity() * alpha);
  if (t) drawTransition(p, v, *t, b);
  else renderContent(p, v, b);
  p.restore();
}

QImage Renderer::renderScreen(double scale) {
  QImage img;
  renderScreenInto(img, scale);
  return img;
}

void Renderer::renderScreenInto(QImage& img, double scale) {
  Compositor::layoutWindows();
  const Rect s = Screen::main().bounds();
  const int w = static_cast<int>(std::lround(s.width() * scale)), h = static_cast<int>(std::lround(s.height() * scale));
  // The sizes are compared after the same rise to 1 that newCanvas() applies; without it a
  // zero-sized screen would get a new canvas each time.
  if (img.width() != std::max(1, w) || img.height() != std::max(1, h) || img.format() != QImage::Format_RGB32) {
    img = newCanvas(w, h, true);
  } else {
    // A painter honours the picture's pixel ratio, which the last user may have set.
    img.setDevicePixelRatio(1);
    img.fill(Qt::black);
  }
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(scale, scale);
  for (Window* win : Application::shared().windows()) renderTree(p, *win);
  p.end();
}

// Paints the content only, so the view's own position, transform and opacity don't show in the
// picture. An empty view, or one with a side over 8192 pixels, gives an empty Image.
Image renderViewImage(const View& view, double scale) {
  const Rect b = view.bounds();
  // Rounded up so a partly covered last pixel is kept: 10.2 at scale 2 is 20.4 and becomes 21.
  const int w = static_cast<int>(std::ceil(b.width() * scale));
  const int h = static_cast<int>(std::ceil(b.height() * scale));
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return Image();
  QImage img = newCanvas(w, h, false);
  {
    // The painter's scope ends before the image is moved away, since a painter must not outlive
    // its device's use here.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    Renderer::renderContent(p, view, b);
  }
  return makeImage(std::move(img), scale);
}

}  // namespace ui
