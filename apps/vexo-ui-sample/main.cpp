// vexo-ui-sample: the view layer's sample client. Runs in a desktop window (or headless with
// --headless); --scene table|pushed|alert|settings scripts it into that scene with a frozen
// clock, --dump prints the view trees of the windows, --screenshot PATH saves the screen as a
// PNG and exits; --exit-after SECONDS quits a normal run after that long.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SampleScreens.h"
#include "ui/RunLoop.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"
#include "ui/view/Screen.h"
#include "ui/view/Window.h"

namespace {

struct Options {
  bool dump = false;
  std::string scene;
  std::string screenshot;
  double exitAfter = 0;
};

class SampleDelegate : public ui::ApplicationDelegate {
 public:
  explicit SampleDelegate(Options o) : options_(std::move(o)) {}

  bool didFinishLaunching(ui::Application& app, const ui::Value&) override {
    app.setStatusBarStyle(ui::StatusBarStyle::BlackOpaque);
    window_ = std::make_shared<ui::Window>();
    window_->setBackgroundColor(ui::Color::black());
    window_->setRootViewController(sample::makeShell());
    window_->makeKeyAndVisible();
    if (!options_.screenshot.empty() || !options_.scene.empty()) {
      ui::RunLoop::post([this] { script(); });
    } else if (options_.exitAfter > 0) {
      ui::RunLoop::postAfter(options_.exitAfter, [] { ui::Application::shared().terminate(); });
    }
    return true;
  }

 private:
  using EI = ui::EventInjector;

  void script() {
    EI::advance(0.5);
    const std::string& s = options_.scene;
    if (s == "pushed" || s == "alert") {
      EI::tap({160, 64 + 56 * 2 + 28});  // the third episode
      EI::advance(0.6);
    }
    if (s == "alert") {
      EI::tap({160, 64 + 119});  // its play button
      EI::advance(0.5);
    }
    if (s == "settings") {
      EI::tap({64 * 4 + 32, 455});
      EI::advance(0.5);
    }
    if (options_.dump) {
      for (ui::Window* w : ui::Application::shared().windows()) std::fputs(w->dumpTree().c_str(), stdout);
    }
    int status = 0;
    if (!options_.screenshot.empty() && !ui::Screen::main().writeSnapshotPNG(options_.screenshot)) {
      std::fprintf(stderr, "vexo-ui-sample: cannot write %s\n", options_.screenshot.c_str());
      status = 1;
    }
    if (!options_.screenshot.empty()) {
      std::fflush(nullptr);
      std::_Exit(status);  // nothing else to do: the scene is saved
    }
  }

  Options options_;
  std::shared_ptr<ui::Window> window_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scene" && i + 1 < argc) o.scene = argv[++i];
    else if (a == "--screenshot" && i + 1 < argc) o.screenshot = argv[++i];
    else if (a == "--exit-after" && i + 1 < argc) o.exitAfter = std::atof(argv[++i]);
    else if (a == "--headless") continue;
    else if (a == "--dump") o.dump = true;
    else {
      std::fprintf(stderr,
                   "usage: vexo-ui-sample [--headless] [--scene table|pushed|alert|settings] [--screenshot PATH] "
                   "[--dump] [--exit-after SECONDS]\n");
      return 2;
    }
  }
  if (!o.screenshot.empty() || !o.scene.empty()) {
    // A scripted scene is the same on every run: a still clock and a fixed status-bar time.
    ui::EventInjector::freezeClock();
    ui::Application::shared().setStatusBarClock([] { return std::string("12:00"); });
  }
  return ui::Application::main(argc, argv, std::make_shared<SampleDelegate>(std::move(o)));
}
