/*
 * Turns encoded bytes, files, raw RGB rows or a plain colour into shared pictures, and answers
 * questions about them. The factories end in makeImage(), which brings the pixels to one of two
 * 32-bit formats and stores them with the scale. Named lookups go through a process-wide cache
 * guarded by a mutex, then through the bundle to fromFile(). Operations that alter a picture build
 * a new Impl and leave the shared one untouched. Failure is reported as an empty handle, an empty
 * optional or false.
 */
#include "ui/view/Image.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "ui/AtomicFile.h"
#include "ui/Bundle.h"
#include "ui/view/Color.h"
#include "ui/view/private/ImageImpl.h"

namespace ui {

namespace {

// Largest width or height accepted, in pixels. At four bytes a pixel a full-size picture takes
// 8192 * 8192 * 4 bytes = 256 MiB.
constexpr int kMaxSide = 8192;

// Pictures with an alpha channel become premultiplied ARGB, the others RGB32, so later code meets
// two layouts whatever the source was. A null image passes through for makeImage() to turn into an
// empty handle.
QImage normalised(QImage img) {
  if (img.isNull()) return img;
  const QImage::Format want = img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (img.format() != want) img = img.convertToFormat(want);
  return img;
}

QImage decode(QIODevice* device) {
  QImageReader reader(device);
  // Orientation metadata in the file is not applied: pixels keep the order in which they are
  // stored.
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  // A header that claims a huge picture is refused before any pixel is allocated.
  if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) return QImage();
  // A format may be unable to tell its size before decoding, which leaves the size above invalid,
  // so the limit is checked again on the decoded picture.
  QImage img;
  if (!reader.read(&img)) return QImage();
  if (img.width() > kMaxSide || img.height() > kMaxSide) return QImage();
  return normalised(std::move(img));
}

// "a/b@2x.png" -> true.
bool hasRetinaSuffix(std::string_view path) {
  // The folder part is cut off first, so "set@2x/a.png" does not count: its file stem is "a". The
  // length test keeps the substr() start from wrapping below zero on stems shorter than three
  // characters.
  const size_t slash = path.find_last_of('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = file.find_last_of('.');
  const std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
  return stem.size() >= 3 && stem.substr(stem.size() - 3) == "@2x";
}

// Guards the map returned by cache(); hold it for each access. It is not held while a picture is
// decoded.
std::mutex gCacheMutex;
std::unordered_map<std::string, Image>& cache() {
  // Allocated once and not freed, so the map stays usable while other static objects are destroyed
  // at exit.
  static auto* c = new std::unordered_map<std::string, Image>();
  return *c;
}

}  // namespace

// A null picture gives an empty handle, so factories can pass on a failed decode() unchecked. A
// zero, negative or non-finite scale becomes 1, because size() divides by it.
Image makeImage(QImage pixels, double scale) {
  if (pixels.isNull()) return Image();
  auto impl = std::make_shared<Image::Impl>();
  impl->pixels = normalised(std::move(pixels));
  // Qt marks a picture read from an "@2x" file as two pixels a point; painting honours that mark
  // on top of the scale kept here (a pattern would tile at half its size, four copies where one
  // belongs). The scale below is the picture's only one.
  impl->pixels.setDevicePixelRatio(1);
  impl->scale = scale > 0 && std::isfinite(scale) ? scale : 1;
  return Image(std::move(impl));
}

Image Image::fromFile(const std::string& path) {
  if (path.empty()) return Image();
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return Image();
  return makeImage(decode(&f), hasRetinaSuffix(path) ? 2 : 1);
}

Image Image::fromData(const uint8_t* bytes, size_t length, double scale) {
  if (!bytes || length == 0 || length > static_cast<size_t>(INT32_MAX)) return Image();
  // The byte array borrows the caller's memory without a copy. That is enough because decoding
  // finishes before this method returns, and the result holds its own pixels.
  QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
  QBuffer buffer(&raw);
  if (!buffer.open(QIODevice::ReadOnly)) return Image();
  return makeImage(decode(&buffer), scale);
}

Image Image::fromData(const Data& bytes, double scale) { return fromData(bytes.data(), bytes.size(), scale); }

Image Image::fromRGB24(int width, int height, size_t bytesPerRow, const uint8_t* pixels, double scale) {
  // Rejecting sizes here keeps QImage from being built over a buffer that cannot hold them; the
  // stride must also cover a full row, so 100 pixels need at least 300 bytes.
  if (!pixels || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return Image();
  // width <= 8192, so 3 * width fits easily.
  if (bytesPerRow < static_cast<size_t>(width) * 3 || bytesPerRow > static_cast<size_t>(INT32_MAX)) return Image();
  // This image only wraps the caller's buffer. The conversion to a different format below is what
  // makes the copy; without it the result would point at memory the caller may reuse.
  const QImage view(pixels, width, height, static_cast<qsizetype>(bytesPerRow), QImage::Format_RGB888);
  return makeImage(view.convertToFormat(QImage::Format_RGB32), scale);
}

Image Image::filled(const Color& color, Size size, double scale) {
  // Written as a negated comparison so that a NaN width or height is refused too.
  if (!(size.width > 0 && size.height > 0) || scale <= 0) return Image();
  // Part pixels round up: 10.5 points at scale 1 give 11 pixels. The result is then held between 1
  // and the side limit.
  const int w = std::clamp(static_cast<int>(std::ceil(size.width * scale)), 1, kMaxSide);
  const int h = std::clamp(static_cast<int>(std::ceil(size.height * scale)), 1, kMaxSide);
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(QColor::fromRgbF(static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b),
                            static_cast<float>(color.a)));
  return makeImage(std::move(img), scale);
}

Image Image::fromBundle(std::string_view name, std::string_view type) {
  const Bundle& b = Bundle::main();
  // The doubled file is tried first. Its path normally ends in "@2x" before the extension, from
  // which fromFile() derives scale 2; the plain file gets scale 1.
  std::string retina(name);
  retina += "@2x";
  std::string path = b.pathForResource(retina, type);
  if (path.empty()) path = b.pathForResource(name, type);
  return path.empty() ? Image() : fromFile(path);
}

Image Image::named(std::string_view name) {
  if (name.empty()) return Image();
  // The name as given is the key, so "star" and "star.png" are separate entries even though both
  // lead to the same file.
  const std::string key(name);
  {
    // The lock covers the lookup alone, so a slow decode does not hold up other threads. Two
    // threads may therefore decode the same picture at once.
    std::lock_guard<std::mutex> lock(gCacheMutex);
    auto it = cache().find(key);
    if (it != cache().end()) return it->second;
  }
  std::string stem = key, type = "png";
  const size_t slash = key.find_last_of('/');
  const size_t dot = key.find_last_of('.');
  // A dot counts as the start of the extension only after the last slash: "icons/star.jpg" splits
  // into "icons/star" and "jpg", while "v1.2/star" keeps its whole name and gets "png".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    stem = key.substr(0, dot);
    type = key.substr(dot + 1);
  }
  Image img = fromBundle(stem, type);
  // Misses are not stored, so a missing name is looked up again next time. If another thread
  // stored the key meanwhile, emplace() keeps that entry and this caller still gets its own copy.
  if (img) {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    cache().emplace(key, img);
  }
  return img;
}

void Image::clearCacheForTest() {
  std::lock_guard<std::mutex> lock(gCacheMutex);
  cache().clear();
}

// Pixels divided by scale: 200 pixels at scale 2 measure 100 points.
Size Image::size() const {
  if (!impl_) return {};
  return {impl_->pixels.width() / impl_->scale, impl_->pixels.height() / impl_->scale};
}

double Image::scale() const { return impl_ ? impl_->scale : 1; }
int Image::pixelWidth() const { return impl_ ? impl_->pixels.width() : 0; }
int Image::pixelHeight() const { return impl_ ? impl_->pixels.height() : 0; }

Image Image::resizable(const EdgeInsets& caps) const {
  if (!impl_) return Image();
  // The Impl is copied because other handles may share the original; the caps and the stretch flag
  // change in the copy alone.
  auto impl = std::make_shared<Impl>(*impl_);
  const Size s = size();
  impl->caps.left = std::clamp(caps.left, 0.0, s.width);
  // The right cap is limited to what the left one leaves, so the two cannot overlap and clamp()
  // gets a valid range. On a 20-point picture, caps of 15 and 10 become 15 and 5. Top and bottom
  // work the same way.
  impl->caps.right = std::clamp(caps.right, 0.0, s.width - impl->caps.left);
  impl->caps.top = std::clamp(caps.top, 0.0, s.height);
  impl->caps.bottom = std::clamp(caps.bottom, 0.0, s.height - impl->caps.top);
  impl->stretch = true;
  return Image(std::move(impl));
}

Image Image::stretchable(double leftCap, double topCap) const {
  if (!impl_) return Image();
  const Size s = size();
  EdgeInsets caps;
  if (leftCap > 0) {
    caps.left = std::min(leftCap, s.width);
    // One point is left to stretch in the middle: width 21 with a left cap of 10 gives a right cap
    // of 10. A left cap as wide as the picture gives a right cap of 0.
    caps.right = std::max(0.0, s.width - caps.left - 1);
  }
  if (topCap > 0) {
    caps.top = std::min(topCap, s.height);
    caps.bottom = std::max(0.0, s.height - caps.top - 1);
  }
  return resizable(caps);
}

EdgeInsets Image::capInsets() const { return impl_ ? impl_->caps : EdgeInsets{}; }
bool Image::isStretchable() const { return impl_ && impl_->stretch; }

Image Image::scaledToPixels(int width, int height) const {
  if (!impl_ || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return Image();
  // The scale grows with the width, so the width in points stays: 100 pixels at scale 2 are 50
  // points, and resampled to 200 pixels the scale becomes 4, again 50 points. The caps are not
  // carried over.
  const double k = static_cast<double>(width) / impl_->pixels.width();
  return makeImage(impl_->pixels.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                   impl_->scale * k);
}

std::optional<Data> Image::pngData() const {
  if (!impl_) return std::nullopt;
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  // The scale is not handed to the writer, so whoever reads the bytes back has to supply it again.
  QImageWriter writer(&buffer, "png");
  if (!writer.write(impl_->pixels)) return std::nullopt;
  return Data(out.begin(), out.end());
}

std::optional<Data> Image::jpegData(double quality) const {
  if (!impl_) return std::nullopt;
  QByteArray out;
  QBuffer buffer(&out);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  // Maps 0..1 to the writer's 0..100, so 0.85 becomes 85; values outside the range are clamped.
  writer.setQuality(std::clamp(static_cast<int>(std::lround(quality * 100)), 0, 100));
  // JPEG stores no transparency, so the alpha channel is dropped first.
  if (!writer.write(impl_->pixels.convertToFormat(QImage::Format_RGB32))) return std::nullopt;
  return Data(out.begin(), out.end());
}

bool Image::writePNG(const std::string& path) const {
  const auto bytes = pngData();
  if (!bytes) return false;
  return AtomicFile::write(path, *bytes);
}

uint32_t Image::pixel(int x, int y) const {
  if (!impl_ || x < 0 || y < 0 || x >= impl_->pixels.width() || y >= impl_->pixels.height()) return 0;
  // pixelColor() undoes the premultiplied storage, which gives straight alpha.
  return impl_->pixels.pixelColor(x, y).rgba();
}

bool Image::samePixels(const Image& other) const {
  if (!impl_ || !other.impl_) return !impl_ && !other.impl_;
  const QImage& a = impl_->pixels;
  // QImage counts pictures of different formats as unequal, so the other one is brought to this
  // one's format first.
  const QImage b = other.impl_->pixels.convertToFormat(a.format());
  return a.size() == b.size() && a == b;
}

double imageDifference(const Image& a, const Image& b, int tolerance) {
  if (!a || !b || a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return 1;
  // Both are compared with straight alpha, in a format whose rows can be read as QRgb values.
  const QImage x = a.impl()->pixels.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.impl()->pixels.convertToFormat(QImage::Format_ARGB32);
  const int w = x.width(), h = x.height();
  if (w == 0 || h == 0) return 0;
  int64_t differing = 0;
  for (int row = 0; row < h; ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < w; ++col) {
      // The largest channel difference decides, so a pixel counts once however many channels
      // differ. In a 2 x 2 picture, one pixel beyond the tolerance gives 0.25.
      const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
      if (d > tolerance) ++differing;
    }
  }
  return static_cast<double>(differing) / (static_cast<double>(w) * h);
}

}  // namespace ui
