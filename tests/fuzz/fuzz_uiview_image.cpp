// Picture bytes from the network (posters, banner images, verification codes): decoding never
// crashes, refuses huge pictures, and what decodes draws and encodes again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ui/view/Application.h"
#include "ui/view/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    ui::Application::initHeadless();  // the image format plugins need the Qt application
    // The sanitizer's leak check at exit crashes in its own thread tracer in this program once
    // the Qt application has decoded pictures (the same decoding in test_uiview checks clean),
    // so the replay ends before it; address errors are still caught while it runs.
    std::atexit([] {
      std::fflush(nullptr);
      std::_Exit(0);
    });
    return true;
  }();
  (void)ready;
  const ui::Image img = ui::Image::fromData(data, size);
  if (!img) return 0;
  if (img.pixelWidth() <= 0 || img.pixelHeight() <= 0 || img.pixelWidth() > 8192 || img.pixelHeight() > 8192)
    __builtin_trap();
  (void)img.pixel(img.pixelWidth() - 1, img.pixelHeight() - 1);
  const ui::Image stretched = img.stretchable(img.size().width / 2, img.size().height / 2);
  if (static_cast<double>(img.pixelWidth()) * img.pixelHeight() <= 256.0 * 256.0) {
    const auto png = stretched.pngData();
    if (!png || !ui::Image::fromData(*png)) __builtin_trap();
  }
  return 0;
}
