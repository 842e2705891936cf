/*
 * Does the arithmetic for rectangles and 2-D affine transforms on plain values, returning new
 * objects instead of changing old ones. Rectangles may carry negative sizes, so the set operations
 * work from the ordered edges, while the offset and inset operations keep the raw origin and size.
 * Transforms multiply row vectors, and rotated, scaled and translated are built on concat in that
 * order. Blending splits both matrices into angle, scales, shear and translation, mixes those
 * numbers and rebuilds a matrix.
 */
#include "ui/view/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
  return buf;
}

}  // namespace

bool nearlyEqual(double a, double b, double epsilon) { return std::fabs(a - b) <= epsilon; }

double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

// Only a zero side makes a rectangle empty. A width of -10 with a height of 5 still covers an
// area, because minX and maxX put the edges in order.
bool Rect::isEmpty() const { return !(size.width != 0 && size.height != 0); }

bool Rect::contains(Point p) const {
  if (isEmpty()) return false;
  return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::intersects(const Rect& r) const { return !intersection(r).isEmpty(); }

Rect Rect::standardized() const { return Rect(minX(), minY(), maxX() - minX(), maxY() - minY()); }

Rect Rect::intersection(const Rect& r) const {
  const double x0 = std::max(minX(), r.minX());
  const double y0 = std::max(minY(), r.minY());
  const double x1 = std::min(maxX(), r.maxX());
  const double y1 = std::min(maxY(), r.maxY());
  // Rectangles that merely touch give equal bounds, and the <= turns that into Rect() instead of a
  // zero-width strip. intersects relies on this to answer false.
  if (x1 <= x0 || y1 <= y0) return Rect();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::united(const Rect& r) const {
  // An empty operand adds nothing. Without these two exits a default Rect() would pull the union
  // out to the origin.
  if (isEmpty()) return r.standardized();
  if (r.isEmpty()) return standardized();
  const double x0 = std::min(minX(), r.minX());
  const double y0 = std::min(minY(), r.minY());
  return Rect(x0, y0, std::max(maxX(), r.maxX()) - x0, std::max(maxY(), r.maxY()) - y0);
}

Rect Rect::offsetBy(double dx, double dy) const { return Rect(origin.x + dx, origin.y + dy, size.width, size.height); }

// Nothing is clamped. Insetting x 0, width 10 by 6 gives x 6, width -2, which minX and maxX read
// as 4 to 6.
Rect Rect::insetBy(double dx, double dy) const {
  return Rect(origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy);
}

Rect Rect::inset(const EdgeInsets& e) const {
  return Rect(origin.x + e.left, origin.y + e.top, size.width - e.left - e.right, size.height - e.top - e.bottom);
}

Rect Rect::integral() const {
  const Rect s = standardized();
  const double x0 = std::floor(s.minX()), y0 = std::floor(s.minY());
  return Rect(x0, y0, std::ceil(s.maxX()) - x0, std::ceil(s.maxY()) - y0);
}

std::string Rect::toString() const {
  return "{{" + number(origin.x) + ", " + number(origin.y) + "}, {" + number(size.width) + ", " + number(size.height) +
         "}}";
}

AffineTransform AffineTransform::rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

AffineTransform AffineTransform::translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }

bool AffineTransform::isIdentity() const {
  return nearlyEqual(a, 1) && nearlyEqual(b, 0) && nearlyEqual(c, 0) && nearlyEqual(d, 1) && nearlyEqual(tx, 0) &&
         nearlyEqual(ty, 0);
}

// The translation of this transform passes through the linear part of o before o's own is added.
// translation(10, 0).concat(scale(2, 2)) therefore has tx 20, while the reverse order has tx 10.
AffineTransform AffineTransform::concat(const AffineTransform& o) const {
  return {a * o.a + b * o.c, a * o.b + b * o.d,          c * o.a + d * o.c,
          c * o.b + d * o.d, tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
}

AffineTransform AffineTransform::rotated(double radians) const { return rotation(radians).concat(*this); }
AffineTransform AffineTransform::scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
AffineTransform AffineTransform::translated(double dx, double dy) const { return translation(dx, dy).concat(*this); }

// A determinant near zero means the plane collapses and dividing by it would blow up. Scaling both
// axes by 1e-7 gives 1e-14 and is already refused, as are infinite and NaN values.
bool AffineTransform::invertible() const {
  const double det = a * d - b * c;
  return std::isfinite(det) && std::fabs(det) > 1e-12;
}

AffineTransform AffineTransform::inverted() const {
  if (!invertible()) return *this;
  const double det = a * d - b * c;
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  // The translation is undone after the linear part: a scale of 2 with tx 10 inverts to 0.5 with
  // tx -5, so 3 maps to 16 and back to 3.
  return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Point AffineTransform::apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

Size AffineTransform::applyToSize(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }

Rect AffineTransform::applyToRect(const Rect& r) const {
  const Rect s = r.standardized();
  const Point p[4] = {apply({s.minX(), s.minY()}), apply({s.maxX(), s.minY()}), apply({s.minX(), s.maxY()}),
                      apply({s.maxX(), s.maxY()})};
  return boundingRect(p, 4);
}

Rect boundingRect(const Point* points, size_t count) {
  if (!points || count == 0) return Rect();
  double x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
  for (size_t i = 1; i < count; ++i) {
    x0 = std::min(x0, points[i].x);
    x1 = std::max(x1, points[i].x);
    y0 = std::min(y0, points[i].y);
    y1 = std::max(y1, points[i].y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

namespace {

// Linear part as R(angle) * | sx  k  |
//                           | 0   sy |
struct Decomposed {
  double angle = 0, sx = 1, sy = 1, k = 0, tx = 0, ty = 0;
};

Decomposed decompose(const AffineTransform& t) {
  Decomposed r;
  // sx is the length of the mapped x axis and angle its direction, so sx is never negative and a
  // mirror shows up as a negative sy. scale(-1, 1) becomes a half turn with sy -1.
  r.sx = std::hypot(t.a, t.b);
  r.angle = r.sx > 1e-12 ? std::atan2(t.b, t.a) : 0;
  const double cs = std::cos(r.angle), sn = std::sin(r.angle);
  r.k = cs * t.c + sn * t.d;
  r.sy = -sn * t.c + cs * t.d;
  r.tx = t.tx;
  r.ty = t.ty;
  return r;
}

AffineTransform compose(const Decomposed& r) {
  const double cs = std::cos(r.angle), sn = std::sin(r.angle);
  return {cs * r.sx, sn * r.sx, cs * r.k - sn * r.sy, sn * r.k + cs * r.sy, r.tx, r.ty};
}

}  // namespace

AffineTransform AffineTransform::interpolate(const AffineTransform& from, const AffineTransform& to, double t) {
  if (t <= 0) return from;
  if (t >= 1) return to;
  const Decomposed f = decompose(from), g = decompose(to);
  // From 170 to -170 degrees the raw difference is -340; adding a full turn makes it 20, so
  // halfway is 180 rather than 0.
  double delta = g.angle - f.angle;
  // The shorter way round.
  while (delta > M_PI) delta -= 2 * M_PI;
  while (delta < -M_PI) delta += 2 * M_PI;
  Decomposed m;
  m.angle = f.angle + delta * t;
  m.sx = f.sx + (g.sx - f.sx) * t;
  m.sy = f.sy + (g.sy - f.sy) * t;
  m.k = f.k + (g.k - f.k) * t;
  m.tx = f.tx + (g.tx - f.tx) * t;
  m.ty = f.ty + (g.ty - f.ty) * t;
  return compose(m);
}

std::string AffineTransform::toString() const {
  std::string s = "[";
  for (double v : {a, b, c, d, tx, ty}) s.append(s.size() > 1 ? ", " : "").append(number(v));
  return s + "]";
}

}  // namespace ui
