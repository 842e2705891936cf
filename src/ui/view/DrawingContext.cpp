/*
 * Draws shapes, images, gradients and text in points through a QPainter. Fill, stroke, line width
 * and the current path are held in the context's Impl, while transform, clip and opacity live in
 * the painter, so save and restore move two stacks together. Path calls build up one path, which
 * the path fill, stroke and clip calls use and then replace with an empty one. Fill and stroke
 * colours become brushes in one place, so a pattern works for both. The free drawImage wraps a
 * bitmap, a painter and a context around a callback.
 */
#include "ui/view/DrawingContext.h"

#include <QImage>
#include <QLinearGradient>
#include <algorithm>
#include <cmath>

#include "ui/view/private/DrawingContextImpl.h"
#include "ui/view/private/ImageImpl.h"
#include "ui/view/private/TextLayout.h"

namespace ui {

QColor qcolorOf(const Color& c) {
  return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                          static_cast<float>(c.a));
}

QRectF qrectOf(const Rect& r) { return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height); }

QBrush brushOf(const Color& c) {
  if (const QImage* img = qimageOf(c.pattern)) {
    QBrush b(*img);
    // Tiles are laid out in points: a 2x picture tiles every width / 2 points.
    const double s = 1.0 / c.pattern.scale();
    b.setTransform(QTransform::fromScale(s, s));
    return b;
  }
  return QBrush(qcolorOf(c));
}

// Source rectangles are in pixels and targets in points, so only the source side is multiplied by
// the image's scale.
void paintImage(QPainter& p, const Image& image, const QRectF& target) {
  const QImage* img = qimageOf(image);
  if (!img || target.isEmpty()) return;
  const double s = image.scale();
  if (!image.isStretchable()) {
    p.drawImage(target, *img);
    return;
  }
  // Nine slices; caps shrink in proportion when the target is smaller than both caps.
  const EdgeInsets c = image.capInsets();
  const Size size = image.size();
  double l = c.left, r = c.right, t = c.top, b = c.bottom;
  // Caps of 10 and 10 in a target 10 wide give k = 0.5: each is drawn 5 wide and the middle column
  // vanishes. The source still takes the full caps, so they are squeezed, not cropped.
  if (l + r > target.width() && l + r > 0) {
    const double k = target.width() / (l + r);
    l *= k;
    r *= k;
  }
  if (t + b > target.height() && t + b > 0) {
    const double k = target.height() / (t + b);
    t *= k;
    b *= k;
  }
  // Four edges bound three slices each way. A picture 30 points wide with caps of 10 has source
  // edges 0, 10, 20, 30; in a target from 0 to 100 they land on 0, 10, 90, 100, so the middle
  // takes all the stretch.
  const double sx[4] = {0, c.left, size.width - c.right, size.width};
  const double sy[4] = {0, c.top, size.height - c.bottom, size.height};
  const double tx[4] = {target.left(), target.left() + l, target.right() - r, target.right()};
  const double ty[4] = {target.top(), target.top() + t, target.bottom() - b, target.bottom()};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const QRectF src(sx[col] * s, sy[row] * s, (sx[col + 1] - sx[col]) * s, (sy[row + 1] - sy[row]) * s);
      const QRectF dst(tx[col], ty[row], tx[col + 1] - tx[col], ty[row + 1] - ty[row]);
      // Qt takes a source width or height of 0 to mean the rest of the image, so empty slices must
      // not reach it.
      if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) continue;
      p.drawImage(dst, *img, src);
    }
  }
}

// For a 100x50 image in a 200x200 box, kx is 2 and ky is 4: fit takes 2 and gives 200x100, 50
// down; fill takes 4 and gives 400x200, starting 100 left of the box. The result can reach outside
// b, and nothing here clips it.
Rect contentRect(ContentMode mode, Size is, const Rect& b) {
  const double W = b.width(), H = b.height();
  switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw: return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      if (is.width <= 0 || is.height <= 0) return b;
      const double kx = W / is.width, ky = H / is.height;
      const double k = mode == ContentMode::ScaleAspectFit ? std::min(kx, ky) : std::max(kx, ky);
      const double w = is.width * k, h = is.height * k;
      return Rect(b.x() + (W - w) / 2, b.y() + (H - h) / 2, w, h);
    }
    default: break;
  }
  // Both axes start centred and the switch replaces just those a mode names: Top stays centred
  // across, Left stays centred down, and Center keeps both.
  double x = b.x() + (W - is.width) / 2, y = b.y() + (H - is.height) / 2;
  switch (mode) {
    case ContentMode::Top: y = b.y(); break;
    case ContentMode::Bottom: y = b.maxY() - is.height; break;
    case ContentMode::Left: x = b.x(); break;
    case ContentMode::Right: x = b.maxX() - is.width; break;
    case ContentMode::TopLeft:
      x = b.x();
      y = b.y();
      break;
    case ContentMode::TopRight:
      x = b.maxX() - is.width;
      y = b.y();
      break;
    case ContentMode::BottomLeft:
      x = b.x();
      y = b.maxY() - is.height;
      break;
    case ContentMode::BottomRight:
      x = b.maxX() - is.width;
      y = b.maxY() - is.height;
      break;
    default: break;
  }
  return Rect(x, y, is.width, is.height);
}

DrawingContext::DrawingContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DrawingContext::~DrawingContext() = default;

void DrawingContext::save() {
  // Each painter level has one entry in saved, and restore pops both. The current path is in
  // neither, so a restore leaves it as it is.
  impl_->painter->save();
  impl_->saved.emplace_back(impl_->fill, impl_->stroke, impl_->lineWidth);
}

void DrawingContext::restore() {
  if (impl_->saved.empty()) return;  // unbalanced restore: ignored
  impl_->painter->restore();
  std::tie(impl_->fill, impl_->stroke, impl_->lineWidth) = impl_->saved.back();
  impl_->saved.pop_back();
}

void DrawingContext::translate(double dx, double dy) { impl_->painter->translate(dx, dy); }
void DrawingContext::scale(double sx, double sy) { impl_->painter->scale(sx, sy); }
void DrawingContext::rotate(double radians) { impl_->painter->rotate(radians * 180.0 / M_PI); }
void DrawingContext::concat(const AffineTransform& t) {
  impl_->painter->setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

void DrawingContext::setFillColor(const Color& c) { impl_->fill = c; }
void DrawingContext::setStrokeColor(const Color& c) { impl_->stroke = c; }
// Negative, NaN and infinite widths become 1. Zero is kept, which Qt draws one device pixel wide
// at any scale.
void DrawingContext::setLineWidth(double w) { impl_->lineWidth = std::isfinite(w) && w >= 0 ? w : 1; }
void DrawingContext::setAlpha(double a) {
  // Alpha accumulates: 0.5 set twice leaves 0.25, and a later 1 does not undo it; restore does.
  impl_->painter->setOpacity(impl_->painter->opacity() * (std::isfinite(a) ? std::clamp(a, 0.0, 1.0) : 1.0));
}

void DrawingContext::beginPath() { impl_->path = QPainterPath(); }
void DrawingContext::moveTo(double x, double y) { impl_->path.moveTo(x, y); }
void DrawingContext::lineTo(double x, double y) { impl_->path.lineTo(x, y); }

void DrawingContext::addArc(double cx, double cy, double radius, double start, double end, bool clockwise) {
  // The negated test also turns away a NaN radius. An infinite angle would keep the loops below
  // from ending.
  if (!(radius >= 0) || !std::isfinite(start) || !std::isfinite(end)) return;
  // Whole turns are added or taken until the sweep has the asked direction: 0 to 3 pi / 2 with
  // clockwise true starts at 3 pi / 2 and becomes -pi / 2. Exactly one turn in that direction is
  // kept, so a full circle stays full.
  double sweep = end - start;
  const double turn = 2 * M_PI;
  if (!clockwise) {
    while (sweep < 0) sweep += turn;
    while (sweep > turn) sweep -= turn;
  } else {
    while (sweep > 0) sweep -= turn;
    while (sweep < -turn) sweep += turn;
  }
  const QPointF first(cx + radius * std::cos(start), cy + radius * std::sin(start));
  // On an empty path Qt would draw the joining line from (0, 0), so the arc's first point opens
  // the path instead.
  if (impl_->path.elementCount() == 0) impl_->path.moveTo(first);
  else impl_->path.lineTo(first);
  // Qt counts angles counter-clockwise on screen, so both signs flip.
  impl_->path.arcTo(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius), -start * 180.0 / M_PI,
                    -sweep * 180.0 / M_PI);
}

void DrawingContext::addRect(const Rect& r) { impl_->path.addRect(qrectOf(r)); }
void DrawingContext::addEllipse(const Rect& r) { impl_->path.addEllipse(qrectOf(r)); }
void DrawingContext::addRoundedRect(const Rect& r, double radius) {
  impl_->path.addRoundedRect(qrectOf(r), radius, radius);
}
void DrawingContext::closePath() { impl_->path.closeSubpath(); }
bool DrawingContext::isPathEmpty() const { return impl_->path.isEmpty(); }

namespace {

QPen penOf(const DrawingContext::Impl& d) {
  // Qt's defaults are bevel joins and square caps, and square caps would run half a line width
  // past each end.
  QPen pen(brushOf(d.stroke), d.lineWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

}  // namespace

void DrawingContext::fillPath() {
  // Overlapping shapes that run the same way fill as one solid area; under Qt's default odd-even
  // rule the overlap would be a hole.
  impl_->path.setFillRule(Qt::WindingFill);
  impl_->painter->fillPath(impl_->path, brushOf(impl_->fill));
  beginPath();
}

void DrawingContext::strokePath() {
  impl_->painter->strokePath(impl_->path, penOf(*impl_));
  beginPath();
}

void DrawingContext::fillAndStrokePath() {
  impl_->painter->fillPath(impl_->path, brushOf(impl_->fill));
  impl_->painter->strokePath(impl_->path, penOf(*impl_));
  beginPath();
}

void DrawingContext::clip() {
  impl_->painter->setClipPath(impl_->path, Qt::IntersectClip);
  beginPath();
}

void DrawingContext::fillRect(const Rect& r) { impl_->painter->fillRect(qrectOf(r), brushOf(impl_->fill)); }

void DrawingContext::strokeRect(const Rect& r) {
  QPainterPath p;
  p.addRect(qrectOf(r));
  impl_->painter->strokePath(p, penOf(*impl_));
}

void DrawingContext::fillEllipse(const Rect& r) {
  QPainterPath p;
  p.addEllipse(qrectOf(r));
  impl_->painter->fillPath(p, brushOf(impl_->fill));
}

void DrawingContext::clearRect(const Rect& r) {
  QPainter* p = impl_->painter;
  const auto mode = p->compositionMode();
  // Blending a transparent colour normally would change nothing, while Clear wipes the pixels. The
  // old mode must come back, or later drawing would erase too.
  p->setCompositionMode(QPainter::CompositionMode_Clear);
  p->fillRect(qrectOf(r), Qt::transparent);
  p->setCompositionMode(mode);
}

void DrawingContext::clipToRect(const Rect& r) { impl_->painter->setClipRect(qrectOf(r), Qt::IntersectClip); }

void DrawingContext::drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end,
                                        bool extendBefore, bool extendAfter) {
  if (stops.empty()) return;
  QPainter* p = impl_->painter;
  QLinearGradient g(QPointF(start.x, start.y), QPointF(end.x, end.y));
  for (const GradientStop& s : stops) g.setColorAt(std::clamp(s.location, 0.0, 1.0), qcolorOf(s.color));
  g.setSpread(QGradient::PadSpread);
  p->save();
  const double dx = end.x - start.x, dy = end.y - start.y;
  const double len = std::hypot(dx, dy);
  if (len > 0 && (!extendBefore || !extendAfter)) {
    // Clip to the band between the two lines through start and end, across the gradient.
    const double big = 1e6;
    // u points along the gradient and n across it. For start (0, 0), end (0, 100) and no
    // extension, u is (0, 1), a is 0 and b is 100: a strip 100 high and 2e6 wide. An extended side
    // moves its edge out by 1e6. Coinciding points give no direction, hence the len test.
    const double ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
    const double a = extendBefore ? -big : 0, b = extendAfter ? len + big : len;
    QPainterPath band;
    band.moveTo(start.x + ux * a + nx * big, start.y + uy * a + ny * big);
    band.lineTo(start.x + ux * b + nx * big, start.y + uy * b + ny * big);
    band.lineTo(start.x + ux * b - nx * big, start.y + uy * b - ny * big);
    band.lineTo(start.x + ux * a - nx * big, start.y + uy * a - ny * big);
    band.closeSubpath();
    p->setClipPath(band, Qt::IntersectClip);
  }
  // Paint the whole clip: a large rectangle in the current coordinates.
  p->fillRect(QRectF(-1e5, -1e5, 2e5, 2e5), QBrush(g));
  p->restore();
}

void DrawingContext::drawImage(const Image& image, const Rect& rect) {
  paintImage(*impl_->painter, image, qrectOf(rect));
}

void DrawingContext::drawImage(const Image& image, const Rect& rect, ContentMode mode) {
  if (!image) return;
  const Rect target = image.isStretchable() ? rect : contentRect(mode, image.size(), rect);
  paintImage(*impl_->painter, image, qrectOf(target));
}

void DrawingContext::drawTiledImage(const Image& image, const Rect& rect) {
  if (!image) return;
  impl_->painter->fillRect(qrectOf(rect), brushOf(Color::patternImage(image)));
}

Size DrawingContext::drawText(std::string_view text, const Rect& rect, const Font& font, const Color& color,
                              LineBreakMode mode, TextAlignment align) {
  const TextLines lines = layoutText(qstr(text), font, rect.width(), 0, rect.height(), mode);
  QPainter* p = impl_->painter;
  p->save();
  if (mode == LineBreakMode::Clip) p->setClipRect(qrectOf(rect), Qt::IntersectClip);
  drawTextLines(*p, lines, font, qrectOf(rect), align, color);
  p->restore();
  return {std::ceil(lines.width), std::ceil(lines.height())};
}

Size DrawingContext::drawText(std::string_view text, Point point, const Font& font, const Color& color) {
  const TextLines lines = layoutText(qstr(text), font, 0, 1, 0, LineBreakMode::Clip);
  drawTextLines(*impl_->painter, lines, font, QRectF(point.x, point.y, lines.width + 1, lines.height()),
                TextAlignment::Left, color);
  return {std::ceil(lines.width), std::ceil(lines.height())};
}

Image drawImage(Size size, double scale, bool opaque, const std::function<void(DrawingContext&)>& draw) {
  // The negated comparisons reject NaN as well as zero and less. The limit is in pixels: 5000
  // points at scale 2 make 10000 and give an empty image.
  if (!(size.width > 0 && size.height > 0) || !(scale > 0) || size.width * scale > 8192 || size.height * scale > 8192)
    return Image();
  QImage img(static_cast<int>(std::ceil(size.width * scale)), static_cast<int>(std::ceil(size.height * scale)),
             opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  img.setDotsPerMeterX(2835);
  img.setDotsPerMeterY(2835);
  img.fill(opaque ? Qt::black : Qt::transparent);
  {
    // The inner scope ends the painter before the bitmap is moved out. The context points at this
    // painter, so draw must not keep its reference after returning.
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    DrawingContext ctx(std::make_unique<DrawingContext::Impl>(&painter));
    if (draw) draw(ctx);
  }
  return makeImage(std::move(img), scale);
}

}  // namespace ui
