// vexo-remux: copies a Matroska or FLV film (a path, a network URL, or a vxfilm:// URL of a film
// this process fetches) into an MP4 file with the application's remuxer, from -ss seconds for
// -t seconds. A copy that ends before its film does (a stop signal, a stalled or failing input, a
// file shorter than its own head says) is finished and kept, and says so with a status of its
// own. The copy is written under a temporary name beside OUT and takes OUT's name only once it
// is finished: a run that fails leaves a file that was there before as it was.
#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

#include "media/remux/RemuxOptions.h"
#include "media/remux/Remuxer.h"
#include "media/remux/StatedLength.h"
#include "port/PortLog.h"

namespace {

// Read time-out of network input unless --timeout gives another, in seconds.
constexpr long kDefaultTimeout = 30;
constexpr long kMaxTimeout = 86400;

// Exit statuses.
constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;   // SIGINT or SIGTERM: the copy finished where it was stopped
constexpr int kExitCutShort = 4;  // the input stalled or failed part-way: finished there too
constexpr int kExitForced = 123;  // a fourth SIGINT or SIGTERM: ended before OUT was finished
// Stop signals after the first are counted, not passed on to the run: the run's own count would
// make the MP4 writer give up too, and the copy the first signal finishes would be lost.
constexpr int kForcingSignals = 4;

void Usage() {
  std::printf(
      "Usage: vexo-remux IN OUT.mp4 [-ss TIME] [-t TIME] [--timeout SECONDS]\n"
      "  Copies the video and audio of IN into OUT.mp4 without re-encoding. OUT.mp4 shows IN from\n"
      "  -ss on, its own clock starting at 0 there (the copy begins at the key frame at or before\n"
      "  -ss; the pictures before -ss are kept for decoding, not shown), up to the first video key\n"
      "  frame at or after -ss + -t: at least -t seconds of a film that long. Times are seconds or\n"
      "  [HH:]MM:SS; fractions are cut to whole seconds. IN and OUT.mp4 must be two files. IN may\n"
      "  be a network URL (http://...).\n"
      "  --timeout SECONDS  a network IN that sends nothing for this long has stalled: the copy\n"
      "                  ends there (default %ld, at most %ld)\n"
      "  -v, --verbose   the remuxer's banner, messages and figures on standard error\n"
      "  -h, --help      this text\n"
      "  --              the end of the options: the words after it are IN and OUT.mp4\n"
      "  SIGINT or SIGTERM stop the copy at once and finish OUT.mp4 with what was copied.\n"
      "Exit status:\n"
      "  0    OUT.mp4 written, to the end of IN or of -t\n"
      "  1    the film could not be remuxed; an OUT.mp4 that was there before is left as it was\n"
      "  2    bad usage\n"
      "  3    stopped by SIGINT or SIGTERM: OUT.mp4 is cut short where it stopped (standard error\n"
      "       says where), or none was begun\n"
      "  4    IN stalled (nothing for --timeout seconds), failed part-way, or is a file that ends\n"
      "       before the length its own head gives: OUT.mp4 is cut short there\n"
      "  123  a fourth SIGINT or SIGTERM ended the program before it could finish OUT.mp4; an\n"
      "       OUT.mp4 that was there before is left as it was\n",
      kDefaultTimeout, kMaxTimeout);
}

// An argument as a refusal shows it: control bytes as \xNN, and the middle of a very long one
// left out, so that the line stays one readable line. max: the longest text shown whole.
std::string Cut(std::string_view text, size_t max = 80) {
  const size_t kHead = max * 3 / 5, kTail = max / 5;
  std::string shown;
  auto add = [&shown](std::string_view part) {
    for (const char c : part) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        shown += hex;
      } else {
        shown += c;
      }
    }
  };
  if (text.size() <= max) {
    add(text);
  } else {
    add(text.substr(0, kHead));
    shown += "...(" + std::to_string(text.size() - kHead - kTail) + " characters left out)...";
    add(text.substr(text.size() - kTail));
  }
  return shown;
}

// The same, in single quotes when it is empty or holds anything but letters, digits and
// + , - . / : @ _ (an empty argument would otherwise leave a gap in the line).
std::string Shown(std::string_view text) {
  bool plain = !text.empty();
  for (const char c : text)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("+,-./:@_", c));
  if (plain) return Cut(text);
  return "'" + Cut(text) + "'";
}

// A position or length in whole seconds as H:MM:SS.
std::string Clock(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// Without -v the remuxer's messages are kept, not printed: its errors name what went wrong in
// the one closing line. Of each kind the first is kept: the error about the input file itself
// ("IN: Invalid data ..."), the run's own or the MP4 writer's refusal, and what the demuxer or
// a decoder said while reading a damaged input ("Packet mismatch ...", "header damaged"),
// which is only a last resort: such complaints are seldom why the run was refused.
std::mutex g_mxErrors;
std::string g_inputPrefix;  // "IN: "
std::string g_inputError, g_ownError, g_readError;

bool FromReading(void* avcl) {
  const AVClass* cls = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr;
  if (!cls) return false;
  const AVClassCategory category = cls->get_category ? cls->get_category(avcl) : cls->category;
  return category == AV_CLASS_CATEGORY_DECODER || category == AV_CLASS_CATEGORY_DEMUXER;
}

void KeepErrors(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_ERROR) return;
  // Whole, however long: a very long file name in it is shortened where it is shown.
  va_list copy;
  va_copy(copy, vl);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, vl);
  text.resize(static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  const bool reading = FromReading(avcl);
  std::lock_guard<std::mutex> g(g_mxErrors);
  if (!reading && text.compare(0, g_inputPrefix.size(), g_inputPrefix) == 0) {
    if (g_inputError.empty()) g_inputError = text.substr(g_inputPrefix.size());
  } else {
    std::string& kept = reading ? g_readError : g_ownError;
    if (kept.empty()) kept = text;
  }
}

std::string ErrorForInput() {
  std::lock_guard<std::mutex> g(g_mxErrors);
  if (!g_inputError.empty()) return g_inputError;
  return g_ownError.empty() ? g_readError : g_ownError;
}

// The file that OUT's path leads to: through a symbolic link, the file it names (the copy
// replaces that file, not the link).
std::string LinkTarget(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target = real;
  std::free(real);
  return target;
}

// An empty file for the copy in the folder of target, ".NAME.XXXXXX.mp4" (the name ends in
// .mp4: the remuxer chooses the MP4 writer by it), with the mode target has, or a new file would
// get. Its path, or empty (errno says why).
std::string MakeTemporary(const std::string& target) {
  std::string dirCopy = target, baseCopy = target;
  const std::string dir = dirname(dirCopy.data());
  std::string base = basename(baseCopy.data());
  if (base.size() > 200) base.resize(200);  // room for the added 12 within a name's 255 bytes
  std::string name = dir + "/." + base + ".XXXXXX.mp4";
  const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st {};
  mode_t mode = 0;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);  // no other thread runs yet
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  close(fd);
  return name;
}

// Gives the finished copy target's name, after it is on the disk: a disk that could not take
// it leaves target as it was. 0, or the errno of the step that failed (the copy is removed).
int PutInPlace(const std::string& temporary, const std::string& target) {
  int err = 0;
  const int fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) err = errno;
  if (fd >= 0) close(fd);
  if (!err && rename(temporary.c_str(), target.c_str()) != 0) err = errno;
  if (err) unlink(temporary.c_str());
  return err;
}

// Every place text names from with to instead.
std::string Renamed(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The file a program argument names on disk: a path, or a "file:" URL taken off its scheme;
// empty for any other URL and for pipes.
std::string DiskPath(const char* arg) {
  if (!std::strncmp(arg, "file:", 5)) return arg + 5;
  if (std::strstr(arg, "://") || !std::strncmp(arg, "pipe:", 5)) return std::string();
  return arg;
}

// Both name one existing file: the same path, a link to it, or another name of the same inode.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool EndsWithMp4(const char* name) {
  const size_t n = std::strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".mp4") == 0;
}

// The length of a film the demuxer can open, in microseconds; -1 when it cannot be opened or
// declares none. Quiet: a film it cannot open is reported by the run itself.
int64_t FilmDuration(const std::string& path) {
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* ic = nullptr;
  int64_t duration = -1;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) == 0) {
    if (avformat_find_stream_info(ic, nullptr) >= 0 && ic->duration > 0) duration = ic->duration;
    avformat_close_input(&ic);
  }
  av_log_set_level(level);
  return duration;
}

// Whole seconds of a duration text; false when it is not one or is negative.
bool ParseSeconds(const char* text, long long& seconds) {
  int64_t us = 0;
  if (av_parse_time(&us, text, 1) < 0 || us < 0) return false;
  seconds = us / 1000000;
  return true;
}

// Stop signals: taken by the main thread with sigtimedwait while the run goes on in a thread of
// its own. They get a handler (never called: they stay blocked in every thread) so that a
// SIGINT a shell set to be ignored for a background job still stops the copy.
void NoHandler(int) {}

void BlockStopSignals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = NoHandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  pthread_sigmask(SIG_BLOCK, set, nullptr);
}

// The next stop signal within ms milliseconds, or 0.
int NextStopSignal(const sigset_t* set, long ms) {
  struct timespec wait {};
  wait.tv_sec = ms / 1000;
  wait.tv_nsec = (ms % 1000) * 1000000L;
  const int sig = sigtimedwait(set, nullptr, &wait);
  return sig > 0 ? sig : 0;
}

const char* SignalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

// Why an input failed, for the closing line.
std::string InputFailure(int error, long timeout) {
  if (error == AVERROR(ETIMEDOUT))
    return "it sent nothing for " + std::to_string(timeout) + " s (the read time-out, --timeout)";
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(error, text, sizeof text);
  return std::string("reading it failed: ") + text;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread of the run leaves the signals to this one.
  sigset_t stopSignals;
  BlockStopSignals(&stopSignals);

  const char* in = nullptr;
  const char* out = nullptr;
  long long start = 0, length = 0;
  bool haveLength = false;
  long timeout = kDefaultTimeout;
  int verbosity = 0;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool takesValue = !std::strcmp(a, "-ss") || !std::strcmp(a, "-t") || !std::strcmp(a, "--timeout");
    if (options && takesValue && i + 1 == argc) {
      if (!std::strcmp(a, "--timeout")) {
        std::fprintf(stderr, "vexo-remux: --timeout needs a number of seconds (vexo-remux --help)\n");
      } else {
        std::fprintf(stderr, "vexo-remux: %s needs a time, in seconds or [HH:]MM:SS (vexo-remux --help)\n", a);
      }
      return kExitUsage;
    }
    if (options && !std::strcmp(a, "--timeout")) {
      const char* v = argv[++i];
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v, &end, 10);
      if (!std::isdigit(static_cast<unsigned char>(v[0])) || *end || errno || n < 1 || n > kMaxTimeout) {
        std::fprintf(stderr, "vexo-remux: --timeout wants whole seconds from 1 to %ld, not %s\n", kMaxTimeout,
                     Shown(v).c_str());
        return kExitUsage;
      }
      timeout = n;
    } else if (options && takesValue) {
      long long v = 0;
      if (!ParseSeconds(argv[i + 1], v)) {
        std::fprintf(stderr, "vexo-remux: %s wants a time in seconds or [HH:]MM:SS, not '%s'\n", a,
                     Cut(argv[i + 1]).c_str());
        return kExitUsage;
      }
      if (!std::strcmp(a, "-ss")) {
        start = v;
      } else {
        length = v;
        haveLength = true;
      }
      ++i;
    } else if (options && (!std::strcmp(a, "-h") || !std::strcmp(a, "--help"))) {
      Usage();
      return kExitWritten;
    } else if (options && (!std::strcmp(a, "-v") || !std::strcmp(a, "--verbose"))) {
      ++verbosity;
    } else if (options && !std::strcmp(a, "--")) {
      // The words after it are files, whatever they begin with.
      options = false;
    } else if (options && a[0] == '-' && a[1] != 0) {  // wherever it stands ("-" alone is standard input)
      std::fprintf(stderr, "vexo-remux: unknown option %s (vexo-remux --help)\n", Shown(a).c_str());
      return kExitUsage;
    } else if (!in) {
      in = a;
    } else if (!out) {
      out = a;
    } else {
      std::fprintf(stderr, "vexo-remux: one input and one output only (%s is one more)\n", Shown(a).c_str());
      return kExitUsage;
    }
  }
  if (!in || !out) {
    std::fprintf(stderr, "vexo-remux: %s (vexo-remux --help)\n", in ? "no output file given" : "no input file given");
    return kExitUsage;
  }
  const std::string inShown = Shown(in), outShown = Shown(out);
  // Writing the output would empty the input before the run read it.
  const std::string inPath = DiskPath(in), outPath = DiskPath(out);
  if (SameFile(inPath, outPath)) {
    std::fprintf(stderr, "vexo-remux: %s and %s are the same file; give another output\n", inShown.c_str(),
                 outShown.c_str());
    return kExitUsage;
  }
  if (!EndsWithMp4(out)) {
    std::fprintf(stderr, "vexo-remux: the output %s is not an .mp4 file; only MP4 is written\n", outShown.c_str());
    return kExitUsage;
  }
  port::SetCommandLogLevel(verbosity);
  if (!inPath.empty() && access(inPath.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "vexo-remux: cannot read %s: %s\n", inShown.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  if (haveLength && length == 0) {
    std::fprintf(stderr, "vexo-remux: -t must be at least one second\n");
    return kExitUsage;
  }
  // A start at or past the end would leave nothing to copy. start < 2^63 / 10^6: av_parse_time
  // gave it in microseconds.
  if (start > 0 && !inPath.empty()) {
    const int64_t duration = FilmDuration(inPath);
    if (duration > 0 && start * 1000000 >= duration) {
      std::fprintf(stderr, "vexo-remux: -ss %lld is past the end (%lld s) of %s\n", start,
                   static_cast<long long>(duration / 1000000), inShown.c_str());
      return kExitUsage;
    }
  }
  if (verbosity == 0) {
    g_inputPrefix = std::string(in) + ": ";
    av_log_set_callback(KeepErrors);
  }
  SetTranscodeNetworkTimeout(static_cast<int64_t>(timeout) * 1000000);

  const long long end = haveLength ? start + length : 0;
  // What a whole input file holds, as its head says: a file that ends before it was cut short.
  int64_t statedLength = -1;
  struct stat inStat {};
  if (!inPath.empty() && stat(inPath.c_str(), &inStat) == 0 && S_ISREG(inStat.st_mode))
    statedLength = remux::FileStatedLength(inPath.c_str());
  // A stop signal that came while the command was still checking its arguments.
  int stopSignal = NextStopSignal(&stopSignals, 0);
  if (stopSignal) {
    std::fprintf(stderr, "vexo-remux: stopped by %s before the copy began; no %s written\n", SignalName(stopSignal),
                 outShown.c_str());
    return kExitStopped;
  }

  // The copy goes to a temporary file beside the file OUT names and takes its name once it is
  // finished. Only where there is no such file to replace (a URL, a device) is OUT written as
  // the run goes.
  std::string target, temporary;
  bool hadOut = false;
  if (!outPath.empty()) {
    target = LinkTarget(outPath);
    struct stat st {};
    hadOut = stat(target.c_str(), &st) == 0;
    if (!hadOut || S_ISREG(st.st_mode)) {
      temporary = MakeTemporary(target);
      if (temporary.empty()) {
        std::fprintf(stderr, "vexo-remux: %s was not remuxed: cannot make a file in the folder of %s: %s\n",
                     inShown.c_str(), outShown.c_str(), std::strerror(errno));
        return kExitFailed;
      }
    }
  }
  const std::string written = temporary.empty() ? std::string(out) : temporary;
  const std::string leftAsItWas = hadOut ? outShown + " is left as it was" : "no " + outShown + " written";

  // The run goes on in a thread of its own while this one takes the stop signals. The first
  // finishes the file as at the end of the input (the remuxer's own console behaviour) and,
  // at once, makes the input give up a read that waits: a stalled network input would hold
  // the copy until the remuxer abandons blocking input at a second signal. Later ones are
  // only counted: a fourth ends the program before the copy is finished, its file removed.
  std::atomic<bool> done{false};
  int result = -1;
  RemuxRunFigures figures;
  std::thread run([&] {
    result = mkv2mp4_with_stop(in, written.c_str(), start, end, nullptr, &figures);
    done = true;
  });
  int signals = 0;
  while (!done.load()) {
    const int sig = NextStopSignal(&stopSignals, 50);
    if (sig) {
      ++signals;
      if (!stopSignal) {
        stopSignal = sig;
        sigterm_handler(sig);
      }
      if (signals >= kForcingSignals && !done.load()) {
        if (!temporary.empty()) unlink(temporary.c_str());
        std::fprintf(stderr, "vexo-remux: stopped by a fourth signal (%s) before %s was finished; %s\n",
                     SignalName(sig), outShown.c_str(), leftAsItWas.c_str());
        std::fflush(stderr);
        _exit(kExitForced);
      }
    }
    // Again while the run is going: a run that was only starting resets the flags it finds.
    if (stopSignal && IsTranscodeRunning() && !remux::received_abort.load()) {
      remux::received_sigterm = stopSignal;
      remux::received_abort = 1;
    }
  }
  run.join();

  if (verbosity > 0)
    std::fprintf(stderr, "result=%d duration=%lld position=%lld written=%lld h264=%d refused=%d input-error=%d\n",
                 result, static_cast<long long>(figures.total), static_cast<long long>(figures.current),
                 static_cast<long long>(figures.real), bIsH264Codec.load(), figures.mp4Fail, figures.inputError);
  if (result == 0 && !temporary.empty()) {
    const int err = PutInPlace(temporary, target);
    if (err) {
      std::fprintf(stderr, "vexo-remux: %s was not remuxed: the copy could not be stored as %s: %s; %s\n",
                   inShown.c_str(), outShown.c_str(), std::strerror(err), leftAsItWas.c_str());
      return kExitFailed;
    }
  }
  // Where a finished copy that did not reach its end stops, in the film's own time.
  const std::string where = "cut short at " + Clock(start + figures.current) + " of " +
                            (figures.total > 0 ? Clock(figures.total) : std::string("a film of unknown length"));
  if (result == 0 && stopSignal) {
    std::fprintf(stderr, "vexo-remux: stopped by %s: %s is %s\n", SignalName(stopSignal), outShown.c_str(),
                 where.c_str());
    return kExitStopped;
  }
  if (result == 0 && figures.inputError) {
    std::fprintf(stderr, "vexo-remux: %s stopped part-way: %s; %s is %s\n", inShown.c_str(),
                 InputFailure(figures.inputError, timeout).c_str(), outShown.c_str(), where.c_str());
    return kExitCutShort;
  }
  // The run read the input file to its end; a file shorter than its head says ended too soon,
  // unless the copy had reached its -t before.
  struct stat inAfter {};
  if (result == 0 && statedLength > 0 && stat(inPath.c_str(), &inAfter) == 0 && inAfter.st_size < statedLength &&
      !(haveLength && figures.current >= length)) {
    std::fprintf(stderr,
                 "vexo-remux: %s stopped part-way: the file ends at byte %lld of the %lld its head states; %s is %s\n",
                 inShown.c_str(), static_cast<long long>(inAfter.st_size), static_cast<long long>(statedLength),
                 outShown.c_str(), where.c_str());
    return kExitCutShort;
  }
  if (result == 0) {
    std::printf("%s\n", out);
    return kExitWritten;
  }
  if (!temporary.empty()) unlink(temporary.c_str());
  if (stopSignal) {
    std::fprintf(stderr, "vexo-remux: stopped by %s before the copy could be finished; %s\n", SignalName(stopSignal),
                 leftAsItWas.c_str());
    return kExitStopped;
  }
  std::string why =
      figures.inputError == AVERROR(ETIMEDOUT) ? InputFailure(figures.inputError, timeout) : ErrorForInput();
  if (why.empty()) why = "the remuxer failed (vexo-remux -v shows its messages)";
  why = Renamed(why, written, outShown);
  std::fprintf(stderr, "vexo-remux: %s was not remuxed: %s\n", inShown.c_str(), Cut(why, 400).c_str());
  return kExitFailed;
}
