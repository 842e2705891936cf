// A drawing context for views that draw themselves and for pictures made in code: paths with
// arcs, fill, stroke, clipping, linear gradients, images (stretchable ones by their caps) and
// text, in points with the origin at the top left.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/view/Color.h"
#include "ui/view/Font.h"
#include "ui/view/Geometry.h"
#include "ui/view/Image.h"

namespace ui {

struct GradientStop {
  double location = 0;  // 0..1
  Color color;
};

// How an image fills a view's bounds.
enum class ContentMode {
  ScaleToFill,
  ScaleAspectFit,
  ScaleAspectFill,
  Redraw,
  Center,
  Top,
  Bottom,
  Left,
  Right,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight
};

class DrawingContext {
 public:
  struct Impl;
  explicit DrawingContext(std::unique_ptr<Impl> impl);
  ~DrawingContext();
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;

  // State: transform, colours, line width, alpha and clip are saved and restored together.
  void save();
  void restore();
  void translate(double dx, double dy);
  void scale(double sx, double sy);
  void rotate(double radians);
  void concat(const AffineTransform& t);

  void setFillColor(const Color& c);
  void setStrokeColor(const Color& c);
  void setLineWidth(double w);
  void setAlpha(double a);  // multiplies every later drawing

  // The current path. Angles in radians from the +x axis towards +y (down); clockwise false
  // sweeps towards growing angles, which on this y-down surface turns clockwise on screen.
  // An arc joins the current point with a straight line first, as a path's arcs do.
  void beginPath();
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void addArc(double cx, double cy, double radius, double startAngle, double endAngle, bool clockwise);
  void addRect(const Rect& r);
  void addEllipse(const Rect& r);
  void addRoundedRect(const Rect& r, double radius);
  void closePath();
  bool isPathEmpty() const;
  // Each of these uses the current path and then clears it.
  void fillPath();
  void strokePath();
  void fillAndStrokePath();
  void clip();  // intersect the clip with the path

  void fillRect(const Rect& r);
  void strokeRect(const Rect& r);
  void fillEllipse(const Rect& r);
  void clearRect(const Rect& r);  // transparent pixels
  void clipToRect(const Rect& r);

  // A linear gradient between two points. Without the extend flags nothing is painted
  // before the start line or after the end line.
  void drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end, bool extendBefore = false,
                          bool extendAfter = false);

  // The image into rect (stretchable images by their caps), or laid out in rect by mode.
  void drawImage(const Image& image, const Rect& rect);
  void drawImage(const Image& image, const Rect& rect, ContentMode mode);
  // Tiles the image from the context's origin over rect (a pattern colour).
  void drawTiledImage(const Image& image, const Rect& rect);

  // Text in rect, wrapped and cut by mode; answers the size used.
  Size drawText(std::string_view text, const Rect& rect, const Font& font, const Color& color,
                LineBreakMode mode = LineBreakMode::WordWrap, TextAlignment align = TextAlignment::Left);
  // One line of text with its top left at point.
  Size drawText(std::string_view text, Point point, const Font& font, const Color& color);

  Impl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Draws into a new picture of size points at scale (the image context of the platform).
Image drawImage(Size size, double scale, bool opaque, const std::function<void(DrawingContext&)>& draw);

}  // namespace ui
