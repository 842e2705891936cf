/*
 * Draws the shared shapes and wraps some of them as painters that run later. A factory such as
 * labelButton or band captures its colours and text and returns a closure, which draws once it is
 * given a context and a size in points. Most glyphs use whatever fill or stroke the caller has
 * set, so colour and line width must be chosen before the call. Coordinates run downwards from the
 * top left.
 */
#include "ArtKit.h"

#include <algorithm>
#include <cmath>

#include "ui/view/Font.h"

namespace vexo::art {

Color brandRed() { return Color::rgb255(214, 32, 38); }
Color brandDark() { return Color::rgb255(40, 40, 44); }
Color springGreen() { return Color::rgb255(144, 190, 10); }
Color nightGray() { return Color::rgb255(80, 80, 80); }
Color orangeAccent() { return Color::rgb255(239, 147, 42); }

void buttonFace(DrawingContext& c, Size s, const Color& top, const Color& bottom, const Color& border, double radius) {
  // Corners never exceed half the shorter side: a 60 x 30 face keeps radius 5, while one 6 points
  // high would get 3.
  const double r = std::min(radius, std::min(s.width, s.height) / 2);
  // The clip holds the gradient inside the rounded shape. It has to be undone before the border is
  // stroked, or the outer half of the line would be cut off.
  c.save();
  c.beginPath();
  c.addRoundedRect(Rect(0.5, 0.5, s.width - 1, s.height - 1), r);
  c.clip();
  c.drawLinearGradient({{0, top}, {1, bottom}}, {0, 0}, {0, s.height});
  c.restore();
  c.setStrokeColor(border);
  c.setLineWidth(1);
  c.beginPath();
  // Half a point of inset puts the 1-point line exactly on the outermost point of the picture,
  // from 0 to 1, instead of half outside it.
  c.addRoundedRect(Rect(0.5, 0.5, s.width - 1, s.height - 1), r);
  c.strokePath();
}

void centredText(DrawingContext& c, std::string_view text, const Rect& r, double fontSize, const Color& ink,
                 bool bold) {
  const ui::Font font = bold ? ui::Font::boldSystem(fontSize) : ui::Font::system(fontSize);
  // The line box is about 1.2 font sizes high; centre it vertically in rect.
  const double lineHeight = fontSize * 1.25;
  // For 13-point text in a rect 32 high the line is 16.25 high and starts 7.875 below the top.
  // Text too tall for the rect gets a negative offset and sticks out equally above and below.
  const Rect line(r.origin.x, r.origin.y + (r.size.height - lineHeight) / 2, r.size.width, lineHeight);
  c.drawText(text, line, font, ink, ui::LineBreakMode::Clip, ui::TextAlignment::Center);
}

Painter labelButton(std::string label, Color top, Color bottom, Color ink, Color border) {
  return [label = std::move(label), top, bottom, ink, border](DrawingContext& c, Size s) {
    buttonFace(c, s, top, bottom, border);
    // The size follows the height up to 14 points: a button 30 high would give 14.4 and is held at
    // 14, one 20 high gets 9.6.
    centredText(c, label, Rect(0, 0, s.width, s.height), std::min(14.0, s.height * 0.48), ink);
  };
}

Painter band(Color fill, Color line) {
  return [fill, line](DrawingContext& c, Size s) {
    c.setFillColor(fill);
    c.fillRect(Rect(0, 0, s.width, s.height));
    c.setFillColor(line);
    // The line covers the bottom point of the fill. In a picture 2 points high that is the lower
    // half, so a caller wanting one flat colour passes it twice.
    c.fillRect(Rect(0, s.height - 1, s.width, 1));
  };
}

Painter verticalGradient(Color top, Color bottom, Color line) {
  return [top, bottom, line](DrawingContext& c, Size s) {
    c.drawLinearGradient({{0, top}, {1, bottom}}, {0, 0}, {0, s.height});
    c.setFillColor(line);
    c.fillRect(Rect(0, s.height - 1, s.width, 1));
  };
}

Painter titleText(std::string text, Color ink) {
  return [text = std::move(text), ink](DrawingContext& c, Size s) {
    const double size = s.height * 0.62;
    // The shadow goes first, 1.5 points right and down, so that the text covers it. At the title
    // height of 60 the font size is 37.2.
    centredText(c, text, Rect(1.5, 1.5, s.width, s.height), size, Color::gray(0, 0.45));
    centredText(c, text, Rect(0, 0, s.width, s.height), size, ink);
  };
}

Picture titlePicture(std::string name, std::string text, Color ink) {
  // Wide characters (everything past ASCII) count as one, ASCII as half.
  double units = 0;
  // Counts UTF-8 characters without decoding them: a lead byte adds one unit and continuation
  // bytes (10xxxxxx) add nothing, so "历史" is six bytes but 2 units.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) units += 0.55;
    else if ((byte & 0xC0) != 0x80) units += 1;
  }
  // Two wide characters give 2 * 40 + 30 = 110 points. An empty text still gets a width of 30.
  const Size size{std::ceil(units * 40 + 30), 60};
  return {std::move(name), size, titleText(std::move(text), ink), Files::PlainOnly};
}

// The closure keeps the pointer, not a copy of the word, so the characters must outlive the
// painter; string literals do.
Painter posterPlaceholder(const char* word) {
  return [word](DrawingContext& c, Size s) {
    c.drawLinearGradient({{0, Color::gray(0.88)}, {1, Color::gray(0.74)}}, {0, 0}, {0, s.height});
    // Everything is placed relative to this film frame: in a 100 x 133 picture it is 50 x 36 at
    // (25, 39.9), and the word starts 6 points below it.
    const double w = s.width * 0.5, h = w * 0.72;
    const Rect frame((s.width - w) / 2, s.height * 0.3, w, h);
    c.setStrokeColor(Color::gray(0.55));
    c.setLineWidth(2);
    c.strokeRect(frame);
    c.setFillColor(Color::gray(0.55));
    triangleRight(c, Rect(frame.origin.x + w * 0.38, frame.origin.y + h * 0.25, w * 0.3, h * 0.5));
    centredText(c, word, Rect(0, frame.origin.y + h + 6, s.width, 18), 11, Color::gray(0.45), false);
  };
}

namespace {

// Joins the points in order and closes the last back to the first, so callers don't repeat the
// starting point.
void polygon(DrawingContext& c, std::initializer_list<ui::Point> points) {
  c.beginPath();
  bool first = true;
  for (const ui::Point& p : points) {
    if (first) c.moveTo(p.x, p.y);
    else c.lineTo(p.x, p.y);
    first = false;
  }
  c.closePath();
  c.fillPath();
}

}  // namespace

void triangleRight(DrawingContext& c, const Rect& r) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  polygon(c, {{x, y}, {x + w, y + h / 2}, {x, y + h}});
}

void triangleLeft(DrawingContext& c, const Rect& r) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  polygon(c, {{x + w, y}, {x, y + h / 2}, {x + w, y + h}});
}

void triangleDown(DrawingContext& c, const Rect& r) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  polygon(c, {{x, y}, {x + w, y}, {x + w / 2, y + h}});
}

void triangleUp(DrawingContext& c, const Rect& r) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  polygon(c, {{x, y + h}, {x + w / 2, y}, {x + w, y + h}});
}

void pauseBars(DrawingContext& c, const Rect& r) {
  // Two bars of 34% leave a gap of 32% of the width between them.
  const double bar = r.size.width * 0.34;
  c.fillRect(Rect(r.origin.x, r.origin.y, bar, r.size.height));
  c.fillRect(Rect(r.origin.x + r.size.width - bar, r.origin.y, bar, r.size.height));
}

void chevron(DrawingContext& c, const Rect& r, char direction) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  c.beginPath();
  switch (direction) {
    case 'l':
      c.moveTo(x + w, y);
      c.lineTo(x, y + h / 2);
      c.lineTo(x + w, y + h);
      break;
    case 'r':
      c.moveTo(x, y);
      c.lineTo(x + w, y + h / 2);
      c.lineTo(x, y + h);
      break;
    case 'u':
      c.moveTo(x, y + h);
      c.lineTo(x + w / 2, y);
      c.lineTo(x + w, y + h);
      break;
    // Handles 'd' and any letter not listed above.
    default:
      c.moveTo(x, y);
      c.lineTo(x + w / 2, y + h);
      c.lineTo(x + w, y);
      break;
  }
  c.strokePath();
}

void checkMark(DrawingContext& c, const Rect& r) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  c.beginPath();
  c.moveTo(x, y + h * 0.55);
  c.lineTo(x + w * 0.38, y + h);
  c.lineTo(x + w, y);
  c.strokePath();
}

// Ten corners alternate between the outer and inner radius, 36 degrees apart. Starting at -90
// degrees puts the first tip straight up.
void star(DrawingContext& c, double cx, double cy, double outer, double inner) {
  c.beginPath();
  for (int i = 0; i < 10; ++i) {
    const double radius = i % 2 == 0 ? outer : inner;
    const double angle = -M_PI / 2 + i * M_PI / 5;
    const double px = cx + radius * std::cos(angle), py = cy + radius * std::sin(angle);
    if (i == 0) c.moveTo(px, py);
    else c.lineTo(px, py);
  }
  c.closePath();
  c.fillPath();
}

// Sets both fill and stroke because the body is filled and the waves are stroked; the colours and
// line width stay changed afterwards.
void speaker(DrawingContext& c, const Rect& r, int waves, const Color& ink) {
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  c.setFillColor(ink);
  c.setStrokeColor(ink);
  polygon(c, {{x + w * 0.08, y + h * 0.36},
              {x + w * 0.26, y + h * 0.36},
              {x + w * 0.46, y + h * 0.16},
              {x + w * 0.46, y + h * 0.84},
              {x + w * 0.26, y + h * 0.64},
              {x + w * 0.08, y + h * 0.64}});
  c.setLineWidth(std::max(1.0, w * 0.07));
  // Zero or less draws the cross, two separate strokes in one path, and returns before the waves.
  if (waves <= 0) {
    c.beginPath();
    c.moveTo(x + w * 0.6, y + h * 0.36);
    c.lineTo(x + w * 0.88, y + h * 0.64);
    c.moveTo(x + w * 0.88, y + h * 0.36);
    c.lineTo(x + w * 0.6, y + h * 0.64);
    c.strokePath();
    return;
  }
  // Radii grow by 0.13 of the width. The third arc reaches 0.46 + 0.49 = 0.95 of it; a fourth
  // would reach 1.08 and leave the rect, hence the limit of 3.
  for (int i = 1; i <= std::min(waves, 3); ++i) {
    const double radius = w * (0.1 + 0.13 * i);
    c.beginPath();
    c.addArc(x + w * 0.46, y + h / 2, radius, -M_PI / 4, M_PI / 4, false);
    c.strokePath();
  }
}

}  // namespace vexo::art
