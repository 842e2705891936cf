/*
 * Draws the player overlay's pictures with vector calls and hands them back paired with their
 * resource paths. Small factories each return a Draw closure that holds its colours or options and
 * takes the picture's size only when it runs. The table in overlayPictures() couples such a
 * closure with a name and a size in points, and picture() then runs it inside an image context.
 * Nothing is drawn before that loop, and no state passes from one picture to the next.
 */
#include "OverlayArt.h"

#include <array>
#include <cmath>
#include <functional>

#include "ui/view/Color.h"
#include "ui/view/DrawingContext.h"

namespace playerui::art {

namespace {

using ui::Color;
using ui::DrawingContext;
using ui::Rect;

using Draw = std::function<void(DrawingContext&, double w, double h)>;

ui::Image picture(double w, double h, const Draw& draw) {
  // The closure draws in points while the image is made at scale 2, so a 40 by 40 icon comes out
  // as 80 by 80 pixels. This scale has to agree with the "@2x" ending that overlayPictures() puts
  // on the file names.
  return ui::drawImage({w, h}, 2, false, [&](DrawingContext& c) { draw(c, w, h); });
}

const Color kWhite = Color::white();
const Color kLight = Color::rgb255(120, 200, 255);  // pressed look
const Color kDim = Color::gray(1, 0.3);             // no part to go to
const Color kAccent = Color::rgb255(255, 140, 0);   // played part, chosen episode

// Fills with whatever fill colour is current, so the caller must set one first.
void triangle(DrawingContext& c, double x0, double y0, double x1, double y1, double x2, double y2) {
  c.beginPath();
  c.moveTo(x0, y0);
  c.lineTo(x1, y1);
  c.lineTo(x2, y2);
  c.closePath();
  c.fillPath();
}

// A ring round a 40-point icon, the transport buttons' frame.
void ring(DrawingContext& c, double w, double h, const Color& color) {
  c.setStrokeColor(color);
  c.setLineWidth(2);
  c.beginPath();
  // A 2-point line spreads one point to each side of the path, so the inset of 2 keeps the ring
  // clear of the edge: on a 40-point icon it covers x from 1 to 3 on the left and is not cut off.
  c.addEllipse(Rect(2, 2, w - 4, h - 4));
  c.strokePath();
}

// Previous (left = true) or next part: a bar and a triangle pointing at it.
Draw skipIcon(bool left, Color color) {
  // Captures by value, because the closure is kept in the table and runs after this function's
  // parameters are gone.
  return [=](DrawingContext& c, double w, double h) {
    ring(c, w, h, color);
    c.setFillColor(color);
    const double m = h / 2;
    if (left) {
      c.fillRect(Rect(12, m - 8, 3, 16));
      triangle(c, 27, m - 8, 27, m + 8, 15, m);
    } else {
      // The mirror image of the left case, each x becoming w - x. The bar starts at w - 15 because
      // a rectangle grows to the right: with w = 40 it covers 25 to 28, and the triangle runs from
      // 13 to its tip at 25.
      c.fillRect(Rect(w - 15, m - 8, 3, 16));
      triangle(c, w - 27, m - 8, w - 27, m + 8, w - 15, m);
    }
  };
}

// A five-second step: two triangles one way.
Draw stepIcon(bool back, Color color) {
  return [=](DrawingContext& c, double w, double h) {
    ring(c, w, h, color);
    c.setFillColor(color);
    const double m = h / 2, cx = w / 2;
    if (back) {
      // The tip of one triangle touches the base of the other at the centre line. With w = 40 the
      // pair spans x from 10 to 30, so it stays centred in the ring whichever way it points.
      triangle(c, cx, m - 7, cx, m + 7, cx - 10, m);
      triangle(c, cx + 10, m - 7, cx + 10, m + 7, cx, m);
    } else {
      triangle(c, cx, m - 7, cx, m + 7, cx + 10, m);
      triangle(c, cx - 10, m - 7, cx - 10, m + 7, cx, m);
    }
  };
}

Draw pauseIcon(Color color) {
  return [=](DrawingContext& c, double w, double h) {
    ring(c, w, h, color);
    c.setFillColor(color);
    // With w = 40 the bars cover 13 to 18 and 22 to 27, which leaves a 4-point gap centred on 20.
    c.fillRect(Rect(w / 2 - 7, h / 2 - 8, 5, 16));
    c.fillRect(Rect(w / 2 + 2, h / 2 - 8, 5, 16));
  };
}

Draw playIcon(Color color) {
  return [=](DrawingContext& c, double w, double h) {
    ring(c, w, h, color);
    c.setFillColor(color);
    // Reaches further right than left on purpose: with w = 40 it runs from 15 to 29, which puts
    // the triangle's centre of mass at about 19.7, close to the middle of the ring.
    triangle(c, w / 2 - 5, h / 2 - 9, w / 2 - 5, h / 2 + 9, w / 2 + 9, h / 2);
  };
}

// A bar's backdrop tile: a vertical fade between two alphas of black.
Draw backdrop(double topAlpha, double bottomAlpha) {
  return [=](DrawingContext& c, double, double h) {
    // The colour changes only from top to bottom, so the width does not matter and the table can
    // use tiles just 2 points wide. The height does matter, since the fade spans all of it.
    c.drawLinearGradient({{0, Color::gray(0, topAlpha)}, {1, Color::gray(0, bottomAlpha)}}, {0, 0}, {0, h});
  };
}

Draw flat(Color color) {
  return [=](DrawingContext& c, double w, double h) {
    c.setFillColor(color);
    c.fillRect(Rect(0, 0, w, h));
  };
}

Draw knob(Color fill, Color edge) {
  return [=](DrawingContext& c, double w, double h) {
    c.setFillColor(fill);
    c.setStrokeColor(edge);
    c.setLineWidth(1);
    c.beginPath();
    // The inset of 1 leaves room for the outer half of the 1-point edge line, which would
    // otherwise be clipped at the picture's border.
    c.addEllipse(Rect(1, 1, w - 2, h - 2));
    c.fillAndStrokePath();
  };
}

// A rounded button face with a border.
Draw face(Color fill, Color edge) {
  return [=](DrawingContext& c, double w, double h) {
    c.setFillColor(fill);
    c.setStrokeColor(edge);
    c.setLineWidth(1);
    c.beginPath();
    // The half-point inset puts the 1-point border exactly on the outermost point of the picture,
    // from 0 to 1, which is two whole pixels at 2x, so the straight sides stay sharp.
    c.addRoundedRect(Rect(0.5, 0.5, w - 1, h - 1), 5);
    c.fillAndStrokePath();
  };
}

// The speaker with 0 to 3 waves, or struck out.
Draw speaker(int waves, bool silent) {
  return [=](DrawingContext& c, double, double h) {
    const double m = h / 2;
    c.setFillColor(kWhite);
    c.fillRect(Rect(3, m - 3, 4, 6));
    triangle(c, 6, m - 3, 12, m - 8, 12, m);
    triangle(c, 6, m + 3, 12, m + 8, 12, m);
    c.fillRect(Rect(11, m - 8, 1.5, 16));
    c.setStrokeColor(kWhite);
    c.setLineWidth(1.5);
    for (int i = 0; i < waves; ++i) {
      c.beginPath();
      c.addArc(12, m, 4 + 3.5 * i, -0.8, 0.8, false);
      c.strokePath();
    }
    // The cross lies where the waves would be, so it is meant for waves = 0, as the table uses it.
    // It relies on the stroke colour and width set above the loop.
    if (silent) {
      c.beginPath();
      c.moveTo(15, m - 4);
      c.lineTo(22, m + 4);
      c.moveTo(22, m - 4);
      c.lineTo(15, m + 4);
      c.strokePath();
    }
  };
}

// The back button of the top bar: a face with a chevron.
Draw backButton() {
  return [](DrawingContext& c, double w, double h) {
    // Runs the face closure at once on the same context. That leaves the border's colour and width
    // set, so the chevron has to set its own afterwards.
    face(Color::gray(0.15, 0.8), Color::gray(0.6))(c, w, h);
    c.setStrokeColor(kWhite);
    c.setLineWidth(2.5);
    c.beginPath();
    c.moveTo(w / 2 + 4, h / 2 - 7);
    c.lineTo(w / 2 - 4, h / 2);
    c.lineTo(w / 2 + 4, h / 2 + 7);
    c.strokePath();
  };
}

Draw fullScreenIcon() {
  return [](DrawingContext& c, double w, double h) {
    c.setStrokeColor(kWhite);
    c.setLineWidth(2);
    const double e = 6, l = 7;
    c.beginPath();
    // Each entry is a corner point followed by the directions that lead inwards from it. For the
    // top right corner of a 30-point icon, x = 24, y = 6, dx = -1 and dy = 1, so the line goes
    // from (24, 13) to (24, 6) to (17, 6).
    for (auto [x, y, dx, dy] : {std::array<double, 4>{e, e, 1, 1},
                                {w - e, e, -1, 1},
                                {e, h - e, 1, -1},
                                std::array<double, 4>{w - e, h - e, -1, -1}}) {
      c.moveTo(x, y + dy * l);
      c.lineTo(x, y);
      c.lineTo(x + dx * l, y);
    }
    c.strokePath();
  };
}

}  // namespace

std::vector<Picture> overlayPictures() {
  struct Entry {
    const char* name;
    double w, h;
    Draw draw;
  };
  // The names are the keys by which the pictures are looked up, so their odd spellings must stay
  // as they are. Looks of one button share a shape and a size and differ only in colour, so
  // swapping them does not shift the icon.
  const std::vector<Entry> entries = {
      // Bottom bar.
      {"videoPlayControlView", 2, 83, backdrop(0.55, 0.8)},
      {"beforeImage", 40, 40, skipIcon(true, kWhite)},
      {"beforeImageLight", 40, 40, skipIcon(true, kLight)},
      {"beforeImageNo", 40, 40, skipIcon(true, kDim)},
      {"nextImage", 40, 40, skipIcon(false, kWhite)},
      {"nextImageLight", 40, 40, skipIcon(false, kLight)},
      {"nextImageNo", 40, 40, skipIcon(false, kDim)},
      {"backImage", 40, 40, stepIcon(true, kWhite)},
      {"backImageLight", 40, 40, stepIcon(true, kLight)},
      {"forwardImage", 40, 40, stepIcon(false, kWhite)},
      {"forwardImageLight", 40, 40, stepIcon(false, kLight)},
      {"pauseImage", 40, 40, pauseIcon(kWhite)},
      {"pauseImageLight", 40, 40, pauseIcon(kLight)},
      {"playImage", 40, 40, playIcon(kWhite)},
      {"playImageLight", 40, 40, playIcon(kLight)},
      {"min_track", 4, 4, flat(Color::rgb255(80, 170, 255))},
      {"max_track", 4, 4, flat(Color::gray(0.45))},
      {"tumb", 16, 16, knob(kWhite, Color::gray(0.4))},
      {"volumeSoundMost", 24, 24, speaker(3, false)},
      {"volumeSoundMore", 24, 24, speaker(2, false)},
      {"volumeSound", 24, 24, speaker(1, false)},
      {"volumeSlient", 24, 24, speaker(0, true)},
      // Seek slider.
      {"time_left_track", 4, 6, flat(Color::gray(0.3))},
      {"time_download_track", 4, 6, flat(Color::gray(0.6))},
      {"time_play_track", 4, 6, flat(kAccent)},
      {"timeTumb", 20, 20, knob(kWhite, kAccent)},
      // Top bar and episode picker.
      {"videoProgressControlView", 2, 92, backdrop(0.8, 0.0)},
      {"playFinish", 50, 30, backButton()},
      {"episodeBtnBG", 60, 30, face(Color::gray(0.15, 0.8), Color::gray(0.6))},
      {"episodeBtnHitBG", 60, 30, face(Color::gray(0.4, 0.9), Color::gray(0.8))},
      {"episodeVideoSelectBtn", 60, 31, face(kAccent, Color::gray(0.9))},
      {"episodeVideoNoSelectBtn", 60, 31, face(Color::gray(0.2, 0.9), Color::gray(0.6))},
      // The GL view's landscape controls.
      {"icon.bundle/backImage", 40, 40, stepIcon(true, kWhite)},
      {"icon.bundle/forwardImage", 40, 40, stepIcon(false, kWhite)},
      {"icon.bundle/pauseImage", 40, 40, pauseIcon(kWhite)},
      {"icon.bundle/playImage", 40, 40, playIcon(kWhite)},
      {"icon.bundle/sliderLeftTrack", 4, 6, flat(Color::rgb255(80, 170, 255))},
      {"icon.bundle/sliderRightTrack", 4, 6, flat(Color::gray(0.45))},
      {"icon.bundle/sliderThumb", 20, 20, knob(kWhite, Color::gray(0.4))},
      {"icon.bundle/finish", 50, 30, face(Color::gray(0.15, 0.8), Color::gray(0.6))},
      {"icon.bundle/enterfullscreen", 30, 30, fullScreenIcon()},
  };
  std::vector<Picture> out;
  for (const Entry& e : entries) out.push_back({std::string(e.name) + "@2x.png", picture(e.w, e.h, e.draw)});
  return out;
}

}  // namespace playerui::art
