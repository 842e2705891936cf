/*
 * Runs each toast as a chain of callbacks on the main thread: add a flat label, grow it to the
 * status bar's height, hold, shrink, remove. The presenter sits behind a mutex, and a log-only one
 * is made on first use if none is set.
 */
#include "app/shell/StatusBarToast.h"

#include <cstdio>
#include <mutex>

#include "ui/DispatchQueue.h"

namespace app {

namespace {

class LogPresenter : public ToastPresenter {
 public:
  double statusBarHeight() override { return 20; }
  double keyWindowWidth() override { return 320; }
  int addLabel(const std::string& text, const ToastFrame&, const ToastStyle&) override {
    std::fprintf(stderr, "status: %s\n", text.c_str());
    return ++next_;
  }
  void animateHeight(int, double, double, std::function<void()> done) override { done(); }
  void removeLabel(int) override {}

 private:
  int next_ = 0;
};

std::mutex gMutex;
std::shared_ptr<ToastPresenter> gPresenter;

std::shared_ptr<ToastPresenter> presenter() {
  std::lock_guard<std::mutex> g(gMutex);
  if (!gPresenter) gPresenter = std::make_shared<LogPresenter>();
  return gPresenter;
}

void showOnMain(const std::string& text) {
  auto p = presenter();
  const double bar = p->statusBarHeight();
  // Height starts at 0: with a 20-point bar the label sits at y = 64 and grows to cover 64 to 84.
  const ToastFrame frame{0, bar + StatusBarToast::kNavigationBarHeight, p->keyWindowWidth(), 0};
  const int label = p->addLabel(text, frame, StatusBarToast::style());
  // The callbacks hold p, so the handle goes back to the presenter that issued it, even if
  // setPresenter swaps in another during the toast.
  p->animateHeight(label, bar, StatusBarToast::kAnimationSeconds, [p, label] {
    ui::dispatchMainAfter(StatusBarToast::kHoldSeconds, [p, label] {
      p->animateHeight(label, 0, StatusBarToast::kAnimationSeconds, [p, label] { p->removeLabel(label); });
    });
  });
}

}  // namespace

ToastStyle StatusBarToast::style() {
  ToastStyle s;
  s.background = Palette::colorWithRed(57, 57, 57);
  s.textColor = Palette::colorForViewBackground();
  return s;
}

void StatusBarToast::statusBarOverlayInfoShow(const std::string& text) {
  ui::dispatchMainAsync([text] { showOnMain(text); });
}

void StatusBarToast::setPresenter(std::shared_ptr<ToastPresenter> p) {
  std::lock_guard<std::mutex> g(gMutex);
  gPresenter = std::move(p);
}

}  // namespace app
