// ImageViewDisplaySink: the decoding path's display on a view of the platform layer; each picture
// goes to an ImageView as an RGB frame, the waiting image as a bundle image.
#pragma once

#include <memory>
#include <string>

#include "player/DisplaySink.h"

namespace ui {
class ImageView;
}

class ImageViewDisplaySink : public IDisplaySink {
 public:
  // Shows on view (held weakly: a view gone shows nothing).
  explicit ImageViewDisplaySink(const std::shared_ptr<ui::ImageView>& view);

  void ShowPicture(const std::shared_ptr<const RgbImage>& image, double pts) override;
  void ShowImageNamed(const std::string& name) override;
  void SetContentMode(ContentMode mode) override;

  // The time of the last picture shown (NAN before the first).
  double lastPts() const { return last_pts_; }

 private:
  std::weak_ptr<ui::ImageView> view_;
  double last_pts_;
};
