// vexo-peer: seed local files and print their vxfilm:// links, or fetch a link into the
// cache with a live progress line. See --help.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FilmLink.h"
#include "LiveChannel.h"
#include "PeerApp.h"
#include "engine/EngineAssembly.h"
#include "engine/IFileSessionBase.h"
#include "engine/IFileSessionSink.h"
#include "port/HostInfo.h"
#include "port/PortArgText.h"
#include "port/PortLog.h"
#include "udx/UdxStats.h"
#if VEXO_PEER_WITH_PROBE
#include "media/MediaProbe.h"
#endif

namespace {

std::atomic<bool> g_bStop{false};
std::mutex g_mxProbeOutput;  // one film's probe lines at a time
// Raised by a completed film and by SIGINT/SIGTERM. Never destroyed: the detached signal thread
// may still be inside Raise when a stopped command returns and the process exits.
FILM_DONE_SIGNAL& g_wake = *new FILM_DONE_SIGNAL;

// SIGINT and SIGTERM are blocked in every thread and taken by one waiting thread, which
// wakes the main loop; nothing polls for them. Returns once the thread runs: a command that ends
// at once (peerid, a usage error) must not exit while the detached thread is still being set up,
// which the leak checker of a sanitized build reports as a leak of the thread's start-up.
void StartSignalThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::mutex mx;
  std::condition_variable cv;
  bool running = false;
  std::thread([set, &mx, &cv, &running]() {
    {
      std::lock_guard<std::mutex> g(mx);
      running = true;
      cv.notify_one();
    }
    int sig = 0;
    sigwait(&set, &sig);
    g_bStop.store(true);
    g_wake.Raise();
  }).detach();
  std::unique_lock<std::mutex> lk(mx);
  cv.wait(lk, [&] { return running; });
}

// Waits until g_bStop or the deadline (if any); false when stopped.
bool WaitUntil(std::chrono::system_clock::time_point deadline) {
  std::unique_lock<std::mutex> lk(g_wake.mx);
  g_wake.cv.wait_until(lk, deadline, [] { return g_bStop.load(); });
  return !g_bStop.load();
}

// Draws the progress line over the one drawn before (after '\r', padded to cover its longest
// text so far), then end ("" keeps it open for the next drawing).
void DrawProgressLine(const std::string& text, const char* end) {
  static size_t s_width = 0;
  s_width = std::max(s_width, text.size());
  std::fprintf(stderr, "\r%-*s%s", static_cast<int>(s_width), text.c_str(), end);
  std::fflush(stderr);
}

struct RUN_FIGURES {
  double cpuSec = 0;
  double peakRssMiB = 0;
};

RUN_FIGURES OwnFigures() {
  RUN_FIGURES f;
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) == 0) {
    f.cpuSec = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    f.peakRssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  }
  return f;
}

void Usage(FILE* f) {
#if VEXO_PEER_WITH_PROBE
  std::fprintf(f, VEXO_PEER_NAME ": vexo-peer with the media layer: vexo-peer runs it for get --probe\n");
#endif
  // Each command with the lines that say what it does.
  struct COMMAND_HELP {
    const char* command;
    std::vector<const char*> lines;
  };
  const COMMAND_HELP commands[] = {
      {"seed FILE...",
       {"copy the files into the cache (a second copy of each on",
        "disk), seed them and print each one's vxfilm:// link;", "exit 0 when stopped, 4 when stopped during a copy"}},
      {"get LINK...",
       {"fetch films into the cache; exit 0 when all are", "complete, 4 when stopped first (SIGINT, SIGTERM)"}},
      {"peerid", {"print the peer id (hex) of the home's stored user id,", "or of --uid (as --udx and --bind set it)"}},
      {"live-source URL",
       {"pull an rtmp:// stream and share it as a live channel",
        "(needs --bind); prints \"channel HASH\"; each line on", "standard input is a new source URL"}},
      {"live-join HASH", {"join a live channel and serve it to local players;", "prints \"play rtmp://...\""}},
  };
  const std::string lead = std::string(VEXO_PEER_NAME) + " [options] ";
  bool first = true;
  for (const COMMAND_HELP& c : commands) {
    const char* head = first ? "Usage: " : "       ";
    first = false;
    bool firstLine = true;
    for (const char* line : c.lines) {
      if (firstLine) std::fprintf(f, "%s%s%-17s %s\n", head, lead.c_str(), c.command, line);
      else std::fprintf(f, "%*s%s\n", static_cast<int>(std::strlen(head) + lead.size() + 18), "", line);
      firstLine = false;
    }
  }
  std::fprintf(f,
               "Options:\n"
               "  --config DIR     engine configuration folder (default $VEXO_HOME/Documents/config)\n"
               "  --cache DIR      film cache folder (default $VEXO_HOME/Library/Caches)\n"
               "  --query H:P      query server (required); --reg, --stun, --stat H:P the others\n"
               "  --uid N          use this user id instead of registering one\n"
               "  --port N         listen on this TCP and UDP port, refused when taken (this run only; default:\n"
               "                   profile.cfg's bindport, else random)\n"
               "  --bind IP        listen on this address only (this run only; default: profile.cfg's bindip)\n"
               "  --tracker-fallback-port N, --query-fallback-port N   TCP fallback ports (default 80)\n"
               "  --read-from PCT  get: read the film from PCT %% of its size first (the picker follows)\n"
               "  --timeout S      get: give up after S seconds (exit 3); without it, get gives up (exit 3)\n"
               "                   once no byte of the films arrived for 120 s (no tracker, query server\n"
               "                   or peer answering); 0: never. A film that cannot be kept (no space,\n"
               "                   its file cannot be opened or written) ends get with exit 6\n"
               "  --stay           get: keep serving the films after they are complete, until stopped\n"
               "  --probe          get: print each film's container, duration and streams as read through\n"
               "                   the player's vxfilm:// input (before the path, on standard output;\n"
               "                   exit 5 when a probe fails)\n"
               "  --encrypt        run stream encryption on the TCP links this peer opens\n"
               "  --udx            link to peers over reliable-UDP streams where they advertise them\n"
               "                   (enciphered streams with --encrypt)\n"
               "  --start-at MS    get: start fetching at this wall-clock time (ms since the epoch)\n"
               "  --crash-at PCT   get: end the process with SIGKILL (nothing flushed, nothing said to\n"
               "                   the peers) once it holds PCT %% of the films: for resume tests\n"
               "  --figures        get: end with one line of figures on standard error (status, bytes,\n"
               "                   first 512 KiB readable in ms, total s, CPU s, peak resident MiB)\n"
               "  --stats          seed, get: end with one line of reliable-UDP counters on standard error\n"
               "                   (packets sent, resent, duplicates, acknowledgements, round trips, links)\n"
               "  --seconds S      live-source, live-join: stop after S seconds (default: when stopped)\n"
               "  --quiet          no progress line\n"
               "  -v, --verbose    the engine's diagnostic messages on standard error (repeat for more;\n"
               "                   or VEXO_LOG_LEVEL=0..3)\n"
               "  -h, --help       this text\n"
               "VEXO_HOME defaults to ~/.local/share/vexo.\n"
               "Exit status: 0 done (seed and the live commands: once stopped), 1 the live channel ended,\n"
               "2 bad usage or a refused start, 3 get gave up or timed out, or a live command's engine did\n"
               "not come online (a server never answered), 4 stopped first (get, a seed's copy), 5 get\n"
               "--probe: a probe failed, 6 a film cannot be kept.\n");
}

std::string DefaultHome() {
  if (const char* h = std::getenv("VEXO_HOME")) return h;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/vexo";
}

std::string BaseName(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string Suffix(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string s = name.substr(dot);
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.')) return "";
  return s.size() <= 8 ? s : "";
}

// The suffix under which the engine's storage enciphers a film's file.
constexpr const char* kEncipheredSuffix = ".bvenc";

bool IsEncipheredStorageName(const std::string& name) {
  std::string s = Suffix(name);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == kEncipheredSuffix;
}

// A server option's value: HOST:PORT with a port from 1 to 65535 and a host that has an IPv4
// address (the engine's servers are IPv4). False with a message: a server that cannot be
// reached by its name is named as such, never waited for as one that does not answer.
bool CheckServerOption(const std::string& option, const std::string& text) {
  const size_t colon = text.find(':');
  const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
  long n = 0;
  bool ok = colon != std::string::npos && colon > 0 && !port.empty() && port.size() <= 5 &&
            port.find_first_not_of("0123456789") == std::string::npos;
  if (ok) n = std::strtol(port.c_str(), nullptr, 10);
  if (!ok || n < 1 || n > 65535) {
    std::fprintf(stderr, VEXO_PEER_NAME ": %s needs HOST:PORT, not %s\n", option.c_str(), ArgText(text).c_str());
    return false;
  }
  const std::string host = text.substr(0, colon);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  const int gai = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found) freeaddrinfo(found);
  if (gai != 0) {
    std::fprintf(stderr, VEXO_PEER_NAME ": %s %s: the host %s has no IPv4 address (%s)\n", option.c_str(),
                 ArgText(text).c_str(), ArgText(host).c_str(), gai_strerror(gai));
    return false;
  }
  return true;
}

// --bind must name an IPv4 address (or a host name that has one) of this machine: the engine
// would not start on another. False with a message that says which of the two it is not.
bool CheckBindAddress(const std::string& text) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  sockaddr_in a{};
  const bool address = getaddrinfo(text.c_str(), nullptr, &hints, &found) == 0 && found;
  if (address) std::memcpy(&a, found->ai_addr, sizeof a);
  if (found) freeaddrinfo(found);
  if (!address) {
    std::fprintf(stderr, VEXO_PEER_NAME ": --bind %s is not an IPv4 address (nor a host name that has one)\n",
                 ArgText(text).c_str());
    return false;
  }
  bool ours = true;
  a.sin_port = 0;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ours = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno != EADDRNOTAVAIL;
    close(fd);
  }
  if (!ours)
    std::fprintf(stderr, VEXO_PEER_NAME ": --bind %s is not an address of this machine\n", ArgText(text).c_str());
  return ours;
}

// True when --bind's address (checked before) is one address, not every one: the engine then
// runs as a seed server, which its peer id says.
bool BindsOneAddress(const std::string& text) {
  if (text.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  bool one = false;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) == 0 && found)
    one = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr != htonl(INADDR_ANY);
  if (found) freeaddrinfo(found);
  return one;
}

// A port given with --port must be free on the listening address for both of the engine's
// listeners (the engine would otherwise move to a random port); the same options as theirs.
// False with a message naming the port and the socket that cannot have it.
bool CheckListenPortFree(const std::string& bindIp, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (!bindIp.empty() && inet_pton(AF_INET, bindIp.c_str(), &a.sin_addr) != 1) return true;  // the engine decides
  const char* where = bindIp.empty() ? "every address" : bindIp.c_str();
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool ok =
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && (type == SOCK_DGRAM || listen(fd, 1) == 0);
    const int err = errno;
    close(fd);
    if (!ok) {
      std::fprintf(stderr, VEXO_PEER_NAME ": %s port %d on %s cannot be used (%s); choose another --port\n",
                   type == SOCK_DGRAM ? "UDP" : "TCP", port, where, std::strerror(err));
      return false;
    }
  }
  return true;
}

int CmdSeed(CPeerApp& app, const std::vector<std::string>& given) {
  const PEER_APP_OPTIONS& o = app.Options();
  // Each file once: a file named twice (under one name or two) is one film, seeded once.
  std::vector<std::string> files;
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (const std::string& f : given) {
    struct stat st {};
    if (stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, VEXO_PEER_NAME ": %s is a directory; seed takes files\n", ArgText(f).c_str());
      return 2;
    }
    // Without waiting for a writer: a pipe is refused below, not waited on.
    const int fd = open(f.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::fprintf(stderr, VEXO_PEER_NAME ": cannot open %s: %s\n", ArgText(f).c_str(), std::strerror(errno));
      if (fd >= 0) close(fd);
      return 2;
    }
    close(fd);
    // What the engine would refuse is refused before it starts (it makes its folders and
    // records on the way).
    const char* refused = !S_ISREG(st.st_mode) ? "is not a regular file; seed takes files"
                          : st.st_size == 0    ? "is empty: there is nothing to seed"
                          : static_cast<uint64_t>(st.st_size) > kMaxFilmLinkSize
                              ? "is too large for a film (4 GiB and more)"
                              : nullptr;
    if (refused) {
      std::fprintf(stderr, VEXO_PEER_NAME ": %s %s\n", ArgText(f).c_str(), refused);
      return 2;
    }
    const auto id = std::make_pair(st.st_dev, st.st_ino);
    const auto same = std::find(ids.begin(), ids.end(), id);
    if (same != ids.end()) {
      const std::string& first = files[static_cast<size_t>(same - ids.begin())];
      if (first == f) std::fprintf(stderr, VEXO_PEER_NAME ": %s is given twice; it is seeded once\n", f.c_str());
      else
        std::fprintf(stderr, VEXO_PEER_NAME ": %s is the same file as %s; it is seeded once\n", f.c_str(),
                     first.c_str());
      continue;
    }
    ids.push_back(id);
    files.push_back(f);
  }
  if (!app.Start()) return 2;
  std::vector<CFilmSink*> sinks;
  int rc = 0;
  for (const std::string& f : files) {
    CFilmSink* sink = new CFilmSink;
    sink->m_bQuiet = true;
    sinks.push_back(sink);
    ENGINE_SEEDED_FILM film;
    std::string err;
    // A stop while the file is read or copied (a large film takes seconds) ends the seeding
    // there: no link for it, no part of its copy left.
    if (!EngineSeedLocalFile(f.c_str(), o.strCacheDir.c_str(), sink, film, err, &g_bStop)) {
      if (g_bStop.load()) {
        std::fprintf(stderr, VEXO_PEER_NAME ": stopped while %s was copied into the cache; it is not seeded\n",
                     f.c_str());
        rc = 4;
        break;
      }
      std::fprintf(stderr, VEXO_PEER_NAME ": %s: %s\n", f.c_str(), err.c_str());
      rc = film.bNoRoom ? 6 : 2;
      break;
    }
    if (g_bStop.load()) {  // stopped as the copy was done: the film is whole, but not shared
      std::fprintf(stderr, VEXO_PEER_NAME ": stopped while %s was copied into the cache; it is not seeded\n",
                   f.c_str());
      rc = 4;
      break;
    }
    FILM_LINK link;
    link.strHash = film.strHashText;
    link.strName = BaseName(f);
    link.u64Size = film.u64Size;
    // On a terminal the link is quoted, so a paste into a shell keeps its '|' (as the plain
    // text a script reads from a pipe cannot be).
    const std::string text = MakeFilmLink(link);
    std::printf("%s\n", isatty(STDOUT_FILENO) ? ShellQuoted(text).c_str() : text.c_str());
  }
  std::fflush(stdout);
  if (rc == 0) {
    std::unique_lock<std::mutex> lk(g_wake.mx);
    g_wake.cv.wait(lk, [] { return g_bStop.load(); });
  }
  app.Stop();
  for (CFilmSink* s : sinks) delete s;
  return rc;
}

struct GET_FILM {
  FILM_LINK link;
  std::string path;
  CFilmSink sink;
  IFileSessionBase* session = nullptr;
  std::thread reader;
  std::chrono::steady_clock::time_point start;
  std::atomic<bool> probed{false};
  std::atomic<bool> probeFailed{false};
  std::atomic<double> firstMs{-1.0};     // when the first 512 KiB were read, from start
  std::atomic<uint32_t> sourcePeers{0};  // the most peers in the film's set while bytes arrived
  bool mismatchSaid = false;             // the command's loop only
};

// The player's view of the film: its container, duration and streams, read through the
// vxfilm:// input while the film arrives (the probe is the film's one reader meanwhile).
void ProbeFilm(GET_FILM* f, const std::atomic<bool>* stop) {
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
#if VEXO_PEER_WITH_PROBE
  const int r =
      out ? media_probe_session(f->session, f->path.c_str(), static_cast<long long>(f->link.u64Size), out, stop) : -1;
#else
  const int r = -1;  // main() hands --probe runs to vexo-peer-probe
#endif
  if (out) std::fclose(out);
  {
    std::lock_guard<std::mutex> g(g_mxProbeOutput);
    if (r == 0) {
      std::fprintf(stdout, "probe: %s\n%s", f->path.c_str(), text ? text : "");
      std::fflush(stdout);
    } else if (!stop->load()) {  // a probe ended by the fetch's end is no failure of its own
      port::Sayf(VEXO_PEER_NAME ": probe of %s failed\n", f->path.c_str());
    }
  }
  std::free(text);
  f->probeFailed.store(r != 0);
  f->probed.store(true);
}

// Where a reader that starts at readFromPct % of a film begins: that point's block.
uint64_t ReadStart(uint64_t size, int readFromPct) {
  const uint64_t at = readFromPct > 0 ? size * static_cast<uint64_t>(readFromPct) / 100 : 0;
  return at - at % 262144;
}

// A reader moves through the film as it arrives (from readFromPct % first, then from the
// start), so the picker serves the reading position the way it serves a player.
void ReadAlong(GET_FILM* f, int readFromPct, bool probe, const std::atomic<bool>* stop) {
  if (probe) ProbeFilm(f, stop);
  std::vector<unsigned char> buf(262144);
  uint64_t readTotal = 0;
  bool firstReported = false;
  const uint64_t size = f->link.u64Size;
  const uint64_t start = ReadStart(size, readFromPct);
  uint64_t pos = start;
  bool wrapped = start == 0;
  f->session->SetFilePointer(pos);
  while (!stop->load() && !f->sink.m_bComplete.load()) {
    if (pos >= size) {
      if (wrapped) break;
      wrapped = true;
      pos = 0;
      f->session->SetFilePointer(pos);
    }
    if (wrapped && start != 0 && pos >= start) break;
    unsigned seen = 0;
    {
      std::lock_guard<std::mutex> g(f->sink.m_data.mx);
      seen = f->sink.m_data.uGeneration;
    }
    const int n = f->session->ReadFile(buf.data(), static_cast<int>(buf.size()));
    if (n > 0) {
      // The film's peers while it arrives are the ones it comes from.
      const uint32_t now = static_cast<uint32_t>(EngineGetFilmPeers(f->link.strHash.c_str()));
      if (now > f->sourcePeers.load()) f->sourcePeers.store(now);
      pos += static_cast<uint64_t>(n);
      readTotal += static_cast<uint64_t>(n);
      if (!firstReported && (readTotal >= 524288 || pos >= size)) {
        firstReported = true;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f->start).count();
        f->firstMs.store(ms);
        if (!f->sink.m_bQuiet)
          port::Sayf(VEXO_PEER_NAME ": first %llu bytes read after %.1f ms\n",
                     static_cast<unsigned long long>(readTotal), ms);
      }
    } else {
      // Woken when bytes arrive; the bound lets a stop be seen.
      std::unique_lock<std::mutex> g(f->sink.m_data.mx);
      f->sink.m_data.cv.wait_for(g, std::chrono::milliseconds(100), [&] {
        return f->sink.m_data.uGeneration != seen || stop->load() || f->sink.m_bComplete.load();
      });
      g.unlock();
      f->session->SetFilePointer(pos);
    }
  }
}

// Without --timeout, get gives up once no byte of its films arrived for this long.
constexpr int kDefaultStallSec = 120;
// How long a film that holds every block may take to finish once the time is up.
constexpr int kFinishGraceSec = 10;
// How long one question to the query server is asked again over UDP before the engine turns to
// TCP: five rounds of twenty 100 ms waits.
constexpr int kQueryRetrySec = 10;

struct GET_OPTIONS {
  int readFromPct = 0;
  int crashAtPct = 0;   // 0: never
  int timeoutSec = -1;  // -1: give up after kDefaultStallSec without a byte; 0: never
  bool stay = false;
  bool probe = false;
  bool figures = false;     // one machine-readable line of figures at the end
  long long startAtMs = 0;  // wall-clock start (ms since the epoch), 0: at once
};

int CmdGet(CPeerApp& app, const std::vector<std::string>& texts, const GET_OPTIONS& go) {
  const int readFromPct = go.readFromPct, timeoutSec = go.timeoutSec;
  const bool stay = go.stay, probe = go.probe;
  std::vector<GET_FILM*> films;
  for (const std::string& t : texts) {
    GET_FILM* f = new GET_FILM;
    std::string problem;
    if (!ParseFilmLink(t, f->link, &problem)) {
      std::fprintf(stderr, VEXO_PEER_NAME ": %s is not a film link: %s (the form is %s)\n", ArgText(t).c_str(),
                   problem.c_str(), ShellQuoted(kFilmLinkForm).c_str());
      delete f;
      for (GET_FILM* g : films) delete g;
      return 2;
    }
    // The cache keeps a film whose name ends so enciphered: a fetch would store no plain copy.
    if (IsEncipheredStorageName(f->link.strName)) {
      std::fprintf(stderr, VEXO_PEER_NAME ": the film name %s ends in %s, which the cache keeps enciphered; refused\n",
                   ArgText(f->link.strName).c_str(), kEncipheredSuffix);
      delete f;
      for (GET_FILM* g : films) delete g;
      return 2;
    }
    if (f->link.strHash.find_first_not_of('A') == std::string::npos) {
      std::fprintf(stderr, VEXO_PEER_NAME ": the film hash of the link is all zeros, which names no film: %s\n",
                   ArgText(t).c_str());
      delete f;
      for (GET_FILM* g : films) delete g;
      return 2;
    }
    // The engine runs a film once: a second link to it (in either case of its hash) is refused
    // for what it is.
    for (size_t i = 0; i < films.size(); ++i) {
      if (films[i]->link.strHash != f->link.strHash) continue;
      std::fprintf(stderr, VEXO_PEER_NAME ": links %zu and %zu name one film, %s; give each film once\n", i + 1,
                   films.size() + 1, f->link.strHash.c_str());
      delete f;
      for (GET_FILM* g : films) delete g;
      return 2;
    }
    films.push_back(f);
  }
  // A cache the films cannot be written to is said as such before anything is fetched.
  if (!app.PrepareDirs()) {
    for (GET_FILM* g : films) delete g;
    return 2;
  }
  if (const int err = CacheWriteError(app.Options().strCacheDir)) {
    std::fprintf(stderr, VEXO_PEER_NAME ": the cache folder %s cannot be written: %s\n",
                 app.Options().strCacheDir.c_str(), std::strerror(err));
    app.RemoveMadeDirs();
    for (GET_FILM* g : films) delete g;
    return 6;
  }
  if (!app.Start()) {
    for (GET_FILM* g : films) delete g;
    return 2;
  }
  // The query server's questions start with the engine; each has its rounds of retries over UDP
  // before it is tried over TCP, and a user id is registered (a question of its own) first when
  // there is none.
  const auto engineStart = std::chrono::steady_clock::now();
  const auto queryAllowance = std::chrono::seconds(
      kQueryRetrySec * (app.Options().dwUID == 0 && EngineStoredUID(app.Options().strConfigDir) == 0 ? 2 : 1));
  if (go.startAtMs > 0 && !WaitUntil(std::chrono::system_clock::time_point(std::chrono::milliseconds(go.startAtMs)))) {
    app.Stop();
    for (GET_FILM* g : films) delete g;
    return 4;
  }
  const RUN_FIGURES before = OwnFigures();
  // --crash-at: whenever a block of a film arrives, its thread sums what the films hold; armed once
  // every film has its session (before any peer can have answered).
  std::atomic<bool> crashArmed{false};
  if (go.crashAtPct > 0) {
    uint64_t size = 0;
    for (GET_FILM* f : films) size += f->link.u64Size;
    for (GET_FILM* f : films)
      f->sink.m_fnArrived = [&films, &crashArmed, size, pct = go.crashAtPct] {
        if (!crashArmed.load()) return;
        uint64_t have = 0;
        for (GET_FILM* g : films) {
          uint64_t h = 0, up = 0;
          uint32_t d = 0, u = 0, pc = 0;
          int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
          g->session->GetFlowRpt(h, up, d, u, pc, n1, n2, n3, n4);
          have += g->sink.m_bComplete.load() || h > g->link.u64Size ? g->link.u64Size : h;
        }
        // Films stay below 4 GiB: the products fit 64 bits by far.
        if (have * 100 < size * static_cast<uint64_t>(pct)) return;
        port::Sayf(VEXO_PEER_NAME ": crashing on purpose at %.2f %%\n",
                   100.0 * static_cast<double>(have) / static_cast<double>(size));
        raise(SIGKILL);
      };
  }
  uint64_t total = 0;
  for (GET_FILM* f : films) {
    f->sink.m_bQuiet = app.Options().bQuiet;
    f->sink.m_pDone = &g_wake;
    f->path = app.Options().strCacheDir + "/" + f->link.strHash + Suffix(f->link.strName);
    f->start = std::chrono::steady_clock::now();
    f->session =
        app.Engine()->DownloadFile(f->path.c_str(), f->link.strHash.c_str(), f->link.u64Size, &f->sink, false, false);
    if (!f->session) {
      std::fprintf(stderr, VEXO_PEER_NAME ": the engine refused the film %s\n", f->link.strHash.c_str());
      app.Stop();
      for (GET_FILM* g : films) delete g;
      return 2;
    }
    // The reading position is known now: set it before any peer can answer, so the reader's first
    // read once the film's header is in moves the picker there.
    if (readFromPct > 0) f->session->SetFilePointer(ReadStart(f->link.u64Size, readFromPct));
    total += f->link.u64Size;
  }
  crashArmed.store(true);
  std::atomic<bool> readerStop{false};
  // What a film that cannot be kept means for the user; too little room names what the film
  // needs (the bytes its file still lacks and the room the engine keeps spare) and what is free.
  auto failureText = [&app](const GET_FILM& f, const char* status) -> std::string {
    if (status == kFilmStatusOpenFailed) return "its file in the cache cannot be opened (" + f.path + ")";
    if (status != kFilmStatusNoSpace) {
      // A failed write names the file it failed on: the film's data, its index part or its
      // progress file.
      std::string file = f.path;
      std::string what = "writing it to the cache failed";
      ENGINE_FILM_TROUBLE trouble;
      if (status == kFilmStatusWriteFailed && EngineGetFilmTrouble(f.link.strHash.c_str(), trouble) &&
          !trouble.strWriteFailedFile.empty()) {
        file = trouble.strWriteFailedFile;
        if (trouble.bProgressWriteFailed) what = "writing its progress file to the cache failed";
      }
      return what + " (" + file + ")";
    }
    struct stat st {};
    const uint64_t have = ::stat(f.path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    const uint64_t lack = f.link.u64Size > have ? f.link.u64Size - have : 0;
    uint64_t blockSize = 0;
    const uint64_t free = GetFreeDiskSpaceInBytes(app.Options().strCacheDir.c_str(), &blockSize);
    return "too little room in the cache folder " + app.Options().strCacheDir + ": the film needs " +
           std::to_string(lack + kFilmSpareDiskBytes) + " bytes free (" + std::to_string(lack) + " for the film and " +
           std::to_string(kFilmSpareDiskBytes) + " kept spare), " + std::to_string(free) + " are free";
  };
  for (GET_FILM* f : films) f->reader = std::thread(ReadAlong, f, readFromPct, probe, &readerStop);
  const auto t0 = films.front()->start;
  int rc = 0;
  uint32_t maxPeers = 0;
  bool stalled = false;   // a fetch without --timeout gave up
  std::string waitedFor;  // what a fetch that gave up was still waiting for
  // Once the fetch gives up, its films are paused (nothing more arrives, what they verified is
  // kept with their progress files) before it says so; a film that became whole meanwhile ends
  // complete.
  bool stopping = false;
  auto stoppedAt = t0;
  // The speed shown: bytes that became the film's over the last two seconds.
  std::vector<std::pair<std::chrono::steady_clock::time_point, uint64_t>> recent;
  // Until every film has opened its files, what they hold from an earlier run is not counted
  // yet: no line is drawn (it would show 0 %), and the bytes found then are no speed.
  bool opened = false;
  uint64_t haveAtOpen = 0;  // what the films held when they opened: not fetched by this run
  auto filmOpened = [](GET_FILM* f) {
    // The header state is answered only by an open film.
    int headerPct = -1;
    return f->sink.m_bComplete.load() || f->session->IsFileHeaderComplete(headerPct) || headerPct >= 0;
  };
  uint64_t lastHave = 0;
  auto lastGain = t0;
  std::optional<std::chrono::steady_clock::time_point> doneAt;  // every film complete
  for (;;) {
    const unsigned gen = [] {
      std::lock_guard<std::mutex> g(g_wake.mx);
      return g_wake.uGeneration;
    }();
    bool all = true;
    bool finishing = false;  // a film holds every block and its finish is under way
    uint64_t have = 0;
    uint32_t down = 0, peers = 0;
    for (GET_FILM* f : films) {
      // A film complete when opened reports its completion at once too.
      const bool done = f->sink.m_bComplete.load();
      all = all && done && (!probe || f->probed.load());
      uint64_t h = 0, up = 0;
      uint32_t d = 0, u = 0, pc = 0;
      int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
      f->session->GetFlowRpt(h, up, d, u, pc, n1, n2, n3, n4);
      // A whole film that waits for its block-hash list is not finishing: nothing will check it.
      ENGINE_FILM_TROUBLE trouble;
      if (!done && !f->sink.m_bMismatch.load() && h >= f->link.u64Size &&
          !(EngineGetFilmTrouble(f->link.strHash.c_str(), trouble) && trouble.bWholeWithoutHashList))
        finishing = true;
      have += done ? f->link.u64Size : (h > f->link.u64Size ? f->link.u64Size : h);
      down += d;
      peers += static_cast<uint32_t>(EngineGetFilmPeers(f->link.strHash.c_str()));
    }
    const auto now = std::chrono::steady_clock::now();
    if (!opened) {
      bool allOpen = true;
      for (GET_FILM* f : films) allOpen = allOpen && filmOpened(f);
      if (allOpen || now - t0 > std::chrono::seconds(1)) {
        opened = true;
        haveAtOpen = have;
        recent.clear();
      }
    }
    if (have != lastHave) lastGain = now;
    lastHave = have;
    recent.emplace_back(now, have);
    while (recent.size() > 2 && now - recent.front().first > std::chrono::seconds(2)) recent.erase(recent.begin());
    const double span = std::chrono::duration<double>(now - recent.front().first).count();
    double rate = span > 0.2 ? static_cast<double>(have - recent.front().second) / span : 0.0;
    if (rate <= 0) rate = down;  // the engine's own figure before the window fills
    // What an empty fetch is waiting for: the query server (which names the trackers), then the
    // tracker, then a peer. The query server is named as silent only once its questions had the
    // time their retries give them.
    std::string waitingFor;
    if (have == 0 && peers == 0 && !all)
      waitingFor = app.Online()             ? "  waiting for a peer that has the film"
                   : EngineHasTrackerList() ? "  waiting for the tracker to answer"
                   : now - engineStart < queryAllowance
                       ? "  asking the query server " + app.Options().strQuery + " for the trackers"
                       : "  query server " + app.Options().strQuery + " does not answer";
    if (peers > maxPeers) maxPeers = peers;
    // When the fetch was done: a --stay run's closing line counts the fetch, not the stay.
    if (all && !doneAt) doneAt = now;
    // Once every film is complete the closing line takes the progress line's place.
    if (all && !stay) break;
    if (!app.Options().bQuiet && opened) {
      const double pct = total ? 100.0 * static_cast<double>(have) / static_cast<double>(total) : 100.0;
      char line[256];
      std::snprintf(line, sizeof line, "%6.2f %%  %8.1f KiB/s  %u peer%s%s", pct, rate / 1024.0, peers,
                    peers == 1 ? "" : "s", waitingFor.c_str());
      DrawProgressLine(line, "");
      // A diagnostic from another thread starts a line of its own instead of cutting into this one.
      port::SetStatusLineShown(true);
    }
    bool mismatchEnds = false;
    for (GET_FILM* f : films) {
      // Said once; the fetch goes on while other peers may hold the film the link names, and
      // ends once every peer that had one said its size (the engine dropped them all).
      if (f->sink.m_bMismatch.load() && !f->mismatchSaid) {
        f->mismatchSaid = true;
        // A list that does not match says nothing of the peers' size: the list is named.
        ENGINE_FILM_TROUBLE trouble;
        if (EngineGetFilmTrouble(f->link.strHash.c_str(), trouble) && trouble.bHashListMismatch &&
            !trouble.bSizeMismatch)
          port::Sayf(VEXO_PEER_NAME
                     ": film %s: the peers' film does not match the link: the block-hash list they gave does not "
                     "hash to its id (their film is not of %llu bytes, or their list is wrong)\n",
                     f->link.strHash.c_str(), static_cast<unsigned long long>(f->link.u64Size));
        else
          port::Sayf(VEXO_PEER_NAME ": film %s: the peers' film does not match the link (their size is not %llu)\n",
                     f->link.strHash.c_str(), static_cast<unsigned long long>(f->link.u64Size));
      }
      if (f->mismatchSaid && !f->sink.m_bComplete.load() && EngineGetFilmPeers(f->link.strHash.c_str()) == 0)
        mismatchEnds = true;
    }
    if (mismatchEnds) {
      rc = 3;
      break;
    }
    GET_FILM* failed = nullptr;
    for (GET_FILM* f : films)
      if (f->sink.m_pFailure.load() && !f->sink.m_bComplete.load()) failed = f;
    if (failed) {
      port::Sayf(VEXO_PEER_NAME ": film %s cannot be kept: %s\n", failed->link.strHash.c_str(),
                 failureText(*failed, failed->sink.m_pFailure.load()).c_str());
      rc = 6;
      break;
    }
    if (g_bStop.load()) {
      rc = stay && all ? 0 : 4;
      break;
    }
    stalled = !all && timeoutSec < 0 && now - lastGain > std::chrono::seconds(kDefaultStallSec);
    // A film whose last block came as the time ran out finishes on the film's own thread (its
    // file is closed and recorded first): that finish is waited for, a few seconds at most,
    // rather than the whole film reported as not arrived.
    const auto limit = timeoutSec > 0 ? std::chrono::seconds(timeoutSec) : std::chrono::seconds(kDefaultStallSec);
    const bool graced =
        finishing && (timeoutSec > 0 ? now - t0 : now - lastGain) <= limit + std::chrono::seconds(kFinishGraceSec);
    if (stopping) {
      bool settled = !finishing;
      for (GET_FILM* f : films)
        settled = settled && (f->sink.m_bComplete.load() || f->sink.m_bPaused.load() || f->sink.m_pFailure.load());
      if (settled || now - stoppedAt > std::chrono::seconds(kFinishGraceSec)) {
        rc = 3;
        break;
      }
    } else if (!graced && (stalled || (!all && timeoutSec > 0 && now - t0 > std::chrono::seconds(timeoutSec)))) {
      // Blocks that none of the connected peers holds (their sources withdrew them, or no
      // peer ever had them) are named by their number; peers dropped for wrong data are named.
      int unserved = 0, liars = 0, unchecked = 0, unfinished = 0;
      for (GET_FILM* f : films) {
        ENGINE_FILM_TROUBLE trouble;
        if (f->sink.m_bComplete.load() || !EngineGetFilmTrouble(f->link.strHash.c_str(), trouble)) continue;
        ++unfinished;
        unserved += trouble.nUnservedBlocks;
        liars += trouble.nPeersDroppedForWrongData;
        unchecked += trouble.bWholeWithoutHashList ? 1 : 0;
      }
      // Every block of a film is here but nothing to check them against came: not "did not arrive".
      waitedFor =
          unchecked > 0 && unchecked == unfinished
              ? std::string(
                    "every block arrived, but no peer gave the film's block-hash list, so the film was not "
                    "checked and is not kept as complete")
          : have > 0 && unserved > 0 ? "the rest of the film did not arrive: no peer could serve " +
                                           std::to_string(unserved) + " of its blocks"
          : have > 0                                 ? "the rest of the film did not arrive"
          : !app.Online() && !EngineHasTrackerList() ? "the query server " + app.Options().strQuery + " never answered"
          : !app.Online() ? "the tracker (found through the query server " + app.Options().strQuery + ") never answered"
          : liars > 0     ? "the peers that had the film sent damaged data and were dropped"
          : peers == 0    ? "no peer with the film was found"
                          : "no peer sent any of the film";
      for (GET_FILM* f : films)
        if (!f->sink.m_bComplete.load()) f->session->Pause();
      stopping = true;
      stoppedAt = now;
    }
    // The line renews four times a second; a completion or a stop wakes the loop at once. The
    // films open within milliseconds: that is looked for more often, so that hardly a byte
    // fetched by this run is taken for one found on disk.
    std::unique_lock<std::mutex> lk(g_wake.mx);
    g_wake.cv.wait_for(lk, std::chrono::milliseconds(opened ? 250 : 10), [gen] { return g_wake.uGeneration != gen; });
  }
  readerStop.store(true);
  port::SetStatusLineShown(false);
  for (GET_FILM* f : films) f->reader.join();
  if (rc == 0 && probe) {
    for (GET_FILM* f : films)
      if (f->probeFailed.load()) rc = 5;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc == 0) {
    const double fetchSecs = doneAt ? std::chrono::duration<double>(*doneAt - t0).count() : secs;
    // What this run fetched: the bytes on disk before it are no part of its speed.
    const double avgKiB =
        fetchSecs > 0 ? static_cast<double>(total - std::min(total, haveAtOpen)) / 1024.0 / fetchSecs : 0.0;
    for (GET_FILM* f : films) maxPeers = std::max(maxPeers, f->sourcePeers.load());
    if (!app.Options().bQuiet) {
      char line[256];
      std::snprintf(line, sizeof line, "100.00 %%  %8.1f KiB/s average  from %u peer%s", avgKiB, maxPeers,
                    maxPeers == 1 ? "" : "s");
      DrawProgressLine(line, "\n");
    }
    std::fprintf(stderr, "complete in %.2f s\n", fetchSecs);
    for (GET_FILM* f : films) std::printf("%s\n", f->path.c_str());
  } else if (rc == 3) {
    bool mismatch = false, listOnly = true;
    for (GET_FILM* f : films) {
      if (!f->sink.m_bMismatch.load()) continue;
      mismatch = true;
      ENGINE_FILM_TROUBLE trouble;
      listOnly = listOnly && EngineGetFilmTrouble(f->link.strHash.c_str(), trouble) && trouble.bHashListMismatch &&
                 !trouble.bSizeMismatch;
    }
    const std::string why = !mismatch  ? waitedFor
                            : listOnly ? std::string(
                                             "the peers' film does not match the link: no block-hash list "
                                             "they gave hashes to its id")
                                       : std::string("the peers' film does not match the link");
    const char* nl = app.Options().bQuiet ? "" : "\n";
    if (waitedFor.empty())  // ended early: every peer with the film holds another size, or a list that fails
      std::fprintf(stderr, "%s" VEXO_PEER_NAME ": ended after %.1f s: %s (%s)\n", nl, secs, why.c_str(),
                   mismatch && listOnly ? "no peer gave a block-hash list that matches it"
                                        : "no peer has a film of the link's size");
    else if (stalled)
      std::fprintf(stderr, "%s" VEXO_PEER_NAME ": gave up after %d s without a byte: %s (--timeout sets the limit)\n",
                   nl, kDefaultStallSec, why.c_str());
    else std::fprintf(stderr, "%s" VEXO_PEER_NAME ": timed out after %.1f s: %s\n", nl, secs, why.c_str());
  } else if (rc != 6) {  // a film that cannot be kept was said on its own line
    std::fprintf(stderr, "%s" VEXO_PEER_NAME ": %s after %.1f s\n", app.Options().bQuiet ? "" : "\n",
                 rc == 5 ? "complete, but a probe failed" : "stopped", secs);
  }
  std::fflush(stdout);
  if (go.figures) {
    const RUN_FIGURES after = OwnFigures();
    double first = -1;
    for (GET_FILM* f : films) first = std::max(first, f->firstMs.load());
    std::fprintf(stderr, "figures: status=%d bytes=%llu first_ms=%.1f total_s=%.3f cpu_s=%.3f peak_rss_mib=%.1f\n", rc,
                 static_cast<unsigned long long>(total), first, secs, after.cpuSec - before.cpuSec, after.peakRssMiB);
  }
  app.Stop();
  for (GET_FILM* f : films) delete f;
  return rc;
}

}  // namespace

#if !VEXO_PEER_WITH_PROBE
// Runs vexo-peer-probe (beside this program) with the same arguments; returns only on failure.
int RunProbeProgram(char** argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = 0;
  std::string path(self);
  const size_t slash = path.find_last_of('/');
  path = path.substr(0, slash + 1) + "vexo-peer-probe";
  execv(path.c_str(), argv);
  std::fprintf(stderr, VEXO_PEER_NAME ": --probe runs %s, which cannot be started: %s\n", path.c_str(),
               std::strerror(errno));
  return 2;
}
#endif

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  StartSignalThread();
  PEER_APP_OPTIONS o;
  const std::string home = DefaultHome();
  o.strConfigDir = home + "/Documents/config";
  o.strCacheDir = home + "/Library/Caches";
  GET_OPTIONS go;
  bool stats = false;  // the transport's counters at the end of a seed or get
  LIVE_RUN live;
  live.pStop = &g_bStop;
  live.pWake = &g_wake;
  std::vector<std::string> args;
  int verbosity = 0;
  bool uidGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, VEXO_PEER_NAME ": %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // A whole decimal number in [lo, hi], or a message and exit 2.
    auto number = [&](long lo, long hi) -> long {
      const std::string text = next();
      char* end = nullptr;
      errno = 0;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != 0 || errno != 0 || v < lo || v > hi) {
        std::fprintf(stderr, VEXO_PEER_NAME ": %s needs a number from %ld to %ld, not %s\n", a.c_str(), lo, hi,
                     ArgText(text).c_str());
        std::exit(2);
      }
      return v;
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--config") o.strConfigDir = next();
    else if (a == "--cache") o.strCacheDir = next();
    else if (a == "--query" || a == "--reg" || a == "--stun" || a == "--stat") {
      const std::string v = next();
      if (!CheckServerOption(a, v)) return 2;
      (a == "--query" ? o.strQuery : a == "--reg" ? o.strReg : a == "--stun" ? o.strStun : o.strStat) = v;
    } else if (a == "--uid") {
      o.dwUID = static_cast<uint32_t>(number(0, 4294967295L));
      uidGiven = true;
    } else if (a == "--port") o.nPort = static_cast<int>(number(0, 65535));
    else if (a == "--bind") o.strBindIP = next();
    else if (a == "--tracker-fallback-port") o.nTrackerFallbackPort = static_cast<int>(number(0, 65535));
    else if (a == "--query-fallback-port") o.nQueryFallbackPort = static_cast<int>(number(0, 65535));
    else if (a == "--read-from") go.readFromPct = static_cast<int>(number(0, 99));
    else if (a == "--crash-at") go.crashAtPct = static_cast<int>(number(1, 99));
    else if (a == "--timeout") go.timeoutSec = static_cast<int>(number(0, 1000000));
    else if (a == "--quiet") o.bQuiet = true;
    else if (a == "--encrypt") o.bStreamEncryption = true;
    else if (a == "--udx") o.bUdxLinks = true;
    else if (a == "--stay") go.stay = true;
    else if (a == "--probe") {
#if VEXO_PEER_WITH_PROBE
      go.probe = true;
#else
      return RunProbeProgram(argv);
#endif
    } else if (a == "--figures") go.figures = true;
    else if (a == "--stats") stats = true;
    else if (a == "--start-at") go.startAtMs = number(0, 9223372036854775807L);
    else if (a == "--seconds") live.nSeconds = static_cast<int>(number(0, 1000000));
    else if (a == "-v" || a == "--verbose") ++verbosity;
    else if (!a.empty() && a[0] == '-' && args.empty()) {
      std::fprintf(stderr, VEXO_PEER_NAME ": unknown option %s (" VEXO_PEER_NAME " --help lists the options)\n",
                   ArgText(a).c_str());
      return 2;
    } else args.push_back(a);
  }
  if (args.empty()) {
    std::fprintf(stderr, VEXO_PEER_NAME ": no command given (seed, get, peerid, live-source, live-join; " VEXO_PEER_NAME
                                        " --help)\n");
    return 2;
  }
  port::SetCommandLogLevel(verbosity);
  if (o.nPort < 0 || o.nPort > 65535 || go.readFromPct < 0 || go.readFromPct > 99 || go.startAtMs < 0) {
    std::fprintf(stderr, VEXO_PEER_NAME ": --port must be 0..65535 and --read-from 0..99\n");
    return 2;
  }
  const std::string cmd = args[0];
  const bool liveCmd = cmd == "live-source" || cmd == "live-join";
  if (cmd != "seed" && cmd != "get" && cmd != "peerid" && !liveCmd) {
    std::fprintf(stderr,
                 VEXO_PEER_NAME ": unknown command %s (seed, get, peerid, live-source, live-join; " VEXO_PEER_NAME
                                " --help)\n",
                 ArgText(cmd).c_str());
    return 2;
  }
  if ((cmd == "seed" || cmd == "get") ? args.size() < 2 : liveCmd && args.size() != 2) {
    std::fprintf(stderr, VEXO_PEER_NAME ": %s needs %s (" VEXO_PEER_NAME " --help)\n", cmd.c_str(),
                 cmd == "seed"  ? "at least one FILE"
                 : cmd == "get" ? "at least one LINK"
                                : "exactly one argument");
    return 2;
  }
  if (cmd == "peerid") {
    if (args.size() > 1) {
      std::fprintf(stderr, VEXO_PEER_NAME ": peerid takes no argument, not %s (" VEXO_PEER_NAME " --help)\n",
                   ArgText(args[1]).c_str());
      return 2;
    }
    // The peer id an engine would announce with these options: --bind makes it a seed server.
    if (!o.strBindIP.empty() && !CheckBindAddress(o.strBindIP)) return 2;
    // The peer id this home's engine announces: its stored user id's, unless --uid names one.
    const uint32_t uid = uidGiven ? o.dwUID : EngineStoredUID(o.strConfigDir);
    if (uid == 0 && !uidGiven) {
      std::fprintf(stderr,
                   VEXO_PEER_NAME
                   ": %s/profile.cfg holds no user id yet (the first seed or get registers one); "
                   "give --uid N\n",
                   o.strConfigDir.c_str());
      return 2;
    }
    std::printf("%s\n", PeerIdHexForUid(uid, o.bUdxLinks, BindsOneAddress(o.strBindIP)).c_str());
    return 0;
  }
  if (o.strQuery.empty()) {
    std::fprintf(stderr, VEXO_PEER_NAME ": --query HOST:PORT is required\n");
    return 2;
  }
  if (!o.strBindIP.empty() && (cmd == "seed" || cmd == "get" || liveCmd) && !CheckBindAddress(o.strBindIP)) return 2;
  if (o.nPort != 0 && (cmd == "seed" || cmd == "get" || liveCmd) && !CheckListenPortFree(o.strBindIP, o.nPort))
    return 2;
  if (stats) UdxStatsEnable(true);
  CPeerApp app(o);
  int rc = 2;
  if (cmd == "seed" && args.size() >= 2) rc = CmdSeed(app, std::vector<std::string>(args.begin() + 1, args.end()));
  else if (cmd == "get" && args.size() >= 2)
    rc = CmdGet(app, std::vector<std::string>(args.begin() + 1, args.end()), go);
  else if (cmd == "live-source" && args.size() == 2) rc = CmdLiveSource(app, args[1], live);
  else if (cmd == "live-join" && args.size() == 2) rc = CmdLiveJoin(app, args[1], live);
  else Usage(stderr);
  if (stats) {
    char line[768];
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::fprintf(stderr, "%s vol_switches=%ld invol_switches=%ld\n", UdxStatsLine(line, sizeof line), ru.ru_nvcsw,
                 ru.ru_nivcsw);
  }
  return rc;
}
