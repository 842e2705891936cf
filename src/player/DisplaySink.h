// The display view seam: the decoding path hands each picture to an IDisplaySink as an RGB24
// image of the frame's own size with its time; the view layer's frame view implements it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One RGB24 picture: rows of 3 bytes per pixel, `stride` bytes apart (stride >= 3 x width).
// Shared and immutable once handed out; the decoder takes a fresh buffer while a sink holds one.
class RgbImage {
 public:
  // A picture of that size (av_image_alloc), or null when the size is not positive or the
  // allocation fails.
  static std::shared_ptr<RgbImage> Alloc(int width, int height);
  ~RgbImage();
  RgbImage(const RgbImage&) = delete;
  RgbImage& operator=(const RgbImage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return linesize_[0]; }
  const uint8_t* data() const { return data_[0]; }
  uint8_t* mutableData() { return data_[0]; }
  // The four plane pointers and line sizes (only the first is used) for the scaler.
  uint8_t* const* planes() { return data_; }
  const int* linesizes() const { return linesize_; }

 private:
  RgbImage() = default;
  uint8_t* data_[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize_[4] = {0, 0, 0, 0};
  int width_ = 0;
  int height_ = 0;
};

// How the view fits a picture: whole picture inside the view keeping its shape (aspect fit),
// or stretched to the whole view (scale to fill).
enum class ContentMode { kAspectFit, kScaleToFill };

// Every call comes on the main thread.
class IDisplaySink {
 public:
  virtual ~IDisplaySink() = default;
  // Show this picture; pts is its time in the film, in seconds. The sink may keep the image.
  virtual void ShowPicture(const std::shared_ptr<const RgbImage>& image, double pts) = 0;
  // Show the bundle image of that name (the waiting image, a backdrop) in place of pictures.
  virtual void ShowImageNamed(const std::string& name) = 0;
  virtual void SetContentMode(ContentMode mode) = 0;
};
