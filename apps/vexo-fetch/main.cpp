// vexo-fetch: fetch one HTTP URL into the cache with the block-map downloader, with a live
// progress line. See --help.
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/Utilities.h"
#include "media/downloader/BlockMap.h"
#include "media/downloader/DownLoad.h"
#include "media/downloader/HttpUrl.h"
#include "port/PortArgText.h"
#include "port/PortLog.h"
#include "ui/Paths.h"

namespace {

void Usage(FILE* f) {
  std::fprintf(f,
               "Usage: vexo-fetch [options] URL     fetch an http:// URL into the cache; the path on standard output\n"
               "Options:\n"
               "  --home DIR     use DIR as VEXO_HOME (default $VEXO_HOME, else ~/.local/share/vexo)\n"
               "  -n N           connections, 1 to 64 (default: the settings file's num_connections, else 1)\n"
               "  -s BPS         speed limit in bytes per second (0: none)\n"
               "  -o NAME        the file's name in the cache (default: the URL's file name); the film always\n"
               "                 goes into the cache: a folder given with NAME is not used\n"
               "  -H HEADER      one more request header (repeatable)\n"
               "  -U AGENT       User-Agent\n"
               "  -N             no proxy (else the settings file's http_proxy, else $http_proxy)\n"
               "  -v, --verbose  the downloader's messages on standard error (repeat for more)\n"
               "  --quiet        no progress line\n"
               "  -h, --help     this text\n"
               "A file already in the cache under the output's name without its state file (NAME.st) is a\n"
               "finished download when it has the size the server gives (status 0 at once); a file of another\n"
               "size is left as it is and the run refused (status 1).\n"
               "Settings: $VEXO_HOME/Documents/config/downloader.cfg. Exit status: 0 complete, 1 error before the\n"
               "transfer, 2 bad usage or the file is being fetched by another run, 4 stopped, 5 failed during\n"
               "the transfer, 6 no free space.\n");
}

// Exit status of a command line that cannot be run.
constexpr int kBadUsage = 2;
// Exit status when the cache has too little free space for the film.
constexpr int kNoSpace = 6;

// "N bytes (3.00 MB)".
std::string Bytes(int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes") + (n >= 1024 ? " (" + Utilities::mediaSizeFix(n) + ")" : "");
}

// The line and exit status of a problem the downloader names in figures; false when it named none.
bool ProblemLine(const downloader::DownLoadProblem& p, std::string& line, int& rc) {
  using P = downloader::DownLoadProblem;
  switch (p.kind) {
    case P::kNone: return false;
    case P::kOutputBusy:
      rc = kBadUsage;
      line = p.path + " is being fetched by another run" +
             (p.holder > 0 ? " (process " + std::to_string(p.holder) + ")" : std::string()) +
             ": wait for it to end, or give this one another name with -o";
      return true;
    case P::kNotThisFile:
      rc = 1;
      if (p.present < 0) line = p.path + " is there and is not a file";
      else
        line = p.path + " is there without its state file and holds " + Bytes(p.present) + ", not the " +
               Bytes(p.size) + " of this URL's file";
      line +=
          ": it is not taken as this download (No state file, cannot resume!); remove it, or give this one "
          "another name with -o";
      return true;
    case P::kNoRoom:
      rc = kNoSpace;
      line = "not enough free space in " + p.folder + ": the file needs " + Bytes(p.size) + ", " + Bytes(p.free_bytes) +
             " are free";
      return true;
    case P::kUnreadableState:
      rc = 1;
      line = "cannot read the state file " + p.path + " (" + p.why + "): remove it to fetch the file from the start";
      return true;
    case P::kDiskFull:
      rc = kNoSpace;
      line = "no room left in " + p.folder + " (" + p.why + ") after " + Bytes(p.present) +
             (p.size >= 0 ? " of " + Bytes(p.size) : std::string()) +
             (p.free_bytes >= 0 ? "; " + Bytes(p.free_bytes) + " free" : std::string()) +
             ": the state file keeps what arrived, run again to go on once there is room";
      return true;
  }
  return false;
}

// A whole decimal number in [lo, hi].
bool ParseNumber(const std::string& text, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == 0 && errno == 0 && v >= lo && v <= hi;
}

// A message without its closing newline and full stop.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
  return text;
}

// Why a URL cannot be fetched, before any transfer: empty when it can be tried.
std::string UrlProblem(const std::string& url) {
  if (url.find("://") == std::string::npos) return ArgText(url) + " is not a URL; give an http:// URL";
  downloader::url_parts parts;
  std::string why;
  if (!downloader::url_parse(url, parts, &why)) return "bad URL " + ArgText(downloader::url_redact(url)) + ": " + why;
  if (parts.proto != 2) return "ftp:// URLs are not supported, only http://";
  return "";
}

// What "Unable to connect to server HOST:PORT" meant: the host has no address, or the host
// did not take the connection (with the system's reason).
std::string ConnectProblem(const std::string& message) {
  const std::string lead = "Unable to connect to server ";
  if (message.compare(0, lead.size(), lead) != 0) return message;
  std::string hostPort = message.substr(lead.size());
  while (!hostPort.empty() && (hostPort.back() == '\n' || hostPort.back() == ' ')) hostPort.pop_back();
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return message;
  const std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) return "the host " + host + " could not be resolved (" + gai_strerror(gai) + ")";
  std::string why = "no answer within 5 s";
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int err = connect(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      socklen_t len = sizeof err;
      err = poll(&p, 1, 5000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 ? err : ETIMEDOUT;
    }
    why = err ? std::strerror(err) : "it accepts connections now";
    close(fd);
  }
  freeaddrinfo(found);
  return "could not connect to " + hostPort + " (" + why + ")";
}

// Why the folder path cannot be made: the system's reason for the first of its parts that
// cannot be.
std::string FolderProblem(const std::string& path) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    struct stat st {};
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return part + " is not a folder";
    } else if (mkdir(part.c_str(), 0700) != 0) {
      return part + ": " + std::strerror(errno);
    }
    if (end == std::string::npos) return "the reason is unknown";
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> pass;  // DownLoad's options
  std::string url;
  std::string output;  // -o
  int verbose = 0;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexo-fetch: %s needs a value\n", a.c_str());
        std::exit(kBadUsage);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--home") {
      // An empty home would be no home: the default one would be used in its place.
      const std::string home = next();
      if (home.empty()) {
        std::fprintf(stderr, "vexo-fetch: --home needs a folder, not ''\n");
        return kBadUsage;
      }
      setenv("VEXO_HOME", home.c_str(), 1);
    } else if (a == "-n" || a == "-s") {
      const std::string value = next();
      const long hi = a == "-n" ? 64 : INT_MAX;
      if (!ParseNumber(value, a == "-n" ? 1 : 0, hi)) {
        std::fprintf(stderr, "vexo-fetch: %s needs a number from %d to %ld, not %s\n", a.c_str(), a == "-n" ? 1 : 0, hi,
                     ArgText(value).c_str());
        return kBadUsage;
      }
      pass.push_back(a);
      pass.push_back(value);
    } else if (a == "-o" || a == "-H" || a == "-U") {
      pass.push_back(a);
      pass.push_back(next());
      if (a == "-o") output = pass.back();
    } else if (a == "-N") {
      pass.push_back(a);
    } else if (a == "--verbose" || a == "-v") {
      ++verbose;
    } else if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "vexo-fetch: unknown option %s (vexo-fetch --help lists the options)\n", ArgText(a).c_str());
      return kBadUsage;
    } else if (url.empty()) {
      url = a;
    } else {
      std::fprintf(stderr, "vexo-fetch: one URL at a time (%s is one more)\n", ArgText(a).c_str());
      return kBadUsage;
    }
  }
  if (url.empty()) {
    std::fprintf(stderr, "vexo-fetch: no URL given (vexo-fetch --help)\n");
    return kBadUsage;
  }
  port::SetCommandLogLevel(verbose);
  if (const std::string problem = UrlProblem(url); !problem.empty()) {
    std::fprintf(stderr, "vexo-fetch: %s\n", problem.c_str());
    return kBadUsage;
  }
  if (!ui::Paths::ensureFolders()) {
    std::fprintf(stderr, "vexo-fetch: cannot create the folders under %s: %s\n", ui::Paths::home().c_str(),
                 FolderProblem(ui::Paths::caches()).c_str());
    return 1;
  }
  // The downloader keeps only the name: said before the transfer, not found out after it.
  if (const size_t slash = output.rfind('/'); slash != std::string::npos) {
    const std::string name = output.substr(slash + 1);
    std::fprintf(stderr, "vexo-fetch: -o %s: the film goes into the cache folder %s as %s (the folder is not used)\n",
                 output.c_str(), Utilities::changeFilePathToSandbox().c_str(),
                 name.empty() ? "the URL's file name" : name.c_str());
  }
  downloader::SetInputFilenameSandbox(Utilities::changeFilePathToSandbox());
  // Ctrl-C and SIGTERM stop the download; the state file stays for a later resume.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = downloader::stop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::vector<std::string> args{"vexo-fetch"};
  args.insert(args.end(), pass.begin(), pass.end());
  if (verbose == 0) args.push_back("-q");
  for (int v = 1; v < verbose; ++v) args.push_back("-v");
  args.push_back("--");
  args.push_back(url);
  std::vector<const char*> cargs;
  for (const std::string& s : args) cargs.push_back(s.c_str());

  std::mutex m;
  std::condition_variable cv;
  bool progressShown = false;  // a progress line is on the terminal: messages start on a new line
  bool done = false;
  int result = 0;
  const auto t0 = std::chrono::steady_clock::now();
  downloader::dl_set_in_progress(true);
  std::thread worker([&] {
    const int r = downloader::DownLoad(static_cast<int>(cargs.size()), cargs.data());
    std::lock_guard<std::mutex> g(m);
    result = r;
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    while (!done) {
      cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; });
      if (done || quiet) continue;
      const int64_t size = downloader::GetFileSize();
      std::fprintf(stderr, "\r%6.2f %%  %8.1f KiB/s  %s   ", downloader::GetDownloadFileSizePercent(),
                   static_cast<double>(downloader::GetDownloadSpeed()),
                   size > 0 ? Utilities::mediaSizeFix(size).c_str() : "");
      std::fflush(stderr);
      progressShown = true;
    }
  }
  const char* nl = progressShown ? "\n" : "";
  worker.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string path = downloader::GetDownLoadFileName();
  int rc;
  std::string problem;
  if (ProblemLine(downloader::DownLoadLastProblem(), problem, rc)) {
    std::fprintf(stderr, "%svexo-fetch: %s\n", nl, problem.c_str());
  } else if (result == downloader::kDownLoadComplete ||
             (result == downloader::kDownLoadEnded && downloader::DownLoadLastReady() == 1)) {
    if (!quiet) std::fprintf(stderr, "\r100.00 %%  complete in %.2f s\n", secs);
    std::printf("%s\n", path.c_str());
    rc = 0;
  } else if (result == downloader::kDownLoadEnded) {
    rc = downloader::DownLoadLastReady() == 0 ? 4 : 5;
    std::fprintf(stderr, "%svexo-fetch: %s after %.1f s%s%s\n", nl, rc == 4 ? "stopped" : "failed", secs,
                 rc == 5 ? ": " : "", rc == 5 ? Trimmed(downloader::DownLoadLastMessage()).c_str() : "");
  } else {
    rc = result == downloader::kDownLoadNoSpace ? kNoSpace : result;
    const std::string why = Trimmed(ConnectProblem(downloader::DownLoadLastMessage()));
    std::fprintf(stderr, "%svexo-fetch: %s%s%s\n", nl,
                 result == downloader::kDownLoadNoSpace ? "not enough free space" : "could not start the download",
                 why.empty() ? "" : ": ", why.c_str());
  }
  std::fflush(stdout);
  return rc;
}
