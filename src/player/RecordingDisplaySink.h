// RecordingDisplaySink: the display backend for headless runs and tests: records every picture
// it is given (when, its time, size, brightness) and every image name and fit change.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "player/DisplaySink.h"

class RecordingDisplaySink : public IDisplaySink {
 public:
  struct Shown {
    double time;  // PlayerNow() when it was handed over
    double pts;
    int width, height;
    double brightness;  // mean of sampled pixels, 0..255
  };

  void ShowPicture(const std::shared_ptr<const RgbImage>& image, double pts) override;
  void ShowImageNamed(const std::string& name) override;
  void SetContentMode(ContentMode mode) override;

  std::vector<Shown> Pictures() const;
  size_t PictureCount() const;
  std::vector<std::string> ImageNames() const;
  std::vector<ContentMode> ContentModes() const;
  std::shared_ptr<const RgbImage> LastImage() const;
  void Clear();

  // Mean of a grid of up to 16 x 16 pixels (all three components).
  static double Brightness(const RgbImage& image);

 private:
  mutable std::mutex m_;
  std::vector<Shown> pictures_;
  std::vector<std::string> names_;
  std::vector<ContentMode> modes_;
  std::shared_ptr<const RgbImage> last_;
};
