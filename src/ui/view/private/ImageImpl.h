// The Qt side of an Image: the decoded pixels and their scale and caps, shared by the painting
// code of the view layer.
#pragma once

#include <QImage>

#include "ui/view/Image.h"

namespace ui {

struct Image::Impl {
  QImage pixels;  // ARGB32 premultiplied, or RGB32 when opaque
  double scale = 1;
  EdgeInsets caps;
  bool stretch = false;
};

inline const QImage* qimageOf(const Image& image) { return image ? &image.impl()->pixels : nullptr; }

Image makeImage(QImage pixels, double scale);

}  // namespace ui
