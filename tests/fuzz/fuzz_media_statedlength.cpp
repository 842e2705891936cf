// Hostile file heads: the length a Matroska head states is read only inside the head and is
// either none (-1) or lies past the Segment's own start.
#include <cstdint>

#include "media/remux/StatedLength.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t length = remux::MatroskaStatedLength(data, size);
  // The shortest head with a Segment: an empty EBML header (4 + 1 bytes), then the Segment's
  // id and size (4 + 1).
  if (length < -1 || (length >= 0 && length < 10)) __builtin_trap();
  return 0;
}
