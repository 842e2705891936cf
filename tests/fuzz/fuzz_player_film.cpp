// Hostile film bytes through the player's video path: the input, the decoder of the best video
// stream and the RGB converter. Whatever the bytes, every picture handed out has the size it
// claims and a full row stride, and decoding ends.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "player/FilmFrameReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  const int fd = memfd_create("film", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  {
    FilmFrameReader reader;
    if (reader.Open("/proc/self/fd/" + std::to_string(fd)) == 0) {
      const RgbImage* image = nullptr;
      double pts = 0;
      // A few hundred pictures say all a small input can; a bound keeps each run short.
      for (int i = 0; i < 300 && reader.Next(&image, &pts) > 0; ++i) {
        if (!image || image->width() <= 0 || image->height() <= 0 || image->stride() < 3 * image->width())
          __builtin_trap();
        // Every byte of the last row is readable.
        volatile uint8_t last = image->data()[(image->height() - 1) * image->stride() + 3 * image->width() - 1];
        (void)last;
      }
    }
  }
  close(fd);
  return 0;
}
