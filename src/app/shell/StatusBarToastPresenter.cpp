#include "app/shell/StatusBarToastPresenter.h"

#include <algorithm>
#include <cmath>

#include "app/toolbox/ViewHelpers.h"
#include "ui/view/Application.h"
#include "ui/view/Font.h"
#include "ui/view/Screen.h"
#include "ui/view/Window.h"

namespace app {

namespace {

// The turn that stands a view of the portrait window upright on the screen as the phone is held.
double uprightAngle() {
  switch (ui::Application::shared().statusBarOrientation()) {
    case ui::InterfaceOrientation::LandscapeRight: return M_PI / 2;
    case ui::InterfaceOrientation::LandscapeLeft: return -M_PI / 2;
    case ui::InterfaceOrientation::PortraitUpsideDown: return M_PI;
    case ui::InterfaceOrientation::Portrait: break;
  }
  return 0;
}

// Puts the label at f, a frame on the screen as the phone is held now, upright there.
void place(ui::Label& label, const ToastFrame& f) {
  const double angle = uprightAngle();
  label.setTransform(angle == 0 ? ui::AffineTransform::identity() : ui::AffineTransform::rotation(angle));
  label.setBounds(ui::Rect(0, 0, f.width, f.height));
  label.setCenter(ui::Screen::main().fromShown({f.x + f.width / 2, f.y + f.height / 2}));
}

}  // namespace

double StatusBarToastPresenter::statusBarHeight() {
  ui::Application& a = ui::Application::shared();
  // The bar's thickness, also while it runs down the side of the screen held in landscape.
  const ui::Rect f = a.statusBarFrame();
  return a.isStatusBarHidden() ? 0 : std::min(f.width(), f.height());
}

double StatusBarToastPresenter::keyWindowWidth() {
  // The window covers the screen; across it as the phone is held.
  ui::Window* w = ui::Application::shared().keyWindow();
  const ui::Rect f = w ? w->frame() : ui::Screen::main().bounds();
  return std::fabs(std::sin(uprightAngle())) > 0.5 ? f.height() : f.width();
}

int StatusBarToastPresenter::addLabel(const std::string& text, const ToastFrame& f, const ToastStyle& style) {
  auto label = ui::View::make<ui::Label>(ui::Rect(f.x, f.y, f.width, f.height));
  place(*label, f);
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
  labels_[++next_] = Shown{label, f};
  return next_;
}

void StatusBarToastPresenter::animateHeight(int handle, double height, double seconds, std::function<void()> done) {
  const auto it = labels_.find(handle);
  if (it == labels_.end()) {
    if (done) done();
    return;
  }
  // The top edge stays where it is on the screen as held; the label grows or shrinks below it.
  it->second.frame.height = height;
  auto label = it->second.label;
  const ToastFrame frame = it->second.frame;
  ui::View::animate(
      seconds, [label, frame] { place(*label, frame); },
      [done = std::move(done)](bool) {
        if (done) done();
      });
}

void StatusBarToastPresenter::removeLabel(int handle) {
  const auto it = labels_.find(handle);
  if (it == labels_.end()) return;
  it->second.label->removeFromSuperview();
  labels_.erase(it);
}

std::shared_ptr<ui::Label> StatusBarToastPresenter::label(int handle) const {
  const auto it = labels_.find(handle);
  return it == labels_.end() ? nullptr : it->second.label;
}

}  // namespace app
