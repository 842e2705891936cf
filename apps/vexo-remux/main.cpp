// vexo-remux: copies a Matroska or FLV film (a path, or a vxfilm:// URL of a film this process
// fetches) into an MP4 file with the application's remuxer, from -ss seconds for -t seconds.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

#include "media/remux/RemuxOptions.h"
#include "media/remux/Remuxer.h"
#include "port/PortLog.h"

namespace {

void Usage() {
  std::printf(
      "Usage: vexo-remux IN OUT.mp4 [-ss TIME] [-t TIME]\n"
      "  Copies the video and audio of IN into OUT.mp4 without re-encoding. OUT.mp4 shows IN from\n"
      "  -ss on, its own clock starting at 0 there (the copy begins at the key frame at or before\n"
      "  -ss; the pictures before -ss are kept for decoding, not shown), up to the first video key\n"
      "  frame at or after -ss + -t: at least -t seconds of a film that long. Times are seconds or\n"
      "  [HH:]MM:SS; fractions are cut to whole seconds. IN and OUT.mp4 must be two files.\n"
      "  -v, --verbose   the remuxer's banner, messages and figures on standard error\n"
      "  -h, --help      this text\n"
      "Exit status: 0 written, 1 the film could not be remuxed, 2 bad usage.\n");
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
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, vl);
  std::string text(line);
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

// What a path names on disk, to tell whether a run made or rewrote it; exists false when nothing.
struct FileMark {
  bool exists = false;
  struct stat st {};
};

FileMark MarkOf(const char* path) {
  FileMark m;
  m.exists = stat(path, &m.st) == 0;
  return m;
}

// The run opened the file for writing: it is new, or another file, or rewritten since.
bool Touched(const FileMark& before, const FileMark& after) {
  if (!after.exists) return false;
  if (!before.exists) return true;
  return before.st.st_dev != after.st.st_dev || before.st.st_ino != after.st.st_ino ||
         before.st.st_size != after.st.st_size || before.st.st_mtim.tv_sec != after.st.st_mtim.tv_sec ||
         before.st.st_mtim.tv_nsec != after.st.st_mtim.tv_nsec;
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

}  // namespace

int main(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  long long start = 0, length = 0;
  bool haveLength = false;
  int verbosity = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if ((!std::strcmp(a, "-ss") || !std::strcmp(a, "-t")) && i + 1 == argc) {
      std::fprintf(stderr, "vexo-remux: %s needs a time, in seconds or [HH:]MM:SS (vexo-remux --help)\n", a);
      return 2;
    }
    if (!std::strcmp(a, "-ss") || !std::strcmp(a, "-t")) {
      long long v = 0;
      if (!ParseSeconds(argv[i + 1], v)) {
        std::fprintf(stderr, "vexo-remux: %s wants a time in seconds or [HH:]MM:SS, not '%s'\n", a, argv[i + 1]);
        return 2;
      }
      if (!std::strcmp(a, "-ss")) {
        start = v;
      } else {
        length = v;
        haveLength = true;
      }
      ++i;
    } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      Usage();
      return 0;
    } else if (!std::strcmp(a, "-v") || !std::strcmp(a, "--verbose")) {
      ++verbosity;
    } else if (a[0] == '-' && a[1] != 0) {  // wherever it stands ("-" alone is standard input)
      std::fprintf(stderr, "vexo-remux: unknown option %s (vexo-remux --help)\n", a);
      return 2;
    } else if (!in) {
      in = a;
    } else if (!out) {
      out = a;
    } else {
      std::fprintf(stderr, "vexo-remux: one input and one output only (%s is one more)\n", a);
      return 2;
    }
  }
  if (!in || !out) {
    std::fprintf(stderr, "vexo-remux: %s (vexo-remux --help)\n", in ? "no output file given" : "no input file given");
    return 2;
  }
  // Writing the output would empty the input before the run read it.
  const std::string inPath = DiskPath(in), outPath = DiskPath(out);
  if (SameFile(inPath, outPath)) {
    std::fprintf(stderr, "vexo-remux: %s and %s are the same file; give another output\n", in, out);
    return 2;
  }
  if (!EndsWithMp4(out)) {
    std::fprintf(stderr, "vexo-remux: the output %s is not an .mp4 file; only MP4 is written\n", out);
    return 2;
  }
  port::SetCommandLogLevel(verbosity);
  if (!inPath.empty() && access(inPath.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "vexo-remux: cannot read %s: %s\n", in, std::strerror(errno));
    return 1;
  }
  if (haveLength && length == 0) {
    std::fprintf(stderr, "vexo-remux: -t must be at least one second\n");
    return 2;
  }
  // A start at or past the end would leave nothing to copy. start < 2^63 / 10^6: av_parse_time
  // gave it in microseconds.
  if (start > 0 && !inPath.empty()) {
    const int64_t duration = FilmDuration(inPath);
    if (duration > 0 && start * 1000000 >= duration) {
      std::fprintf(stderr, "vexo-remux: -ss %lld is past the end (%lld s) of %s\n", start,
                   static_cast<long long>(duration / 1000000), in);
      return 2;
    }
  }
  if (verbosity == 0) {
    g_inputPrefix = std::string(in) + ": ";
    av_log_set_callback(KeepErrors);
  }
  // The command line's own console behaviour: an interrupt finishes the file as at the end
  // of the input; a fourth ends the process.
  std::signal(SIGINT, sigterm_handler);
  std::signal(SIGTERM, sigterm_handler);

  const long long end = haveLength ? start + length : 0;
  // The remuxer leaves a destination it opened before failing on disk, empty or without an
  // index; this command leaves no such file behind. A file the run never opened stays as it was.
  const FileMark before = outPath.empty() ? FileMark{} : MarkOf(outPath.c_str());
  const int result = mkv2mp4(in, out, start, end);
  if (verbosity > 0)
    std::fprintf(stderr, "result=%d duration=%lld position=%lld written=%lld h264=%d refused=%d\n", result,
                 static_cast<long long>(nTransTotalTime.load()), static_cast<long long>(nTransCurrentTime.load()),
                 static_cast<long long>(nTransRealTime.load()), bIsH264Codec.load(), nMp4MutexFailReason.load());
  if (result == 0) {
    std::printf("%s\n", out);
    return 0;
  }
  if (!outPath.empty()) {
    const FileMark after = MarkOf(outPath.c_str());
    if (Touched(before, after) && S_ISREG(after.st.st_mode)) unlink(outPath.c_str());
  }
  const std::string why = ErrorForInput();
  std::fprintf(stderr, "vexo-remux: %s was not remuxed: %s\n", in,
               why.empty() ? "the remuxer failed (vexo-remux -v shows its messages)" : why.c_str());
  return 1;
}
