// What the resource drawing is made of: the table entry for one picture (its name, its size in
// points, which files it is written to and the painter), and the small set of shapes, glyphs and
// button faces the screen areas' painters share.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view/Color.h"
#include "ui/view/DrawingContext.h"
#include "ui/view/Geometry.h"

namespace vexo::art {

using ui::Color;
using ui::DrawingContext;
using ui::Rect;
using ui::Size;

// Which files a picture is written to. Bundle files and named images prefer "<name>@2x.png";
// pattern colours and other path lookups read "<name>.png" exactly, so most pictures get both.
enum class Files {
  Both,        // <name>.png at scale 1 and <name>@2x.png at scale 2
  RetinaOnly,  // <name>@2x.png only
  PlainOnly,   // <name>.png at scale 1 only (title images, which are shown at half their size)
  Bitmap,      // <name> as it stands, a 24-bit BMP file at scale 1 (the name carries ".bmp")
};

using Painter = std::function<void(DrawingContext&, Size)>;

struct Picture {
  std::string name;  // without ".png" (a bitmap's with ".bmp"); may carry a folder ("icon.bundle/finish")
  Size size;         // points
  Painter paint;
  Files files = Files::Both;
  bool opaque = false;
};

using Pictures = std::vector<Picture>;

// The screen areas' tables.
void addShellArt(Pictures& out);
void addPlayerArt(Pictures& out);
void addDetailsArt(Pictures& out);
void addBrowseArt(Pictures& out);
void addMyVideosArt(Pictures& out);
void addSettingsArt(Pictures& out);

// Colours the pictures share.
Color brandRed();      // the navigation bar red
Color brandDark();     // the player panels and dark buttons
Color springGreen();   // the spring skin, RGB (144, 190, 10)
Color nightGray();     // night mode, RGB (80, 80, 80)
Color orangeAccent();  // RGB (239, 147, 42)

// A rounded face filling the picture: a top-to-bottom gradient with a thin border.
void buttonFace(DrawingContext& c, Size s, const Color& top, const Color& bottom, const Color& border,
                double radius = 5);
// A centred text line in rect.
void centredText(DrawingContext& c, std::string_view text, const Rect& r, double fontSize, const Color& ink,
                 bool bold = true);
// A button face with a centred label: the plain form of most bar and panel buttons.
Painter labelButton(std::string label, Color top, Color bottom, Color ink, Color border);
// A flat fill with a hairline at the bottom: backgrounds used as tiled patterns.
Painter band(Color fill, Color line);
Painter verticalGradient(Color top, Color bottom, Color line);
// Title images: the text in bold, white with a darker shadow, on a clear ground.
Painter titleText(std::string text, Color ink = Color::white());
// A navigation bar title image. The bar shows it at half its size, centred, 5 points from the
// top, so the file is plain and twice as large as it looks: 60 high, its width from the text.
Picture titlePicture(std::string name, std::string text, Color ink = Color::white());

// A poster placeholder: a grey card with a film mark and a word under it.
Painter posterPlaceholder(const char* word);
// A small empty-state picture: a grey pill with its text.
Painter emptyStatePicture(const char* text);

// Glyphs inside rect, filled with the current fill colour.
void triangleRight(DrawingContext& c, const Rect& r);
void triangleLeft(DrawingContext& c, const Rect& r);
void triangleDown(DrawingContext& c, const Rect& r);
void triangleUp(DrawingContext& c, const Rect& r);
void pauseBars(DrawingContext& c, const Rect& r);
// Chevrons drawn with the current stroke colour and line width.
void chevron(DrawingContext& c, const Rect& r, char direction);  // 'l', 'r', 'u', 'd'
void checkMark(DrawingContext& c, const Rect& r);
void star(DrawingContext& c, double cx, double cy, double outer, double inner);
// A loudspeaker with 0 to 3 sound waves (a cross for 0).
void speaker(DrawingContext& c, const Rect& r, int waves, const Color& ink);

}  // namespace vexo::art
