// The downloader's front end.
#include "media/downloader/DownLoad.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "media/Utilities.h"
#include "media/downloader/BlockDownloader.h"
#include "media/downloader/BlockMap.h"
#include "media/downloader/DownloadFileName.h"
#include "media/downloader/DownloaderSettings.h"
#include "media/downloader/HttpConnection.h"
#include "media/downloader/HttpUrl.h"
#include "media/downloader/OutputLock.h"
#include "port/PortLog.h"
#include "ui/Paths.h"

namespace downloader {

std::atomic<axel_state*> g_axel{nullptr};

namespace {

constexpr size_t kMaxUrl = 1024;
// Longest output path (the folder's own length included).
constexpr size_t kMaxPath = PATH_MAX - 8;

std::atomic<int> g_lastReady{-2};
std::atomic<bool> g_quiet{false};
std::mutex g_lastMessageMutex;  // the two below
std::string g_lastMessage;
DownLoadProblem g_lastProblem;

void SetLastMessage(const std::string& text) {
  std::lock_guard<std::mutex> g(g_lastMessageMutex);
  g_lastMessage = text;
}

// The problem that ends this DownLoad, and its words as the last message.
void SetProblem(const DownLoadProblem& problem, const std::string& text) {
  std::lock_guard<std::mutex> g(g_lastMessageMutex);
  g_lastProblem = problem;
  g_lastMessage = text;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = text_vformat(kMaxText, format, ap);
  va_end(ap);
  return text;
}

// Free bytes for this user on the file system that holds folder; -1 when it cannot be asked.
int64_t FreeBytes(const std::string& folder) {
  struct statvfs v;
  if (statvfs(folder.c_str(), &v) != 0) return -1;
  return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize ? v.f_frsize : v.f_bsize);
}

float GiB(int64_t bytes) { return static_cast<float>(static_cast<double>(bytes) / 1024 / 1024 / 1024); }

// Why a state file that st_read refused cannot be read.
std::string StateFileProblem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  const bool ok = fstat(fd, &st) == 0;
  const int err = errno;
  close(fd);
  if (!ok) return std::strerror(err);
  if (st.st_size < static_cast<off_t>(kStateHeader))
    return Format("it holds %lld bytes, less than its %d-byte header", static_cast<long long>(st.st_size),
                  static_cast<int>(kStateHeader));
  return Format("at %lld bytes it is larger than the state file of any download", static_cast<long long>(st.st_size));
}

// One front-end line on standard error (nothing under -q).
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  if (g_quiet.load() || !port::LogEnabled(port::kLogInfo)) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

void print_messages(axel_state& axel) {
  for (std::string& m : axel.messages) {
    while (!m.empty() && m.back() == '\n') m.pop_back();
    Say("%s\n", m.c_str());
    SetLastMessage(m);
  }
  axel.messages.clear();
}

bool IsNumber(const char* text, long& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end || errno == ERANGE || v < 0 || v > INT_MAX) return false;
  out = v;
  return true;
}

void InstallSignalHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

struct Options {
  std::vector<std::string> urls;
  std::string output;
  bool haveOutput = false;
  int verboseCount = 0;
  bool quiet = false;
};

// Parses argv over conf. -1 to go on; otherwise the result to give (usage or version printed).
int ParseOptions(int argc, const char* const* argv, conf_record& conf, Options& o) {
  struct LongOpt {
    const char* name;
    char letter;
    int arg;  // 0 none, 1 required, 2 optional
  };
  static const LongOpt kLong[] = {
      {"max-speed", 's', 1}, {"num-connections", 'n', 1}, {"output", 'o', 1},   {"search", 'S', 2},
      {"header", 'H', 1},    {"user-agent", 'U', 1},      {"no-proxy", 'N', 0}, {"quiet", 'q', 0},
      {"verbose", 'v', 0},   {"alternate", 'a', 0},       {"help", 'h', 0},     {"version", 'V', 0},
  };
  bool onlyUrls = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i] ? argv[i] : "";
    if (onlyUrls || a.size() < 2 || a[0] != '-') {
      o.urls.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyUrls = true;
      continue;
    }
    // Each option as (letter, value or none); short options may be grouped ("-qv").
    std::vector<std::pair<char, std::string>> taken;
    std::vector<bool> hasValue;
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const LongOpt* found = nullptr;
      for (const LongOpt& l : kLong)
        if (name == l.name) found = &l;
      if (!found) return print_help(), kDownLoadError;
      std::string value;
      bool have = eq != std::string::npos;
      if (have) value = a.substr(eq + 1);
      if (found->arg == 0 && have) return print_help(), kDownLoadError;
      if (found->arg == 1 && !have) {
        if (i + 1 >= argc) return print_help(), kDownLoadError;
        value = argv[++i];
        have = true;
      }
      taken.emplace_back(found->letter, value);
      hasValue.push_back(have);
    } else {
      for (size_t k = 1; k < a.size(); ++k) {
        const char c = a[k];
        const char* spec = std::strchr("s:n:o:S::NqvhVaH:U:", c);
        if (!spec || c == ':') return print_help(), kDownLoadError;
        if (spec[1] == ':' && spec[2] != ':') {
          std::string value = a.substr(k + 1);
          if (value.empty()) {
            if (i + 1 >= argc) return print_help(), kDownLoadError;
            value = argv[++i];
          }
          taken.emplace_back(c, value);
          hasValue.push_back(true);
          break;
        }
        if (spec[1] == ':') {  // optional value, attached only
          taken.emplace_back(c, a.substr(k + 1));
          hasValue.push_back(k + 1 < a.size());
          break;
        }
        taken.emplace_back(c, std::string());
        hasValue.push_back(false);
      }
    }
    for (size_t t = 0; t < taken.size(); ++t) {
      const char c = taken[t].first;
      const std::string& v = taken[t].second;
      long number = 0;
      switch (c) {
        case 's':
          if (!IsNumber(v.c_str(), number)) return print_help(), kDownLoadError;
          conf.max_speed = static_cast<int>(number);
          break;
        case 'n':
          if (!IsNumber(v.c_str(), number) || number < 1 || number > 64) return print_help(), kDownLoadError;
          conf.num_connections = static_cast<int>(number);
          break;
        case 'o':
          o.output = v;
          o.haveOutput = true;
          break;
        case 'S':
          if (hasValue[t] && !IsNumber(v.c_str(), number)) return print_help(), kDownLoadError;
          Say("Mirror search is not available.\n");
          return kDownLoadError;
        case 'H':
          if (conf.add_header_count < kMaxAddHeaders) conf.add_header[conf.add_header_count++] = v.substr(0, kMaxText);
          break;
        case 'U': conf.user_agent = v.substr(0, kMaxText); break;
        case 'N': conf.http_proxy.clear(); break;
        case 'q': o.quiet = true; break;
        case 'v': ++o.verboseCount; break;
        case 'a': conf.alternate_output = 1; break;
        case 'h': print_help(); return kDownLoadEnded;
        case 'V': print_version(); return kDownLoadEnded;
        default: return print_help(), kDownLoadError;
      }
    }
  }
  if (o.verboseCount > 0) conf.verbose = o.verboseCount;
  if (o.quiet) conf.verbose = -1;
  return -1;
}

// ownSignals: the command line's front end stops its download on SIGINT and SIGTERM; a program
// that runs the download for its own ends (the client's offline list) keeps those signals.
int DownLoadImpl(int argc, const char* const* argv, bool ownSignals) {
  starttask();
  g_firstKeepState = -1;
  release_block_map();
  // -q silences the front end's lines from the first one on.
  bool quiet = false;
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    quiet = quiet || std::strcmp(argv[i], "-q") == 0 || std::strcmp(argv[i], "--quiet") == 0;
  }
  g_quiet.store(quiet);

  conf_record conf;
  if (!conf_init(conf)) {
    Say("conf_init failed \n");
    return kDownLoadError;
  }
  Say("conf_init successed.\n");
  Options o;
  const int early = ParseOptions(argc, argv, conf, o);
  if (early >= 0) return early;
  g_quiet.store(o.quiet);
  dl_set_trace_level(conf.verbose);

  if (o.urls.empty()) {
    print_help();
    return kDownLoadError;
  }
  for (std::string& url : o.urls) {
    if (url == "-") {
      char line[kMaxUrl + 1] = {0};
      if (std::scanf("%1024[^\n]", line) != 1) {
        Say("Error when trying to read URL (Too long?).\n");
        return kDownLoadError;
      }
      url = line;
    }
    if (url.size() > kMaxUrl) {
      Say("Can't handle URLs of length over %d\n", static_cast<int>(kMaxUrl));
      return kDownLoadError;
    }
    Say("Initialzieing download %s\n", url_redact(url).c_str());
  }

  // Released after the record is closed: the close still writes the state file.
  OutputLock lock;
  std::unique_ptr<axel_state, void (*)(axel_state*)> axel(
      axel_new(conf, o.urls.size() == 1 ? 0 : static_cast<int>(o.urls.size()), o.urls), axel_close);
  g_axel.store(axel.get());
  struct Clear {
    ~Clear() { g_axel.store(nullptr); }
  } clear;
  if (axel->ready == -1) {
    print_messages(*axel);
    return kDownLoadError;
  }
  print_messages(*axel);

  // The output lives in the Caches folder whatever name a caller, an option or the URL gives.
  std::string folder = GetInputFilenameSandbox();
  if (folder.empty()) folder = Utilities::changeFilePathToSandbox();
  ui::Paths::createFolder(folder);
  // A name that reduces to nothing usable falls back to the URL's.
  std::string name = axel->filename;
  if (o.haveOutput && !o.output.empty() && o.output.back() != '/') name = safe_base_name(o.output, name);
  const std::string chosen = GetChosenFileName();
  // An offline item's name follows the rule the my-videos lists find its files by.
  if (!chosen.empty()) name = HttpDownloadFileName(chosen, o.urls.front());
  const std::string path = folder + "/" + name;
  if (path.size() > kMaxPath) {
    Say("Filename too long!\n");
    return kDownLoadError;
  }
  axel->filename = path;
  Say("axel->filename = %s \n", path.c_str());
  // One download at a time into one output: a second one would write its own blocks over the
  // first one's, and both would end complete.
  DownLoadProblem problem;
  problem.path = path;
  problem.folder = folder;
  problem.size = axel->connections[0].size_known ? axel->size : -1;
  switch (lock.Take(path)) {
    case OutputLock::kTaken: break;
    case OutputLock::kHeld: {
      problem.kind = DownLoadProblem::kOutputBusy;
      problem.holder = lock.holder();
      const std::string by = problem.holder > 0 ? Format(" (process %d)", problem.holder) : std::string();
      SetProblem(problem, Format("Another download is writing %s%s.", path.c_str(), by.c_str()));
      Say("%s\n", DownLoadLastMessage().c_str());
      return kDownLoadError;
    }
    case OutputLock::kFailed:
      // Nothing can be written there either; a finished file is still answered as such.
      dl_trace("No lock on the output: %s\n", lock.error().c_str());
      break;
  }
  SetDownLoadFileName(path);
  g_filetotalSize.store(axel->size);
  SetBlockMapOutput(path);
  Say("g_DownloadFileName = %s \n", path.c_str());
  const std::string stPath = state_file_path(path);

  if (o.haveOutput) {
    if (file_exists(stPath) && !file_exists(path)) {
      Say("State file found, but no downloaded data. Starting from scratch.\n");
      unlink(stPath.c_str());
    }
  }

  // The size of a server that gives none is not known: it is not held against the free space.
  // The room is that of the folder the file goes into.
  const int64_t freeBytes = FreeBytes(folder);
  problem.free_bytes = freeBytes;
  if (axel->connections[0].size_known && freeBytes >= 0 && GiB(axel->size) > GiB(freeBytes)) {
    problem.kind = DownLoadProblem::kNoRoom;
    SetProblem(problem, Format("Not enough free space in %s: %lld bytes needed, %lld bytes free.", folder.c_str(),
                               static_cast<long long>(axel->size), static_cast<long long>(freeBytes)));
    Say("%s\n", DownLoadLastMessage().c_str());
    return kDownLoadNoSpace;
  }

  if (!axel->rangeless() && file_exists(stPath)) {
    st_contents st;
    if (!st_read(stPath, st)) {
      problem.kind = DownLoadProblem::kUnreadableState;
      problem.path = stPath;
      problem.why = StateFileProblem(stPath);
      SetProblem(problem, Format("Cannot read the state file %s: %s.", stPath.c_str(), problem.why.c_str()));
      Say("%s\n", DownLoadLastMessage().c_str());
      return kDownLoadNoSpace;
    }
    Say("axel->bytes_done = %lld \n", static_cast<long long>(st.bytes_done));
    const int64_t blocks = block_count(axel->size);
    const int64_t done = st_done_bytes(st.flags, axel->size);
    if (static_cast<int64_t>(st.flags.size()) != blocks || done > axel->size) {
      // A map of another size belongs to another file: its blocks cannot be trusted.
      Say("State file does not match the file size. Starting from scratch.\n");
      unlink(path.c_str());
      unlink(stPath.c_str());
      axel->bytes_done = 0;
    } else {
      axel->bytes_done = done;
      Say("nTotalDownLoad = %lld \n", static_cast<long long>(done));
    }
  }
  // An output present without its state file is a finished download, whether its name came from
  // -o or from the URL; but only when it has the size the server gives: a file of that name from
  // another URL, or from before the server's file changed, is not this download.
  if (file_exists(path) && !file_exists(stPath)) {
    struct stat out;
    const bool plain = stat(path.c_str(), &out) == 0 && S_ISREG(out.st_mode);
    problem.present = plain ? static_cast<int64_t>(out.st_size) : -1;
    if (!plain || (problem.size >= 0 && problem.present != problem.size)) {
      problem.kind = DownLoadProblem::kNotThisFile;
      const std::string what =
          plain ? Format("%s holds %lld bytes, the server's file %lld bytes", path.c_str(),
                         static_cast<long long>(problem.present), static_cast<long long>(problem.size))
                : path + " is not a file";
      SetProblem(problem, "No state file, cannot resume! " + what + ".");
      Say("%s\n", DownLoadLastMessage().c_str());
      return kDownLoadError;
    }
    axel->ready = 1;
    Say("Already complete: %s\n", path.c_str());
    return kDownLoadComplete;
  }
  if (file_exists(stPath) && !file_exists(path)) unlink(stPath.c_str());

  if (!axel_open(*axel)) {
    print_messages(*axel);
    return kDownLoadError;
  }
  print_messages(*axel);
  axel_start(*axel);
  print_messages(*axel);
  axel->start_bytes = axel->bytes_done;

  if (ownSignals) InstallSignalHandlers();
  while (axel->ready == 0 && run.load()) {
    axel_do(*axel);
    print_messages(*axel);
  }
  if (axel->ready == 1) g_DownloadFilePercent.store(100.0f);
  if (axel->ready == -1 && (axel->write_errno == ENOSPC || axel->write_errno == EDQUOT)) {
    problem.kind = DownLoadProblem::kDiskFull;
    problem.present = axel->bytes_done;
    problem.free_bytes = FreeBytes(folder);
    problem.why = std::strerror(axel->write_errno);
    const std::string of = problem.size >= 0 ? Format(" of %lld", static_cast<long long>(problem.size)) : "";
    SetProblem(problem, Format("Write error! %s: %s after %lld%s bytes.", folder.c_str(), problem.why.c_str(),
                               static_cast<long long>(axel->bytes_done), of.c_str()));
  }
  const double elapsed = gettime() - axel->start_time;
  Say("\nDownloaded %s in %s. (%.2f KB/s)\n", size_human(axel->bytes_done - axel->start_bytes).c_str(),
      time_human(static_cast<int>(elapsed)).c_str(), axel->bytes_per_second / 1024.0);
  g_lastReady.store(axel->ready);
  g_axel.store(nullptr);
  axel.reset();  // axel_close: the state file is deleted when complete, saved otherwise
  return kDownLoadEnded;
}

int RunDownLoad(int argc, const char* const* argv, bool ownSignals) {
  dl_set_in_progress(true);
  g_lastReady.store(-2);
  SetProblem(DownLoadProblem(), std::string());
  const int r = DownLoadImpl(argc, argv, ownSignals);
  dl_set_in_progress(false);
  return r;
}

}  // namespace

int DownLoad(int argc, const char* const* argv) { return RunDownLoad(argc, argv, true); }

int DownLoadFile(const std::string& url) {
  SetInputFilenameSandbox(Utilities::changeFilePathToSandbox());
  g_DownloadFileState.store(0);
  const char* argv[] = {"download", url.c_str()};
  // The offline list's download is stopped by its scheduler: a signal is the program's to take.
  const int r = RunDownLoad(2, argv, false);
  g_DownloadFileState.store(r);
  return r;
}

int DownLoadLastReady() { return g_lastReady.load(); }

std::string DownLoadLastMessage() {
  std::lock_guard<std::mutex> g(g_lastMessageMutex);
  return g_lastMessage;
}

DownLoadProblem DownLoadLastProblem() {
  std::lock_guard<std::mutex> g(g_lastMessageMutex);
  return g_lastProblem;
}

std::string size_human(int64_t bytes) {
  char text[64];
  if (bytes == 1) std::snprintf(text, sizeof(text), "%lld byte", static_cast<long long>(bytes));
  else if (bytes <= 1023) std::snprintf(text, sizeof(text), "%lld bytes", static_cast<long long>(bytes));
  else if (bytes < 10485760) std::snprintf(text, sizeof(text), "%.1f kilobytes", static_cast<double>(bytes) / 1024);
  else std::snprintf(text, sizeof(text), "%.1f megabytes", static_cast<double>(bytes) / 1048576);
  return text;
}

std::string time_human(int seconds) {
  char text[64];
  if (seconds == 1) std::snprintf(text, sizeof(text), "%i second", seconds);
  else if (seconds < 60) std::snprintf(text, sizeof(text), "%i seconds", seconds);
  else if (seconds < 3600) std::snprintf(text, sizeof(text), "%i:%02i seconds", seconds / 60, seconds % 60);
  else std::snprintf(text, sizeof(text), "%i:%02i:%02i seconds", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return text;
}

void print_version() {
  std::printf("Axel version %s (%s)\n", "2.4", "Linux");
  std::printf("The block-map HTTP downloader of vexo.\n");
}

void print_help() {
  std::printf(
      "Usage: axel [options] url1 [url2] [url...]\n\n"
      "--max-speed=x\t\t-s x\tSpecify maximum speed (bytes per second)\n"
      "--num-connections=x\t-n x\tSpecify maximum number of connections\n"
      "--output=f\t\t-o f\tSpecify local output file\n"
      "--search[=x]\t\t-S [x]\tSearch for mirrors and download from x servers\n"
      "--header=x\t\t-H x\tAdd header string\n"
      "--user-agent=x\t\t-U x\tSet user agent\n"
      "--no-proxy\t\t-N\tJust don't use any proxy server\n"
      "--quiet\t\t\t-q\tLeave stdout alone\n"
      "--verbose\t\t-v\tMore status information\n"
      "--alternate\t\t-a\tAlternate progress indicator\n"
      "--help\t\t\t-h\tThis information\n"
      "--version\t\t-V\tVersion information\n\n"
      "See vexo's README for the downloader's home.\n");
}

}  // namespace downloader
