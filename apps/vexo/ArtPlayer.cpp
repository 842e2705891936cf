// The player's pictures: the two overlay bars' backgrounds and buttons, the seek bar's tracks and
// knob, the volume slider and its four volume pictures, the episode picker's buttons, the queue
// player's backdrop and the landscape control overlay's "icon.bundle" set.
#include "ArtKit.h"

namespace vexo::art {

namespace {

// Shared by the round transport buttons and the overlay's bare glyphs; transport draws each of the
// six differently.
enum class Glyph { Previous, Backwards, Pause, Play, Forwards, Next };

// A round transport button: a dark disc with a light glyph; the highlighted form is lit orange,
// the dimmed form (no previous or next part) grey.
Painter transport(Glyph glyph, int look /* 0 normal, 1 highlighted, 2 dimmed */) {
  // The glyph and look are captured by value, so the painter can run long after the table it was
  // made from is gone.
  return [glyph, look](DrawingContext& c, Size s) {
    // Only the highlighted look changes the disc and only the dimmed look changes the glyph: a
    // dimmed button keeps the normal dark disc.
    const Color disc = look == 1 ? orangeAccent() : Color::gray(0.12, 0.85);
    const Color ink = look == 2 ? Color::gray(0.45) : Color::white();
    c.setFillColor(disc);
    c.fillEllipse(Rect(1, 1, s.width - 2, s.height - 2));
    c.setStrokeColor(Color::gray(0.6));
    c.setLineWidth(1);
    c.beginPath();
    // The disc is inset by 1 point, so the outer half of this 1-point ring still falls inside the
    // picture.
    c.addEllipse(Rect(1, 1, s.width - 2, s.height - 2));
    c.strokePath();
    c.setFillColor(ink);
    // The grid scales by width alone, also for vertical positions, so the picture should be
    // square. At 40 x 40 one unit is one point.
    const double u = s.width / 40;  // drawn on a 40-point grid
    switch (glyph) {
      case Glyph::Previous:
        // The bar ends at 14, where the triangle begins, so the two join into one shape from 11 to
        // 28. Next is its mirror image about the centre at 20, from 12 to 29; change both
        // together.
        c.fillRect(Rect(11 * u, 12 * u, 3 * u, 16 * u));
        triangleLeft(c, Rect(14 * u, 12 * u, 14 * u, 16 * u));
        break;
      case Glyph::Backwards:
        // The arrows overlap by one unit (7 to 20 and 19 to 32), so no gap shows between them.
        // Forwards mirrors this with 8 to 21 and 20 to 33.
        triangleLeft(c, Rect(7 * u, 13 * u, 13 * u, 14 * u));
        triangleLeft(c, Rect(19 * u, 13 * u, 13 * u, 14 * u));
        break;
      case Glyph::Pause: pauseBars(c, Rect(13 * u, 11 * u, 14 * u, 18 * u)); break;
      // The triangle looks shifted right, from 15 to 30, but that puts its centre of mass, a third
      // of the way from the flat side, at 20, the middle of the disc.
      case Glyph::Play: triangleRight(c, Rect(15 * u, 11 * u, 15 * u, 18 * u)); break;
      case Glyph::Forwards:
        triangleRight(c, Rect(8 * u, 13 * u, 13 * u, 14 * u));
        triangleRight(c, Rect(20 * u, 13 * u, 13 * u, 14 * u));
        break;
      case Glyph::Next:
        triangleRight(c, Rect(12 * u, 12 * u, 14 * u, 16 * u));
        c.fillRect(Rect(26 * u, 12 * u, 3 * u, 16 * u));
        break;
    }
  };
}

// One alpha serves the gradient and the line alike, so a single number sets how much shows through
// the whole bar.
Painter panel(double alpha) {
  return [alpha](DrawingContext& c, Size s) {
    c.drawLinearGradient({{0, Color::gray(0.16, alpha)}, {1, Color::gray(0.02, alpha)}}, {0, 0}, {0, s.height});
    c.setFillColor(Color::gray(0.4, alpha));
    // The light line lies on the top edge, unlike band and verticalGradient, which put theirs at
    // the bottom.
    c.fillRect(Rect(0, 0, s.width, 1));
  };
}

// A slider track: a rounded bar of one colour, centred in the picture's height.
Painter track(Color ink) {
  return [ink](DrawingContext& c, Size s) {
    c.setFillColor(ink);
    c.beginPath();
    // A radius of half the height makes both ends semicircles: a 20 x 6 track has radius 3 and 14
    // straight points between its ends.
    c.addRoundedRect(Rect(0, 0, s.width, s.height), s.height / 2);
    c.fillPath();
  };
}

// Three layers whose order matters: a translucent shadow, the face over it, and a red dot on top.
Painter knob(Color ink) {
  return [ink](DrawingContext& c, Size s) {
    c.setFillColor(Color::gray(0, 0.35));
    // The shadow reaches one point further right and two points further down than the face, so it
    // shows along those edges. In a 20-point knob the shadow runs down to 20 and the face to 18.
    c.fillEllipse(Rect(1, 2, s.width - 2, s.height - 2));
    c.setFillColor(ink);
    c.fillEllipse(Rect(1, 1, s.width - 3, s.height - 3));
    c.setFillColor(brandRed());
    c.fillEllipse(Rect(s.width * 0.35, s.height * 0.35, s.width * 0.28, s.height * 0.28));
  };
}

Painter volume(int waves) {
  // The count goes straight to speaker, where 0 means the crossed-out form.
  return [waves](DrawingContext& c, Size s) { speaker(c, Rect(0, 0, s.width, s.height), waves, Color::white()); };
}

// The overlay's big glyph buttons: a light glyph on a clear ground.
Painter overlayGlyph(Glyph glyph) {
  return [glyph](DrawingContext& c, Size s) {
    c.setFillColor(Color::gray(0.95));
    // Shapes are placed by fractions of the picture because the overlay uses both 65 and 50 point
    // sizes. At 65 the two Backwards arrows run from 10.4 to 32.5 and from 32.5 to 54.6, meeting
    // in the middle.
    const double w = s.width, h = s.height;
    switch (glyph) {
      case Glyph::Backwards:
        triangleLeft(c, Rect(w * 0.16, h * 0.3, w * 0.34, h * 0.4));
        triangleLeft(c, Rect(w * 0.5, h * 0.3, w * 0.34, h * 0.4));
        break;
      case Glyph::Forwards:
        triangleRight(c, Rect(w * 0.16, h * 0.3, w * 0.34, h * 0.4));
        triangleRight(c, Rect(w * 0.5, h * 0.3, w * 0.34, h * 0.4));
        break;
      case Glyph::Pause: pauseBars(c, Rect(w * 0.3, h * 0.25, w * 0.4, h * 0.5)); break;
      // Play lands here, and so would Previous and Next, which have no shape of their own in this
      // set. A new glyph needs its own case or it is drawn as play.
      default: triangleRight(c, Rect(w * 0.34, h * 0.24, w * 0.4, h * 0.52)); break;
    }
  };
}

// Four corner brackets pointing outwards: make the picture fill the screen.
void fullScreenGlyph(DrawingContext& c, Size s) {
  buttonFace(c, s, Color::gray(0.3, 0.8), Color::gray(0.1, 0.8), Color::gray(0.6));
  c.setStrokeColor(Color::white());
  c.setLineWidth(2);
  const double x0 = s.width / 2 - 10, x1 = s.width / 2 + 10, y0 = s.height / 2 - 8, y1 = s.height / 2 + 8, arm = 6;
  // Each row is a corner followed by the x and y directions of its arms, which run inwards along
  // the edges. In a 50 x 30 picture the first corner is (15, 7), drawn from (21, 7) through the
  // corner to (15, 13).
  const double corners[4][4] = {{x0, y0, 1, 1}, {x1, y0, -1, 1}, {x0, y1, 1, -1}, {x1, y1, -1, -1}};
  for (const auto& k : corners) {
    c.beginPath();
    // One continuous path per bracket, so the two arms join at the corner; a new path each time
    // keeps the brackets apart.
    c.moveTo(k[0] + k[2] * arm, k[1]);
    c.lineTo(k[0], k[1]);
    c.lineTo(k[0], k[1] + k[3] * arm);
    c.strokePath();
  }
}

}  // namespace

void addPlayerArt(Pictures& out) {
  // The bottom bar (480 x 83) and the top bar (480 x 92), tiled behind their controls.
  out.push_back({"videoPlayControlView", {480, 83}, panel(0.78)});
  out.push_back({"videoProgressControlView", {480, 92}, panel(0.78)});

  struct Button {
    const char* name;
    Glyph glyph;
    int look;
  };
  // Only the previous and next buttons have a dimmed picture; the other four have just the normal
  // and highlighted looks.
  const Button kButtons[] = {
      {"beforeImage", Glyph::Previous, 0},   {"beforeImageLight", Glyph::Previous, 1},
      {"beforeImageNo", Glyph::Previous, 2}, {"nextImage", Glyph::Next, 0},
      {"nextImageLight", Glyph::Next, 1},    {"nextImageNo", Glyph::Next, 2},
      {"backImage", Glyph::Backwards, 0},    {"backImageLight", Glyph::Backwards, 1},
      {"forwardImage", Glyph::Forwards, 0},  {"forwardImageLight", Glyph::Forwards, 1},
      {"pauseImage", Glyph::Pause, 0},       {"pauseImageLight", Glyph::Pause, 1},
      {"playImage", Glyph::Play, 0},         {"playImageLight", Glyph::Play, 1},
  };
  for (const Button& b : kButtons) out.push_back({b.name, {40, 40}, transport(b.glyph, b.look)});

  out.push_back({"playFinish",
                 {50, 30},
                 labelButton("完成", Color::gray(0.32), Color::gray(0.14), Color::white(), Color::gray(0.55))});
  out.push_back({"episodeBtnBG", {60, 30}, [](DrawingContext& c, Size s) {
                   buttonFace(c, s, Color::gray(0.32), Color::gray(0.14), Color::gray(0.55));
                 }});
  out.push_back({"episodeBtnHitBG", {60, 30}, [](DrawingContext& c, Size s) {
                   buttonFace(c, s, orangeAccent(), Color::rgb255(190, 100, 20), Color::gray(0.55));
                 }});
  out.push_back({"episodeVideoSelectBtn", {60, 31}, [](DrawingContext& c, Size s) {
                   buttonFace(c, s, orangeAccent(), Color::rgb255(196, 104, 16), Color::rgb255(120, 60, 0));
                 }});
  out.push_back({"episodeVideoNoSelectBtn", {60, 31}, [](DrawingContext& c, Size s) {
                   buttonFace(c, s, Color::gray(0.36), Color::gray(0.2), Color::gray(0.5));
                 }});

  // The seek bar: the whole length, the part played, the part downloaded, and the knob.
  out.push_back({"time_left_track", {20, 6}, track(Color::gray(0.35))});
  // The three seek tracks share one size and shape and differ only in colour, so they coincide
  // when laid over each other. Resize them together.
  out.push_back({"time_play_track", {20, 6}, track(brandRed())});
  out.push_back({"time_download_track", {20, 6}, track(Color::gray(0.7))});
  out.push_back({"timeTumb", {20, 20}, knob(Color::white())});
  // The volume slider.
  out.push_back({"min_track", {20, 4}, track(Color::white())});
  out.push_back({"max_track", {20, 4}, track(Color::gray(0.4))});
  out.push_back({"tumb", {16, 16}, knob(Color::white())});
  // The four pictures stand for 0 to 3 waves, all that speaker can tell apart.
  out.push_back({"volumeSlient", {24, 24}, volume(0)});
  out.push_back({"volumeSound", {24, 24}, volume(1)});
  out.push_back({"volumeSoundMore", {24, 24}, volume(2)});
  out.push_back({"volumeSoundMost", {24, 24}, volume(3)});

  // The queue player's backdrop.
  out.push_back({"screen2",
                 {480, 320},
                 [](DrawingContext& c, Size s) {
                   // The picture is marked opaque, so the black must cover every point before the
                   // mark is drawn. Files::Both is the default, but has to be written out below to
                   // reach the opaque field after it.
                   c.setFillColor(Color::black());
                   c.fillRect(Rect(0, 0, s.width, s.height));
                   c.setFillColor(Color::gray(0.18));
                   triangleRight(c, Rect(s.width / 2 - 20, s.height / 2 - 24, 42, 48));
                 },
                 Files::Both,
                 true});

  // What the display view shows when a film cannot be started.
  out.push_back({"screen3.bmp",
                 {480, 320},
                 [](DrawingContext& c, Size s) {
                   // A 24-bit bitmap has no alpha channel, so the ground is painted in full first.
                   c.setFillColor(Color::black());
                   c.fillRect(Rect(0, 0, s.width, s.height));
                   c.setStrokeColor(Color::gray(0.45));
                   c.setLineWidth(3);
                   c.beginPath();
                   // The sign is stacked around the middle of the screen. At 320 high the ring
                   // spans 114 to 166, the bar 124 to 146, the dot 150 to 156, and the text line
                   // starts at 176.
                   c.addEllipse(Rect(s.width / 2 - 26, s.height / 2 - 46, 52, 52));
                   c.strokePath();
                   c.setFillColor(Color::gray(0.45));
                   c.fillRect(Rect(s.width / 2 - 2, s.height / 2 - 36, 4, 22));
                   c.fillEllipse(Rect(s.width / 2 - 3, s.height / 2 - 10, 6, 6));
                   centredText(c, "无法播放该视频", Rect(0, s.height / 2 + 16, s.width, 24), 15, Color::gray(0.7),
                               false);
                 },
                 Files::Bitmap,
                 true});

  // The landscape control overlay.
  out.push_back({"icon.bundle/backImage", {65, 65}, overlayGlyph(Glyph::Backwards)});
  // The folder prefix keeps these apart from the round buttons of the same name: "forwardImage"
  // and "icon.bundle/forwardImage" are two different pictures.
  out.push_back({"icon.bundle/forwardImage", {65, 65}, overlayGlyph(Glyph::Forwards)});
  out.push_back({"icon.bundle/pauseImage", {50, 50}, overlayGlyph(Glyph::Pause)});
  out.push_back({"icon.bundle/playImage", {50, 50}, overlayGlyph(Glyph::Play)});
  out.push_back({"icon.bundle/finish", {50, 30}, [](DrawingContext& c, Size s) {
                   // Just the face, without a word on it, unlike playFinish, which has its label
                   // drawn in.
                   buttonFace(c, s, Color::gray(0.3, 0.8), Color::gray(0.1, 0.8), Color::gray(0.6));
                 }});
  out.push_back({"icon.bundle/enterfullscreen", {50, 30}, fullScreenGlyph});
  out.push_back({"icon.bundle/sliderLeftTrack", {20, 6}, track(Color::white())});
  out.push_back({"icon.bundle/sliderRightTrack", {20, 6}, track(Color::gray(0.4))});
  out.push_back({"icon.bundle/sliderThumb", {22, 22}, knob(Color::white())});
}

}  // namespace vexo::art
