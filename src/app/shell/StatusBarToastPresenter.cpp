#include "app/shell/StatusBarToastPresenter.h"

#include <algorithm>

#include "app/toolbox/ViewHelpers.h"
#include "ui/view/Application.h"
#include "ui/view/Font.h"
#include "ui/view/Screen.h"
#include "ui/view/Window.h"

namespace app {

double StatusBarToastPresenter::statusBarHeight() {
  ui::Application& a = ui::Application::shared();
  // The bar's thickness, also while it runs down the side of the screen held in landscape.
  const ui::Rect f = a.statusBarFrame();
  return a.isStatusBarHidden() ? 0 : std::min(f.width(), f.height());
}

double StatusBarToastPresenter::keyWindowWidth() {
  ui::Window* w = ui::Application::shared().keyWindow();
  return w ? w->frame().width() : ui::Screen::main().bounds().width();
}

int StatusBarToastPresenter::addLabel(const std::string& text, const ToastFrame& f, const ToastStyle& style) {
  auto label = ui::View::make<ui::Label>(ui::Rect(f.x, f.y, f.width, f.height));
  label->setIdentifier("statusbar.toast");
  label->setText(text);
  label->setFont(ui::Font::named(style.fontName, style.fontSize));
  label->setTextAlignment(style.centred ? ui::TextAlignment::Center : ui::TextAlignment::Left);
  label->setBackgroundColor(ViewHelpers::uiColor(style.background));
  label->setTextColor(ViewHelpers::uiColor(style.textColor));
  label->setAlpha(style.alpha);
  label->setCornerRadius(style.cornerRadius);
  label->setClipsToBounds(style.clipsToBounds);
  if (ui::Window* w = ui::Application::shared().keyWindow()) w->addSubview(label);
  labels_[++next_] = label;
  return next_;
}

void StatusBarToastPresenter::animateHeight(int handle, double height, double seconds, std::function<void()> done) {
  auto label = this->label(handle);
  if (!label) {
    if (done) done();
    return;
  }
  ui::View::animate(
      seconds,
      [label, height] {
        const ui::Rect f = label->frame();
        label->setFrame(ui::Rect(f.x(), f.y(), f.width(), height));
      },
      [done = std::move(done)](bool) {
        if (done) done();
      });
}

void StatusBarToastPresenter::removeLabel(int handle) {
  const auto it = labels_.find(handle);
  if (it == labels_.end()) return;
  it->second->removeFromSuperview();
  labels_.erase(it);
}

std::shared_ptr<ui::Label> StatusBarToastPresenter::label(int handle) const {
  const auto it = labels_.find(handle);
  return it == labels_.end() ? nullptr : it->second;
}

}  // namespace app
