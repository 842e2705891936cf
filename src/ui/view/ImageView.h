// Image views: a picture (from the bundle, a file, bytes, or a decoded RGB video frame) laid
// out in the bounds by the content mode, with a highlighted picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/view/Image.h"
#include "ui/view/View.h"

namespace ui {

class ImageView : public View {
 public:
  ImageView();
  explicit ImageView(const Rect& frame);
  // Sized to the image.
  explicit ImageView(const Image& image);

  const Image& image() const { return image_; }
  void setImage(const Image& image);
  const Image& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(const Image& image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);

  // Shows a decoded frame: width x height RGB pixels, bytesPerRow apart (copied at once, so the
  // decoder may reuse its buffer). False on bad sizes, leaving the old picture.
  bool setRGBFrame(int width, int height, size_t bytesPerRow, const uint8_t* pixels);

  Size sizeThatFits(Size size) const override;
  void draw(DrawingContext& context, const Rect& rect) override;
  std::string describe() const override;

 private:
  Image image_;
  Image highlightedImage_;
  bool highlighted_ = false;
};

}  // namespace ui
