// The tab items' extra pictures: the selected image the custom tab bar shows ("orange", the one
// in use), kept as the item's selected image. The spring and night pictures are not used.
#pragma once

#include "ui/view/Image.h"
#include "ui/view/ViewController.h"

namespace app {

class TabBarItemAdditions {
 public:
  TabBarItemAdditions() = delete;
  static void setSelectedOrangeImg(ui::TabBarItem& item, const ui::Image& image) { item.setSelectedImage(image); }
  static const ui::Image& selectedOrangeImg(const ui::TabBarItem& item) { return item.selectedImage(); }
};

}  // namespace app
