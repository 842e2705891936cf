// Geometry of the view layer, in points: points, sizes, rectangles, edge insets and the 2-D
// affine transform views carry (rotation, scale, translation), with the rectangle helpers.
#pragma once

#include <cstddef>
#include <string>

namespace ui {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  // Extremes of the standardised rectangle (a negative width or height counts backwards).
  double minX() const;
  double minY() const;
  double maxX() const;
  double maxY() const;
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  Point center() const { return {midX(), midY()}; }

  bool isEmpty() const;          // zero or negative area
  bool contains(Point p) const;  // min edges inclusive, max edges exclusive
  bool intersects(const Rect& r) const;
  Rect standardized() const;
  Rect intersection(const Rect& r) const;  // empty Rect() when they do not meet
  Rect united(const Rect& r) const;
  Rect offsetBy(double dx, double dy) const;
  Rect insetBy(double dx, double dy) const;
  Rect inset(const EdgeInsets& e) const;
  // Smallest rectangle on whole points that holds this one.
  Rect integral() const;

  std::string toString() const;  // "{{x, y}, {w, h}}"
};

// [x' y'] = [x y 1] * | a  b  0 |
//                     | c  d  0 |
//                     | tx ty 1 |
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform rotation(double radians);
  static AffineTransform scale(double sx, double sy);
  static AffineTransform translation(double dx, double dy);

  bool isIdentity() const;
  // this, then other.
  AffineTransform concat(const AffineTransform& other) const;
  AffineTransform rotated(double radians) const;  // rotation applied before this
  AffineTransform scaled(double sx, double sy) const;
  AffineTransform translated(double dx, double dy) const;
  // The inverse; the transform itself when it cannot be inverted.
  AffineTransform inverted() const;
  bool invertible() const;

  Point apply(Point p) const;
  Size applyToSize(Size s) const;  // the linear part only, signs kept
  // Bounding box of the transformed rectangle.
  Rect applyToRect(const Rect& r) const;

  // Parameters of a blend between two transforms: rotation, scales and translation are
  // interpolated separately, so a quarter turn animates as a turn, not a shear.
  static AffineTransform interpolate(const AffineTransform& from, const AffineTransform& to, double t);

  bool operator==(const AffineTransform&) const = default;
  std::string toString() const;
};

// The smallest rectangle holding the points (an empty one at the origin for none).
Rect boundingRect(const Point* points, size_t count);

// Equality within 1e-9 for values that went through trigonometry.
bool nearlyEqual(double a, double b, double epsilon = 1e-9);

}  // namespace ui
