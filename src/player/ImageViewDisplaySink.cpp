// The decoding path's display on an ImageView.
#include "player/ImageViewDisplaySink.h"

#include <cmath>
#include <cstdio>

#include "ui/view/Image.h"
#include "ui/view/ImageView.h"

// Turns decoded pictures, named images and the scaling choice into calls on one image view. The
// view is held weakly and locked anew in each call, so a display that outlives its view drops the
// request. NAN marks that no picture has been shown yet.
ImageViewDisplaySink::ImageViewDisplaySink(const std::shared_ptr<ui::ImageView>& view) : view_(view), last_pts_(NAN) {}

void ImageViewDisplaySink::ShowPicture(const std::shared_ptr<const RgbImage>& image, double pts) {
  std::shared_ptr<ui::ImageView> view = view_.lock();
  if (!view || !image) return;
  // The view copies the rows at once; the decoder's buffer stays its own.
  if (!view->setRGBFrame(image->width(), image->height(), static_cast<size_t>(image->stride()), image->data())) {
    std::fprintf(stderr, "ImageViewDisplaySink: the view refused a %dx%d picture\n", image->width(), image->height());
    return;
  }
  // Reached only once the view has taken the frame, so a dropped or refused picture leaves the
  // earlier time in place.
  last_pts_ = pts;
}

void ImageViewDisplaySink::ShowImageNamed(const std::string& name) {
  if (std::shared_ptr<ui::ImageView> view = view_.lock()) view->setImage(ui::Image::named(name));
}

void ImageViewDisplaySink::SetContentMode(ContentMode mode) {
  std::shared_ptr<ui::ImageView> view = view_.lock();
  if (!view) return;
  view->setContentMode(mode == ContentMode::kScaleToFill ? ui::ContentMode::ScaleToFill
                                                         : ui::ContentMode::ScaleAspectFit);
}
