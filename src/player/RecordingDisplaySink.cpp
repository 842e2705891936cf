// The recording display.
#include "player/RecordingDisplaySink.h"

#include <algorithm>

#include "player/Clock.h"

// Keeps a log of what a player hands to its display, so a run can be checked without a screen. The
// show and mode calls append to lists under one mutex, and the readers return copies taken under
// it, so a caller can go through a result while pictures still arrive. Brightness gives the
// average that ShowPicture stores with a picture.
double RecordingDisplaySink::Brightness(const RgbImage& image) {
  const int nx = std::min(16, image.width()), ny = std::min(16, image.height());
  double sum = 0;
  int n = 0;
  for (int j = 0; j < ny; ++j) {
    // Samples sit in the middle of their cells: with 480 rows and ny 16, j = 0 gives row 15 and j
    // = 15 gives row 465.
    const int y = (2 * j + 1) * image.height() / (2 * ny);
    const uint8_t* row = image.data() + static_cast<size_t>(y) * static_cast<size_t>(image.stride());
    for (int i = 0; i < nx; ++i) {
      const int x = (2 * i + 1) * image.width() / (2 * nx);
      sum += row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
      n += 3;
    }
  }
  return n ? sum / n : 0;
}

void RecordingDisplaySink::ShowPicture(const std::shared_ptr<const RgbImage>& image, double pts) {
  const double now = PlayerNow();
  // A null image is logged with size and brightness 0. The sampling is done before the lock, so
  // readers do not wait for it.
  Shown s{now, pts, image ? image->width() : 0, image ? image->height() : 0, image ? Brightness(*image) : 0};
  std::lock_guard<std::mutex> g(m_);
  pictures_.push_back(s);
  last_ = image;
}

void RecordingDisplaySink::ShowImageNamed(const std::string& name) {
  std::lock_guard<std::mutex> g(m_);
  names_.push_back(name);
}

void RecordingDisplaySink::SetContentMode(ContentMode mode) {
  std::lock_guard<std::mutex> g(m_);
  modes_.push_back(mode);
}

std::vector<RecordingDisplaySink::Shown> RecordingDisplaySink::Pictures() const {
  std::lock_guard<std::mutex> g(m_);
  return pictures_;
}

size_t RecordingDisplaySink::PictureCount() const {
  std::lock_guard<std::mutex> g(m_);
  return pictures_.size();
}

std::vector<std::string> RecordingDisplaySink::ImageNames() const {
  std::lock_guard<std::mutex> g(m_);
  return names_;
}

std::vector<ContentMode> RecordingDisplaySink::ContentModes() const {
  std::lock_guard<std::mutex> g(m_);
  return modes_;
}

std::shared_ptr<const RgbImage> RecordingDisplaySink::LastImage() const {
  std::lock_guard<std::mutex> g(m_);
  return last_;
}

void RecordingDisplaySink::Clear() {
  std::lock_guard<std::mutex> g(m_);
  pictures_.clear();
  names_.clear();
  modes_.clear();
  last_.reset();
}
