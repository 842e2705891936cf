// vexo-player-decode FILM: decodes every picture of FILM's video stream and converts it to RGB24
// of the frame's own size through the player's input, decoder and converter, as fast as it goes.
// Prints the picture count, the last time, and a checksum of sampled pixels (so no work can be
// skipped); exits 1 when the film does not open or a picture fails.
#include <cinttypes>
#include <cstdio>

#include "player/FilmFrameReader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILM\n", argv[0]);
    return 2;
  }
  FilmFrameReader reader;
  int ret = reader.Open(argv[1]);
  if (ret < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(ret, text, sizeof(text));
    std::fprintf(stderr, "%s: %s\n", argv[1], text);
    return 1;
  }
  int64_t pictures = 0;
  uint64_t sum = 0;
  double last = 0;
  const RgbImage* image = nullptr;
  while ((ret = reader.Next(&image, &last)) > 0) {
    ++pictures;
    // One pixel of each row's middle.
    for (int y = 0; y < image->height(); y += 16) sum += image->data()[y * image->stride() + image->width() / 2 * 3];
  }
  if (ret < 0) {
    std::fprintf(stderr, "%s: decoding stopped after %" PRId64 " pictures\n", argv[1], pictures);
    return 1;
  }
  std::printf("pictures=%" PRId64 " last=%.3f checksum=%" PRIu64 "\n", pictures, last, sum);
  return 0;
}
