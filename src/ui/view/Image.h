// Decoded images: bundle lookups by name (cached, the @2x file preferred), files, bytes in PNG,
// JPEG or GIF, and raw RGB frames; sizes in points at the image's scale, and stretchable caps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/Value.h"
#include "ui/view/Geometry.h"

namespace ui {

struct Color;

// A shared, immutable picture; copying the handle is cheap. An empty handle is "no image".
// Every factory may be called from any thread (background jobs decode posters).
class Image {
 public:
  struct Impl;

  Image() = default;

  // The system's cached lookup: "name.png" or "name" (".png" added) in the bundle's resources,
  // the "@2x" variant first (scale 2); a name may carry a folder prefix. Empty when missing.
  static Image named(std::string_view name);
  // A bundle file read directly (not cached): <name>.<type>, again preferring <name>@2x.<type>.
  static Image fromBundle(std::string_view name, std::string_view type);
  // A file; "@2x" before the extension gives scale 2.
  static Image fromFile(const std::string& path);
  // PNG, JPEG or GIF (its first frame) bytes; empty when they do not decode, or when the
  // picture would exceed 8192 x 8192 pixels.
  static Image fromData(const Data& bytes, double scale = 1);
  static Image fromData(const uint8_t* bytes, size_t length, double scale = 1);
  // A decoded video picture: width x height pixels of 3 bytes (R, G, B), bytesPerRow apart.
  // The pixels are copied, so the caller may reuse its buffer at once. Empty on bad sizes.
  static Image fromRGB24(int width, int height, size_t bytesPerRow, const uint8_t* pixels, double scale = 1);
  // A picture of one colour (1 x 1 point unless a size is given), for backgrounds.
  static Image filled(const Color& color, Size size = {1, 1}, double scale = 1);

  explicit operator bool() const { return impl_ != nullptr; }
  Size size() const;  // points
  double scale() const;
  int pixelWidth() const;
  int pixelHeight() const;

  // Stretchable copies. stretchable(left, top): the caps of the old form (the right cap is
  // what remains after one middle point; a cap of 0 stretches that whole axis).
  Image stretchable(double leftCap, double topCap) const;
  Image resizable(const EdgeInsets& caps) const;
  EdgeInsets capInsets() const;
  bool isStretchable() const;

  // A copy resampled (smoothly) to that many pixels, at the same point size.
  Image scaledToPixels(int width, int height) const;

  std::optional<Data> pngData() const;
  std::optional<Data> jpegData(double quality) const;  // quality 0..1
  bool writePNG(const std::string& path) const;

  // Pixel at (x, y) as 0xAARRGGBB (straight alpha); 0 outside the picture.
  uint32_t pixel(int x, int y) const;
  // Same pixels (and same size); two empty images are the same.
  bool samePixels(const Image& other) const;
  // The same decoded picture (handle identity).
  bool sameAs(const Image& other) const { return impl_ == other.impl_; }

  const Impl* impl() const { return impl_.get(); }
  explicit Image(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  // Tests: forget the named-image cache.
  static void clearCacheForTest();

 private:
  std::shared_ptr<const Impl> impl_;
};

// Fraction of pixels differing by more than `tolerance` (0..255) in any channel; 1 when the
// sizes differ or either image is empty. For comparing screenshots with a reference.
double imageDifference(const Image& a, const Image& b, int tolerance);

}  // namespace ui
