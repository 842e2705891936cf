// The window alerts and action sheets show in: above every other, dimming what lies below and
// taking all touches while it shows; closed at once or after a short animation.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "ui/view/Window.h"

namespace ui {

std::shared_ptr<Window> openModalWindow(const ViewPtr& panel, double level, double dimAlpha);
// Takes panel and window away, after `animation` has run over seconds (at once for 0), then
// runs after.
void closeModalWindow(const std::shared_ptr<Window>& window, const ViewPtr& panel, double seconds,
                      std::function<void()> animation, std::function<void()> after);

// The panels of one kind on screen, oldest first: each keeps itself alive here while it shows.
template <class T>
class ModalList {
 public:
  static std::vector<std::shared_ptr<T>>& all() {
    static auto* v = new std::vector<std::shared_ptr<T>>();
    return *v;
  }
  static void add(const std::shared_ptr<T>& p) { all().push_back(p); }
  static void remove(const std::shared_ptr<T>& p) {
    auto& v = all();
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
  }
  static size_t count() { return all().size(); }
};

}  // namespace ui
