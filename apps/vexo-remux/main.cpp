// vexo-remux: copies a Matroska or FLV film (a path, or a vxfilm:// URL of a film this process
// fetches) into an MP4 file with the application's remuxer, from -ss seconds for -t seconds.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "media/remux/RemuxOptions.h"
#include "media/remux/Remuxer.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: vexo-remux IN OUT.mp4 [-ss SECONDS] [-t SECONDS]\n"
               "  Copies the video and audio of IN into OUT.mp4 without re-encoding, from the key frame at\n"
               "  or before -ss to the first video key frame after -ss + -t. Times are seconds or\n"
               "  [HH:]MM:SS; fractions are cut to whole seconds.\n");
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
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if ((!std::strcmp(a, "-ss") || !std::strcmp(a, "-t")) && i + 1 < argc) {
      long long v = 0;
      if (!ParseSeconds(argv[i + 1], v)) {
        std::fprintf(stderr, "vexo-remux: %s wants a time in seconds, not '%s'\n", a, argv[i + 1]);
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
    } else if (!in) {
      in = a;
    } else if (!out) {
      out = a;
    } else {
      Usage();
      return 2;
    }
  }
  if (!in || !out) {
    Usage();
    return 2;
  }
  if (haveLength && length == 0) {
    std::fprintf(stderr, "vexo-remux: -t must be at least one second\n");
    return 2;
  }
  // The command line's own console behaviour: an interrupt finishes the file as at the end
  // of the input; a fourth ends the process.
  std::signal(SIGINT, sigterm_handler);
  std::signal(SIGTERM, sigterm_handler);

  const long long end = haveLength ? start + length : 0;
  const int result = mkv2mp4(in, out, start, end);
  std::printf("result=%d duration=%lld position=%lld written=%lld h264=%d refused=%d\n", result,
              static_cast<long long>(nTransTotalTime.load()), static_cast<long long>(nTransCurrentTime.load()),
              static_cast<long long>(nTransRealTime.load()), bIsH264Codec.load(), nMp4MutexFailReason.load());
  return result == 0 ? 0 : 1;
}
