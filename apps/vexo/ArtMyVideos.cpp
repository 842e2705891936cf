// The my-videos tab's pictures: the three-button segment, the empty-state pictures of the three
// lists, the rows' background, poster placeholder and play cover, the storage bar, and the
// episode download picker (title, episode buttons, check marks, the confirm bar and buttons).
#include <algorithm>

#include "ArtKit.h"

namespace vexo::art {

namespace {

// A segment button: the word on grey, on red when it is the list shown.
Painter segment(const char* word, bool chosen) {
  return [word, chosen](DrawingContext& c, Size s) {
    if (chosen) buttonFace(c, s, Color::rgb255(120, 12, 14), Color::rgb255(90, 6, 8), Color::rgb255(70, 4, 6), 4);
    else buttonFace(c, s, Color::rgb255(196, 36, 40), Color::rgb255(160, 18, 22), Color::rgb255(100, 8, 10), 4);
    centredText(c, word, Rect(0, 0, s.width, s.height), 14, chosen ? Color::white() : Color::gray(0.92));
  };
}

// The play cover over a row's poster: a clear ground with a round play mark in the middle.
Painter playCover(bool highlighted) {
  return [highlighted](DrawingContext& c, Size s) {
    if (highlighted) {
      c.setFillColor(Color::gray(0, 0.3));
      c.fillRect(Rect(0, 0, s.width, s.height));
    }
    const double d = std::min(s.width, s.height) * 0.42;
    const Rect disc((s.width - d) / 2, (s.height - d) / 2, d, d);
    c.setFillColor(Color::gray(0, highlighted ? 0.7 : 0.45));
    c.fillEllipse(disc);
    c.setFillColor(Color::white());
    triangleRight(c, Rect(disc.origin.x + d * 0.38, disc.origin.y + d * 0.26, d * 0.36, d * 0.48));
  };
}

Painter check(bool ticked) {
  return [ticked](DrawingContext& c, Size s) {
    c.setFillColor(ticked ? brandRed() : Color::white());
    c.fillRect(Rect(1, 1, s.width - 2, s.height - 2));
    c.setStrokeColor(ticked ? Color::rgb255(150, 16, 20) : Color::gray(0.6));
    c.setLineWidth(1);
    c.strokeRect(Rect(1.5, 1.5, s.width - 3, s.height - 3));
    if (!ticked) return;
    c.setStrokeColor(Color::white());
    c.setLineWidth(2);
    checkMark(c, Rect(3.5, 4, s.width - 7, s.height - 8));
  };
}

Painter face(Color top, Color bottom, Color border) {
  return [top, bottom, border](DrawingContext& c, Size s) { buttonFace(c, s, top, bottom, border); };
}

}  // namespace

void addMyVideosArt(Pictures& out) {
  out.push_back({"historyNormal", {60, 30}, segment("历史", false)});
  out.push_back({"historyHit", {60, 30}, segment("历史", true)});
  out.push_back({"collectionNormal", {60, 30}, segment("收藏", false)});
  out.push_back({"collectionHit", {60, 30}, segment("收藏", true)});
  out.push_back({"downloadNormal", {60, 30}, segment("下载", false)});
  out.push_back({"downloadHit", {60, 30}, segment("下载", true)});

  out.push_back({"HistoryNo", {116, 21}, emptyStatePicture("暂无播放记录")});
  out.push_back({"CollectionNo", {116, 21}, emptyStatePicture("暂无收藏")});
  out.push_back({"DownloadNo", {116, 21}, emptyStatePicture("暂无下载")});

  out.push_back({"myVideoCellBG", {320, 100}, band(Color::rgb255(247, 247, 247), Color::rgb255(216, 216, 215))});
  out.push_back({"cellDefaultImg", {60, 80}, posterPlaceholder("暂无海报")});
  out.push_back({"imgHit", {60, 80}, playCover(false)});
  out.push_back({"imgHitLight", {60, 80}, playCover(true)});
  out.push_back({"offlineProgressBarViewBG", {320, 19}, band(Color::rgb255(60, 60, 60), Color::rgb255(40, 40, 40))});

  // The episode download picker.
  out.push_back(titlePicture("download-title", "下载"));
  // A selected episode's face carries a dark number (ticked here) or a light grey one (already
  // downloading or confirmed): a mid blue-grey lets both stand out.
  out.push_back({"serialDownloaded",
                 {61, 30},
                 face(Color::rgb255(140, 152, 170), Color::rgb255(108, 120, 140), Color::rgb255(80, 90, 108))});
  out.push_back({"downloadChecked", {14, 14}, check(true)});
  out.push_back({"downloadUnchecked", {14, 14}, check(false)});
  out.push_back({"confirmBG", {320, 44}, verticalGradient(Color::gray(0.24), Color::gray(0.1), Color::gray(0.05))});
  out.push_back({"confirmYes", {140, 38}, face(brandRed(), Color::rgb255(170, 20, 24), Color::rgb255(110, 8, 10))});
  out.push_back(
      {"confirmHL", {140, 38}, face(Color::rgb255(120, 12, 14), Color::rgb255(90, 6, 8), Color::rgb255(70, 4, 6))});
  out.push_back({"confirmDownloadNo", {140, 38}, face(Color::gray(0.55), Color::gray(0.42), Color::gray(0.35))});
}

}  // namespace vexo::art
