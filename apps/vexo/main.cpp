// vexo: the client. Opens the window of the five tabs (320x480 points at 2x) in a desktop
// window, or headless with --offscreen (also when no display is present).
//   --set KEY=VALUE   a default for this run (e.g. VexoCatalogueHost=127.0.0.1:8090), under any
//                     stored value of the key; never written (VexoReachability=wifi|wwan|none:
//                     the network status the client reads, whatever the host's interfaces say)
//   --catalogue       loads the hot films' list from the catalogue host and prints it
//   --fetch LINK      fetches a vxfilm:// film through the engine and reads it back through the
//                     player's input
//   --download LINK   queues an offline download (a vxfilm:// or an HTTP link; repeatable) and
//                     runs the queue through the application's download scheduler
//   --screenshot PATH saves the screen as a PNG when the run ends
//   --quit-after S    ends the run after S seconds, or earlier once the jobs above are done
//   --still           a frozen clock: the launch animation plays to its end at once, the
//                     screenshot is taken and the run ends (the same picture on every run)
//   --script FILE     runs the steps of FILE against the client on a frozen clock, then quits (the
//                     language: ScriptRunner.h and --help)
// Exit status 0, or 1 when a job failed or was unfinished when the run ended, 2 for bad usage.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClientDelegate.h"
#include "PlaceholderScreen.h"
#include "ReachabilityOverride.h"
#include "ScriptRunner.h"
#include "screens/ScreenFactories.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: vexo [--offscreen] [--set KEY=VALUE]... [--catalogue] [--fetch LINK] [--download LINK]...\n"
               "            [--screenshot PATH] [--quit-after SECONDS] [--still] [--script FILE]\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A peer or a player that closes its end of a socket or pipe is an error on that write, never
  // the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  vexo::ClientOptions o;
  std::string scriptPath;
  ui::Dictionary settings;
  std::vector<char*> qtArgs{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--offscreen" || a == "--headless") {
      static char headless[] = "--headless";
      qtArgs.push_back(headless);
    } else if (a == "--set" && hasValue) {
      const std::string kv = argv[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "vexo: --set needs KEY=VALUE, not %s\n", kv.c_str());
        return 2;
      }
      settings.set(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--catalogue") {
      o.catalogue = true;
    } else if (a == "--fetch" && hasValue) {
      o.fetchLink = argv[++i];
    } else if (a == "--download" && hasValue) {
      o.downloads.push_back(argv[++i]);
    } else if (a == "--screenshot" && hasValue) {
      o.screenshot = argv[++i];
    } else if (a == "--quit-after" && hasValue) {
      char* end = nullptr;
      o.quitAfter = std::strtod(argv[++i], &end);
      if (*end || !(o.quitAfter > 0)) {
        std::fprintf(stderr, "vexo: --quit-after needs a positive number of seconds\n");
        return 2;
      }
    } else if (a == "--still") {
      o.still = true;
    } else if (a == "--script" && hasValue) {
      scriptPath = argv[++i];
    } else {
      usage();
      const bool help = a == "--help" || a == "-h";
      if (help) std::fprintf(stderr, "\n%s", vexo::ScriptRunner::helpText());
      return help ? 0 : 2;
    }
  }
  std::shared_ptr<vexo::ScriptRunner> script;
  if (!scriptPath.empty() && !(script = vexo::ScriptRunner::load(scriptPath))) return 2;
  if (o.still || script) {
    ui::EventInjector::freezeClock();
    ui::Application::shared().setStatusBarClock([] { return std::string("12:00"); });
  }
  // Command-line settings replace the built-in defaults for this run; stored values still win.
  if (!settings.empty()) ui::UserDefaults::standard().registerDefaults(settings);
  if (!vexo::ReachabilityOverride::applySetting()) return 2;
  // The screens that are in first; the placeholders stand in for the others.
  screens::ScreenFactories::registerAll();
  vexo::PlaceholderScreen::registerAll();
  auto delegate = std::make_shared<vexo::ClientDelegate>(std::move(o));
  int qtArgc = static_cast<int>(qtArgs.size());
  qtArgs.push_back(nullptr);
  if (script) script->startAfterLaunch();
  ui::Application::main(qtArgc, qtArgs.data(), delegate);
  if (script) script->runEnded();
  return std::max(delegate->exitStatus(), script ? script->exitStatus() : 0);
}
