// vexo: the client. Opens the window of the five tabs (320x480 points at 2x) in a desktop
// window, or headless with --offscreen (also when no display is present and the run has an end).
// The options are in kOptions below (vexo --help prints them).
// Exit status 0 (also when stopped by SIGINT or SIGTERM), or 1 when a job, a script step or the
// screenshot failed or a job or the script was unfinished when the run ended, 2 for bad usage, a
// home it cannot use or an engine home another program holds, 128 + the signal's number when a
// second SIGINT or SIGTERM ends it at once.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientDelegate.h"
#include "ReachabilityOverride.h"
#include "ScriptRunner.h"
#include "app/data/AppSettings.h"
#include "media/HashNameDecoder.h"
#include "media/downloader/HttpUrl.h"
#include "player/MoviePlayerUserPrefs.h"
#include "player/MyPlayer.h"
#include "port/PortArgText.h"
#include "port/PortFolderLock.h"
#include "port/PortLog.h"
#include "screens/ScreenFactories.h"
#include "screens/settings/SettingsServices.h"
#include "ui/DispatchQueue.h"
#include "ui/Paths.h"
#include "ui/RunLoop.h"
#include "ui/UserDefaults.h"
#include "ui/view/Application.h"
#include "ui/view/EventInjector.h"

namespace {

// How long the exit waits for background jobs queued after the termination's own wait.
constexpr double kLastJobsWaitSeconds = 10;

// One row per option, in the order --help lists them; the parser below handles each name.
struct OptionHelp {
  const char* name;
  const char* value;  // the value's placeholder, or "" for a switch
  const char* text;   // lines after the first start with '\n'
};
constexpr OptionHelp kOptions[] = {
    {"--offscreen", "", "run headless (no window); also the case without a display when the run has an end"},
    {"--set", "KEY=VALUE",
     "a default for this run (e.g. VexoCatalogueHost=127.0.0.1:8090), under any stored value of\n"
     "the key; never written (repeatable). VexoReachability=wifi|wwan|none: the network status the\n"
     "client reads, whatever the host's interfaces say"},
    {"--catalogue", "", "load the hot films' list from the catalogue host and print it"},
    {"--fetch", "LINK", "fetch a vxfilm:// film through the engine and read it back through the player's input"},
    {"--download", "LINK",
     "queue an offline download (a vxfilm:// or an HTTP link; repeatable) and run the queue\n"
     "through the application's download scheduler"},
    {"--screenshot", "PATH", "save the screen as a PNG when the run ends (the settled screen, after the launch)"},
    {"--quit-after", "SECONDS", "end the run after SECONDS at the latest (the jobs above end it once they end)"},
    {"--still", "",
     "a frozen clock: the launch animation plays to its end at once, the screenshot is taken and\n"
     "the run ends (the same picture on every run)"},
    {"--script", "FILE",
     "run the steps of FILE against the client on a frozen clock, then quit (the language is\n"
     "described after the options)"},
    {"-v, --verbose", "", "the system's diagnostic messages on standard error (repeat for more)"},
    {"-h, --help", "", "this text"},
};

// The settings --set may give: the application core's, the player's and the client's own.
using Settings = app::AppSettings;
constexpr const char* kSettingKeys[] = {
    Settings::kCatalogueHostKey,
    Settings::kSearchHostKey,
    Settings::kImageHostKey,
    Settings::kUserHostKey,
    Settings::kRecommendHostKey,
    Settings::kCookieDomainKey,
    Settings::kReachabilityHostKey,
    Settings::kStorePageKey,
    Settings::kUsageAppKeyKey,
    Settings::kFeedTimeoutKey,
    Settings::kVersionCheckTimeoutKey,
    Settings::kDatabaseBusyTimeoutKey,
    Settings::kQueryServerKey,
    Settings::kRegServerKey,
    Settings::kStunServerKey,
    Settings::kStatServerKey,
    Settings::kAccountHostKey,
    Settings::kFeedbackHostKey,
    Settings::kAccountClientIdKey,
    Settings::kAppStoreHostKey,
    Settings::kStoreIdKey,
    Settings::kContactEmailKey,
    Settings::kContactQQGroupKey,
    Settings::kStreamEncryptionKey,
    screens::settings::SettingsServices::kReviewURLKey,
    kLocalHttpServerKey,
    vexo::ReachabilityOverride::kSettingKey,
    kScalingModeKey,
    kControlStyleKey,
    kBackgroundColorKey,
    kRepeatModeKey,
    kUseApplicationAudioSessionKey,
    kMovieBackgroundImageKey,
};

bool knownSetting(const std::string& key) {
  return std::find(std::begin(kSettingKeys), std::end(kSettingKeys), key) != std::end(kSettingKeys);
}

// A film link names a hash, a size and a name; --download takes an http:// URL too.
bool isFilmLink(const std::string& text) {
  if (text.rfind("vxfilm://", 0) != 0) return false;
  std::string hash, name;
  unsigned long long size = 0;
  HashNameDecoder(text.c_str(), hash, name, size);
  return IsFilmHashText(hash) && size > 0 && !name.empty();
}

bool isHttpUrl(const std::string& text) {
  downloader::url_parts parts;
  return text.size() > 7 && strncasecmp(text.c_str(), "http://", 7) == 0 && downloader::url_parse(text, parts) &&
         parts.proto == 2 && !parts.host.empty();
}

void usage(FILE* f) {
  std::fprintf(
      f, "Usage: vexo [OPTION]...\nThe vexo client: the window of the five tabs, and the jobs below.\nOptions:\n");
  for (const OptionHelp& o : kOptions) {
    std::string head = std::string(o.name) + (*o.value ? " " : "") + o.value;
    std::string text = o.text;
    for (size_t nl; (nl = text.find('\n')) != std::string::npos;) {
      std::fprintf(f, "  %-24s %s\n", head.c_str(), text.substr(0, nl).c_str());
      head.clear();
      text.erase(0, nl + 1);
    }
    std::fprintf(f, "  %-24s %s\n", head.c_str(), text.c_str());
  }
  const char* const settingsHead = "Settings --set takes:";
  std::fprintf(f, "%s", settingsHead);
  size_t column = std::strlen(settingsHead);
  for (const char* key : kSettingKeys) {
    const size_t width = std::strlen(key) + 1;
    if (column + width > 100) {
      std::fprintf(f, "\n ");
      column = 1;
    }
    std::fprintf(f, " %s", key);
    column += width;
  }
  std::fprintf(f,
               "\nA run with a job (--catalogue, --fetch, --download) ends when its jobs have ended.\n"
               "Without a display ($DISPLAY and $WAYLAND_DISPLAY unset) vexo runs headless when the run has\n"
               "an end (a job, --script, --still or --quit-after) or --offscreen is given; otherwise there is\n"
               "nothing to show and it stops with status 2.\n"
               "SIGINT and SIGTERM end the run as a quit does (a download paused and noted for the next\n"
               "launch, the films' progress kept); a second signal ends it at once.\n"
               "Exit status: 0 done, or stopped by a signal; 1 a job or a script step failed, the screenshot\n"
               "could not be saved, or a job (unless a signal stopped it) or the script was unfinished when\n"
               "the run ended; 2 bad usage, a home folder it cannot use, or the engine's folders in use by\n"
               "another program (vexo-peer, another vexo); 130 or 143 a second SIGINT or SIGTERM ended it\n"
               "at once.\n");
  std::fprintf(f, "\n%s", vexo::ScriptRunner::helpText());
}

// An option that needs a value and is last on the line.
bool takesValue(const std::string& a) {
  for (const OptionHelp& o : kOptions)
    if (*o.value && a == o.name) return true;
  return false;
}

// SIGINT and SIGTERM: the handler writes the signal's number into a pipe, and one thread that
// reads the pipe hands the quit to the main loop, so the run ends as a quit from the window does,
// through the application's termination. A second signal while that runs ends the process at
// once. (A handler rather than signals blocked in every thread: programs the client starts, a
// sound player, would inherit the blocked signals; a handler goes back to the default in them.)
int gStopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int sig) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(sig);
  const ssize_t n = write(gStopPipe[1], &number, 1);
  (void)n;
  errno = saved;
}

// The signal's number from the pipe, 0 when the pipe failed.
int readStopSignal() {
  unsigned char number = 0;
  for (;;) {
    const ssize_t n = read(gStopPipe[0], &number, 1);
    if (n == 1) return number;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

// Returns once the thread runs: a run that ends at once (a usage error) must not exit while the
// detached thread is still being set up.
void startStopSignalThread(std::shared_ptr<std::atomic<vexo::ClientDelegate*>> target) {
  if (pipe2(gStopPipe, O_CLOEXEC) != 0) return;  // the signals keep their default action
  std::mutex mx;
  std::condition_variable cv;
  bool running = false;
  std::thread([target, &mx, &cv, &running]() {
    {
      std::lock_guard<std::mutex> g(mx);
      running = true;
      cv.notify_one();
    }
    if (readStopSignal() == 0) return;
    // The main loop takes the block when it runs (also when the signal came before it started).
    ui::RunLoop::post([target] {
      if (vexo::ClientDelegate* d = target->load()) d->stopBySignal();
      ui::Application::shared().terminate();
    });
    const int sig = readStopSignal();
    if (sig == 0) return;
    std::fprintf(stderr, "vexo: a second %s: ending at once\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
    std::_Exit(128 + sig);
  }).detach();
  {
    std::unique_lock<std::mutex> lk(mx);
    cv.wait(lk, [&] { return running; });
  }
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Room the launch's first writes take in the home (the settings and record databases, the hash
// library, the engine's configuration), with room to spare: a fresh home held 176 KB after its
// launch.
constexpr off_t kFirstWritesBytes = 1 << 20;

// Why the client cannot keep its data in its home: empty when every folder it writes is there
// (made where missing, owner-only) and takes a new file of kFirstWritesBytes. A home that is a
// file, lies under one, cannot be written or is full would otherwise launch and fail at every
// save.
std::string homeProblem() {
  const std::string home = ui::Paths::home();
  std::string tmp = ui::Paths::tmp();
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  // A folder as the reason names it: the home is "it", its own folders by their names inside it.
  auto name = [&home](const std::string& path) {
    if (path == home) return std::string("it");
    if (path.size() > home.size() && path.compare(0, home.size() + 1, home + "/") == 0)
      return ArgText(path.substr(home.size() + 1));
    return ArgText(path);
  };
  const std::string folders[] = {home,
                                 ui::Paths::documents(),
                                 ui::Paths::documents() + "/config",
                                 ui::Paths::library(),
                                 ui::Paths::caches(),
                                 ui::Paths::preferences(),
                                 tmp};
  for (const std::string& folder : folders) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
      const std::string part = folder.substr(0, end);
      struct stat st {};
      if (::stat(part.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return name(part) + " is not a folder";
      } else if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + name(part) + ": " + std::strerror(errno);
      }
      if (end == std::string::npos) break;
    }
    std::string probe = folder + "/.vexo-write-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return "cannot write in " + name(folder) + ": " + std::strerror(errno);
    // A full volume still makes empty files: room is asked for what the launch writes first.
    const int err = ::posix_fallocate(fd, 0, kFirstWritesBytes);
    ::close(fd);
    ::unlink(probe.c_str());
    if (err == ENOSPC || err == EDQUOT)
      return "its volume is full: " + name(folder) + " has no room for the " + std::to_string(kFirstWritesBytes) +
             " bytes the launch writes first (" + std::strerror(err) + ")";
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL)
      return "cannot write in " + name(folder) + ": " + std::strerror(err);
  }
  return std::string();
}

// The engine's folders of this home (its configuration and its film cache), held for the run:
// a second engine on them (vexo-peer, another vexo) would write the same records and films.
// False with a message naming the program that holds one.
bool lockEngineFolders(CPortFolderLock& lock) {
  const std::pair<const char*, std::string> folders[] = {{"configuration", ui::Paths::documents() + "/config"},
                                                         {"cache", ui::Paths::caches()}};
  for (const auto& [what, path] : folders) {
    // A folder that cannot be made is the launch's to report.
    if (!ui::Paths::createFolder(path)) continue;
    std::string holder;
    if (!lock.Take(path, holder)) {
      std::fprintf(stderr,
                   "vexo: the engine's %s folder %s is in use by %s; stop it first, or give one of them "
                   "another home (VEXO_HOME)\n",
                   what, path.c_str(), holder.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer or a player that closes its end of a socket or pipe is an error on that write, never
  // the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto stopTarget = std::make_shared<std::atomic<vexo::ClientDelegate*>>(nullptr);
  startStopSignalThread(stopTarget);
  vexo::ClientOptions o;
  std::string scriptPath;
  ui::Dictionary settings;
  std::vector<char*> qtArgs{argv[0]};
  int verbosity = 0;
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
        std::fprintf(stderr, "vexo: --set needs KEY=VALUE, not %s\n", ArgText(kv).c_str());
        return 2;
      }
      if (!knownSetting(kv.substr(0, eq))) {
        std::fprintf(stderr, "vexo: unknown setting %s (vexo --help lists the settings)\n",
                     ArgText(kv.substr(0, eq)).c_str());
        return 2;
      }
      settings.set(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--catalogue") {
      o.catalogue = true;
    } else if (a == "--fetch" && hasValue) {
      o.fetchLink = argv[++i];
      if (!isFilmLink(o.fetchLink)) {
        std::fprintf(stderr, "vexo: --fetch needs a film link 'vxfilm://hashid=HASH|size=BYTES|name=NAME', not %s\n",
                     ArgText(o.fetchLink).c_str());
        return 2;
      }
    } else if (a == "--download" && hasValue) {
      o.downloads.push_back(argv[++i]);
      if (!isFilmLink(o.downloads.back()) && !isHttpUrl(o.downloads.back())) {
        std::fprintf(stderr, "vexo: --download needs a vxfilm:// film link or an http:// URL, not %s\n",
                     ArgText(o.downloads.back()).c_str());
        return 2;
      }
    } else if (a == "--screenshot" && hasValue) {
      o.screenshot = argv[++i];
      // Said now, not after the whole run: a file name (not a folder) that can be written, in a
      // folder that is there.
      if (o.screenshot.empty()) {
        std::fprintf(stderr, "vexo: --screenshot needs the name of a PNG file to write, not ''\n");
        return 2;
      }
      struct stat st {};
      const bool exists = ::stat(o.screenshot.c_str(), &st) == 0;
      if ((exists && S_ISDIR(st.st_mode)) || o.screenshot.back() == '/') {
        std::fprintf(stderr, "vexo: --screenshot: %s names a folder; give the name of a PNG file to write\n",
                     ArgText(o.screenshot).c_str());
        return 2;
      }
      const size_t slash = o.screenshot.find_last_of('/');
      const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : o.screenshot.substr(0, slash);
      if (access(exists ? o.screenshot.c_str() : folder.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "vexo: --screenshot: cannot write %s: %s\n", ArgText(o.screenshot).c_str(),
                     std::strerror(errno));
        return 2;
      }
    } else if (a == "--quit-after" && hasValue) {
      char* end = nullptr;
      const char* text = argv[++i];
      o.quitAfter = std::strtod(text, &end);
      // inf, infinity and 1e999 read as numbers but are no time to wait; 0 ends the run once it
      // has launched.
      if (end == text || *end || !std::isfinite(o.quitAfter) || !(o.quitAfter >= 0)) {
        std::fprintf(stderr, "vexo: --quit-after needs a number of seconds, 0 or more, not %s\n",
                     ArgText(text).c_str());
        return 2;
      }
    } else if (a == "--still") {
      o.still = true;
    } else if (a == "--script" && hasValue) {
      scriptPath = argv[++i];
    } else if (a == "-v" || a == "--verbose") {
      ++verbosity;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (takesValue(a)) {
      std::fprintf(stderr, "vexo: %s needs a value (vexo --help lists the options)\n", a.c_str());
      return 2;
    } else {
      std::fprintf(stderr, "vexo: unknown %s %s (vexo --help lists the options)\n",
                   !a.empty() && a[0] == '-' ? "option" : "argument", ArgText(a).c_str());
      return 2;
    }
  }
  port::SetCommandLogLevel(verbosity);
  std::shared_ptr<vexo::ScriptRunner> script;
  if (!scriptPath.empty() && !(script = vexo::ScriptRunner::load(scriptPath))) return 2;
  // Before anything reads or writes there (the settings, the engine, the databases).
  if (const std::string problem = homeProblem(); !problem.empty()) {
    std::fprintf(
        stderr, "vexo: cannot use the home folder %s (%s): %s\n", ArgText(ui::Paths::home()).c_str(),
        std::getenv("VEXO_HOME") && *std::getenv("VEXO_HOME") ? "VEXO_HOME" : "the default; VEXO_HOME names another",
        problem.c_str());
    return 2;
  }
  if (o.still || script) {
    ui::EventInjector::freezeClock();
    ui::Application::shared().setStatusBarClock([] { return std::string("12:00"); });
  }
  // Command-line settings replace the built-in defaults for this run; stored values still win.
  if (!settings.empty()) ui::UserDefaults::standard().registerDefaults(settings);
  if (!vexo::ReachabilityOverride::applySetting()) return 2;
  screens::ScreenFactories::registerAll();
  // Something ends the run (read before the options move into the delegate).
  const bool runHasEnd =
      o.still || script || o.quitAfter >= 0 || o.catalogue || !o.fetchLink.empty() || !o.downloads.empty();
  auto delegate = std::make_shared<vexo::ClientDelegate>(std::move(o));
  int qtArgc = static_cast<int>(qtArgs.size());
  qtArgs.push_back(nullptr);
  if (qtArgc == 1 && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    // Headless, a run that nothing ends would show nothing to anyone, for ever.
    if (!runHasEnd) {
      std::fprintf(stderr,
                   "vexo: no display ($DISPLAY and $WAYLAND_DISPLAY are unset), so there is nothing to show; "
                   "run it on a desktop, or headless with --offscreen and --screenshot FILE or --quit-after SECONDS, "
                   "--script FILE or a job (vexo --help)\n");
      return 2;
    }
    port::Logf(port::kLogInfo, "vexo: no display ($DISPLAY and $WAYLAND_DISPLAY are unset): running headless\n");
  }
  CPortFolderLock folders("vexo");
  if (!lockEngineFolders(folders)) return 2;
  stopTarget->store(delegate.get());
  if (script) script->startAfterLaunch();
  ui::Application::main(qtArgc, qtArgs.data(), delegate);
  stopTarget->store(nullptr);
  // Jobs queued by the main loop's last turns after the termination (a poster's decoding, a
  // reply's file write) run to their end before the process's statics and Qt's go.
  if (!ui::DispatchQueue::waitForIdle(kLastJobsWaitSeconds))
    std::fprintf(stderr, "vexo: background jobs still run at the exit after %.0f s\n", kLastJobsWaitSeconds);
  if (script) script->runEnded();
  return std::max(delegate->exitStatus(), script ? script->exitStatus() : 0);
}
