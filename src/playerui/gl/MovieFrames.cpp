/*
 * Turns RGB and artwork records into images, checking the shared bytes first and returning an
 * empty image when they cannot be used.
 */
#include "playerui/gl/MovieFrames.h"

namespace playerui {

ui::Image TVideoFrameRGB::asImage() const {
  if (!rgb || width == 0 || height == 0 || width > 16384 || height > 16384 || linesize < width * 3ull) return {};
  // The last row needs no padding: 100x50 with linesize 320 needs 320 * 49 + 300 = 15980 bytes.
  const unsigned long long needed = static_cast<unsigned long long>(linesize) * (height - 1) + width * 3ull;
  if (rgb->size() < needed) return {};
  return ui::Image::fromRGB24(static_cast<int>(width), static_cast<int>(height), linesize, rgb->data());
}

ui::Image TArtworkFrame::asImage() const {
  // A JPEG stream starts with the start-of-image marker followed by another marker.
  if (!picture || picture->size() < 3 || (*picture)[0] != 0xFF || (*picture)[1] != 0xD8 || (*picture)[2] != 0xFF)
    return {};
  return ui::Image::fromData(picture->data(), picture->size());
}

}  // namespace playerui
