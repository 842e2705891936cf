#include "app/shell/TabBadge.h"

#include <mutex>

#include "ui/DispatchQueue.h"
#include "ui/RunLoop.h"

namespace app {

namespace {
std::mutex gMutex;
std::shared_ptr<TabBadgePresenter> gPresenter;
std::string gValue;
}  // namespace

void TabBadge::showBadgeValue(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(gMutex);
    gValue = text;
  }
  const auto present = [text] {
    std::shared_ptr<TabBadgePresenter> p;
    {
      std::lock_guard<std::mutex> g(gMutex);
      p = gPresenter;
    }
    if (p) p->setBadgeValue(kMyVideosTab, text);
  };
  // On the main thread the tab item and the drawn badge take the figure before this returns, so
  // that no reader (the completion's "shown minus one", the next screen) meets an older copy.
  if (ui::RunLoop::isMainThread()) {
    present();
  } else {
    ui::dispatchMainAsync(present);
  }
}

std::string TabBadge::badgeValue() {
  std::lock_guard<std::mutex> g(gMutex);
  return gValue;
}

void TabBadge::setPresenter(std::shared_ptr<TabBadgePresenter> presenter) {
  std::lock_guard<std::mutex> g(gMutex);
  gPresenter = std::move(presenter);
}

}  // namespace app
