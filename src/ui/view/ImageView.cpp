/*
 * Holds a normal and a highlighted picture and draws one of them by the content mode; the setters
 * store a handle and ask for a redraw.
 */
#include "ui/view/ImageView.h"

namespace ui {

ImageView::ImageView() { setUserInteractionEnabled(false); }

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(const Image& image) : View(Rect(Point{}, image.size())), image_(image) {
  setUserInteractionEnabled(false);
}

void ImageView::setImage(const Image& image) {
  // Identity is compared, not pixels, so the same file decoded twice still redraws.
  if (image.sameAs(image_)) return;  // the same picture: nothing to redraw
  image_ = image;
  setNeedsDisplay();
}

void ImageView::setHighlightedImage(const Image& image) {
  highlightedImage_ = image;
  setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

bool ImageView::setRGBFrame(int width, int height, size_t bytesPerRow, const uint8_t* pixels) {
  Image frame = Image::fromRGB24(width, height, bytesPerRow, pixels);
  // Checked before setImage(), which would otherwise replace the old picture with an empty one.
  if (!frame) return false;
  setImage(frame);
  return true;
}

// The proposed size is ignored; the answer is the picture's size in points.
Size ImageView::sizeThatFits(Size) const { return image_ ? image_.size() : Size{}; }

void ImageView::draw(DrawingContext& c, const Rect& rect) {
  // Without a highlighted picture, the normal one stays up while highlighted.
  const Image& img = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
  if (!img) return;
  c.drawImage(img, rect, contentMode());
}

std::string ImageView::describe() const {
  if (!image_) return "image=none";
  return "image=" + std::to_string(image_.pixelWidth()) + "x" + std::to_string(image_.pixelHeight());
}

}  // namespace ui
